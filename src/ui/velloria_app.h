#pragma once

#include "core/types.h"
#include "sources/scheduler_types.h"
#include "ui/base/custom_message_box.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QAction;
class QCloseEvent;
class QMouseEvent;
class QMoveEvent;
class QResizeEvent;
class QSpacerItem;
class QSystemTrayIcon;
class QThread;
class QWidget;

namespace Ui {
class MainWindow;
}

namespace velloria {

class Config;
class DownloadWorker;
class EnhancedDragDropWidget;
class ImageDownloadThread;
class LanguageController;
class LoginWorker;
class UnifiedWallpaperScheduler;
class VideoDownloadThread;
class WallpaperController;
class WallpaperLibrary;

// The program's one window and the owner of the engine, the scheduler, the drop area, the
// message boxes and the tray icon. Every member runs on the GUI thread. The members are grouped
// by concern; each group lives in its own source file (velloria_app_<concern>.cpp).
class VelloriaApp : public QMainWindow {
    Q_OBJECT

public:
    // What tests may shorten; the program uses the defaults.
    struct Options {
        std::optional<std::chrono::milliseconds> scheduler_minute;
        std::optional<double> scheduler_worker_pause_seconds;
    };

    explicit VelloriaApp(QWidget* parent = nullptr);
    explicit VelloriaApp(Options options, QWidget* parent = nullptr);
    ~VelloriaApp() override;

    // ---- Construction and state (velloria_app.cpp) ----
    // The flows wait on this thread for the network, the engine and file checks while the event
    // loop turns. Each flow that begins moves the serial on; a flow that finds it moved (or the
    // window gone) when a wait ends goes no further, so what came since decides.
    struct FlowGuard {
        QPointer<VelloriaApp> self;
        quint64 serial = 0;
        bool current() const { return self && self->flow_serial_ == serial; }
    };
    FlowGuard begin_flow() { return {this, ++flow_serial_}; }
    FlowGuard flow_guard() { return {this, flow_serial_}; }
    // Reset and shutdown: every flow still waiting ends where it is.
    void end_running_flows()
    {
        ++flow_serial_;
        ++reset_serial_;
    }
    quint64 flow_serial_ = 0;
    // Moved on only by a reset or a shutdown: a download begun before one is dropped when it ends.
    quint64 reset_serial_ = 0;
    // Reset: the downloads still running are stopped and what they would deliver is dropped.
    void cancel_downloads();

    void _set_status(const QString& message);
    void active_buttons(bool enabled);
    static QIcon _make_icon(const QString& icon_name, const QString& class_name = QStringLiteral("primary"));
    void update_ui_language();
    void upload_area_mousePressEvent(QMouseEvent* event);
    void _update_source_buttons_active(const std::optional<QString>& source);
    void _update_range_buttons_active(std::optional<RangeTypes> range);
    void active_ranges(RangeTypes range);
    void _active_range_wallpaper();
    void _active_range_mp4();
    void _active_range_all();
    void _update_scheduler_ui_state();
    void _update_start_btn();
    void _stop_scheduler(const std::optional<QString>& message = std::nullopt);
    void _update_lang();
    // Sets a button's "class" and re-polishes it, rebuilding its icon from "icon_name".
    static void set_button_class(QAbstractButton* button, const QString& class_name);
    // showNormal with the geometry of the last session, kept on a screen that still exists.
    void show_restored();
    // Moves (and if need be shrinks) the window so that it stands wholly on a screen.
    void keep_on_screen(bool centre);

    std::unique_ptr<Ui::MainWindow> ui;
    Config& config;
    bool isLogin = false;
    QString user_name;
    std::unique_ptr<WallpaperController> controller;
    std::unique_ptr<UnifiedWallpaperScheduler> scheduler;
    LanguageController& language_controller;
    EnhancedDragDropWidget* drag_drop_widget = nullptr;
    std::unique_ptr<CustomMessageBox> customMessageBox;
    std::optional<RangeTypes> current_range;
    std::shared_ptr<const QJsonObject> current_lang;
    QSpacerItem* lowestVerticalSpacer = nullptr;
    // The upload area's file dialog; tests put their own chooser here.
    std::function<QString(QWidget* parent, const QString& title, const QString& folder, const QString& filter)>
        open_file_dialog;

    // ---- Applying files and downloads, typed input (velloria_app_apply.cpp, velloria_app_input.cpp) ----
    void _handle_local_file(const QString& file_path);
    void _handle_remote_image(const QString& url, const std::optional<QString>& file_name = std::nullopt);
    void _handle_remote_video(const QString& url, const std::optional<QString>& file_name = std::nullopt);
    void _on_image_download_done(const QString& file_path);
    void _on_direct_video_download_done(const QString& file_path);
    void _on_download_error(const QString& message);
    // The failure status, the buttons back, then the box in the worker's words for a person.
    void report_download_error(const DownloadWorker* worker, const QString& message);
    void _safe_process_file(const QString& file_path);
    // Gives a downloaded file the extension of what its content is, when its name says another
    // kind; answers the path it then has.
    QString name_by_content(const QString& file_path);
    // False when the file did not become the wallpaper (a video: its start failed at once).
    bool _apply_wallpaper_from_path(const QString& file_path);
    bool _apply_video(const QString& file_path);
    // False when the image is not the wallpaper, also after the second attempt.
    bool _apply_image(const QString& file_path);
    void wallpaper_set_success(const std::optional<QString>& video_path, bool success);
    bool _validate_downloaded_file(const QString& file_path);
    static QString _get_safe_filename(const QString& filename);
    // The collection's name for a video fetched from `url`: its last segment, cleaned, with
    // ".mp4" unless it ends with a video extension.
    QString video_file_name(const QString& url);
    void _update_url_input(const QString& text);
    void on_apply_clicked();
    void _apply_wallpaper_from_input_area(const QString& text);
    void apply_wallpaper_from_uris(const QString& url, WallpaperType type, const QVariantMap& params);
    void _handle_browsed_file(const QString& file_path);
    void on_browse_clicked();
    // The slim bar beside the status line: a download's percentage, or busy while a panoramic
    // build runs; hidden once neither runs.
    void _show_progress(double percent, bool known_total = true);
    void _update_progress_visibility();
    // Follows the controller's panoramic build, if the last start began one.
    void _watch_panoramic_build();

