/*
 * Decides what a text typed, dropped or received stands for (image, video, file, service address)
 * and follows redirects over the network. The extension and domain lists are fetched from the
 * settings on each call, so a changed setting counts at once. The public functions do not pass
 * exceptions on: on failure they give false, nothing, an empty pair or, in resolve_redirect(), the
 * address they were given. Those that send a request block the calling thread until it ends.
 */
#include "sources/validators.h"

#include "core/config.h"
#include "core/service_config.h"
#include "log/logging.h"
#include "net/http_client.h"
#include "net/loggable_url.h"
#include "sources/url_parts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace velloria {

namespace {

// The caller lower-cases the text; the suffixes are compared as they are. An empty suffix is
// skipped because every text ends with it.
bool ends_with_any(const QString& lowered, const QStringList& suffixes)
{
    for (const QString& suffix : suffixes) {
        if (!suffix.isEmpty() && lowered.endsWith(suffix))
            return true;
    }
    return false;
}

bool is_http_scheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool is_name_char(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// "$NAME" and "${NAME}" everywhere, "%NAME%" on Windows; unknown names stay as written.
QString expand_variables(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Appends the variable's value and answers true when it is set.
    const auto expand = [&out](const QString& name) {
        const QByteArray key = name.toLocal8Bit();
        // An empty name, as from a lone "$" or "%%", counts as unknown and so stays in the text.
        if (name.isEmpty() || !qEnvironmentVariableIsSet(key.constData()))
            return false;
        out += qEnvironmentVariable(key.constData());
        return true;
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        // Stays -1 unless a variable reference is recognised at i; otherwise it points just behind
        // the reference.
        qsizetype next = -1;
        QString name;
        if (c == QLatin1Char('$') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 2);
            // Without a closing brace next stays -1, and the "$" is copied like an ordinary
            // character.
            if (close > 0) {
                name = text.mid(i + 2, close - i - 2);
                next = close + 1;
            }
        } else if (c == QLatin1Char('$')) {
            next = i + 1;
            // Takes the longest run of name characters: "$HOME/x" gives the name "HOME" and leaves
            // "/x" for the next rounds.
            while (next < text.size() && is_name_char(text.at(next)))
                ++next;
            name = text.mid(i + 1, next - i - 1);
        }
#ifdef Q_OS_WIN
        else if (c == QLatin1Char('%')) {
            const qsizetype close = text.indexOf(QLatin1Char('%'), i + 1);
            if (close > 0) {
                name = text.mid(i + 1, close - i - 1);
                next = close + 1;
            }
        }
#endif
        // On success the scan jumps behind the reference, so an inserted value is not expanded
        // again. Otherwise one character is copied and the scan goes on right after it: in "$A$B"
        // with A unset, "$A" is kept and "$B" still gets its turn.
        if (next > i && expand(name)) {
            i = next;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

QString expand_home(const QString& text)
{
    if (text == QLatin1String("~"))
        return QDir::homePath();
    // Only a tilde standing alone or before a separator is expanded; "~name/x" stays as written.
    // mid(1) keeps the separator.
    if (text.startsWith(QLatin1String("~/")) || text.startsWith(QLatin1String("~\\")))
        return QDir::homePath() + text.mid(1);
    return text;
}

QString authority_of(const QString& address)
{
    return split_url(address).netloc;
}

// Answers the final address of a request, or nothing when it failed or ended at 400 or above.
std::optional<QString> final_address(const HttpRequest& request)
{
    const HttpReply reply = send_blocking(request);
    // The address counts only if the transport worked and the status is below 400; a failed
    // request could otherwise pass off its last address as a result.
    if (!reply.ok() || reply.status >= 400 || !reply.url.isValid())
        return std::nullopt;
    return reply.url.toString(QUrl::FullyEncoded);
}

} // namespace

bool is_image_url_or_path(const QString& s)
{
    try {
        const QString lowered = s.toLower();
        if (ends_with_any(lowered, get_config().get_valid_image_extensions()))
            return true;
        if (!lowered.startsWith(QLatin1String("http")))
            return false;
        // The list test above looks at the very end and misses "a.jpg?w=100"; this pattern allows
        // a query after the extension. It is tried for text starting with "http" only.
        static const QRegularExpression pattern(QStringLiteral(R"(\.(jpe?g|png|gif|webp)(\?.*)?$)"));
        return pattern.match(lowered).hasMatch();
    } catch (...) {
        return false;
    }
}

bool is_video_url_or_path(const QString& s)
{
    try {
        const QString lowered = s.toLower();
        if (ends_with_any(lowered, get_config().get_valid_video_extensions()))
            return true;
        if (!lowered.startsWith(QLatin1String("http")))
            return false;
        static const QRegularExpression pattern(QStringLiteral(R"(\.(mp4|mkv|webm|avi|mov|flv|wmv)(\?.*)?$)"));
        if (pattern.match(lowered).hasMatch())
            return true;
        // Last resort: an http address containing an allowed domain counts as a video even without
        // a known extension. Callers that care about images must therefore test for them first.
        for (const QString& domain : get_config().get_allowed_domains()) {
            // An empty entry would make every address a video.
            if (!domain.isEmpty() && lowered.contains(domain))
                return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::optional<QString> get_media_type(const QString& s)
{
    // The order matters: a picture on an allowed domain would also satisfy the video test and be
    // reported as a video.
    if (is_image_url_or_path(s))
        return QStringLiteral("image");
    if (is_video_url_or_path(s))
        return QStringLiteral("video");
    return std::nullopt;
}

std::optional<QString> validate_url_or_path(const QString& s)
{
    try {
        if (s.isEmpty())
            return std::nullopt;
        // Strips double quotes first and single quotes second, so a path copied with its quotes
        // works. Blanks are trimmed only outside the quotes.
        const QString cleaned = strip_chars(strip_chars(s.trimmed(), QLatin1Char('"')), QLatin1Char('\''));
        if (cleaned.isEmpty())
            return std::nullopt;

        // An existing file wins over the reading as an address. The home directory is expanded
        // before the variables, so a tilde that comes out of a variable stays as it is.
        try {
            const QFileInfo info(expand_variables(expand_home(cleaned)));
            if (info.exists()) {
                const QString canonical = info.canonicalFilePath();
                // canonicalFilePath() resolves links and is empty for a file that does not exist,
                // which can happen if it vanished after exists().
                if (!canonical.isEmpty())
                    return QDir::toNativeSeparators(canonical);
            }
        } catch (...) {
            // Not a usable path; it may still be an address.
        }

        const QString lowered = cleaned.toLower();
        if (lowered.startsWith(QLatin1String("http://")) || lowered.startsWith(QLatin1String("https://"))) {
            const UrlParts parts = split_url(cleaned);
            if (is_http_scheme(parts.scheme) && !parts.netloc.isEmpty())
                return cleaned;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> validate_velloria_url(const QString& s)
{
    try {
        if (s.isEmpty())
            return std::nullopt;
        const QString trimmed = s.trimmed();
        const UrlParts parts = split_url(trimmed);
        if (!is_http_scheme(parts.scheme))
            return std::nullopt;
        // The whole authority must equal a list entry; unlike in _is_allowed_domain(), a
        // sub-domain is not enough.
        if (!get_config().get_allowed_domains().contains(parts.netloc.toLower()))
            return std::nullopt;
        return trimmed;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<VelloriaRedirect> is_velloria_redirect_url(const QString& url)
{
    try {
        const UrlParts parts = split_url(url);
        if (!get_config().get_allowed_domains().contains(parts.netloc.toLower()))
            return std::nullopt;
        if (!parts.path.endsWith(QLatin1String("/program/pobierz_jpeg_v2.php")))
            return std::nullopt;
        // The first "id" with a value decides. If it is not a number the address is rejected, even
        // if a later "id" would fit.
        for (const auto& [name, value] : parse_query(parts.query)) {
            if (name != QLatin1String("id"))
                continue;
            const QString digits = value.trimmed();
            if (!is_ascii_digits(digits))
                return std::nullopt;
            bool ok = false;
            const qint64 id = digits.toLongLong(&ok);
            // Digits alone do not guarantee a fit: a number above 9223372036854775807 overflows
            // qint64 and is rejected here.
            if (!ok)
                return std::nullopt;
            return VelloriaRedirect{id, url};
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

FileIdPair extract_file_id_from_url(const QString& url)
{
    try {
        const ServiceConfig service = service_config();
        const UrlParts parts = split_url(url);
        // Authorities are compared exactly as written, so different case or an added port does not
        // match. The empty test keeps a text without authority from equalling a base that has
        // none.
        if (parts.netloc.isEmpty() ||
            (parts.netloc != authority_of(service.base) && parts.netloc != authority_of(service.www_base)))
            return {};
        const QStringList segments = strip_chars(parts.path, QLatin1Char('/')).split(QLatin1Char('/'));
        if (segments.isEmpty() || segments.front() != QLatin1String("app_uri"))
            return {};
        // The short form "/app_uri/123" names no kind and stands for a static wallpaper with the
        // id "123".
        if (segments.size() == 2 && is_ascii_digits(segments.at(1)))
            return {WallpaperType::STATIC, segments.at(1)};
        // The long form names the kind: "/app_uri/mp4/77" gives ANIMATED and "77". The id is
        // passed on without a digit test.
        if (segments.size() == 3) {
            const QString& kind = segments.at(1);
            if (kind == QLatin1String("img") || kind == QLatin1String("id-img"))
                return {WallpaperType::STATIC, segments.at(2)};
            if (kind == QLatin1String("mp4") || kind == QLatin1String("id-mp4"))
                return {WallpaperType::ANIMATED, segments.at(2)};
        }
        return {};
    } catch (...) {
        return {};
    }
}

QString resolve_redirect(const QString& url, double timeout)
{
    try {
        const QUrl address(url);
        if (!address.isValid())
            return url;
        HttpRequest head = HttpRequest::head(address).with_timeout(timeout);
        head.with_header("User-Agent", "Mozilla/5.0")
            .with_header("Referer", (service_config().base + QLatin1Char('/')).toUtf8());
        const HttpReply reply = send_blocking(head);
        // A transport failure ends the attempt with the original address; the GET below is
        // reserved for a server that did answer the HEAD.
        if (!reply.ok())
            return url;
        if (reply.status < 400 && reply.url.isValid())
            return reply.url.toString(QUrl::FullyEncoded);

        // Some servers reject HEAD but answer GET, so a status of 400 or above is tried again. The
        // copy keeps the time-out and both headers, and headers_only spares the download of the
        // body.
        HttpRequest get = head;
        get.method = HttpMethod::Get;
        get.headers_only = true;
        return final_address(get).value_or(url);
    } catch (...) {
        return url;
    }
}

bool is_url_reachable(const QString& url, double timeout)
{
    try {
        log_debug(QStringLiteral("Checking if URL is reachable: %1").arg(loggable_url(url)));
        const QUrl address(url);
        if (!address.isValid())
            return false;
        // Redirects are not followed, so a 302 itself counts as reachable and its target is not
        // contacted.
        const HttpReply reply = send_blocking(HttpRequest::head(address).with_timeout(timeout).with_redirects(false));
        return reply.ok() && reply.has_status() && reply.status < 400;
    } catch (...) {
        return false;
    }
}

std::optional<QString> fast_resolve_velloria_redirect(const QString& url)
{
    try {
        const QUrl address(url);
        if (!address.isValid()) {
            log_error(QStringLiteral("Redirect resolution failed: Invalid address: %1").arg(loggable_url(url)));
            return std::nullopt;
        }
        const HttpReply reply = send_blocking(HttpRequest::head(address).with_timeout(5));
        if (!reply.ok()) {
            log_error(QStringLiteral("Redirect resolution failed: %1").arg(reply.error_string));
            return std::nullopt;
        }
        const QString final_url = reply.url.toString(QUrl::FullyEncoded);
        // The ending of the final address decides, not the HTTP status. An address that ends in a
        // query instead of a known extension gives nothing.
        if (ends_with_any(final_url.toLower(), get_config().get_all_valid_extensions()))
            return final_url;
        return std::nullopt;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Redirect resolution failed: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    } catch (...) {
        log_error(QStringLiteral("Redirect resolution failed: unknown error"));
        return std::nullopt;
    }
}

} // namespace velloria
