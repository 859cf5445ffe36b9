#pragma once

#include "core/types.h"
#include "core/user_prompt.h"
#include "engine/mpv_ipc.h"
#include "engine/owned_processes.h"
#include "engine/playback_pauser.h"
#include "engine/windows_video_start.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velloria {

class LanguageController;
class LinuxVideoPlayer;
class PanoramicBuild;
class PlayerWatch;
class WallpaperMaker;
class WallpaperSurface;
class WindowsDesktop;

// The wallpaper engine the main window owns: static wallpapers, and videos played by mpv behind
// the desktop icons. Every operation runs on the caller's (GUI) thread; only the panoramic build
// runs on its own thread, and its outcome comes back on the GUI thread. The window hears of the
// outcome of a video start or switch through video_success_callback.
class WallpaperController : public QObject {
    Q_OBJECT

public:
    using StatusCallback = std::function<void(const QString& text)>;
    using VideoSuccessCallback = std::function<void(const std::optional<QString>& video_path, bool success)>;
    // A start sequence, so the refresh step can run the one that called it again.
    using StartSequence = void (WallpaperController::*)(const QString& video_path,
                                                        const std::optional<QString>& original_path);

    using Timing = VideoStartTiming;

    // The `settings` table of the playback settings file; a key of no value takes its default.
    struct VideoSettings {
        bool has_mode = false;
        std::optional<QString> mode; // no value also when `mode` is not a text
        std::optional<bool> retry;
        std::optional<qint64> retry_attempts;
    };

    // Throws ExitRequest{1} on Windows when the weebp tool or mpv is missing, after telling the user.
    explicit WallpaperController(QObject* parent = nullptr);
    ~WallpaperController() override;

    void start_video(const QString& video_path);
    // False when the system refused the image; a playing video then keeps playing.
    bool start_image(const QString& image_path);
    // The shutdown's stop: ends the video; the wallpaper found at start comes back only when a
    // video was showing (the desktop would be bare otherwise). A picture the user set stays.
    void stop();
    void force_stop();
    // Ends any video and puts back the wallpaper found at start. False, with the reason on the
    // status line, when that wallpaper could not be set again (none recorded, file gone, refused).
    bool reset_to_initial();

    void setup_wallpaper_mode();
    static VideoSettings load_video_settings();
    void refresh_retry_fallback_settings();
    bool check_monitors_setup();

    // The refresh step after a Windows start: list the player windows, attach them, retry.
    QStringList get_view_id();
    void run_optional_tools(StartSequence fallback_func, const QString& video_path,
                            const std::optional<QString>& original_path = std::nullopt);

    // When the video pauses because nobody sees it; the tray shows these as checkable entries.
    // A change is stored in the settings and takes effect at once.
    bool pause_when_covered() const;
    void set_pause_when_covered(bool enabled);
    bool pause_when_locked() const;
    void set_pause_when_locked(bool enabled);
    bool pause_on_battery() const;
    void set_pause_on_battery(bool enabled);
    // True while the players are paused for one of those reasons.
    bool is_paused_unseen() const { return pauser_.paused(); }

    // The shell started again (Windows): the running players are embedded anew.
    void on_shell_restarted();

    QStringList _build_mpv_cmd(const QString& video_path, int screen_index) const;
    // The player of Linux and other systems: idle until told what to load over its own control
    // socket, drawing into the given window, or full screen without one.
    static QStringList _build_linux_mpv_cmd(const QString& mpv, std::optional<quint64> window = std::nullopt);
    bool _mpv_ipc(const QString& pipe_name, const QJsonArray& command, bool silent = false) const;
    std::optional<QJsonObject> _mpv_ipc_json(const QString& pipe_name, const QJsonArray& command,
                                             bool silent = false) const;
    bool _wait_for_mpv_ready(double timeout = 6.0) const;

    // The pids of the player and tool processes this controller started that still run.
    std::vector<ProcessIdentity> owned_processes() const { return owned_.running(); }
    // The panoramic file the running player plays, if any.
    std::optional<QString> playing_panoramic() const;
    // The window of our own the Linux player draws into, while there is one.
    WallpaperSurface* wallpaper_surface() const;

    // True while a video plays as the wallpaper.
    bool current_is_video() const { return current_is_video_; }
    // The panoramic build under way, if any; the window shows its progress.
    WallpaperMaker* running_build() const;
    void set_status_callback(StatusCallback callback) { status_callback = std::move(callback); }
    void set_video_success_callback(VideoSuccessCallback callback) { video_success_callback = std::move(callback); }

