/*
 * Runs the window's life around the tray icon: setting it up, hiding and showing the window,
 * closing, exiting and resetting, and resuming the last video at an autostart. The icon may be
 * created late, through ensure_tray, and stays null on a desktop without a tray, so tray is tested
 * before use. There are two ways to shut down: _perform_shutdown stops the work and lets
 * _finalize_shutdown quit, while shutdown_before_exit stops it at once and does not quit itself.
 * Both set shutdown_done, which turns a later shutdown_before_exit into a no-op.
 */
#include "ui/velloria_app.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "core/service_config.h"
#include "engine/wallpaper_controller.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "platform/desktop_integration.h"
#include "sources/scheduler.h"
#include "ui/apply/shuffle_controls.h"
#include "ui/apply/wallpaper_applier.h"
#include "ui/drop_area/enhanced_drag_drop_widget.h"
#include "ui/scheduler_panel/scheduler_panel.h"
#include "ui/tray/tray_icon.h"
#include "ui/velloria_app_test_seam.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace velloria {

namespace {

// Stored in the config, so that the notice about a missing tray is remembered across starts.
const QString kTrayNoticeShownKey = QStringLiteral("tray_unavailable_notice_shown");

QString details_of(const std::optional<ErrorInfo>& error)
{
    return error ? error->details() : QString();
}

} // namespace

// The shutdown's stopping steps; a failure is reported and logged, answering false.
bool VelloriaApp::stop_engine_and_scheduler()
{
    try {
        log_info(QStringLiteral("Performing shutdown sequence"));
        // Running flows end first and the engine stops next. If one step throws, the steps after
        // it are skipped and the caller gets false.
        flows->end_running_flows();
        controller->stop();
        _stop_scheduler();
        return true;
    } catch (...) {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        report_error(error, QStringLiteral("shutdown"),
                     {{QStringLiteral("stage"), QStringLiteral("perform_shutdown")}});
        log_error(QStringLiteral("Error during shutdown: %1").arg(error ? error->message : QString()),
                  details_of(error));
        return false;
    }
}

// Needs controller and shuffle to exist already, since the icon takes a reference to the one and
// its signals are connected to the other. Leaves tray null when the desktop has no tray.
void VelloriaApp::_setup_tray()
{
    log_debug(QStringLiteral("Setting up system tray"));
    // Set before the tray check, so it holds without a tray as well: hiding or closing the last
    // window no longer ends the program, and every real exit has to call quit().
    QApplication::setQuitOnLastWindowClosed(false);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log_error(QStringLiteral("System tray is not available on this system"));
        // Without any screen (the offscreen and minimal platforms) nobody could see or close the
        // box, and the start would wait on it for ever.
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
            return;
        // Said once, ever: a desktop without a tray host would say the same at every start.
        // Shown once the window is built, without waiting for an answer, so that a link that
        // started the program is not held up.
        tray_notice_pending_ = !config.get(kTrayNoticeShownKey).toBool();
        return;
    }

    tray = new TrayIcon(language_controller, *controller, this);
    connect(tray, &TrayIcon::toggle_window_requested, this, &VelloriaApp::toggle_from_tray);
    connect(tray, &TrayIcon::show_window_requested, this, &VelloriaApp::show_from_tray);
    connect(tray, &TrayIcon::static_shuffle_requested, shuffle, &ShuffleControls::_perform_local_static_shuffle);
    connect(tray, &TrayIcon::animated_shuffle_requested, shuffle, &ShuffleControls::_perform_local_animated_shuffle);
    connect(tray, &TrayIcon::reset_requested, this, &VelloriaApp::_perform_reset_with_confirmation);
    connect(tray, &TrayIcon::exit_requested, this, &VelloriaApp::_exit_app);
    log_info(QStringLiteral("System tray setup completed"));
}

// Does the set-up that was put off at the start, at most once: the flag is cleared first, so later
// calls return at once. Callers that are about to hide the window run it beforehand, so that tray
// then tells whether there is an icon to come back through.
void VelloriaApp::ensure_tray()
{
    if (!tray_deferred_)
        return;
    tray_deferred_ = false;
    _setup_tray();
    if (tray_notice_pending_)
        show_tray_notice();
}

