#pragma once

#include "core/types.h"
#include "sources/image_download_thread.h"
#include "sources/scheduler_types.h"
#include "sources/video_download_thread.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <optional>
#include <utility>

class QWidget;

namespace Ui {
class MainWindow;
}

namespace velloria {

class Config;
class CustomMessageBox;
class DownloadWorker;
class LanguageController;
class SchedulerPanel;
class UnifiedWallpaperScheduler;
class WallpaperController;

// The ways a wallpaper reaches the engine: local files, downloads and the scheduler's
// deliveries (the address field and the shuffles hand theirs over). It owns the downloads
// and what each run waits on; the window hears the status line and the buttons by signals.
class WallpaperApplier : public QObject {
    Q_OBJECT

public:
    WallpaperApplier(Ui::MainWindow& ui, Config& config, LanguageController& language_controller,
                     WallpaperController& controller, UnifiedWallpaperScheduler& scheduler,
                     SchedulerPanel& scheduler_panel, QWidget* window);
    ~WallpaperApplier() override;

    // The window's boxes exist only once the language is known, after the flows.
    void set_message_box(CustomMessageBox* box) { customMessageBox = box; }

    // The flows wait on this thread for the network, the engine and file checks while the event
    // loop turns. Each flow that begins moves the serial on; a flow that finds it moved (or the
    // flows gone) when a wait ends goes no further, so what came since decides.
    struct FlowGuard {
        QPointer<WallpaperApplier> self;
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
    // What a download begun now carries: a reset or shutdown since means it is dropped.
    quint64 reset_serial() const { return reset_serial_; }
    // Reset: the downloads still running are stopped and what they would deliver is dropped.
    void cancel_downloads();

    // ---- Files and downloads ----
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

    // ---- Progress bar ----
    // The slim bar beside the status line: a download's percentage, or busy while a panoramic
    // build runs; hidden once neither runs.
    void _show_progress(double percent, bool known_total = true);
    void _update_progress_visibility();
    // Follows the controller's panoramic build, if the last start began one.
    void _watch_panoramic_build();

    // ---- Scheduled deliveries ----
    void _apply_wallpaper_from_scheduler(const ScheduledChange& change);
    // What became of a scheduled delivery: a superseded delivery file is removed once the
    // new one shows, a refused one at once.
    void _on_delivery_result(const QString& path, bool success);
    void _skip_scheduled_file(const QString& path);

    // What the window's test seam reads.
    ImageDownloadThread* image_download() const { return image_download_thread; }
    VideoDownloadThread* video_download() const { return direct_download_thread; }
    int downloads_running() const { return running_downloads; }

Q_SIGNALS:
    void status_changed(const QString& message);
    // The six action buttons on or off while a flow runs.
    void buttons_enabled(bool enabled);
    // The engine's word on a video start, for the drop area's own button.
    void video_outcome(const QString& path, bool success);

private:
    void _set_status(const QString& message) { Q_EMIT status_changed(message); }
    void active_buttons(bool enabled) { Q_EMIT buttons_enabled(enabled); }
    void _stop_scheduler(const std::optional<QString>& message = std::nullopt);
    bool unattended(const QString& path) const { return unattended_apply_ == path; }
    // Connects a download worker to the status line, the progress bar and the handlers, starts
    // it, and keeps it until its thread has ended, even once a newer worker has taken its field.
    void start_worker(DownloadWorker* worker, void (WallpaperApplier::*done)(const QString&));

    Ui::MainWindow& ui;
    Config& config;
    LanguageController& language_controller;
    WallpaperController& controller;
    UnifiedWallpaperScheduler& scheduler;
    SchedulerPanel& scheduler_panel;
    QWidget* window;
    CustomMessageBox* customMessageBox = nullptr;

    quint64 flow_serial_ = 0;
    // Moved on only by a reset or a shutdown: a download begun before one is dropped when it ends.
    quint64 reset_serial_ = 0;

    QPointer<ImageDownloadThread> image_download_thread;
    QPointer<VideoDownloadThread> direct_download_thread;
    int running_downloads = 0;
    // The outcome of the last video start the engine reported, for a start that ends at once.
    std::optional<std::pair<QString, bool>> last_video_outcome_;
    QPointer<QThread> watched_build;

    // A file the scheduler delivered, while it is being applied: failures go to the status line.
    std::optional<QString> unattended_apply_;
    // The scheduler's own video, until its start has reported back.
    std::optional<QString> unattended_video_;
    std::optional<QString> pending_delivery_;
    std::optional<QString> shown_delivery_;
    QStringList superseded_deliveries_;
    quint64 delivery_sequence_ = 0;
};

} // namespace velloria