    QPointer<ImageDownloadThread> image_download_thread;
    QPointer<VideoDownloadThread> direct_download_thread;
    int running_downloads = 0;
    // The outcome of the last video start the engine reported, for a start that ends at once.
    std::optional<std::pair<QString, bool>> last_video_outcome_;
    QPointer<QThread> watched_build;

    // ---- Scheduler panel (velloria_app_scheduler.cpp) ----
    void on_super_wallpaper();
    void on_favorite_wallpapers();
    void on_added_wallpapers();
    void on_source_double_clicked(const QString& source_key);
    void on_range_changed(RangeTypes range);
    void on_range_double_clicked(RangeTypes range);
    void on_scheduler_toggled(bool checked);
    void _on_interval_changed(int minutes);
    void set_interval(int minutes);
    void on_start_clicked();
    void _apply_wallpaper_from_scheduler(const ScheduledChange& change);
    QString get_range_button_text_by_type(std::optional<RangeTypes> range) const;
    // What became of a scheduled delivery: a superseded delivery file is removed once the
    // new one shows, a refused one at once.
    void _on_delivery_result(const QString& path, bool success);

    // A file the scheduler delivered, while it is being applied: failures go to the status line.
    std::optional<QString> unattended_apply_;
    // The scheduler's own video, until its start has reported back.
    std::optional<QString> unattended_video_;
    void _skip_scheduled_file(const QString& path);
    bool unattended(const QString& path) const { return unattended_apply_ == path; }

    std::optional<QString> pending_delivery_;
    std::optional<QString> shown_delivery_;
    QStringList superseded_deliveries_;
    quint64 delivery_sequence_ = 0;

    // ---- Shuffle (velloria_app_shuffle.cpp) ----
    void on_shuffle_animated();
    void on_shuffle_wallpaper();
    void _update_shuffle_button_states(const QString& kind);
    void download_and_set_online_wallpaper(const QString& url, bool animated);
    void _on_online_download_done(const QString& path, bool animated);
    void _on_online_download_error(const QString& message);
    void _fallback_to_local_shuffle(bool animated, const std::optional<QString>& reason = std::nullopt);
    void _perform_local_animated_shuffle();
    void _perform_local_static_shuffle();
    QStringList _get_media_files(RangeTypes range = RangeTypes::ALL) const;

    // "animated" or "wallpaper" while a shuffle is under way.
    QString current_shuffle_type;
    QPointer<QThread> download_thread;

    // ---- Wallpaper library (velloria_app_library.cpp) ----
    // Builds the library section and wires it to the apply flow, the status line and the texts.
    void _setup_library();
    void _refresh_library_mark();

    WallpaperLibrary* library = nullptr;

    // ---- Links from the web site (velloria_app_uri.cpp) ----
    void handle_startup_uri(const QString& action, const QVariantMap& params);

    // ---- Tray, reset and shutdown (velloria_app_tray.cpp) ----
    void _setup_tray();
    // The no-tray notice, when one is due: once, ever, after the window is built.
    void show_tray_notice();
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void hide_to_tray();
    void show_from_tray();
    void _open_velloria_website();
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
    void _set_start_at_login(bool enabled);
    void resume_last_video();

    QSystemTrayIcon* tray = nullptr;
    std::unique_ptr<QMenu> tray_menu;
    QAction* start_at_login_action = nullptr;
    QAction* pause_when_covered_action = nullptr;
    QAction* pause_when_locked_action = nullptr;
    QAction* pause_on_battery_action = nullptr;
    QElapsedTimer tray_click_clock;
    bool shutdown_done = false;
    bool tray_notice_pending_ = false;

    // ---- Login panel (velloria_app_login.cpp) ----
    void _try_login_on_startup();
    void _setLogInState();
    void on_login_clicked();
    void _on_login_success(const QJsonObject& reply);
    void _on_login_failed(const QString& text, LoginWorker* worker);
    void _on_silent_login_success(const QJsonObject& reply);
    void _on_silent_login_failed(const QString& text);
    void handle_log_out();
    void handle_username_ui();
    void _handel_mouse_press_username();
    void _handel_mouse_press_logo();
    // Stores the favourites address of the logged-in user and hands it to the scheduler.
    void _store_favourites_address();
    // Keeps a login worker until its thread has ended.
    LoginWorker* start_login_worker(const QString& username, const QString& password);

    QPointer<LoginWorker> login_worker;
    QPointer<LoginWorker> silent_login_worker;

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
    void start_shuffle(const QString& kind);
    void local_shuffle(RangeTypes range);
};

} // namespace velloria