void VelloriaApp::show_tray_notice()
{
    if (!tray_notice_pending_)
        return;
    tray_notice_pending_ = false;
    // Stored before the box is shown, so the notice counts as given even if the program ends while
    // the box is open.
    config.set(kTrayNoticeShownKey, true);
    customMessageBox->notice(
        nullptr, QMessageBox::Critical,
        language_controller.text(QStringLiteral("dialog.critical.sytsem_tray_unavailable_title")),
        language_controller.text(QStringLiteral("dialog.critical.sytsem_tray_unavailable_message")));
}

// The tray has already told a double click from a click.
void VelloriaApp::toggle_from_tray()
{
    if (isVisible())
        hide_to_tray();
    else
        show_from_tray();
}

void VelloriaApp::hide_to_tray()
{
    log_info(QStringLiteral("Hiding window to system tray"));
    ensure_tray();
    hide();
    if (tray)
        tray->show_message(language_controller.text(QStringLiteral("dialog.info.icon_tray_title")),
                           language_controller.text(QStringLiteral("dialog.info.icon_tray_message")), 3000);
    log_debug(QStringLiteral("Window hidden to tray"));
}

void VelloriaApp::show_from_tray()
{
    log_info(QStringLiteral("Showing window from system tray"));
    show();
    raise();
    activateWindow();
    // show() keeps a minimised window minimised, so that state is undone separately.
    if (isMinimized())
        showNormal();
    log_debug(QStringLiteral("Window restored from tray"));
}

// What closing means depends on the build: a bundle with a tray hides, a bundle without one
// minimises, and any other build shuts down. The first two ignore the event, or Qt would go on to
// close the window.
void VelloriaApp::closeEvent(QCloseEvent* event)
{
    ensure_tray();
    if (isBundle() && !tray) {
        // Hidden with no tray icon, nothing would bring the window back.
        log_info(QStringLiteral("Close event triggered without a system tray, minimising instead of hiding"));
        showMinimized();
        event->ignore();
        return;
    }
    if (isBundle()) {
        log_info(QStringLiteral("Close event triggered, hiding to tray instead of exiting"));
        hide();
        log_debug(QStringLiteral("Window hidden to tray"));
        event->ignore();
        return;
    }
    log_info(QStringLiteral("Close event triggered, performing full shutdown"));
    event->accept();
    // Accepting the event does not end the program, because quitting on the last closed window is
    // switched off; the quit comes from _finalize_shutdown.
    _perform_shutdown();
}

void VelloriaApp::_exit_app()
{
    log_info(QStringLiteral("Exit from tray menu triggered"));
    const QMessageBox::ButtonRole reply =
        customMessageBox->question(this, language_controller.text(QStringLiteral("dialog.qustions.confirm_exit_title")),
                                   language_controller.text(QStringLiteral("dialog.qustions.confirm_exit_dialog")));
    // Only an explicit Yes exits. No, a cancelled box and an unknown role all leave the program
    // running and differ just in the log.
    switch (reply) {
    case QMessageBox::YesRole:
        log_info(QStringLiteral("User confirmed exit"));
        _perform_shutdown();
        QApplication::quit();
        return;
    case QMessageBox::NoRole: log_info(QStringLiteral("User chose No \u2013 do nothing")); return;
    case QMessageBox::RejectRole: log_info(QStringLiteral("User cancelled exit")); return;
    default: log_warning(QStringLiteral("Unknown response from exit confirmation dialog: %1").arg(int(reply))); return;
    }
}

// Sets shutdown_done before any work, so a shutdown_before_exit that comes during or after it does
// not stop everything again. After a clean stop the event loop gets 100 ms before the final step;
// after a failure the final step runs directly.
void VelloriaApp::_perform_shutdown()
{
    shutdown_done = true;
    if (stop_engine_and_scheduler())
        QTimer::singleShot(100, this, &VelloriaApp::_finalize_shutdown);
    else
        _finalize_shutdown();
}

void VelloriaApp::_finalize_shutdown()
{
    try {
        if (tray)
            tray->hide();
        QApplication::quit();
    } catch (...) {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        report_error(error, QStringLiteral("shutdown"),
                     {{QStringLiteral("stage"), QStringLiteral("finalize_shutdown")}});
        log_error(QStringLiteral("Error finalizing shutdown: %1").arg(error ? error->message : QString()),
                  details_of(error));
        // Blocks this thread for half a second before the quit is tried again.
        QThread::msleep(500);
        QApplication::quit();
    }
}

