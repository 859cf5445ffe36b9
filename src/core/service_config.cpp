/*
 * Builds the addresses the program uses for the service from three base values, each taken from
 * the environment or a built-in default. from_environment() cleans the values, and the URL methods
 * append fixed paths and queries to base or www_base without checking them again. Text arguments
 * go through encoded() first. default_allowed_domains() reduces the same three values to the
 * hosts, with any explicit port, that addresses are compared with.
 */
#include "core/service_config.h"

#include <QRegularExpression>
#include <QUrl>

namespace velloria {

namespace {

QString from_env(const char* name, const QString& fallback)
{
    QString value = qEnvironmentVariable(name).trimmed();
    if (value.isEmpty())
        return fallback;
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}

QString host_of(const QString& address)
{
    return QUrl(address).host().toLower();
}

// What the domain checks compare an address with: its authority. A service on a port of its own
// (a stand-in on loopback) is allowed on that port only.
QString authority_of(const QString& address)
{
    const QUrl url(address);
    const QString host = url.host().toLower();
    if (host.isEmpty() || url.port() < 0)
        return host;
    // host() returns an IPv6 address without its brackets; they are put back to keep the port
    // distinguishable, as in "[::1]:8080".
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') +
           QString::number(url.port());
}

// Judges by shape only: a colon marks IPv6, and the IPv4 pattern does not check that each number
// is at most 255.
bool is_address_literal(const QString& host)
{
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    return host.contains(QLatin1Char(':')) || ipv4.match(host).hasMatch();
}

bool takes_www_prefix(const QString& host)
{
    return !host.isEmpty() && !host.startsWith(QLatin1String("www.")) && host != QLatin1String("localhost") &&
           !is_address_literal(host);
}

QString encoded(const QString& text)
{
    // Escapes all but letters, digits and "-._~", so "a&b" becomes "a%26b" and cannot start
    // another query field.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString featured_pokaz(RangeTypes range)
{
    switch (range) {
    case RangeTypes::ANIMATED: return QStringLiteral("all_mp4");
    case RangeTypes::STATIC: return QStringLiteral("all_img");
    case RangeTypes::ALL: return QStringLiteral("all");
    }
    return QStringLiteral("all");
}

const QString kListPath = QStringLiteral("/program/wybierz_tapete_2025.php");

} // namespace

ServiceConfig ServiceConfig::defaults()
{
    return {QStringLiteral("https://velloria.invalid"), QStringLiteral("https://www.velloria.invalid"),
            QStringLiteral("https://velloria-makers.invalid")};
}

ServiceConfig ServiceConfig::from_environment()
{
    const ServiceConfig fallback = defaults();
    return {from_env("VELLORIA_SERVICE_BASE", fallback.base), from_env("VELLORIA_SERVICE_WWW_BASE", fallback.www_base),
            from_env("VELLORIA_MAKER_SITE", fallback.maker_site)};
}

QStringList ServiceConfig::default_allowed_domains() const
{
    QStringList domains;
    const auto add = [&domains](const QString& host) {
        if (!host.isEmpty() && !domains.contains(host))
            domains.append(host);
    };
    const QString maker = authority_of(maker_site);
    add(authority_of(base));
    add(authority_of(www_base));
    add(maker);
    // Tested on the host without its port: the colon in "name.invalid:8080" would pass for an IPv6
    // literal and suppress the www form. The entry added keeps the port.
    if (takes_www_prefix(host_of(maker_site)))
        add(QStringLiteral("www.") + maker);
    return domains;
}

QString ServiceConfig::featured_list_template(RangeTypes range) const
{
    // arg() binds to the last literal alone, not to the whole sum, so a "%1" in base would stay
    // untouched; {x}, {y} and {lang} remain as placeholders.
    return base + kListPath + QStringLiteral("?pokaz=%1&x={x}&y={y}&lang={lang}").arg(featured_pokaz(range));
}

QString ServiceConfig::featured_list_url(RangeTypes range, int x, int y, const QString& lang) const
{
    return base + kListPath + QStringLiteral("?pokaz=") + featured_pokaz(range) + QStringLiteral("&x=") +
           QString::number(x) + QStringLiteral("&y=") + QString::number(y) + QStringLiteral("&lang=") + encoded(lang);
}

QString ServiceConfig::favourites_url(const QString& user_name, int x, int y) const
{
    // Encoded text may hold "%3D" and the like: concatenated, never passed through arg().
    return www_base + kListPath + QStringLiteral("?user=") + encoded(user_name) +
           QStringLiteral("&pokaz=ulubione_tap&x=") + QString::number(x) + QStringLiteral("&y=") + QString::number(y) +
           QStringLiteral("&hd=1");
}

QString ServiceConfig::shuffle_pokaz(RangeTypes range)
{
    return featured_pokaz(range);
}

QString ServiceConfig::shuffle_url(RangeTypes range, int x, int y) const
{
    return base + kListPath + QStringLiteral("?pokaz=") + shuffle_pokaz(range) + QStringLiteral("&x=") +
           QString::number(x) + QStringLiteral("&y=") + QString::number(y);
}

QString ServiceConfig::login_url() const
{
    return base + QStringLiteral("/program/login_2025.php");
}

QString ServiceConfig::uri_id_template() const
{
    return www_base + QStringLiteral("/app_uri/{wallpaper_id}");
}

QString ServiceConfig::uri_typed_template() const
{
    return www_base + QStringLiteral("/app_uri/{file_type}/{wallpaper_id}");
}

QString ServiceConfig::foreign_address_prefix() const
{
    return www_base + QStringLiteral("/app_uri/url/");
}

QString ServiceConfig::image_by_id_url(const QString& digits) const
{
    return base + QStringLiteral("/program/pobierz_jpeg_v2.php?id=") + encoded(digits);
}

QString ServiceConfig::error_report_url() const
{
    return www_base + QStringLiteral("/program/logi_2025.php");
}

QString ServiceConfig::update_manifest_url() const
{
    return www_base + QStringLiteral("/program/exe/update_2025.json");
}

QString ServiceConfig::home_page() const
{
    return base;
}

QString ServiceConfig::user_page(const QString& login) const
{
    // A "/" in the login becomes "%2F", which keeps the name within one path segment.
    return www_base + QStringLiteral("/user_") + encoded(login);
}

QString ServiceConfig::token_validation_url() const
{
    return base + QStringLiteral("/program/token_2025.php");
}

} // namespace velloria
