#include "ui/velloria_app.h"

#include "ui_main_window.h"

#include "ui/login_panel/login_panel.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "log/logging.h"
#include "core/path_utils.h"
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_controller.h"
#include "maintenance/error_reporter.h"
#include "platform/system_utils.h"
#include "sources/scheduler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>

namespace velloria {

// ---- Deliveries ----

void VelloriaApp::_apply_wallpaper_from_scheduler(const ScheduledChange& change)
{
    log_info(QStringLiteral("Wallpaper change callback called from scheduler"));
    const QString source = scheduler->source();
    if (source == SAVES_DIR()) {
        if (const QString* path = std::get_if<QString>(&change)) {
            // Nobody may be at the desk: a file that cannot be shown says so in the status line
            // and the log, not in a box, and is skipped for the rest of the run.
            unattended_apply_ = *path;
            const QPointer<VelloriaApp> self(this);
            const bool applied = _apply_wallpaper_from_path(*path);
            if (!self)
                return;
            unattended_apply_.reset();
            if (!applied)
                _skip_scheduled_file(*path);
        } else
            log_info(QStringLiteral("Online delivery dropped: the saved collection is the source now"));
        return;
    }
    if (source != FAVS_DIR() && source != SUPER_WALLPAPER_DIR()) {
        log_error(QStringLiteral("Unknown source selected for sheduler!!"));
        return;
    }
    const auto* wallpaper = std::get_if<PrefetchedWallpaper>(&change);
    if (!wallpaper) {
        log_warning(QStringLiteral("No Image data recevied from scheduler"));
        return;
    }
    const QString ext = get_file_extension_from_url(wallpaper->url);
    if (ext != QLatin1String(".mp4") && ext != QLatin1String(".jpg")) {
        log_critical(QStringLiteral("Invalide file type recived from sheduler. Wallpaper cannot be started"));
        return;
    }
    // Each delivery gets a file of its own: the running player keeps reading the previous one
    // until it has moved on, and Windows would refuse to replace a file the player holds open.
    const QString name = QStringLiteral("current_wallpaper-%1-%2%3")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                             .arg(++delivery_sequence_)
                             .arg(ext);
    const QString path = conver_bytes_to_tmp_path(wallpaper->data, name, ext);
    if (path.isEmpty())
        return;
    if (ext == QLatin1String(".mp4")) {
        pending_delivery_ = path;
        const QPointer<VelloriaApp> self(this);
        controller->start_video(path);
        if (!self)
            return;
    } else {
        const bool applied = controller->start_image(path);
        _on_delivery_result(path, applied);
        if (!applied) {
            _set_status(language_controller.text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
            return;
        }
    }
    _set_status(LanguageController::format_positional(
        language_controller.text(QStringLiteral("status.genaral.image_applied")), {gen_name_from_url(wallpaper->url)}));
    _update_url_input(wallpaper->url);
}

void VelloriaApp::_skip_scheduled_file(const QString& path)
{
    log_warning(QStringLiteral("Scheduler skips a file that cannot be shown: %1").arg(path));
    scheduler->set_unusable(path);
    if (!scheduler->is_active())
        return;
    _set_status(LanguageController::format_positional(
        language_controller.text(QStringLiteral("status.genaral.scheduler_skipped_file")), {QFileInfo(path).fileName()}));
    if (!scheduler->_get_media_files().isEmpty())
        return;
    // Said once: the run ends, since nothing is left to show.
    log_warning(QStringLiteral("No usable wallpaper is left for the scheduler; stopping it"));
    const QString text = language_controller.text(QStringLiteral("dialog.warning.scheduler_nothing_usable_message"));
    _stop_scheduler(text);
    customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.scheduler_nothing_usable_title")),
                              text);
}

void VelloriaApp::_on_delivery_result(const QString& path, bool success)
{
    // Compared by path, so a late result for an older delivery does not clear the mark of a newer
    // one.
    if (pending_delivery_ == path)
        pending_delivery_.reset();
    if (!success) {
        // The failed file is not on show and can go at once; the shown file and the waiting list
        // stay as they were.
        QFile::remove(path);
        return;
    }
    // The file shown until now joins the waiting list: with A shown and B reported, A is listed
    // and B takes its place. If the same path is reported twice, it is still in use and must not
    // be listed.
    if (shown_delivery_ && *shown_delivery_ != path)
        superseded_deliveries_.append(*shown_delivery_);
    shown_delivery_ = path;
    // A file still held open by a player that is closing is tried again after the next delivery.
    QStringList left;
    // Only a file that exists and cannot be deleted stays listed; one already gone drops out. If A
    // is still held when B is shown, A stays and is tried again, together with B, once C is shown.
    // as_const keeps the loop from detaching the list.
    for (const QString& old : std::as_const(superseded_deliveries_))
        if (QFile::exists(old) && !QFile::remove(old))
            left.append(old);
    superseded_deliveries_ = left;
}

} // namespace velloria
