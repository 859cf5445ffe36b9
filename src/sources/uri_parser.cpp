/*
 * Turns a velloria: link into a UriCommand by trying the link forms in a fixed order, where the
 * first match decides. parse() does the work and may throw; parse_uri_command() wraps it and turns
 * an exception into a refused command. Where a form calls for both checks, the allowed domain is
 * tested before reachability, so a blocked host is never contacted. _is_allowed_domain() splits
 * the address with the same split_checked() as the link itself, so both obey the same authority
 * rules.
 */
#include "sources/uri_parser.h"

#include "core/config.h"
#include "core/service_config.h"
#include "log/logging.h"
#include "sources/url_parts.h"
#include "sources/validators.h"

#include <stdexcept>

namespace velloria {

namespace {

const QString kScheme = QStringLiteral("velloria");

// Derives from std::runtime_error so that parse_uri_command() can log its text; inside
// _is_allowed_domain() it simply means "not allowed".
class UriError : public std::runtime_error {
public:
    explicit UriError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The generic split refuses an authority with a lone bracket, and one whose non-ASCII letters
// turn into delimiters once normalised: a host name library would read another host there.
void check_authority(const QString& netloc)
{
    if (netloc.contains(QLatin1Char('[')) != netloc.contains(QLatin1Char(']')))
        throw UriError(QStringLiteral("Invalid IPv6 URL"));
    bool ascii = true;
    for (const QChar c : netloc) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    // NFKC leaves ASCII unchanged, so nothing can turn into a delimiter.
    if (ascii)
        return;
    // Delimiters already written are taken out first, so that one found after normalising must
    // have come from another character. U+2100, for example, becomes "a/c" and is refused for its
    // "/".
    QString bare = netloc;
    for (const char c : {'@', ':', '#', '?'})
        bare.remove(QLatin1Char(c));
    const QString normalised = bare.normalized(QString::NormalizationForm_KC);
    if (normalised == bare)
        return;
    for (const char c : {'/', '?', '#', '@', ':'}) {
        if (normalised.contains(QLatin1Char(c)))
            throw UriError(
                QStringLiteral("netloc '%1' contains invalid characters under NFKC normalization").arg(netloc));
    }
}

UrlParts split_checked(const QString& text)
{
    UrlParts parts = split_url(text);
    check_authority(parts.netloc);
    return parts;
}

// "url/" with nothing but slashes round it.
bool is_bare_url_prefix(const QString& raw_path)
{
    // The second test tells "/url/" from "/url": both strip to "url", but only the first contains
    // "url/".
    return strip_chars(raw_path, QLatin1Char('/')) == QLatin1String("url") &&
           raw_path.indexOf(QLatin1String("url/")) >= 0;
}

// Only these three count here, whatever the video list of the settings holds.
QString direct_action(const QString& address)
{
    const QString lowered = address.toLower();
    for (const char* extension : {".mp4", ".webm", ".mov"}) {
        if (lowered.endsWith(QLatin1String(extension)))
            return URIActions::DIRECT_URL_MP4;
    }
    // Anything else counts as an image, including "clip.mp4?x=1", because the test looks at the
    // very end of the text.
    return URIActions::DIRECT_URL_IMG;
}

UriCommand refused()
{
    // A default UriCommand has a null action, which is what UriCommand::refused() tests.
    return {};
}

UriCommand blocked()
{
    log_warning(QStringLiteral("Blocked: URL not from allowed domain."));
    return refused();
}

UriCommand unreachable(const QString& address)
{
    log_warning(QStringLiteral("Resolved URL %1 is not reachable.").arg(address));
    // The action is set although the parameters are null, so this command does not count as
    // refused.
    return {URIActions::UNREACHABLE, std::nullopt};
}

UriParams single(const QString& key, const QString& value)
{
    UriParams params;
    params.insert(key, value);
    return params;
}

// Form data: "+" is a blank, escapes decoded, valueless pairs dropped, the first value of a key wins.
UriParams decode_query(const QString& query)
{
    UriParams params;
    for (const auto& [name, value] : parse_query(query)) {
        // QMap::insert() would overwrite, so the key is tested first: "id=1&id=2" keeps 1.
        if (!params.contains(name))
            params.insert(name, value);
    }
    return params;
}

UriCommand parse(const QString& uri, const ReachabilityCheck& is_reachable)
{
    const UrlParts parts = split_checked(uri);
    if (parts.scheme != kScheme) {
        log_warning(QStringLiteral("Invalid scheme: %1").arg(parts.scheme));
        return refused();
    }
    const QString authority = parts.netloc.trimmed();
    const QString path = strip_chars(parts.path, QLatin1Char('/'));
    const QString& query = parts.query;
    const QString& raw_path = parts.path;

    if (authority.isEmpty() && path.isEmpty()) {
        log_warning(QStringLiteral("Invalid URI received."));
        return refused();
    }

    // velloria://<ID>
    if (path.isEmpty() && is_ascii_digits(authority))
        return {URIActions::ID, single(QStringLiteral("id"), authority)};

    // velloria:/url/<URL>: the service resolves the address, so only its answer is checked.
    // "velloria:/url/" with nothing after it is an empty value too, not an action "url".
    if (authority.isEmpty() && (path.startsWith(QLatin1String("url/")) || is_bare_url_prefix(raw_path))) {
        // mid(4) drops "url/". For the bare prefix the stripped path is just "url", so the value
        // is empty.
        const QString raw = path.startsWith(QLatin1String("url/")) ? path.mid(4).trimmed() : QString();
        if (raw.isEmpty()) {
            log_warning(QStringLiteral("Empty value in velloria:/url/ command."));
            return refused();
        }
        const QString query_url = service_config().foreign_address_prefix() + raw;
        if (!is_reachable(query_url))
            return unreachable(query_url);
        // The kind is judged by the ending of the address in the link, while the parameter carries
        // the service address built from it.
        return {direct_action(raw), single(QStringLiteral("url"), query_url)};
    }

    // velloria://id-mp4/<ID> and its kin; the id may hold "/".
    if (!path.isEmpty() && (authority == URIActions::MP4_ID || authority == URIActions::IMG_ID ||
                            authority == URIActions::IMG || authority == URIActions::MP4))
        return {authority, single(QStringLiteral("id"), path)};

    // velloria://url/<URL>
    if (authority == QLatin1String("url") && !path.isEmpty()) {
        if (!_is_allowed_domain(path))
            return blocked();
        if (!is_reachable(path))
            return unreachable(path);
        return {direct_action(path), single(QStringLiteral("url"), path)};
    }

    // Only links without "//" authority and without a query get here; a path that matches none of
    // the three forms falls through to the last one.
    if (authority.isEmpty() && query.isEmpty() && !raw_path.isEmpty()) {
        const QString payload = raw_path.trimmed();
        // velloria:<ID>
        if (is_ascii_digits(payload))
            return {URIActions::ID, single(QStringLiteral("id"), payload)};
        const bool http = payload.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
        // velloria:<action>:<address>
        if (!http && payload.contains(QLatin1Char(':'))) {
            const qsizetype colon = payload.indexOf(QLatin1Char(':'));
            const QString action = payload.left(colon).trimmed();
            const QString address = payload.mid(colon + 1).trimmed();
            if (!_is_allowed_domain(address))
                return blocked();
            return {action, single(QStringLiteral("url"), address)};
        }
        // velloria:https://...
        if (http) {
            if (!_is_allowed_domain(payload))
                return blocked();
            return {direct_action(payload), single(QStringLiteral("url"), payload)};
        }
    }

    // velloria://<action>?url=<address>&...
    const QString action = path.isEmpty() ? authority : path;
    const UriParams params = decode_query(query);
    const auto url = params.constFind(QStringLiteral("url"));
    if (url != params.cend()) {
        if (!_is_allowed_domain(*url))
            return blocked();
        if (!is_reachable(*url))
            return unreachable(*url);
    }
    return {action, params};
}

} // namespace

const QSet<QString>& URIActions::allowed()
{
    static const QSet<QString> values{ID, IMG_ID, IMG, MP4_ID, MP4, DIRECT_URL_IMG, DIRECT_URL_MP4, UNREACHABLE};
    return values;
}

QVariantMap UriCommand::variant_params() const
{
    // Null and empty parameters both give an empty map, so a caller that must tell them apart has
    // to look at params.
    QVariantMap map;
    if (params) {
        for (auto it = params->cbegin(); it != params->cend(); ++it)
            map.insert(it.key(), it.value());
    }
    return map;
}

UriCommand parse_uri_command(const QString& uri)
{
    return parse_uri_command(uri, [](const QString& url) { return is_url_reachable(url); });
}

UriCommand parse_uri_command(const QString& uri, const ReachabilityCheck& is_reachable)
{
    try {
        return parse(uri, is_reachable);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("URI parsing error: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        log_error(QStringLiteral("URI parsing error: unknown failure"));
    }
    return refused();
}

bool _is_allowed_domain(const QString& address)
{
    try {
        const QString authority = split_checked(address).netloc.toLower().trimmed();
        // Text without an authority, such as a plain file name, is never allowed.
        if (authority.isEmpty())
            return false;
        for (const QString& entry : get_config().get_allowed_domains()) {
            const QString domain = entry.toLower();
            // An empty entry would let every host ending in a dot through.
            if (domain.isEmpty())
                continue;
            // The added dot ties the match to a label boundary: the entry "example.com" admits
            // "img.example.com" but not "myexample.com".
            if (authority == domain || authority.endsWith(QLatin1Char('.') + domain))
                return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace velloria
