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

namespace {

QString range_text(const std::optional<RangeTypes>& range)
{
    return range ? range_value(*range) : QStringLiteral("None");
}

} // namespace

// ---- Sources ----

void VelloriaApp::on_super_wallpaper()
{
    log_info(QStringLiteral("Super/Best Wallpapers source selected"));
    scheduler->set_source(SUPER_WALLPAPER_DIR());
    _update_source_buttons_active(SUPER_WALLPAPER_DIR());
    _set_status(language_controller.text(QStringLiteral("status.genaral.scheduler_set_for_super_collection")));
    if (const std::optional<RangeTypes> range = scheduler->get_range(); !range)
        active_ranges(RangeTypes::ALL);
    else
        scheduler->set_api_url(config.get_super_wallpaper_url(*range));
}

void VelloriaApp::on_favorite_wallpapers()
{
    if (!login_panel->logged_in()) {
        customMessageBox->information(this, language_controller.text(QStringLiteral("dialog.info.no_login_fvrt_title")),
                                      language_controller.text(QStringLiteral("dialog.info.no_login_fvrt_message")));
        return;
    }
    log_info(QStringLiteral("Favorite Wallpapers source selected"));
    scheduler->set_source(FAVS_DIR());
    scheduler->set_api_url(config.get_frvt_wallpaper_url());
    _update_source_buttons_active(FAVS_DIR());
    _set_status(language_controller.text(QStringLiteral("status.genaral.scheduler_set_for_favorite_collection")));
    if (!scheduler->get_range())
        active_ranges(RangeTypes::ALL);
}

void VelloriaApp::on_added_wallpapers()
{
    log_info(QStringLiteral("My Collection source selected"));
    const QDir saves(SAVES_DIR());
    if (!saves.exists() || saves.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        log_info(QStringLiteral("Empty collection - no wallpapers found"));
        customMessageBox->information(this,
                                      language_controller.text(QStringLiteral("dialog.info.collection_empty_title")),
                                      language_controller.text(QStringLiteral("dialog.info.collection_empty_message")));
        return;
    }
    scheduler->set_source(SAVES_DIR());
    _update_source_buttons_active(SAVES_DIR());
    if (!scheduler->get_range())
        active_ranges(RangeTypes::ALL);
    _set_status(language_controller.text(QStringLiteral("status.genaral.scheduler_set_to_use_entire_collection")));
    log_info(QStringLiteral("Scheduler set to use entire collection"));
}

void VelloriaApp::on_source_double_clicked(const QString& source_key)
{
    log_info(QStringLiteral("Double-click detected on source: %1").arg(source_key));
    const QString folder = get_folder_for_source(source_key);
    if (QFileInfo(folder).isDir()) {
        if (open_folder_in_explorer(folder))
            log_info(QStringLiteral("Successfully opened folder: %1").arg(folder));
        else
            log_error(QStringLiteral("Failed to open folder: %1").arg(folder));
        return;
    }
    log_warning(QStringLiteral("Folder does not exist: %1").arg(folder));
    const QString text = language_controller.text(QStringLiteral("dialog.warning.file_not_found_message"), {},
                                                  {{QStringLiteral("source_type"), source_key}});
    customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.folder_not_found_title")),
                              text + QLatin1Char('\n') + folder);
}

// ---- Ranges ----

QString VelloriaApp::get_range_button_text_by_type(std::optional<RangeTypes> range) const
{
    if (!range)
        return QStringLiteral("Unknown Range");
    switch (*range) {
    case RangeTypes::ALL: return language_controller.text(QStringLiteral("settings.rangeAllButton"));
    case RangeTypes::STATIC: return language_controller.text(QStringLiteral("settings.rangeWallpaperButton"));
    case RangeTypes::ANIMATED: return language_controller.text(QStringLiteral("settings.rangeMp4Button"));
    }
    return QStringLiteral("Unknown Range");
}

void VelloriaApp::on_range_changed(RangeTypes range)
{
    log_info(QStringLiteral("Range changed to: %1").arg(range_value(range)));
    current_range = range;
    scheduler->set_range(range);
    const QString name = get_range_button_text_by_type(range);
    if (scheduler->source() == SAVES_DIR()) {
        const QStringList files = scheduler->_get_media_files();
        if (files.isEmpty()) {
            _set_status(language_controller.text(QStringLiteral("status.genaral.range"), {},
                                                 {{QStringLiteral("range_type"), name}}));
            log_warning(QStringLiteral("No files found for source: %1, range: %2").arg(scheduler->source(), name));
        } else {
            _set_status(LanguageController::format_positional(
                language_controller.text(QStringLiteral("status.genaral.range_with_file")),
                {name, QString::number(files.size())}));
        }
    } else {
        _set_status(language_controller.text(QStringLiteral("status.genaral.range_with_range_type"), {},
                                             {{QStringLiteral("range_type"), name}}));
    }
    active_ranges(range);
    log_debug(QStringLiteral("Range preference saved: %1").arg(range_value(range)));
}

void VelloriaApp::on_range_double_clicked(RangeTypes range)
{
    const QString value = range_value(range);
    log_info(QStringLiteral("Double-click detected on range: %1").arg(value));
    const QString folder = get_folder_for_range(value);
    const QVariantMap args{{QStringLiteral("range_type"), value}};
    if (QFileInfo(folder).isDir()) {
        if (open_folder_in_explorer(folder)) {
            log_info(QStringLiteral("Successfully opened folder: %1").arg(folder));
            _set_status(language_controller.text(QStringLiteral("status.genaral.opened_range_type_range_folder"), {}, args));
        } else {
            log_error(QStringLiteral("Failed to open folder: %1").arg(folder));
            _set_status(language_controller.text(QStringLiteral("status.genaral.failed_to_open_range_type_folder"), {}, args));
        }
        return;
    }
    log_warning(QStringLiteral("Folder does not exist: %1").arg(folder));
    customMessageBox->warning(this, QStringLiteral("Folder Not Found"),
                              QStringLiteral("The %1 folder does not exist:\n%2").arg(value, folder));
}

