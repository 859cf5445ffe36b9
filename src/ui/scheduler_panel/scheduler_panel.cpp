/*
 * Turns the choice of source, range, interval and enable box into calls on the scheduler and the
 * settings, keeps the buttons in step, and starts or stops the run. A source is identified by its
 * folder path, which the scheduler holds and this code compares to pick its behaviour. Range
 * choices end in activate_range, which updates buttons, preference, scheduler and current_range
 * together. _load_settings restores the stored choice, with the super collection as fallback, and
 * on_logged_out moves the scheduler off the favourites. Because the list address depends on the
 * source, a new source has to be set before a range is activated.
 */
#include "ui/scheduler_panel/scheduler_panel.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_controller.h"
#include "log/logging.h"
#include "maintenance/error_reporter.h"
#include "platform/system_utils.h"
#include "sources/scheduler.h"
#include "ui/base/custom_message_box.h"
#include "ui/button_style.h"
#include "ui/card_fit.h"
#include "ui/login_panel/login_panel.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QSignalBlocker>
#include <QSpacerItem>

namespace velloria {

namespace {

// For logs and error reports, where an unset range reads "None".
QString range_text(const std::optional<RangeTypes>& range)
{
    return range ? range_value(*range) : QStringLiteral("None");
}

} // namespace

// The login panel is kept by reference and asked for its state at the moment it matters, so no
// copy can go stale. All the references must outlive this panel.
SchedulerPanel::SchedulerPanel(Ui::MainWindow& form, Config& settings, LanguageController& language,
                               UnifiedWallpaperScheduler& unified, const LoginPanel& login_panel, QWidget* owner)
    : QObject(owner), ui(form), config(settings), language_controller(language), scheduler(unified), login(login_panel),
      window(owner)
{
}

SchedulerPanel::~SchedulerPanel() = default;

// ---- Sources ----

void SchedulerPanel::on_super_wallpaper()
{
    log_info(QStringLiteral("Super/Best Wallpapers source selected"));
    // The source comes first: with no range chosen, active_ranges below ends in activate_range,
    // which sets the list address only if the super collection is already the source.
    scheduler.set_source(SUPER_WALLPAPER_DIR());
    _update_source_buttons_active(SUPER_WALLPAPER_DIR());
    Q_EMIT status_changed(
        language_controller.text(QStringLiteral("status.genaral.scheduler_set_for_super_collection")));
    // The address differs by range. Without one, ALL is activated and brings its address along;
    // otherwise the address for the existing range is set here.
    if (const std::optional<RangeTypes> range = scheduler.get_range(); !range)
        active_ranges(RangeTypes::ALL);
    else
        scheduler.set_api_url(config.get_super_wallpaper_url(*range));
}

void SchedulerPanel::on_favorite_wallpapers()
{
    // Checked before anything is changed, so without a login the previous source and its button
    // stay as they are.
    if (!login.logged_in()) {
        customMessageBox->information(window,
                                      language_controller.text(QStringLiteral("dialog.info.no_login_fvrt_title")),
                                      language_controller.text(QStringLiteral("dialog.info.no_login_fvrt_message")));
        return;
    }
    log_info(QStringLiteral("Favorite Wallpapers source selected"));
    scheduler.set_source(FAVS_DIR());
    // This address does not depend on the range: activate_range replaces the address only for the
    // super collection, so a later range change leaves this one in place.
    scheduler.set_api_url(config.get_frvt_wallpaper_url());
    _update_source_buttons_active(FAVS_DIR());
    Q_EMIT status_changed(
        language_controller.text(QStringLiteral("status.genaral.scheduler_set_for_favorite_collection")));
    if (!scheduler.get_range())
        active_ranges(RangeTypes::ALL);
}

void SchedulerPanel::on_added_wallpapers()
{
    log_info(QStringLiteral("My Collection source selected"));
    const QDir saves(SAVES_DIR());
    // Any entry counts, including subfolders, hidden and system files, so a single hidden file is
    // enough to pass. Whether a file fits the chosen range is asked later, in on_start_clicked.
    if (!saves.exists() || saves.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        log_info(QStringLiteral("Empty collection - no wallpapers found"));
        customMessageBox->information(window,
                                      language_controller.text(QStringLiteral("dialog.info.collection_empty_title")),
                                      language_controller.text(QStringLiteral("dialog.info.collection_empty_message")));
        return;
    }
    scheduler.set_source(SAVES_DIR());
    _update_source_buttons_active(SAVES_DIR());
    if (!scheduler.get_range())
        active_ranges(RangeTypes::ALL);
    Q_EMIT status_changed(
        language_controller.text(QStringLiteral("status.genaral.scheduler_set_to_use_entire_collection")));
    log_info(QStringLiteral("Scheduler set to use entire collection"));
}

void SchedulerPanel::on_source_double_clicked(const QString& source_key)
{
    log_info(QStringLiteral("Double-click detected on source: %1").arg(source_key));
    const QString folder = get_folder_for_source(source_key);
    // False for a missing path and also for a path that names a file, so both end in the warning
    // below.
    if (QFileInfo(folder).isDir()) {
        if (open_folder_in_explorer(folder))
            log_info(QStringLiteral("Successfully opened folder: %1").arg(folder));
        else
            log_error(QStringLiteral("Failed to open folder: %1").arg(folder));
        return;
    }
    log_warning(QStringLiteral("Folder does not exist: %1").arg(folder));
    // The source key fills the placeholder in the translated text; the folder path is added on a
    // line of its own.
    const QString text = language_controller.text(QStringLiteral("dialog.warning.file_not_found_message"), {},
                                                  {{QStringLiteral("source_type"), source_key}});
    customMessageBox->warning(window, language_controller.text(QStringLiteral("dialog.warning.folder_not_found_title")),
                              text + QLatin1Char('\n') + folder);
}

// ---- Ranges ----

QString SchedulerPanel::get_range_button_text_by_type(std::optional<RangeTypes> range) const
{
    // An unset range has no button, so it gets a fixed text instead of a translated one.
    if (!range)
        return QStringLiteral("Unknown Range");
    switch (*range) {
    case RangeTypes::ALL: return language_controller.text(QStringLiteral("settings.rangeAllButton"));
    case RangeTypes::STATIC: return language_controller.text(QStringLiteral("settings.rangeWallpaperButton"));
    case RangeTypes::ANIMATED: return language_controller.text(QStringLiteral("settings.rangeMp4Button"));
    }
    // Reached only by a value outside the three enumerators, for example one cast from an integer.
    return QStringLiteral("Unknown Range");
}

// Takes the new range and reports it in the status line, with a file count when the source is the
// user's own collection.
void SchedulerPanel::on_range_changed(RangeTypes range)
{
    log_info(QStringLiteral("Range changed to: %1").arg(range_value(range)));
    current_range = range;
    // Set before the files are listed below, so the listing is asked for with the new range
    // already in place.
    scheduler.set_range(range);
    const QString name = get_range_button_text_by_type(range);
    if (scheduler.source() == SAVES_DIR()) {
        // An empty listing changes only the message; the range is still taken over at the end.
        const QStringList files = scheduler._get_media_files();
        if (files.isEmpty()) {
            Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.range"), {},
                                                           {{QStringLiteral("range_type"), name}}));
            log_warning(QStringLiteral("No files found for source: %1, range: %2").arg(scheduler.source(), name));
        } else {
            // The placeholders are filled by position: the range's name first, the count second.
            // Twelve files under STATIC give that button's text and "12".
            Q_EMIT status_changed(LanguageController::format_positional(
                language_controller.text(QStringLiteral("status.genaral.range_with_file")),
                {name, QString::number(files.size())}));
        }
    } else {
        Q_EMIT status_changed(language_controller.text(QStringLiteral("status.genaral.range_with_range_type"), {},
                                                       {{QStringLiteral("range_type"), name}}));
    }
    // Brings the rest into line: the buttons, the stored preference and, for the super collection,
    // the list address.
    active_ranges(range);
    log_debug(QStringLiteral("Range preference saved: %1").arg(range_value(range)));
}