// For an exit that is already under way: it runs straight through without a timer, since the event
// loop may not turn again. A failed stop is logged and the icon is hidden all the same.
void VelloriaApp::shutdown_before_exit()
{
    if (shutdown_done)
        return;
    shutdown_done = true;
    stop_engine_and_scheduler();
    if (tray)
        tray->hide();
}

void VelloriaApp::_perform_reset_with_confirmation()
{
    log_info(QStringLiteral("Reset with confirmation triggered"));
    const QMessageBox::ButtonRole reply = customMessageBox->question(
        this, language_controller.text(QStringLiteral("dialog.qustions.confirm_reset_title")),
        language_controller.text(QStringLiteral("dialog.qustions.confirm_reset_dia")));
    // Any answer but Yes, including closing the box, counts as cancelled.
    if (reply == QMessageBox::YesRole) {
        log_info(QStringLiteral("User confirmed reset"));
        if (_perform_reset())
            _set_status(language_controller.text(QStringLiteral("status.genaral.reset_completed_successfully")));
        return;
    }
    log_info(QStringLiteral("User cancelled reset"));
    _set_status(language_controller.text(QStringLiteral("status.genaral.reset_cancelled")));
}

// Puts the wallpaper, the scheduler and the form back to their initial state without asking. Flows
// and downloads are ended before the engine is reset, so that none of them sets a new wallpaper
// afterwards. Returns false if the engine could not restore the original wallpaper.
bool VelloriaApp::_perform_reset()
{
    log_info(QStringLiteral("Performing reset without confirmation"));
    flows->end_running_flows();
    flows->cancel_downloads();
    shuffle->cancel_downloads();
    // The result is only kept here: the scheduler, buttons and address field are cleared even when
    // restoring fails.
    const bool restored = controller->reset_to_initial();
    _stop_scheduler();
    active_buttons(true);
    // Every reset forgets the scheduler's choices, whether or not the panel is open.
    scheduler->reset();
    scheduler_panel->clear_selection();
    // The casts give both entries one type, which the braced list needs.
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(ui->randomButton), static_cast<QAbstractButton*>(ui->randomAnimButton)}) {
        button->setChecked(false);
        set_button_class(button, QStringLiteral("ghost"));
    }
    drag_drop_widget->reset_selection();
    ui->urlInput->clear();
    if (!restored) {
        // The engine's status text says why; nothing claims the original wallpaper is back.
        log_warning(QStringLiteral("Reset finished without the original wallpaper"));
        return false;
    }
    _set_status(language_controller.text(QStringLiteral("status.genaral.reset_completed_successfully")));
    log_info(QStringLiteral("Reset completed successfully"));
    return true;
}

// ---- Desktop hand-off ----

void VelloriaApp::on_program_started(const QStringList& arguments)
{
    // A development build must not take the links over from an installed one.
    if (isBundle())
        desktop_integration::ensure_link_handler(QCoreApplication::applicationFilePath());
    if (arguments.contains(QLatin1String(desktop_integration::kAutostartArgument)))
        resume_last_video();
}

// Starts the stored wallpaper again only if it is a video file that still exists; with nothing
// stored, or a still image, it does nothing.
void VelloriaApp::resume_last_video()
{
    const std::optional<QString> last = config.get_last_video();
    if (!last || last->isEmpty())
        return;
    // Builds the form the extension list is compared with: "Clip.final.MP4" has the suffix "MP4"
    // and gives ".mp4".
    const QString suffix = QLatin1Char('.') + QFileInfo(*last).suffix().toLower();
    if (!config.get_valid_video_extensions().contains(suffix))
        return;
    if (!QFileInfo(*last).isFile()) {
        log_info(QStringLiteral("The last video wallpaper is gone: %1").arg(*last));
        return;
    }
    log_info(QStringLiteral("Resuming the last video wallpaper: %1").arg(*last));
    controller->start_video(*last);
}

QSystemTrayIcon* VelloriaApp::TestSeam::tray() const
{
    return w.tray ? w.tray->icon() : nullptr;
}

QMenu* VelloriaApp::TestSeam::tray_menu() const
{
    return w.tray ? w.tray->menu() : nullptr;
}

} // namespace velloria
