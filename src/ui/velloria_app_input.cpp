#include "ui/velloria_app.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "log/logging.h"
#include "core/service_config.h"
#include "net/loggable_url.h"
#include "platform/system_utils.h"
#include "sources/scheduler.h"
#include "sources/validators.h"
#include "ui/enhanced_drag_drop_widget.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace velloria {

namespace {

// A direct input of the address field names its media file: the same image and video
// extensions the drop area takes, in any case.
bool is_direct_input(const QString& text)
{
    const QString lowered = text.toLower();
    Config& config = get_config();
    for (const QString& ending : config.get_valid_image_extensions() + config.get_valid_video_extensions())
        if (!ending.isEmpty() && lowered.endsWith(ending.toLower()))
            return true;
    return false;
}

QString type_name(WallpaperType type)
{
    return type == WallpaperType::ANIMATED ? QStringLiteral("ANIMATED") : QStringLiteral("STATIC");
}

// Stops a running scheduler and checks the network. Offline: says so and gives the buttons back
// (the typed-input flow has already switched the load button off). Online: switches them off.
bool begin_online_apply(VelloriaApp& window, bool stop_scheduler = true)
{
    if (stop_scheduler && window.scheduler->is_active())
        window._stop_scheduler();
    const VelloriaApp::FlowGuard guard = window.flow_guard();
    const bool connected = is_connected_to_internet();
    if (!guard.current())
        return false;
    if (!connected) {
        window._set_status(window.language_controller.text(QStringLiteral("status.genaral.unable_to_connect")));
        window.active_buttons(true);
        return false;
    }
    window.active_buttons(false);
    return true;
}

} // namespace

// ---- Typed input ----

void VelloriaApp::on_apply_clicked()
{
    const FlowGuard guard = begin_flow();
    ui->loadUrlButton->setEnabled(false);
    log_info(QStringLiteral("Apply/Load button clicked"));

    const QString text = ui->urlInput->text().trimmed();
    if (text.isEmpty()) {
        customMessageBox->warning(this,
                                  language_controller.text(QStringLiteral("dialog.warning.empty_url_field_title"), {}),
                                  language_controller.text(QStringLiteral("dialog.warning.empty_url_field_message"), {}));
        ui->loadUrlButton->setEnabled(true);
        return;
    }
    log_info(QStringLiteral("Applying input string: %1").arg(text));

    // The service's download redirect names no file of its own; the second stage resolves it.
    if (is_direct_input(text) || is_velloria_redirect_url(text)) {
        _apply_wallpaper_from_input_area(text);
        return;
    }

    const QString resolved = resolve_redirect(text);
    if (!guard.current())
        return;
    FileIdPair file = extract_file_id_from_url(resolved);
    // A service page that redirects straight to its file leaves no id in the final address; the
    // typed address itself still names it.
    if (!file.type || !file.id)
        file = extract_file_id_from_url(text);
    if (file.type && file.id) {
        log_info(QStringLiteral("Extracted file ID: %1, type: %2 from URL").arg(*file.id, type_name(*file.type)));
        apply_wallpaper_from_uris(resolved, *file.type, {{QStringLiteral("id"), *file.id}});
        return;
    }
    log_error(QStringLiteral("Failed to extract file ID from URL"));
    customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.invalid_url_title"), {}),
                              language_controller.text(QStringLiteral("dialog.warning.invalid_url_message"), {}));
    active_buttons(true);
}