void SchedulerPanel::on_range_double_clicked(RangeTypes range)
{
    // The range's plain value, not its translated name, serves as the folder lookup key and
    // appears in the messages.
    const QString value = range_value(range);
    log_info(QStringLiteral("Double-click detected on range: %1").arg(value));
    const QString folder = get_folder_for_range(value);
    const QVariantMap args{{QStringLiteral("range_type"), value}};
    if (QFileInfo(folder).isDir()) {
        if (open_folder_in_explorer(folder)) {
            log_info(QStringLiteral("Successfully opened folder: %1").arg(folder));
            Q_EMIT status_changed(
                language_controller.text(QStringLiteral("status.genaral.opened_range_type_range_folder"), {}, args));
        } else {
            log_error(QStringLiteral("Failed to open folder: %1").arg(folder));
            Q_EMIT status_changed(
                language_controller.text(QStringLiteral("status.genaral.failed_to_open_range_type_folder"), {}, args));
        }
        return;
    }
    log_warning(QStringLiteral("Folder does not exist: %1").arg(folder));
    customMessageBox->warning(window, QStringLiteral("Folder Not Found"),
                              QStringLiteral("The %1 folder does not exist:\n%2").arg(value, folder));
}

// ---- Panel ----

void SchedulerPanel::on_scheduler_toggled(bool checked)
{
    // The box cannot be cleared during a run: the tick is put back and the stored flag is not
    // touched.
    if (scheduler.is_active()) {
        log_info(QStringLiteral("Scheduler is active, toggle ignored"));
        {
            // Without the blocker, setChecked(true) would emit toggled, and a slot connected to
            // it, such as this one, would run again and show the message twice. The inner scope
            // ends the blocking before the message opens.
            const QSignalBlocker blocker(ui.enabledCheck);
            ui.enabledCheck->setChecked(true);
        }
        customMessageBox->information(window,
                                      language_controller.text(QStringLiteral("dialog.info.scheduler_active_title")),
                                      language_controller.text(QStringLiteral("dialog.info.scheduler_active_message")));
        return;
    }
    // Stored first, because _update_scheduler_ui_state reads the flag from the settings and takes
    // no argument.
    config.set_scheduler_enabled(checked);
    _update_scheduler_ui_state();
    Q_EMIT status_changed(language_controller.text(checked ? QStringLiteral("status.genaral.scheduler_enabled")
                                                           : QStringLiteral("status.genaral.scheduler_disabled")));
}

