#pragma once

#include "core/user_prompt.h"
#include "engine/mpv_ipc.h"
#include "engine/owned_processes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velloria {

// The fixed pauses of the Windows start (milliseconds) and the readiness time-out (seconds).
struct VideoStartTiming {
    int player_start_ms = 500;
    int single_monitor_pause_ms = 500;
    int multi_single_pause_ms = 300;
    int tiled_pause_ms = 500;
    int refresh_wait_ms = 500;
    double ready_timeout_s = 6.0;
};

// The video start of Windows: mpv launched on the video, the weebp tool putting its window behind
// the desktop icons, and on Windows 11 the refresh step that finds the player windows, attaches
// them and, when that fails, asks whether to try the whole start again. The controller that owns
// it decides what the outcome means for the window; this unit only tells it.
class WindowsVideoStart {
public:
    enum class Sequence { SingleMonitor, MultiSingle, MultiTiled };
    using Wanted = std::function<bool()>;
    // One start's guard: whether it is still wanted, and a pause that turns the event loop and
    // answers false when the start must end.
    struct Guard {
        Wanted wanted;
        std::function<bool(int ms)> pause;
    };
    using Again = std::function<void(const QString& video_path, const std::optional<QString>& original_path)>;

    // What the start shares with the controller that owns it.
    struct Host {
        OwnedProcesses& owned;
        // The control channels of the running players, which the pauser and the watch use too.
        QStringList& pipes;
        const std::optional<QString>& weebp_path;
        const std::optional<QString>& mpv_path;
        const QString& mpv_cwd;
        const VideoStartTiming& timing;
        UserPrompt& prompt;
        std::function<Guard()> guard;
        // Holds "a start is under way" for as long as the answer is kept.
        std::function<std::shared_ptr<void>()> starting;
        std::function<void(const std::optional<QString>& video_path, bool success)> report;
        std::function<void()> force_stop;
        std::function<void(const QString& text)> status;
        // The players play: the video is the wallpaper now.
        std::function<void()> playing;
        std::function<void(const std::optional<QString>& file)> set_playing_panoramic;
        std::function<void()> release_panorama;
        std::function<int()> ready_timeout_ms;
        // Runs the sequence again, as the controller runs it (the retry of the refresh step).
        std::function<void(Sequence sequence, const QString& video_path, const std::optional<QString>& original_path)>
            start_again;
    };

    // The refresh step's counters and the retry choices of the playback settings.
    struct Retry {
        int refresh_limit = 50;
        int refresh_count = 0;
        bool retry_fallback = false;
        int max_retry_attempts = 10;
        int retry_fallback_attempts = 0;
        bool auto_rerty = false;
    };

    explicit WindowsVideoStart(Host host);

    // Throws when the weebp tool or mpv is missing.
    void run_sequence(Sequence sequence, const QString& video_path, const std::optional<QString>& original_path);
    void confirm_without_refresh(bool ready, const QString& original_path);
    QStringList get_view_id();
    void run_optional_tools(const Again& fallback_func, const QString& video_path,
                            const std::optional<QString>& original_path);
    // Loads the file in every player and waits for each to say whether it could.
    MpvLoadResult switch_all_players(const QString& file);
    // The shell started again: attaches every player window to the new desktop. False when one
    // could not be.
    bool embed_again();
    QStringList _build_mpv_cmd(const QString& video_path, int screen_index) const;

    Retry& retry() { return retry_; }

private:
    Host host_;
    Retry retry_;
};

} // namespace velloria
