#pragma once

#include "core/types.h"

#include <QString>
#include <QStringList>

namespace velloria {

// The one place that knows where the wallpaper service lives. The defaults sit on a reserved
// name that never resolves; the environment points the program elsewhere (the stand-in
// service on loopback in tests and demos):
//   VELLORIA_SERVICE_BASE      bare form, e.g. "https://velloria.invalid"
//   VELLORIA_SERVICE_WWW_BASE  www form,  e.g. "https://www.velloria.invalid"
//   VELLORIA_MAKER_SITE        the makers' site
// Values are read from the environment on every call and have no trailing slash.
struct ServiceConfig {
    QString base;     // bare form
    QString www_base; // www form
    QString maker_site;

    static ServiceConfig from_environment();
    static ServiceConfig defaults();

    // Host names in lower case, in this order and without repeats: the service's domain, its
    // www form, the makers' domain, its www form (no www form of an address literal or of a
    // name that already is one).
    QStringList default_allowed_domains() const;

    // Featured list (bare): range ANIMATED "all_mp4", STATIC "all_img", ALL "all".
    QString featured_list_template(RangeTypes range) const; // with {x}, {y}, {lang}
    QString featured_list_url(RangeTypes range, int x, int y, const QString& lang) const;
    // Favourites list (www); the user name is percent-encoded.
    QString favourites_url(const QString& user_name, int x, int y) const;
    // Shuffle (bare), POSTed with the form fields x, y, pokaz, lang; only ANIMATED and STATIC.
    QString shuffle_url(RangeTypes range, int x, int y) const;
    static QString shuffle_pokaz(RangeTypes range);       // "all_mp4" / "all_img" / "all"
    QString login_url() const;                            // bare
    QString uri_id_template() const;                      // www, "/app_uri/{wallpaper_id}"
    QString uri_typed_template() const;                   // www, "/app_uri/{file_type}/{wallpaper_id}"
    QString foreign_address_prefix() const;               // www, "/app_uri/url/" (the address follows)
    QString image_by_id_url(const QString& digits) const; // bare, "/program/pobierz_jpeg_v2.php?id="
    QString error_report_url() const;                     // www
    QString update_manifest_url() const;                  // www
    QString home_page() const;                            // bare, no path
    QString user_page(const QString& login) const;        // www, "/user_{login}", login percent-encoded
    // Where a bearer token can be checked. The service offers none of its own; this is the
    // address a deployment would use.
    QString token_validation_url() const; // bare, "/program/token_2025.php"
};

inline ServiceConfig service_config()
{
    return ServiceConfig::from_environment();
}

} // namespace velloria
