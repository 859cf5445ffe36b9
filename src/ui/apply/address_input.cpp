/*
 * Turns a typed text or a service address into a call on the apply flows. Typed text that names a
 * media file or the service's redirect goes straight to the input stage; other text is followed
 * through its redirects to find a kind and an id, then takes the path for service addresses.
 * Network checks can let a newer flow begin, so a guard taken at the start is tested after them,
 * and an overtaken flow returns without touching the window. Paths that end in a warning give the
 * buttons back first or right after it.
 */
#include "ui/apply/address_input.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/service_config.h"
#include "log/logging.h"
#include "net/loggable_url.h"
#include "platform/system_utils.h"
#include "sources/scheduler.h"
#include "sources/validators.h"
#include "ui/apply/wallpaper_applier.h"
#include "ui/base/custom_message_box.h"
#include "ui/scheduler_panel/scheduler_panel.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

namespace velloria {

// ---- Typed input ----

namespace {

// A direct input of the address field names its media file: the same image and video
// extensions the drop area takes, in any case.
bool is_direct_input(const QString& text)
{
    // The text must end in the extension: "a.JPG" counts, "a.jpg?x=1" does not and goes on to
    // redirect resolution. Empty list entries are skipped because every string ends with an empty
    // one.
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

} // namespace

// `owner` serves both as QObject parent and as the parent of the message boxes. The box pointer
// stays null until set_message_box(), which must come before any input that can end in a warning.
AddressInput::AddressInput(Ui::MainWindow& form, Config& settings, LanguageController& language,
                           UnifiedWallpaperScheduler& unified, SchedulerPanel& panel, WallpaperApplier& flows,
                           QWidget* owner)
    : QObject(owner), ui(form), config(settings), language_controller(language), scheduler(unified),
      scheduler_panel(panel), applier(flows), window(owner)
{
}

AddressInput::~AddressInput() = default;

bool AddressInput::begin_online_apply(bool stop_scheduler)
{
    if (stop_scheduler && scheduler.is_active())
        scheduler_panel._stop_scheduler();
    // Takes the guard of the flow already running instead of beginning one, which would make the
    // caller's own guard stale.
    const WallpaperApplier::FlowGuard guard = applier.flow_guard();
    const bool connected = is_connected_to_internet();
    // Overtaken during the check: the buttons now belong to the newer flow, so they are left as
    // they are.
    if (!guard.current())
        return false;
    if (!connected) {
        _set_status(language_controller.text(QStringLiteral("status.genaral.unable_to_connect")));
        active_buttons(true);
        return false;
    }
    active_buttons(false);
    return true;
}

void AddressInput::on_apply_clicked()
{
    const WallpaperApplier::FlowGuard guard = applier.begin_flow();
    ui.loadUrlButton->setEnabled(false);
    log_info(QStringLiteral("Apply/Load button clicked"));

    const QString text = ui.urlInput->text().trimmed();
    if (text.isEmpty()) {
        customMessageBox->warning(
            window, language_controller.text(QStringLiteral("dialog.warning.empty_url_field_title"), {}),
            language_controller.text(QStringLiteral("dialog.warning.empty_url_field_message"), {}));
        // Just the load button was switched off so far, so it alone is given back.
        ui.loadUrlButton->setEnabled(true);
        return;
    }
    log_info(QStringLiteral("Applying input string: %1").arg(text));

    // The service's download redirect names no file of its own; the second stage resolves it.
    if (is_direct_input(text) || is_velloria_redirect_url(text)) {
        // The second stage begins a flow of its own, so the guard taken above must not be relied
        // on after this call.
        _apply_wallpaper_from_input_area(text);
        return;
    }

    // Blocks for its round trips, during which another flow may begin; hence the guard test that
    // follows. On failure it returns the typed text itself, and the id is then looked for in that.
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
        // The resolved address is what gets fetched, even when the id came from the typed one; the
        // id becomes the file's name.
        apply_wallpaper_from_uris(resolved, *file.type, {{QStringLiteral("id"), *file.id}});
        return;
    }
    log_error(QStringLiteral("Failed to extract file ID from URL"));
    customMessageBox->warning(window, language_controller.text(QStringLiteral("dialog.warning.invalid_url_title"), {}),
                              language_controller.text(QStringLiteral("dialog.warning.invalid_url_message"), {}));
    active_buttons(true);
}

// Sorts the input in a fixed order: stop the scheduler, check the network unless the file is
// local, resolve a service redirect, then hand over a local file or a download.
void AddressInput::_apply_wallpaper_from_input_area(const QString& text)
{
    const WallpaperApplier::FlowGuard guard = applier.begin_flow();
    if (scheduler.is_active())
        scheduler_panel._stop_scheduler();
    const QString input = text.trimmed();
    // A file on this machine needs no network: the check is made only for what is fetched.
    const std::optional<QString> local = validate_url_or_path(input);
    // An http address passes validation but is no existing file, so it counts as remote.
    // Unrecognized or empty text does too, and offline it therefore ends in the status line and
    // not in a warning. The scheduler is already stopped, hence the `false`.
    const bool is_local = local && QFileInfo::exists(*local);
    if (!is_local && !begin_online_apply(false))
        return;
    // Needed for a local file, which skips begin_online_apply() and its switching off of the
    // buttons.
    active_buttons(false);
    log_info(QStringLiteral("Applying input: %1").arg(input));

    const auto warn = [this](const QString& title_key, const QString& message_key) {
        customMessageBox->warning(window, language_controller.text(title_key), language_controller.text(message_key));
        active_buttons(true);
    };

    if (input.isEmpty()) {
        warn(QStringLiteral("dialog.warning.invalid_path_title"),
             QStringLiteral("dialog.warning.invalid_path_message"));
        return;
    }

    std::optional<QString> value = local;
    if (!value) {
        log_warning(QStringLiteral("Input not recognized: %1").arg(input));
        customMessageBox->warning(window, QStringLiteral("Error"),
                                  QStringLiteral("Input not recognized: %1").arg(input));
        active_buttons(true);
        return;
    }

    if (is_velloria_redirect_url(*value)) {
        log_info(QStringLiteral("Velloria redirect url found: %1").arg(loggable_url(*value)));
        // From here on `value` is the media address behind the redirect, no longer what was typed,
        // so the tests below judge the real file.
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
        applier._handle_local_file(*value);
        return;
    }

    // Starts the download for the address's kind; false when the kind is unknown (warned).
    const auto dispatch = [&](const QString& address) {
        // An empty optional equals neither string, so an unknown kind falls through both tests to
        // the warning.
        const std::optional<QString> kind = get_media_type(address);
        if (kind == QLatin1String("image")) {
            applier._handle_remote_image(address);
            return true;
        }
        if (kind == QLatin1String("video")) {
            applier._handle_remote_video(address);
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

void AddressInput::apply_wallpaper_from_uris(const QString& url, WallpaperType type, const QVariantMap& params)
{
    // Checks run from cheap to costly: network, empty text, allowed domain, then the round trips.
    // begin_online_apply() also stops a running scheduler here.
    const WallpaperApplier::FlowGuard guard = applier.begin_flow();
    if (!begin_online_apply())
        return;
    QString address = url.trimmed();
    log_info(QStringLiteral("Applying command: %1").arg(loggable_url(address)));

    if (address.isEmpty()) {
        customMessageBox->warning(window, language_controller.text(QStringLiteral("dialog.warning.invalid_path_title")),
                                  language_controller.text(QStringLiteral("dialog.warning.invalid_path_message")));
        active_buttons(true);
        return;
    }
    if (!validate_velloria_url(address)) {
        log_error(QStringLiteral("Invalid Velloria URL: %1").arg(loggable_url(address)));
        active_buttons(true);
        return;
    }

    // A failed resolution returns the address unchanged, so it shows no error of its own; the HEAD
    // request after it is what finds a dead address. The guard is tested after each of the two
    // round trips.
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
        // QUrl::path() leaves out the query. "/files/12.MP4?x=1" gives the name "12.MP4", its dot
        // at 2, and so ".mp4". A name without a dot (-1) or with just a leading one (0) gives an
        // empty suffix.
        const QString path = QUrl(address).path();
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? name.mid(dot).toLower() : QString();
    }();
    // The suffix was lowered and keeps its dot, so the settings' entries have to be written the
    // same way, such as ".mp4", to match.
    if (type == WallpaperType::STATIC && config.get_valid_video_extensions().contains(final_suffix)) {
        log_info(QStringLiteral("The address is a video: %1").arg(loggable_url(address)));
        type = WallpaperType::ANIMATED;
    } else if (type == WallpaperType::ANIMATED && config.get_valid_image_extensions().contains(final_suffix)) {
        log_info(QStringLiteral("The address is an image: %1").arg(loggable_url(address)));
        type = WallpaperType::STATIC;
    }

    // Without an id the current time names the file, in seconds with three decimals: 1700000000123
    // ms becomes "1700000000.123". The ending is added after the kind was corrected, so it follows
    // the final kind.
    QString id = params.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        id = QString::number(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0, 'f', 3);
    if (type == WallpaperType::STATIC)
        applier._handle_remote_image(address, id + QStringLiteral(".jpg"));
    else
        applier._handle_remote_video(address, id + QStringLiteral(".mp4"));
}

// ---- The web site ----

void AddressInput::on_browse_clicked()
{
    log_info(QStringLiteral("Browse button clicked"));
    // Hands the service's home page to the desktop's default browser; no file dialog is involved.
    QDesktopServices::openUrl(QUrl(service_config().home_page()));
}

} // namespace velloria
