#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace velloria {

class LanguageController;
class WallpaperController;

// The tray icon and its menu. The entries that concern the window (show, shuffles, reset,
// close) are requests to it; the engine's pause switches and the start at login are the
// tray's own.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    TrayIcon(LanguageController& language_controller, WallpaperController& controller, QWidget* window);
    ~TrayIcon() override;

    QSystemTrayIcon* icon() const { return tray; }
    QMenu* menu() const { return tray_menu.get(); }

    void show_message(const QString& title, const QString& text, int milliseconds);
    void hide();

    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _open_velloria_website();
    void _set_start_at_login(bool enabled);

Q_SIGNALS:
    // A click (or a double click) on the icon: the window shows or hides.
    void toggle_window_requested();
    void show_window_requested();
    void static_shuffle_requested();
    void animated_shuffle_requested();
    void reset_requested();
    void exit_requested();

private:
    QAction* add_entry(const QString& text, void (TrayIcon::*request)());
    QAction* add_toggle(const QString& key, bool checked, std::function<void(bool)> on_toggled);

    LanguageController& language_controller;
    QSystemTrayIcon* tray = nullptr;
    std::unique_ptr<QMenu> tray_menu;
    QAction* start_at_login_action = nullptr;
    QElapsedTimer tray_click_clock;
};

} // namespace velloria