// Only the scheduler is told here; this panel writes the interval to the settings when a run is
// started or stopped.
void SchedulerPanel::_on_interval_changed(int minutes)
{
    log_info(QStringLiteral("Interval changed to: %1 minutes").arg(minutes));
    scheduler.set_interval_minutes(minutes);
}

void SchedulerPanel::set_interval(int minutes)
{
    // A spin box limits the value to its own range and emits valueChanged only when the value
    // differs. Setting 5 where 5 already stands therefore notifies nobody.
    ui.interval_spinBox->setValue(minutes);
}

// One button for both directions: during a run it stops, otherwise it checks the choice and
// starts.
void SchedulerPanel::on_start_clicked()
{
    if (scheduler.is_active()) {
        _stop_scheduler();
        return;
    }
    log_info(QStringLiteral("Start button clicked - starting scheduler with current settings"));
    if (!ui.enabledCheck->isChecked()) {
        log_warning(QStringLiteral("Scheduler not enabled, enabling it first"));
        ui.enabledCheck->setChecked(true);
    }
    // The interval is read from the spin box, while source and range come from the scheduler,
    // which holds the choice however it was made.
    const int interval = ui.interval_spinBox->value();
    const QString source = scheduler.source();
    // The range the buttons show, whichever way it was chosen or restored.
    const std::optional<RangeTypes> range = scheduler.get_range();
    current_range = range;

    if (source == SAVES_DIR()) {
        try {
            // Stored before the files are looked for, so the choice is kept even when nothing
            // matches and the start is given up.
            config.set_scheduler_settings(true, source, interval, range);
            log_info(QStringLiteral("Checking for files with source: %1, range: %2")
                         .arg(source, range_text(scheduler.get_range())));
            const QStringList files = scheduler._get_media_files();
            if (files.isEmpty()) {
                log_warning(QStringLiteral("No files found for source: %1, range: %2").arg(source, range_text(range)));
                // The general message stays for ALL and for an unset range, since an empty
                // optional equals neither ANIMATED nor STATIC. A STATIC range with no files ends
                // with the no_wallpapers text.
                QString key = QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_messges.all");
                if (range == RangeTypes::ANIMATED)
                    key = QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_messges.no_mp4");
                else if (range == RangeTypes::STATIC)
                    key = QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_messges.no_wallpapers");
                customMessageBox->warning(
                    window,
                    language_controller.text(QStringLiteral("dialog.warning.no_wallpaper_found_for_scheduler_title")),
                    language_controller.text(key));
                Q_EMIT status_changed(
                    language_controller.text(QStringLiteral("status.genaral.scheduler_failed_no_matching_wallpapers")));
                return;
            }
            log_info(QStringLiteral("%1 files found for scheduler, starting...").arg(files.size()));
            scheduler.start(source, range, interval);
            _update_start_btn();
        } catch (const std::exception& e) {
            // The try block covers storing the settings, listing the files and starting, so the
            // report carries the scheduler's values as they stand now to help tell the cases
            // apart.
            report_error(e, QStringLiteral("scheduler start"),
                         {{QStringLiteral("source"), scheduler.source()},
                          {QStringLiteral("range"), range_text(scheduler.get_range())},
                          {QStringLiteral("interval"), scheduler.interval_minutes()}});
            log_error(QStringLiteral("Failed to apply random wallpaper: %1").arg(QString::fromUtf8(e.what())));
            Q_EMIT status_changed(
                language_controller.text(QStringLiteral("status.genarel.scheduler_started_but_failed")));
            customMessageBox->warning(
                window, QStringLiteral("Scheduler Started with Warning"),
                QStringLiteral("Scheduler started but there was an issue:\n%1").arg(QString::fromUtf8(e.what())));
        }
        return;
    }

    // These two sources work from a list address, so there is no check for local files before the
    // start.
    if (source == FAVS_DIR() || source == SUPER_WALLPAPER_DIR()) {
        config.set_scheduler_settings(true, source, interval, range);
        try {
            scheduler.start(source, range, interval);
        } catch (const std::invalid_argument& e) {
            // No list address yet (favourites restored before the login set it): say so plainly.
            log_error(QStringLiteral("Scheduler start failed: %1").arg(QString::fromUtf8(e.what())));
            customMessageBox->warning(
                window, language_controller.text(QStringLiteral("dialog.warning.sheduler_error_title")),
                language_controller.text(QStringLiteral("dialog.warning.sheduler_error_message")));
            // Drawn from is_active(), so after a failed start the button shows the scheduler's
            // real state rather than the attempted one.
            _update_start_btn();
            return;
        }
        _update_start_btn();
        return;
    }

    // Reached when the source is none of the three folders. _load_settings can leave it so,
    // because it hands a stored path to the scheduler before recognising it.
    customMessageBox->warning(window, language_controller.text(QStringLiteral("dialog.warning.sheduler_error_title")),
                              language_controller.text(QStringLiteral("dialog.warning.sheduler_error_message")));
    log_error(QStringLiteral("Scheduler start failed - invalid source"));
}

