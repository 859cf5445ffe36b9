/*
 * Carries out an action that reached the program as a link. handle_startup_uri refuses actions
 * outside the allowed set, brings a visible window forward or shows a tray message, then works out
 * an address and a wallpaper type and hands them to apply_wallpaper_from_uris. Actions with an id
 * fill it into an address template from the config, direct ones bring the address in their "url"
 * parameter, and the unreachable one only sets a status. Exceptions thrown while applying are
 * reported and logged here and do not reach the caller.
 */
#include "ui/velloria_app.h"

#include "ui/tray/tray_icon.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "sources/uri_parser.h"

#include <QStringList>

namespace velloria {

namespace {

// The parameters as the log shows them: {'id': '5'}, or None for none.
QString describe_params(const QVariantMap& params)
{
    if (params.isEmpty())
        return QStringLiteral("None");
    QStringList pairs;
    // QVariantMap iterates in key order, so equal parameters give equal log text. The two-argument
    // arg() fills both places in one pass, so a key holding "%2" is not expanded.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        pairs << QStringLiteral("'%1': '%2'").arg(it.key(), it.value().toString());
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Plain replacement: an id or address holding "%1" must reach the service as it is.
QString fill(QString text, const QString& placeholder, const QString& value)
{
    return text.replace(placeholder, value);
}

} // namespace

void VelloriaApp::handle_startup_uri(const QString& action, const QVariantMap& params)
{
    log_info(QStringLiteral("Handling URI. Action: %1, Params: %2").arg(action, describe_params(params)));
    // Checked before anything else, so a refused link neither raises the window nor shows a tray
    // message.
    if (!URIActions::allowed().contains(action)) {
        log_warning(QStringLiteral("Unsupported URI action received: %1").arg(action));
        _set_status(QStringLiteral("URI action not allowed"));
        return;
    }

    // A hidden window stays hidden; the tray message is then the only sign that the link was
    // taken.
    if (isVisible()) {
        show();
        raise();
        activateWindow();
    } else if (tray) {
        const QString title = language_controller.text(QStringLiteral("appName"));
        const QString text = language_controller.text(QStringLiteral("status.genaral.downloading_wallpaper"));
        log_info(QStringLiteral("Showing tray notification: %1 - %2").arg(title, text));
        tray->show_message(title, text, 1500);
    }

    // Empty means that there was no "url" key at all, which is what the direct actions test below.
    std::optional<QString> url;
    if (!params.isEmpty()) {
        if (params.contains(QStringLiteral("url")))
            url = params.value(QStringLiteral("url")).toString();
    } else {
        // Only logged, not a reason to stop: the unreachable action needs no parameters, and the
        // other branches check for the one they need.
        log_warning(QStringLiteral("Invalid or missing parameters for URI action"));
    }

    try {
        const bool by_id = action == URIActions::ID || action == URIActions::MP4_ID || action == URIActions::MP4 ||
                           action == URIActions::IMG_ID || action == URIActions::IMG;
        if (by_id) {
            if (!params.contains(QStringLiteral("id"))) {
                log_error(QStringLiteral("URI action %1 received, but the 'id' parameter is missing.").arg(action));
                // Leaves before the address field and status are touched, so the form still shows
                // what it did before the link.
                return;
            }
            const QString image_id = params.value(QStringLiteral("id")).toString();
            QString wallpaper_url;
            QString shown;
            WallpaperType type = WallpaperType::STATIC;
            // wallpaper_url is the address to load, shown the short form for the address field.
            // With id 5 the field reads "velloria:5", "velloria:id-mp4/5" or "velloria:id-img/5",
            // depending on the branch.
            if (action == URIActions::ID) {
                wallpaper_url =
                    fill(config.get_uri_id_url().value_or(QString()), QStringLiteral("{wallpaper_id}"), image_id);
                shown = QStringLiteral("velloria:") + image_id;
            } else if (action == URIActions::MP4_ID || action == URIActions::MP4) {
                // The inner call fills the file type first and the id goes in last, so an id that
                // happens to contain "{file_type}" is left as it is.
                wallpaper_url = fill(fill(config.get_uri_video_url(), QStringLiteral("{file_type}"), action),
                                     QStringLiteral("{wallpaper_id}"), image_id);
                shown = QStringLiteral("velloria:id-mp4/") + image_id;
                type = WallpaperType::ANIMATED;
            } else {
                wallpaper_url = fill(fill(config.get_uri_image_url(), QStringLiteral("{file_type}"), action),
                                     QStringLiteral("{wallpaper_id}"), image_id);
                shown = QStringLiteral("velloria:id-img/") + image_id;
            }
            log_info(QStringLiteral("Executing default set_url_default command for URL: %1").arg(wallpaper_url));
            ui->urlInput->setText(shown);
            _set_status(language_controller.text(QStringLiteral("status.genaral.applying_wallpaper_from_URI")));
            apply_wallpaper_from_uris(wallpaper_url, type, params);
            return;
        }

        if (action == URIActions::DIRECT_URL_MP4 || action == URIActions::DIRECT_URL_IMG) {
            if (!url) {
                log_error(QStringLiteral("Direct URL action received, but 'url' parameter is missing."));
                return;
            }
            log_info(QStringLiteral("Executing direct URL command for URL: %1").arg(*url));
            ui->urlInput->setText(*url);
            _set_status(language_controller.text(QStringLiteral("status.genaral.applying_wallpaper_from_URI")));
            // By now the action is one of the two direct ones, so whatever is not the MP4 one is a
            // still image.
            apply_wallpaper_from_uris(
                *url, action == URIActions::DIRECT_URL_MP4 ? WallpaperType::ANIMATED : WallpaperType::STATIC, params);
            return;
        }
    } catch (...) {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        report_error(error, QStringLiteral("startup URI"),
                     {{QStringLiteral("action"), action}, {QStringLiteral("params"), describe_params(params)}});
        log_error(QStringLiteral("Failed to apply wallpaper from URI: %1").arg(error ? error->message : QString()),
                  error ? error->details() + QLatin1Char('\n') + error->traceback : QString());
        return;
    }

    // Reached only by allowed actions that neither carry an id nor a direct address, since those
    // branches return. Any other such action ends here without effect.
    if (action == URIActions::UNREACHABLE) {
        log_warning(QStringLiteral("Received URI action indicating unreachable URL."));
        _set_status(language_controller.text(QStringLiteral("status.genaral.unable_to_find_wallpaper")));
    }
}

} // namespace velloria