    // What tests read and set inside the controller; nothing else uses it.
    struct TestSeam {
        static QStringList& _mpv_ipc_pipes(WallpaperController& c) { return c._mpv_ipc_pipes; }
        static bool& auto_rerty(WallpaperController& c);
        static int& initial_monitor_count(WallpaperController& c) { return c.initial_monitor_count; }
        static std::optional<QString>& initial_wallpaper(WallpaperController& c) { return c.initial_wallpaper; }
        static QPointer<WallpaperMaker> maker_thread(WallpaperController& c);
        static int& max_retry_attempts(WallpaperController& c);
        static std::optional<PlayBackMode>& mode(WallpaperController& c) { return c.mode; }
        static int& refresh_count(WallpaperController& c);
        static bool& retry_fallback(WallpaperController& c);
        static int& retry_fallback_attempts(WallpaperController& c);
        static Timing& timing(WallpaperController& c) { return c.timing; }
        static std::optional<QString>& weebp_path(WallpaperController& c) { return c.weebp_path; }
    };

private:
    bool current_is_video_ = false;
    QStringList _mpv_ipc_pipes;
    std::optional<QString> weebp_path;
    std::optional<QString> mpv_path;
    QString mpv_cwd;
    std::optional<PlayBackMode> mode;
    int initial_monitor_count = 0;
    std::optional<QString> initial_wallpaper;
    LanguageController& language_controller;
    std::unique_ptr<UserPrompt> customMessageBox;
    std::unique_ptr<PanoramicBuild> panorama_;
    StatusCallback status_callback;
    VideoSuccessCallback video_success_callback;

    Timing timing;

    using Sequence = WindowsVideoStart::Sequence;

    bool on_windows() const;
    void _start_video_windows(const QString& video_path);
    void _start_single_monitor_video_window(const QString& video_path, const std::optional<QString>& original_path);
    void _start_multi_single_video_windows(const QString& video_path, const std::optional<QString>& original_path);
    void _start_multi_tiled_video_windows(const QString& video_path, const std::optional<QString>& original_path);
    // The sequences that end the players and report failure when they fail.
    void run_guarded_sequence(Sequence sequence, const QString& video_path,
                              const std::optional<QString>& original_path);
    // Runs the sequence again through its own entry point (the refresh step's retry).
    void start_sequence(Sequence sequence, const QString& video_path, const std::optional<QString>& original_path);
    void _play_next_video(const QString& video_path);
    MpvLoadResult switch_all_players(const QString& file);
    // A switch the player refused: it goes back to what it played, or, when it ended meanwhile,
    // the player watch restarts that.
    void recover_failed_switch(const QString& video_path, const MpvLoadResult& load,
                               const std::optional<QString>& previous);
    // Ends the players and forgets the video, without touching the static wallpaper.
    void end_video();
    bool restore_initial_wallpaper();
    void watch_player();
    void on_player_gone(const QString& reason);
    // Puts the last static wallpaper (or the one found at start) back; answers it in words.
    QString fall_back_to_static();
    // Players an earlier instance of ours left running (it was killed) are ended before any start.
    void end_players_left_behind();
    void _stop_windows();
    void end_players();
    void _start_video_linux(const QString& video_path);
    void _start_video_fallback(const QString& video_path);
    void start_plain_player(const QString& video_path, const QString& missing_text);
    enum class SwitchOutcome { Handled, PlayerGone };
    SwitchOutcome switch_plain_player(const QString& video_path);
    void fail_plain_start(const QString& status_text);
    int ready_timeout_ms() const;

    void start_panoramic_build(const QString& video_path, bool switching);
    void on_panoramic_done(WallpaperMaker* maker, const QString& file, const QString& original_path, bool switching);
    void on_panoramic_error(WallpaperMaker* maker, const QString& text);
    // Ends a running build. A superseded build ends without a word; one ended by a stop still
    // reports its failure.
    void cancel_build(bool superseded);
    void set_playing_panoramic(const std::optional<QString>& file);

    void report(const std::optional<QString>& video_path, bool success);
    void set_players_paused(bool paused);
    void change_pause_choice(bool PauseChoices::*choice, bool enabled);
    void forget_video();
    void status(const QString& text);

    // Every stop and every new start moves the serial on; a start that finds it moved when one
    // of its waits ends goes no further. The guard also sees the controller itself gone.
    struct StartGuard {
        QPointer<WallpaperController> self;
        quint64 serial = 0;
        bool wanted() const;
    };
    // Counts the start sequences under way for as long as the controller lives.
    struct StartingScope {
        explicit StartingScope(WallpaperController* c) : controller(c) { ++c->starting_; }
        ~StartingScope()
        {
            if (controller)
                --controller->starting_;
        }
        StartingScope(const StartingScope&) = delete;
        StartingScope& operator=(const StartingScope&) = delete;
        QPointer<WallpaperController> controller;
    };
    StartGuard guard_start();
    // False when the start must end: superseded, stopped, destroyed, or the application quitting.
    static bool pause(const StartGuard& guard, int ms);
    void supersede_start();
    // Ends what an unfinished start launched, without a word to the window.
    void abandon_start();
    quint64 start_serial_ = 0;
    int starting_ = 0;
    QStringList shipped_tool_folders() const;

    OwnedProcesses owned_;
    // The file the user chose for what plays now.
    std::optional<QString> playing_original_;
    PlaybackPauser pauser_;
    std::shared_ptr<WindowsDesktop> shell_desktop_;
    std::unique_ptr<PlayerWatch> watch_;
    // A player that ended by itself is started again once per video the user chose.
    bool restart_spent_ = false;
    bool restarting_ = false;
    bool restart_call_ = false;
    // The picture the desktop falls back to when a video cannot go on.
    std::optional<QString> last_static_;
    // Declared after the processes and channels it shares.
    std::unique_ptr<LinuxVideoPlayer> linux_player_;
    std::unique_ptr<WindowsVideoStart> windows_;
};

} // namespace velloria