// ---- Buttons and state ----

void SchedulerPanel::_update_source_buttons_active(const std::optional<QString>& source)
{
    // The folder path is the key, compared as an exact string with the source passed in.
    const std::pair<QString, QAbstractButton*> buttons[] = {
        {SUPER_WALLPAPER_DIR(), ui.super_wallpaper_btn},
        {FAVS_DIR(), ui.fvrt_wallpapers_btn},
        {SAVES_DIR(), ui.added_wallpaper_btn},
    };
    // All are reset first and the match is marked in a second pass, so the previous choice cannot
    // stay lit. With no source, or an unknown one, none is marked.
    for (const auto& [path, button] : buttons)
        set_button_class(button, QStringLiteral("ghost"));
    for (const auto& [path, button] : buttons)
        if (source && *source == path)
            set_button_class(button, QStringLiteral("primary"));
}

// Works like the source buttons: an empty range leaves all three unmarked, which clear_selection
// uses.
void SchedulerPanel::_update_range_buttons_active(std::optional<RangeTypes> range)
{
    const std::pair<RangeTypes, QAbstractButton*> buttons[] = {
        {RangeTypes::ALL, ui.range_all_bnt},
        {RangeTypes::STATIC, ui.range_wallpaper_bnt},
        {RangeTypes::ANIMATED, ui.range_mp4_bnt},
    };
    for (const auto& [value, button] : buttons)
        set_button_class(button, QStringLiteral("ghost"));
    for (const auto& [value, button] : buttons)
        if (range && *range == value)
            set_button_class(button, QStringLiteral("primary"));
}

void SchedulerPanel::active_ranges(RangeTypes range)
{
    switch (range) {
    case RangeTypes::STATIC: _active_range_wallpaper(); return;
    case RangeTypes::ANIMATED: _active_range_mp4(); return;
    case RangeTypes::ALL: _active_range_all(); return;
    }
    // Every enumerator returns above, so this logs only values from outside the enumeration, and
    // nothing is changed for them.
    log_error(QStringLiteral("Unknown range type: %1").arg(int(range)));
}

