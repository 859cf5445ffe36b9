#pragma once

#include "core/types.h"
#include "sources/scheduler_types.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QObject;

namespace velloria {

class Config;
class LanguageController;
class OnlineWallpaperScheduler;

// Changes the wallpaper every N minutes while it runs: offline from the saved collection, or
// online from the service's lists through an OnlineWallpaperScheduler. Owned by the window and
// used from the GUI thread; it never touches the desktop itself, it only chooses and fetches.
class UnifiedWallpaperScheduler {
public:
    struct Timing {
        // What one minute of `interval_minutes` lasts; tests shorten it.
        std::chrono::milliseconds minute{std::chrono::minutes(1)};
        // The online worker's pause between two passes, in seconds.
        double worker_pause_seconds = 1.0;
    };

    static constexpr int kDefaultInterval = 30;
    static constexpr std::chrono::seconds kLoopJoinTimeout{5};

    UnifiedWallpaperScheduler();
    UnifiedWallpaperScheduler(Config& config, LanguageController& translator);
    UnifiedWallpaperScheduler(Config& config, LanguageController& translator, Timing timing);
    ~UnifiedWallpaperScheduler();
    UnifiedWallpaperScheduler(const UnifiedWallpaperScheduler&) = delete;
    UnifiedWallpaperScheduler& operator=(const UnifiedWallpaperScheduler&) = delete;

    // The window's status-line setter; also receives the online worker's status texts.
    StatusCallback status_callback;
    // The window's handler for the worker's sendStopSignal, connected before its first fetch.
    StopSignalCallback stop_signal_callback;

    void set_change_callback(ChangeCallback callback);

    void set_api_url(const QString& api_url);
    QString api_url() const;

    void set_range(std::optional<RangeTypes> range);
    std::optional<RangeTypes> get_range() const;

    // The running loop reads the source every cycle, so a change takes effect without a restart.
    void set_source(const QString& source);
    QString source() const;

    // A running loop uses a new value from its next wait.
    void set_interval_minutes(int minutes);
    int interval_minutes() const;

    // Throws std::invalid_argument ("API URL must be set before starting online mode") for an
    // online source without a list address; the scheduler then stays stopped.
    void start(const QString& source, std::optional<RangeTypes> range, int interval_minutes);
    // Blocks until the loop has ended (at most 5 s) and the online worker's pass is over.
    void stop();
    bool is_active() const;
    // Forgets source, range and last delivery and stores the reset scheduler settings. Does
    // not stop a running loop.
    void reset();

    // A file of the collection that could not be shown: left out of the candidates until the
    // next start or stop, so that a run on its own does not keep picking it.
    void set_unusable(const QString& path);

    // The offline candidates for the current source and range.
    QStringList _get_media_files() const;
    std::optional<QString> _get_random_wallpaper() const;
    void _run_offline_cycle();

    // Receiver of the worker's queue_updated (GUI thread).
    void get_queue_upadate(int queue_lenght);
    // Receiver of the worker's image_ready (GUI thread).
    void _on_online_image_ready(const PrefetchedWallpaper& wallpaper);

    // Present only while an online source runs.
    OnlineWallpaperScheduler* online_worker() const { return online_worker_.get(); }
    std::optional<QString> last_wallpaper() const;
    bool first_serverd() const { return first_serverd_; }

private:
    struct Core;
    struct Run;

    static void _main_loop(const std::shared_ptr<Core>& core, const std::shared_ptr<Run>& run);
    void deliver_offline(const QString& path, std::uint64_t generation);
    void connect_worker(OnlineWallpaperScheduler* worker, std::uint64_t generation);

    std::shared_ptr<Core> core_;
    std::shared_ptr<Run> run_;
    std::unique_ptr<OnlineWallpaperScheduler> online_worker_;
    std::unique_ptr<QObject> relay_; // lives on the GUI thread; queued callbacks run in its context
    ChangeCallback change_callback_;
    QString api_url_;
    Timing timing_;
    LanguageController& translator_;
    std::uint64_t generation_ = 0;
    bool first_serverd_ = false;
};

} // namespace velloria
