/*
 * Puts an icon in the system tray and builds its menu once, in the constructor. Entries about the
 * window, and clicks on the icon, leave as signals for others to act on, while the toggles call
 * the engine or the desktop integration directly. Toggles take their starting state from those two
 * and follow later language changes. The language and wallpaper controllers are not owned and must
 * stay alive as long as the menu can be used.
 */
#include "ui/tray/tray_icon.h"

#include "core/language_controller.h"
#include "core/path_utils.h"
#include "core/service_config.h"
#include "engine/wallpaper_controller.h"
#include "log/logging.h"
#include "platform/desktop_integration.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>
#include <QUrl>
#include <QWidget>

namespace velloria {

namespace {

const QString kStartAtLoginKey = QStringLiteral("tray.startAtLogin");

} // namespace

TrayIcon::TrayIcon(LanguageController& language, WallpaperController& controller, QWidget* window)
    : QObject(window), language_controller(language)
{
    tray = new QSystemTrayIcon(this);
    const QString icon_path = resource_path(QStringLiteral("bin/media/icon.ico"));
    if (QFileInfo::exists(icon_path)) {
        // The installed theme icon when there is one: a StatusNotifierItem host then draws it by name, at its own size.
        tray->setIcon(QIcon::fromTheme(QLatin1String(desktop_integration::kApplicationId), QIcon(icon_path)));
        log_debug(QStringLiteral("Using custom tray icon"));
    } else {
        tray->setIcon(window->style()->standardIcon(QStyle::SP_ComputerIcon));
        log_debug(QStringLiteral("Using fallback system tray icon"));
    }
    tray->setToolTip(QStringLiteral("Velloria - Live Wallpaper Manager"));

    // Held by a unique_ptr because a QMenu only accepts a QWidget as parent, which this object is
    // not, and setContextMenu does not take ownership.
    tray_menu = std::make_unique<QMenu>();
    add_entry(QStringLiteral("Show Window"), &TrayIcon::show_window_requested);
    tray_menu->addSeparator();
    add_entry(QStringLiteral("Open Velloria"), &TrayIcon::_open_velloria_website);
    add_entry(QStringLiteral("Shuffle Static Wallpaper"), &TrayIcon::static_shuffle_requested);
    add_entry(QStringLiteral("Shuffle Animated Wallpaper"), &TrayIcon::animated_shuffle_requested);
    tray_menu->addSeparator();
    start_at_login_action = add_toggle(kStartAtLoginKey, desktop_integration::autostart_enabled(),
                                       [this](bool on) { _set_start_at_login(on); });
    // The lambdas below outlive this constructor, so they copy a pointer to the controller.
    WallpaperController* engine = &controller;
    add_toggle(QStringLiteral("tray.pauseWhenCovered"), controller.pause_when_covered(),
               [engine](bool on) { engine->set_pause_when_covered(on); });
    add_toggle(QStringLiteral("tray.pauseWhenLocked"), controller.pause_when_locked(),
               [engine](bool on) { engine->set_pause_when_locked(on); });
    add_toggle(QStringLiteral("tray.pauseOnBattery"), controller.pause_on_battery(),
               [engine](bool on) { engine->set_pause_on_battery(on); });
    tray_menu->addSeparator();
    add_entry(QStringLiteral("Reset to Default Wallpaper"), &TrayIcon::reset_requested);
    add_entry(QStringLiteral("Close"), &TrayIcon::exit_requested);

    tray->setContextMenu(tray_menu.get());
    connect(tray, &QSystemTrayIcon::activated, this, &TrayIcon::_on_tray_activated);
    tray->show();
    tray->setVisible(true);
}

// Defined here, where QMenu is a complete type; the header only forward declares it, and the
// unique_ptr needs the full type to delete it.
TrayIcon::~TrayIcon() = default;

// The request may be a signal or an ordinary method of this class, since both are called through
// the same member pointer. The action belongs to this object; the menu only lists it.
QAction* TrayIcon::add_entry(const QString& text, void (TrayIcon::*request)())
{
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, [this, request] { (this->*request)(); });
    tray_menu->addAction(action);
    return action;
}

// Entries of the program's own (beyond the fixed English ones) follow the language.
QAction* TrayIcon::add_toggle(const QString& key, bool checked, std::function<void(bool)> on_toggled)
{
    auto* action = new QAction(language_controller.text(key), this);
    action->setCheckable(true);
    // Set before toggled is connected, so showing the initial state does not run the callback and
    // write the setting back.
    action->setChecked(checked);
    connect(action, &QAction::toggled, this, std::move(on_toggled));
    // With the action as context, the connection ends when the action is destroyed.
    connect(&language_controller, &LanguageController::language_changed, action,
            [this, action, key] { action->setText(language_controller.text(key)); });
    tray_menu->addAction(action);
    return action;
}

void TrayIcon::show_message(const QString& title, const QString& text, int milliseconds)
{
    tray->showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
}

void TrayIcon::hide()
{
    tray->hide();
}

void TrayIcon::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    log_debug(QStringLiteral("Tray icon activated with reason: %1").arg(int(reason)));
    if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger)
        return;
    // A double click arrives as a click and then a double click: toggling on both would show the
    // window and hide it again at once.
    if (reason == QSystemTrayIcon::DoubleClick && tray_click_clock.isValid() &&
        tray_click_clock.elapsed() <= QApplication::doubleClickInterval() + 200)
        return;
    // Only a single click starts the clock. With a double click interval of 400 ms, a double click
    // up to 600 ms after it is dropped as its second half; one that comes without a recent click
    // still toggles the window.
    if (reason == QSystemTrayIcon::Trigger)
        tray_click_clock.start();
    Q_EMIT toggle_window_requested();
}

void TrayIcon::_open_velloria_website()
{
    log_info(QStringLiteral("Opening Velloria website in default browser"));
    QDesktopServices::openUrl(QUrl(service_config().home_page()));
}

void TrayIcon::_set_start_at_login(bool enabled)
{
    if (desktop_integration::set_autostart(enabled, QCoreApplication::applicationFilePath())) {
        log_info(enabled ? QStringLiteral("Velloria starts at login")
                         : QStringLiteral("Velloria no longer starts at login"));
        return;
    }
    log_error(QStringLiteral("Could not change the start at login"));
    // Without the blocker, setChecked would emit toggled and enter this method again.
    const QSignalBlocker blocker(start_at_login_action);
    // The tick is read back from the system, so after a failure it shows the state in force, not
    // the one asked for.
    start_at_login_action->setChecked(desktop_integration::autostart_enabled());
}

} // namespace velloria
