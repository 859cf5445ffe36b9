#pragma once

#include "core/types.h"
#include "sources/scheduler_types.h"
#include "ui/base/custom_message_box.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QCloseEvent;
class QMouseEvent;
class QMoveEvent;
class QResizeEvent;
class QWidget;

namespace Ui {
class MainWindow;
}

namespace velloria {

class AddressInput;
class CardFit;
class Config;
class EnhancedDragDropWidget;
class LanguageController;
class LoginPanel;
class SchedulerPanel;
class ShuffleControls;
class TrayIcon;
class UnifiedWallpaperScheduler;
class WallpaperApplier;
class WallpaperController;
class WallpaperLibrary;

// The program's one window and the owner of the engine, the scheduler and the message boxes.
// Each concern is a part of its own with private state (tray/, login_panel/, scheduler_panel/,
// apply/, drop_area/); the window builds them, wires their signals and keeps the named
// operations, short where they delegate. Everything runs on the GUI thread.
class VelloriaApp : public QMainWindow {
    Q_OBJECT

public:
    // What tests may shorten; the program uses the defaults.
    struct Options {
        std::optional<std::chrono::milliseconds> scheduler_minute;
        std::optional<double> scheduler_worker_pause_seconds;
        // The tray icon is set up behind the window's first frame (show_restored) rather than
        // while the window is built: a start that shows the window sees it sooner.
        bool tray_after_first_frame = false;
    };

    // What tests reach inside the window (ui/velloria_app_test_seam.h).
    class TestSeam;
    friend class TestSeam;

    explicit VelloriaApp(QWidget* parent = nullptr);
    explicit VelloriaApp(Options options, QWidget* parent = nullptr);
    ~VelloriaApp() override;

    // ---- Construction and state (velloria_app.cpp) ----
    void _set_status(const QString& message);
    void active_buttons(bool enabled);
    static QIcon _make_icon(const QString& icon_name, const QString& class_name = QStringLiteral("primary"));
    void update_ui_language();
    void upload_area_mousePressEvent(QMouseEvent* event);
    void _stop_scheduler(const std::optional<QString>& message = std::nullopt);
    void _update_lang();
    // Sets a button's "class" and re-polishes it, rebuilding its icon from "icon_name"; a button
    // already in that class is left as it is.
    static void set_button_class(QAbstractButton* button, const QString& class_name);
    // showNormal with the geometry of the last session, kept on a screen that still exists.
    void show_restored();
    // Moves (and if need be shrinks) the window so that it stands wholly on a screen.
    void keep_on_screen(bool centre);

    // ---- Applying files and downloads, typed input, shuffles (apply/) ----
    // The flows are WallpaperApplier's, AddressInput's and ShuffleControls'; these are the ways
    // in that the program, the drop area and the tray use.
    void _handle_local_file(const QString& file_path);
    void _handle_remote_image(const QString& url, const std::optional<QString>& file_name = std::nullopt);
    void _handle_remote_video(const QString& url, const std::optional<QString>& file_name = std::nullopt);
    void _on_image_download_done(const QString& file_path);
    bool _apply_image(const QString& file_path);
    static QString _get_safe_filename(const QString& filename);
    void _update_url_input(const QString& text);
    void on_apply_clicked();
    void apply_wallpaper_from_uris(const QString& url, WallpaperType type, const QVariantMap& params);
    void _handle_browsed_file(const QString& file_path);
    // The upload area's own flow for a file handed over from outside: chosen as if browsed, then
    // its "Set as wallpaper".
    void apply_local_file(const QString& file_path);
    bool _apply_wallpaper_from_path(const QString& file_path);
    void _watch_panoramic_build();
    void download_and_set_online_wallpaper(const QString& url, bool animated);
    void _perform_local_animated_shuffle();
    void _perform_local_static_shuffle();

    // ---- Links from the web site (velloria_app_uri.cpp) ----
    void handle_startup_uri(const QString& action, const QVariantMap& params);

    // ---- Tray, reset and shutdown (velloria_app_tray.cpp) ----
    void _setup_tray();
    // The no-tray notice, when one is due: once, ever, after the window is built.
    void show_tray_notice();
    void hide_to_tray();
    void show_from_tray();
    void _exit_app();
    void _perform_shutdown();
    void _finalize_shutdown();
    void _perform_reset_with_confirmation();
    // False when the wallpaper found at start could not be put back (the status line says why).
    bool _perform_reset();
    // The shutdown of the tray's Close, without its question, for every other way the event
    // loop ends (Ctrl+C, a termination request, a fatal failure). Runs once.
    void shutdown_before_exit();
    // What a start of the primary does beyond the window: the desktop's link registration and,
    // for a start at login, the last video wallpaper again.
    void on_program_started(const QStringList& arguments);
    void resume_last_video();

    // ---- Login panel (login_panel/) ----
    void handle_log_out();
    void _handel_mouse_press_logo();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _set_lang();
    void _setup_ui();
    void _bind_ui_controls();
    void _load_settings();
    // Runs `action` on a double click of `button`; the second press of a double click then does
    // not act as a click.
    void bind_double_click(QAbstractButton* button, std::function<void()> action);
    // Runs `action` on a mouse press on `widget` (labels that act as links, the upload area).
    void bind_mouse_press(QWidget* widget, std::function<void(QMouseEvent*)> action);
    void save_geometry_later();
    // keep_on_screen again at the first move or resize that shows the frame, when the window
    // was shown without one, and once the window has grown to a larger minimum (the scheduler
    // panel opened near the bottom of a screen).
    void check_place_once_framed();
    // The tray icon's click: shows a hidden window, hides a shown one.
    void toggle_from_tray();
    // The shutdown's stopping steps; a failure is reported and logged, answering false.
    bool stop_engine_and_scheduler();
    // Builds the library section and wires it to the apply flow, the status line and the texts
    // (velloria_app_library.cpp).
    void _setup_library();
    void _refresh_library_mark();

    // The form and the services every part is given.
    std::unique_ptr<Ui::MainWindow> ui;
    Config& config;
    std::unique_ptr<WallpaperController> controller;
    std::unique_ptr<UnifiedWallpaperScheduler> scheduler;
    LanguageController& language_controller;
    std::unique_ptr<CustomMessageBox> customMessageBox;
    std::shared_ptr<const QJsonObject> current_lang;

    // The parts, children of the window; each keeps its own state.
    LoginPanel* login_panel = nullptr;
    SchedulerPanel* scheduler_panel = nullptr;
    WallpaperApplier* flows = nullptr;
    ShuffleControls* shuffle = nullptr;
    AddressInput* address_input = nullptr;
    EnhancedDragDropWidget* drag_drop_widget = nullptr;
    // None where the system has no tray.
    TrayIcon* tray = nullptr;
    // The wallpaper library's grid (library/).
    WallpaperLibrary* library = nullptr;
    // The card's rows in a scroll area that a short screen makes scroll.
    CardFit* card_fit = nullptr;

    // The upload area's file dialog; tests put their own chooser here.
    std::function<QString(QWidget* parent, const QString& title, const QString& folder, const QString& filter)>
        open_file_dialog;
    bool shutdown_done = false;
    bool tray_notice_pending_ = false;
    // Set while the tray waits for the first frame (Options::tray_after_first_frame).
    bool tray_deferred_ = false;
    // Sets the deferred tray up now, if it still waits.
    void ensure_tray();
    bool frame_check_pending_ = false;
    bool grown_pending_ = false;
    bool recheck_queued_ = false;
};

} // namespace velloria