void VelloriaApp::_apply_wallpaper_from_input_area(const QString& text)
{
    const FlowGuard guard = begin_flow();
    if (scheduler->is_active())
        _stop_scheduler();
    const QString input = text.trimmed();
    // A file on this machine needs no network: the check is made only for what is fetched.
    const std::optional<QString> local = validate_url_or_path(input);
    const bool is_local = local && QFileInfo::exists(*local);
    if (!is_local && !begin_online_apply(*this, false))
        return;
    active_buttons(false);
    log_info(QStringLiteral("Applying input: %1").arg(input));

    const auto warn = [this](const QString& title_key, const QString& message_key) {
        customMessageBox->warning(this, language_controller.text(title_key), language_controller.text(message_key));
        active_buttons(true);
    };

    if (input.isEmpty()) {
        warn(QStringLiteral("dialog.warning.invalid_path_title"), QStringLiteral("dialog.warning.invalid_path_message"));
        return;
    }

    std::optional<QString> value = local;
    if (!value) {
        log_warning(QStringLiteral("Input not recognized: %1").arg(input));
        customMessageBox->warning(this, QStringLiteral("Error"), QStringLiteral("Input not recognized: %1").arg(input));
        active_buttons(true);
        return;
    }

    if (is_velloria_redirect_url(*value)) {
        log_info(QStringLiteral("Velloria redirect url found: %1").arg(loggable_url(*value)));
        value = fast_resolve_velloria_redirect(*value);
        if (!guard.current())
            return;
        if (!value) {
            warn(QStringLiteral("dialog.warning.unsupported_url_title"),
                 QStringLiteral("dialog.warning.unsupported_url_message"));
            return;
        }
    }

    if (QFileInfo::exists(*value)) {
        log_info(QStringLiteral("Handling local file: %1").arg(*value));
        _handle_local_file(*value);
        return;
    }

    // Starts the download for the address's kind; false when the kind is unknown (warned).
    const auto dispatch = [&](const QString& address) {
        const std::optional<QString> kind = get_media_type(address);
        if (kind == QLatin1String("image")) {
            _handle_remote_image(address);
            return true;
        }
        if (kind == QLatin1String("video")) {
            _handle_remote_video(address);
            return true;
        }
        warn(QStringLiteral("dialog.warning.unsupported_url_title"),
             QStringLiteral("dialog.warning.unsupported_url_message"));
        return false;
    };

    if (validate_velloria_url(*value)) {
        log_info(QStringLiteral("Processing remote URL: %1").arg(loggable_url(*value)));
        dispatch(*value);
        if (!guard.self)
            return;
        active_buttons(true);
        return;
    }
    log_warning(QStringLiteral("Unsupported input type: %1").arg(input));
    dispatch(*value);
}

// ---- Service addresses ----

void VelloriaApp::apply_wallpaper_from_uris(const QString& url, WallpaperType type, const QVariantMap& params)
{
    const FlowGuard guard = begin_flow();
    if (!begin_online_apply(*this))
        return;
    QString address = url.trimmed();
    log_info(QStringLiteral("Applying command: %1").arg(loggable_url(address)));

    if (address.isEmpty()) {
        customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.invalid_path_title")),
                                  language_controller.text(QStringLiteral("dialog.warning.invalid_path_message")));
        active_buttons(true);
        return;
    }
    if (!validate_velloria_url(address)) {
        log_error(QStringLiteral("Invalid Velloria URL: %1").arg(loggable_url(address)));
        active_buttons(true);
        return;
    }

    address = resolve_redirect(address);
    if (!guard.current())
        return;
    const bool reachable = is_url_reachable(address);
    if (!guard.current())
        return;
    if (!reachable) {
        log_error(QStringLiteral("Resolved URL is invalid or not reachable: %1").arg(loggable_url(address)));
        _set_status(language_controller.text(QStringLiteral("status.genaral.unable_to_find_wallpaper")));
        active_buttons(true);
        return;
    }
    log_warning(QStringLiteral("Resolved URL after redirection: %1").arg(loggable_url(address)));

    // The kind the command named is a guess: a wallpaper number may stand for a video. The final
    // address's own extension, when it has one, decides.
    const QString final_suffix = [&] {
        const QString path = QUrl(address).path();
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? name.mid(dot).toLower() : QString();
    }();
    if (type == WallpaperType::STATIC && config.get_valid_video_extensions().contains(final_suffix)) {
        log_info(QStringLiteral("The address is a video: %1").arg(loggable_url(address)));
        type = WallpaperType::ANIMATED;
    } else if (type == WallpaperType::ANIMATED && config.get_valid_image_extensions().contains(final_suffix)) {
        log_info(QStringLiteral("The address is an image: %1").arg(loggable_url(address)));
        type = WallpaperType::STATIC;
    }

    QString id = params.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        id = QString::number(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 'f', 3);
    if (type == WallpaperType::STATIC)
        _handle_remote_image(address, id + QStringLiteral(".jpg"));
    else
        _handle_remote_video(address, id + QStringLiteral(".mp4"));
}

// ---- Chosen files and the web site ----

void VelloriaApp::_handle_browsed_file(const QString& file_path)
{
    log_info(QStringLiteral("Handling browsed file: %1").arg(file_path));
    if (!QFileInfo::exists(file_path)) {
        log_error(QStringLiteral("Browsed file does not exist: %1").arg(file_path));
        customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.file_not_exist_title")),
                                  language_controller.text(QStringLiteral("dialog.warning.file_not_exist_message")));
        return;
    }
    _update_url_input(file_path);
    drag_drop_widget->show_chosen(file_path);
    log_info(QStringLiteral("Browsed file ready for destination selection: %1").arg(QFileInfo(file_path).fileName()));
}

void VelloriaApp::on_browse_clicked()
{
    log_info(QStringLiteral("Browse button clicked"));
    QDesktopServices::openUrl(QUrl(service_config().home_page()));
}

} // namespace velloria
