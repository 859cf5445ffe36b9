#include "ui/velloria_app.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "core/path_utils.h"
#include "core/service_config.h"
#include "engine/wallpaper_controller.h"
#include "platform/desktop_integration.h"
#include "sources/scheduler.h"
#include "ui/enhanced_drag_drop_widget.h"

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

const QString kStartAtLoginKey = QStringLiteral("tray.startAtLogin");
const QString kTrayNoticeShownKey = QStringLiteral("tray_unavailable_notice_shown");

QString details_of(const std::optional<ErrorInfo>& error)
{
    return error ? error->details() : QString();
}

// The shutdown's stopping steps; a failure is reported and logged, answering false.
bool stop_engine_and_scheduler(VelloriaApp& window)
{
    try {
        log_info(QStringLiteral("Performing shutdown sequence"));
        window.end_running_flows();
        window.controller->stop();
        window._stop_scheduler();
        return true;
    } catch (...) {
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        report_error(error, QStringLiteral("shutdown"), {{QStringLiteral("stage"), QStringLiteral("perform_shutdown")}});
        log_error(QStringLiteral("Error during shutdown: %1").arg(error ? error->message : QString()), details_of(error));
        return false;
    }
}

} // namespace

void VelloriaApp::_setup_tray()
{
    log_debug(QStringLiteral("Setting up system tray"));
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

    tray = new QSystemTrayIcon(this);
    const QString icon_path = resource_path(QStringLiteral("bin/media/icon.ico"));
    if (QFileInfo::exists(icon_path)) {
        // The installed theme icon when there is one: a StatusNotifierItem host then draws it by name, at its own size.
        tray->setIcon(QIcon::fromTheme(QLatin1String(desktop_integration::kApplicationId), QIcon(icon_path)));
        log_debug(QStringLiteral("Using custom tray icon"));
    } else {
        tray->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
        log_debug(QStringLiteral("Using fallback system tray icon"));
    }
    tray->setToolTip(QStringLiteral("Velloria - Live Wallpaper Manager"));

    tray_menu = std::make_unique<QMenu>();
    const auto add_entry = [this](const QString& text, void (VelloriaApp::*operation)()) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, [this, operation] { (this->*operation)(); });
        tray_menu->addAction(action);
        return action;
    };
    add_entry(QStringLiteral("Show Window"), &VelloriaApp::show_from_tray);
    tray_menu->addSeparator();
    add_entry(QStringLiteral("Open Velloria"), &VelloriaApp::_open_velloria_website);
    add_entry(QStringLiteral("Shuffle Static Wallpaper"), &VelloriaApp::_perform_local_static_shuffle);
    add_entry(QStringLiteral("Shuffle Animated Wallpaper"), &VelloriaApp::_perform_local_animated_shuffle);
    tray_menu->addSeparator();
    // Entries of the program's own (beyond the fixed English ones) follow the language.
    const auto add_toggle = [this](const QString& key, bool checked, std::function<void(bool)> on_toggled) {
        auto* action = new QAction(language_controller.text(key), this);
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::toggled, this, std::move(on_toggled));
        connect(&language_controller, &LanguageController::language_changed, action,
                [this, action, key] { action->setText(language_controller.text(key)); });
        tray_menu->addAction(action);
        return action;
    };
    start_at_login_action = add_toggle(kStartAtLoginKey, desktop_integration::autostart_enabled(),
                                       [this](bool on) { _set_start_at_login(on); });
    pause_when_covered_action = add_toggle(QStringLiteral("tray.pauseWhenCovered"), controller->pause_when_covered(),
                                           [this](bool on) { controller->set_pause_when_covered(on); });
    pause_when_locked_action = add_toggle(QStringLiteral("tray.pauseWhenLocked"), controller->pause_when_locked(),
                                          [this](bool on) { controller->set_pause_when_locked(on); });
    pause_on_battery_action = add_toggle(QStringLiteral("tray.pauseOnBattery"), controller->pause_on_battery(),
                                         [this](bool on) { controller->set_pause_on_battery(on); });
    tray_menu->addSeparator();
    add_entry(QStringLiteral("Reset to Default Wallpaper"), &VelloriaApp::_perform_reset_with_confirmation);
    add_entry(QStringLiteral("Close"), &VelloriaApp::_exit_app);

    tray->setContextMenu(tray_menu.get());
    connect(tray, &QSystemTrayIcon::activated, this, &VelloriaApp::_on_tray_activated);
    tray->show();
    tray->setVisible(true);
    log_info(QStringLiteral("System tray setup completed"));
}

void VelloriaApp::show_tray_notice()
{
    if (!tray_notice_pending_)
        return;
    tray_notice_pending_ = false;
    config.set(kTrayNoticeShownKey, true);
    customMessageBox->notice(nullptr, QMessageBox::Critical,
                             language_controller.text(QStringLiteral("dialog.critical.sytsem_tray_unavailable_title")),
                             language_controller.text(QStringLiteral("dialog.critical.sytsem_tray_unavailable_message")));
}