// The common end of the three range choices. A caller that also changes the source must do so
// beforehand, because the address step compares the scheduler's current source.
void SchedulerPanel::activate_range(RangeTypes range)
{
    _update_range_buttons_active(range);
    config.set_range_preference(range);
    scheduler.set_range(range);
    // What the buttons show is what a start uses.
    current_range = range;
    // Only the super collection has an address for each range. The favourites keep the one set
    // when they were selected, and the user's own collection is listed from its folder.
    if (scheduler.source() == SUPER_WALLPAPER_DIR())
        scheduler.set_api_url(config.get_super_wallpaper_url(range));
}

void SchedulerPanel::_active_range_wallpaper()
{
    activate_range(RangeTypes::STATIC);
}

void SchedulerPanel::_active_range_mp4()
{
    activate_range(RangeTypes::ANIMATED);
}

void SchedulerPanel::_active_range_all()
{
    activate_range(RangeTypes::ALL);
}

// Shows or hides the rows according to the stored flag, so the flag has to be written before this
// is called.
void SchedulerPanel::_update_scheduler_ui_state()
{
    const bool enabled = config.get_scheduler_enabled();
    // If the box differs from the flag, this emits toggled. A slot that stores the box's value
    // then writes the same flag again, and the next setChecked changes nothing, so the calls come
    // to an end.
    ui.enabledCheck->setChecked(enabled);
    ui.source_n_interval_frame->setVisible(enabled);
    ui.range_frame->setVisible(enabled);
    ui.startButton->setVisible(enabled);
    // The rows may stand in the card's scroll area, the bottom bar below it: the spacer goes
    // after the last row either way.
    QBoxLayout* rows = CardFit::rows_layout(ui);
    if (enabled) {
        if (lowestVerticalSpacer) {
            // removeItem takes the spacer out of the layout without deleting it, so it is deleted
            // here. The pointer must go back to null: it is the mark that no spacer is in place,
            // and the branch below relies on it to insert just one.
            rows->removeItem(lowestVerticalSpacer);
            delete lowestVerticalSpacer;
            lowestVerticalSpacer = nullptr;
        }
    } else if (!lowestVerticalSpacer) {
        // Hidden rows give up their height; the expanding spacer takes it up in their place.
        lowestVerticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        const int bottom = rows->indexOf(ui.bottomFrame);
        // indexOf gives -1 when the bottom frame is not in this layout, and the spacer is then
        // appended. With the frame at index 4 the spacer takes 4 and the frame moves to 5; with no
        // frame and six items it goes in at 6.
        rows->insertItem(bottom < 0 ? rows->count() : bottom, lowestVerticalSpacer);
    }
}

// The text names what a click will do, so a running scheduler shows the stop text. Call this after
// each start or stop, since it reads is_active() once and does not follow later changes.
void SchedulerPanel::_update_start_btn()
{
    const bool running = scheduler.is_active();
    ui.startButton->setText(language_controller.text(running ? QStringLiteral("settings.stopButton")
                                                             : QStringLiteral("settings.startButton")));
    set_button_class(ui.startButton, running ? QStringLiteral("primary") : QStringLiteral("ghost"));
}

void SchedulerPanel::_stop_scheduler(const std::optional<QString>& message)
{
    // The panel's flag is the user's choice as the box shows it (a running scheduler has it set).
    config.set_scheduler_settings(ui.enabledCheck->isChecked(), scheduler.source(), scheduler.interval_minutes(),
                                  scheduler.get_range());
    // Comes after the settings have taken source, interval and range from the scheduler, and
    // before the button is redrawn from is_active().
    scheduler.stop();
    _update_start_btn();
    // A caller's message replaces the usual "stopped" text.
    Q_EMIT status_changed(
        message.value_or(language_controller.text(QStringLiteral("status.genaral.scheduler_stopped"))));
}

// Clears the marks and current_range only; the scheduler keeps its source and range.
void SchedulerPanel::clear_selection()
{
    current_range.reset();
    _update_range_buttons_active(std::nullopt);
    _update_source_buttons_active(std::nullopt);
}

// ---- Settings ----