// ---- Panel ----

void VelloriaApp::on_scheduler_toggled(bool checked)
{
    if (scheduler->is_active()) {
        log_info(QStringLiteral("Scheduler is active, toggle ignored"));
        {
            const QSignalBlocker blocker(ui->enabledCheck);
            ui->enabledCheck->setChecked(true);
        }
        customMessageBox->information(this,
                                      language_controller.text(QStringLiteral("dialog.info.scheduler_active_title")),
                                      language_controller.text(QStringLiteral("dialog.info.scheduler_active_message")));
        return;
    }
    config.set_scheduler_enabled(checked);
    _update_scheduler_ui_state();
    _set_status(language_controller.text(checked ? QStringLiteral("status.genaral.scheduler_enabled")
                                                 : QStringLiteral("status.genaral.scheduler_disabled")));
}

void VelloriaApp::_on_interval_changed(int minutes)
{
    log_info(QStringLiteral("Interval changed to: %1 minutes").arg(minutes));
    scheduler->set_interval_minutes(minutes);
}

void VelloriaApp::set_interval(int minutes)
{
    ui->interval_spinBox->setValue(minutes);
}

void VelloriaApp::on_start_clicked()
{
    if (scheduler->is_active()) {
        _stop_scheduler();
        return;
    }
    log_info(QStringLiteral("Start button clicked - starting scheduler with current settings"));
    if (!ui->enabledCheck->isChecked()) {
        log_warning(QStringLiteral("Scheduler not enabled, enabling it first"));
        ui->enabledCheck->setChecked(true);
    }
    const int interval = ui->interval_spinBox->value();
    const QString source = scheduler->source();
    // The range the buttons show, whichever way it was chosen or restored.
    const std::optional<RangeTypes> range = scheduler->get_range();
    current_range = range;

    if (source == SAVES_DIR()) {
        try {
            config.set_scheduler_settings(true, source, interval, range);
            log_info(QStringLiteral("Checking for files with source: %1, range: %2").arg(source, range_text(scheduler->get_range())));
            const QStringList files = scheduler->_get_media_files();
            if (files.isEmpty()) {
                log_warning(QStringLiteral("No files found for source: %1, range: %2").arg(source, range_text(range)));
                QString key = QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_messges.all");
                if (range == RangeTypes::ANIMATED)
                    key = QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_messges.no_mp4");
                else if (range == RangeTypes::STATIC)
                    key = QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_messges.no_wallpapers");
                customMessageBox->warning(
                    this, language_controller.text(QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_title")),
                    language_controller.text(key));
                _set_status(language_controller.text(QStringLiteral("status.genaral.scheduler_failed_no_matching_wallpapers")));
                return;
            }
            log_info(QStringLiteral("%1 files found for scheduler, starting...").arg(files.size()));
            scheduler->start(source, range, interval);
            _update_start_btn();
        } catch (const std::exception& e) {
            report_error(e, QStringLiteral("scheduler start"),
                         {{QStringLiteral("source"), scheduler->source()},
                          {QStringLiteral("range"), range_text(scheduler->get_range())},
                          {QStringLiteral("interval"), scheduler->interval_minutes()}});
            log_error(QStringLiteral("Failed to apply random wallpaper: %1").arg(QString::fromUtf8(e.what())));
            _set_status(language_controller.text(QStringLiteral("status.genarel.scheduler_started_but_failed")));
            customMessageBox->warning(this, QStringLiteral("Scheduler Started with Warning"),
                                      QStringLiteral("Scheduler started but there was an issue:\n%1")
                                          .arg(QString::fromUtf8(e.what())));
        }
        return;
    }

    if (source == FAVS_DIR() || source == SUPER_WALLPAPER_DIR()) {
        config.set_scheduler_settings(true, source, interval, range);
        try {
            scheduler->start(source, range, interval);
        } catch (const std::invalid_argument& e) {
            // No list address yet (favourites restored before the login set it): say so plainly.
            log_error(QStringLiteral("Scheduler start failed: %1").arg(QString::fromUtf8(e.what())));
            customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.sheduler_error_title")),
                                      language_controller.text(QStringLiteral("dialog.warning.sheduler_error_message")));
            _update_start_btn();
            return;
        }
        _update_start_btn();
        return;
    }

    customMessageBox->warning(this, language_controller.text(QStringLiteral("dialog.warning.sheduler_error_title")),
                              language_controller.text(QStringLiteral("dialog.warning.sheduler_error_message")));
    log_error(QStringLiteral("Scheduler start failed - invalid source"));
}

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
    if (pending_delivery_ == path)
        pending_delivery_.reset();
    if (!success) {
        QFile::remove(path);
        return;
    }
    if (shown_delivery_ && *shown_delivery_ != path)
        superseded_deliveries_.append(*shown_delivery_);
    shown_delivery_ = path;
    // A file still held open by a player that is closing is tried again after the next delivery.
    QStringList left;
    for (const QString& old : std::as_const(superseded_deliveries_))
        if (QFile::exists(old) && !QFile::remove(old))
            left.append(old);
    superseded_deliveries_ = left;
}

} // namespace velloria