void VelloriaApp::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    log_debug(QStringLiteral("Tray icon activated with reason: %1").arg(int(reason)));
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger)
        return;
    // A double click arrives as a click and then a double click: toggling on both would show the
    // window and hide it again at once.
    if (reason == QSystemTrayIcon::DoubleClick && tray_click_clock.isValid() &&
        tray_click_clock.elapsed() <= QApplication::doubleClickInterval() + 200)
        return;
    if (reason == QSystemTrayIcon::Trigger)
        tray_click_clock.start();
    if (isVisible())
        hide_to_tray();
    else
        show_from_tray();
}

void VelloriaApp::hide_to_tray()
{
    log_info(QStringLiteral("Hiding window to system tray"));
    hide();
    if (tray)
        tray->showMessage(language_controller.text(QStringLiteral("dialog.info.icon_tray_title")),
                          language_controller.text(QStringLiteral("dialog.info.icon_tray_message")),
                          QSystemTrayIcon::Information, 3000);
    log_debug(QStringLiteral("Window hidden to tray"));
}

void VelloriaApp::show_from_tray()
{
    log_info(QStringLiteral("Showing window from system tray"));
    show();
    raise();
    activateWindow();
    if (isMinimized())
        showNormal();
    log_debug(QStringLiteral("Window restored from tray"));
}

void VelloriaApp::_open_velloria_website()
{
    log_info(QStringLiteral("Opening Velloria website in default browser"));
    QDesktopServices::openUrl(QUrl(service_config().home_page()));
}

void VelloriaApp::closeEvent(QCloseEvent* event)
{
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
    _perform_shutdown();
}

void VelloriaApp::_exit_app()
{
    log_info(QStringLiteral("Exit from tray menu triggered"));
    const QMessageBox::ButtonRole reply =
        customMessageBox->question(this, language_controller.text(QStringLiteral("dialog.qustions.confirm_exit_title")),
                                   language_controller.text(QStringLiteral("dialog.qustions.confirm_exit_dialog")));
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

void VelloriaApp::_perform_shutdown()
{
    shutdown_done = true;
    if (stop_engine_and_scheduler(*this))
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
        report_error(error, QStringLiteral("shutdown"), {{QStringLiteral("stage"), QStringLiteral("finalize_shutdown")}});
        log_error(QStringLiteral("Error finalizing shutdown: %1").arg(error ? error->message : QString()),
                  details_of(error));
        QThread::msleep(500);
        QApplication::quit();
    }
}

void VelloriaApp::shutdown_before_exit()
{
    if (shutdown_done)
        return;
    shutdown_done = true;
    stop_engine_and_scheduler(*this);
    if (tray)
        tray->hide();
}

void VelloriaApp::_perform_reset_with_confirmation()
{
    log_info(QStringLiteral("Reset with confirmation triggered"));
    const QMessageBox::ButtonRole reply =
        customMessageBox->question(this, language_controller.text(QStringLiteral("dialog.qustions.confirm_reset_title")),
                                   language_controller.text(QStringLiteral("dialog.qustions.confirm_reset_dia")));
    if (reply == QMessageBox::YesRole) {
        log_info(QStringLiteral("User confirmed reset"));
        if (_perform_reset())
            _set_status(language_controller.text(QStringLiteral("status.genaral.reset_completed_successfully")));
        return;
    }
    log_info(QStringLiteral("User cancelled reset"));
    _set_status(language_controller.text(QStringLiteral("status.genaral.reset_cancelled")));
}

bool VelloriaApp::_perform_reset()
{
    log_info(QStringLiteral("Performing reset without confirmation"));
    end_running_flows();
    cancel_downloads();
    const bool restored = controller->reset_to_initial();
    _stop_scheduler();
    active_buttons(true);
    // Every reset forgets the scheduler's choices, whether or not the panel is open.
    scheduler->reset();
    current_range.reset();
    _update_range_buttons_active(std::nullopt);
    _update_source_buttons_active(std::nullopt);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(ui->randomButton),
                                    static_cast<QAbstractButton*>(ui->randomAnimButton)}) {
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

void VelloriaApp::_set_start_at_login(bool enabled)
{
    if (desktop_integration::set_autostart(enabled, QCoreApplication::applicationFilePath())) {
        log_info(enabled ? QStringLiteral("Velloria starts at login") : QStringLiteral("Velloria no longer starts at login"));
        return;
    }
    log_error(QStringLiteral("Could not change the start at login"));
    const QSignalBlocker blocker(start_at_login_action);
    start_at_login_action->setChecked(desktop_integration::autostart_enabled());
}

void VelloriaApp::resume_last_video()
{
    const std::optional<QString> last = config.get_last_video();
    if (!last || last->isEmpty())
        return;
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

} // namespace velloria