void SchedulerPanel::_load_settings()
{
    // Restores the stored values first and then settles each source's special needs, which may
    // replace some of them. The controls are brought up to date at the end, when the outcome is
    // known.
    log_info(QStringLiteral("Loading saved settings"));
    const SchedulerSettings settings = config.get_scheduler_settings();
    const std::optional<QString> source = settings.source;
    const int interval = settings.interval;
    const std::optional<RangeTypes> range_type = settings.range_type;
    log_info(QStringLiteral("loaded sheduler settings source: %1 interval:%2 range:%3")
                 .arg(source.value_or(QStringLiteral("None")))
                 .arg(interval)
                 .arg(range_type ? range_value(*range_type) : QStringLiteral("None")));

    scheduler.set_range(range_type);
    _update_range_buttons_active(range_type);
    current_range = range_type;

    const bool enabled = config.get_scheduler_enabled();
    ui.enabledCheck->setChecked(enabled);

    // Given to the scheduler directly, because set_interval below reaches it only through the spin
    // box's signal, which stays silent if the box already shows that value.
    scheduler.set_interval_minutes(interval);
    scheduler.set_range(range_type);
    if (source)
        scheduler.set_source(*source);
    set_interval(interval);

    const QString super_dir = SUPER_WALLPAPER_DIR();
    if (source && *source == SAVES_DIR()) {
        _update_source_buttons_active(SAVES_DIR());
    } else if (source && *source == super_dir) {
        _update_source_buttons_active(super_dir);
        // The super collection needs a range for its address, so a missing one becomes ALL for the
        // buttons, the scheduler and current_range alike. A stored STATIC is kept and gets the
        // STATIC address.
        const RangeTypes shown = range_type.value_or(RangeTypes::ALL);
        _update_range_buttons_active(shown);
        scheduler.set_range(shown);
        current_range = shown;
        scheduler.set_api_url(config.get_super_wallpaper_url(shown));
    } else if (source && *source == FAVS_DIR()) {
        // The favourites belong to a session. Without one the choice falls back to the super
        // collection, ALL and 5 minutes.
        if (login.logged_in()) {
            _update_source_buttons_active(FAVS_DIR());
        } else {
            // Set before active_ranges, which then also stores the ALL preference and sets the
            // matching address.
            scheduler.set_source(super_dir);
            _update_source_buttons_active(super_dir);
            active_ranges(RangeTypes::ALL);
            set_interval(5);
        }
    } else if (source) {
        // The scheduler already holds this path, but no button is lit for it, and on_start_clicked
        // answers it with an error box.
        log_warning(QStringLiteral("Unknown scheduler source: %1").arg(*source));
        _update_source_buttons_active(std::nullopt);
    } else {
        // Nothing has been stored yet, so the default is written out in full: source, range,
        // address and interval.
        scheduler.set_source(super_dir);
        _update_source_buttons_active(super_dir);
        active_ranges(RangeTypes::ALL);
        scheduler.set_api_url(config.get_super_wallpaper_url(RangeTypes::ALL));
        set_interval(5);
        log_info(
            QStringLiteral("No scheduler source set, changing to default (source: super range: all interval: 5 min)"));
    }

    // Read back from the scheduler, since the branches above may have replaced the stored values
    // held in the locals.
    const std::optional<RangeTypes> now_range = scheduler.get_range();
    log_info(QStringLiteral("Loaded scheduler settings - source: %1, range: %2, interval: %3, enabled: %4")
                 .arg(scheduler.source(), now_range ? range_value(*now_range) : QStringLiteral("None"))
                 .arg(scheduler.interval_minutes())
                 .arg(enabled ? QStringLiteral("True") : QStringLiteral("False")));
    _update_scheduler_ui_state();
    _update_start_btn();
    log_info(QStringLiteral("Settings loaded successfully"));
}

void SchedulerPanel::on_logged_out()
{
    // Only the favourites depend on the login; a run from another source goes on undisturbed.
    if (scheduler.source() != FAVS_DIR())
        return;
    // Remembered now, because is_active() no longer tells once _stop_scheduler has run, and the
    // end of the method still needs it.
    const bool was_running = scheduler.is_active();
    if (was_running) {
        _stop_scheduler();
        log_info(QStringLiteral("User logged out successfully"));
    }
    // The user's own collection needs no login. The scheduler is only pointed at it, not started
    // again.
    scheduler.set_source(SAVES_DIR());
    _update_source_buttons_active(SAVES_DIR());
    scheduler.set_range(RangeTypes::ALL);
    _update_range_buttons_active(RangeTypes::ALL);
    current_range = RangeTypes::ALL;
    // _stop_scheduler has just stored the favourites as the source. This overwrites them, so the
    // next _load_settings finds the user's own collection with ALL.
    if (was_running)
        config.set_scheduler_settings(true, SAVES_DIR(), scheduler.interval_minutes(), RangeTypes::ALL);
    else
        log_info(QStringLiteral("User logged out, switched source to SAVES_DIR and range to ALL"));
}

} // namespace velloria
