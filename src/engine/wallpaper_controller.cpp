/*
 * Puts a video or a still image on the desktop and keeps the video's players under control from
 * start to end. start_video() cancels what an earlier choice left unfinished, settles the monitor
 * layout and then switches the running player or starts a new one, through windows_ on Windows and
 * linux_player_ elsewhere; with several monitors in single mode a panoramic file is built first.
 * Waits inside a start let the event loop turn, so a stop or a newer start can come in the middle:
 * start_serial_ is raised then, and a StartGuard taken earlier tells its holder to give up.
 * Results go through report(), which on success also sets up the watch on the player and the
 * pausing. If the watched player ends by itself, on_player_gone() starts the video once more and
 * after that falls back to a static wallpaper.
 */
#include "engine/wallpaper_controller.h"

#include "core/config.h"
#include "core/exit_request.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "engine/desktop_embedding.h"
#include "engine/linux_video_player.h"
#include "engine/mpv_ipc.h"
#include "engine/panoramic_build.h"
#include "engine/player_watch.h"
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_maker.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "platform/desktop_session.h"
#include "platform/gui_wait.h"
#include "platform/platform_backend.h"
#include "platform/silent_process.h"
#include "platform/system_utils.h"
#include "platform/windows_desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace velloria {

namespace {

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Where the players of this instance are recorded for the next one; a folder only this user can
// enter, since what the record names gets ended. Empty: no such folder.
QString players_record_path()
{
#ifdef Q_OS_WIN
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    // An empty folder is passed on as an empty path; joined with the file name it would point at
    // the root of the file system.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/velloria-players.json");
}

} // namespace

// The order in the body matters: windows_ exists before the retry settings are written into it,
// the tools are located before anything could play, and players left by an earlier instance are
// ended before this one starts its own. On Windows a missing tool ends construction with
// ExitRequest.
WallpaperController::WallpaperController(QObject* parent)
    : QObject(parent), language_controller(get_language_controller()),
      customMessageBox(UserPrompt::make(UserPrompt::Buttons::CurrentLanguage)),
      panorama_(std::make_unique<PanoramicBuild>(this)), pauser_([this](bool paused) { set_players_paused(paused); }),
      linux_player_(std::make_unique<LinuxVideoPlayer>(
          LinuxVideoPlayer::Host{owned_, _mpv_ipc_pipes, [this] { return ready_timeout_ms(); },
                                 [this](const QString& text) { status(text); }})),
      windows_(std::make_unique<WindowsVideoStart>(WindowsVideoStart::Host{
          owned_, _mpv_ipc_pipes, weebp_path, mpv_path, mpv_cwd, timing, *customMessageBox,
          [this] {
              // One guard is taken per call and copied into both lambdas, so the check and the
              // pause answer for the same start even when start_serial_ moves on later.
              const StartGuard guard = guard_start();
              return WindowsVideoStart::Guard{[guard] { return guard.wanted(); },
                                              [guard](int ms) { return pause(guard, ms); }};
          },
          [this]() -> std::shared_ptr<void> { return std::make_shared<StartingScope>(this); },
          [this](const std::optional<QString>& video_path, bool success) { report(video_path, success); },
          [this] { force_stop(); }, [this](const QString& text) { status(text); }, [this] { current_is_video_ = true; },
          [this](const std::optional<QString>& file) { set_playing_panoramic(file); },
          [this] { panorama_->release(true); }, [this] { return ready_timeout_ms(); },
          [this](Sequence sequence, const QString& video_path, const std::optional<QString>& original_path) {
              start_sequence(sequence, video_path, original_path);
          }}))
{
    log_debug(QStringLiteral("initiating wallpaper controller class"));
    weebp_path = get_weebp_path();
    mpv_path = get_mpv_path();
    refresh_retry_fallback_settings();
    // The baseline that setup_wallpaper_mode() compares with; a different count there ends the
    // running video.
    initial_monitor_count = static_cast<int>(get_monitors_info().size());

    if (on_windows()) {
        const bool weebp_found = weebp_path && QFileInfo::exists(*weebp_path);
        const bool mpv_found = mpv_path && QFileInfo::exists(*mpv_path);
        if (!weebp_found || !mpv_found) {
            customMessageBox->critical(
                nullptr, QStringLiteral("Error"),
                QStringLiteral("Weebp or MPV executable not found. animated wallpaper functionality may be limited."));
            throw ExitRequest{1};
        }
    } else {
        // Off Windows the weebp tool is never used and the player comes from the system.
        weebp_path.reset();
        // A missing player is only a warning here, because start_plain_player() looks for mpv
        // again at every start and so finds one installed in the meantime.
        mpv_path = which(QStringLiteral("mpv"));
        if (!mpv_path)
            log_warning(QStringLiteral("mpv not found; video wallpapers are unavailable until it is installed"));
    }
    if (mpv_path)
        mpv_cwd = QFileInfo(*mpv_path).absolutePath();
    // Set before the next call, which asks owned_ for the players left behind.
    owned_.set_record_file(players_record_path());
    end_players_left_behind();

    const Config& config = get_config();
    pauser_.set_choices(
        {config.get_pause_when_covered(), config.get_pause_when_locked(), config.get_pause_on_battery()});
    if (on_windows()) {
        shell_desktop_ = platform_backend().windows;
        // The handler captures this, so the destructor has to clear it; shell_desktop_ is kept for
        // that purpose.
        shell_desktop_->set_shell_restart_handler([this] { on_shell_restarted(); });
    }

    // Read once, before this controller sets any wallpaper of its own. stop(), reset_to_initial()
    // and the static fallback depend on it; when it is empty, restoring returns false.
    initial_wallpaper = get_current_desktop_wallpaper();
    if (initial_wallpaper)
        log_info(QStringLiteral("Initial wallpaper at startup: %1").arg(*initial_wallpaper));
    else
        log_warning(QStringLiteral("Could not get current wallpaper: none reported"));
    panorama_->remove_superseded();
}

// The sources of callbacks go first, so neither the player watch nor the shell handler calls into
// a half-destroyed controller. A video that is already playing makes the last condition false, and
// this body then leaves its players alone.
WallpaperController::~WallpaperController()
{
    watch_.reset();
    if (shell_desktop_)
        shell_desktop_->set_shell_restart_handler({});
    cancel_build(true);
    // Ended while a start waits for its player: nothing of that start may outlive the engine.
    if (starting_ > 0 && !current_is_video_)
        abandon_start();
}

// Asks for the interface as well as the system kind, so code behind this check may use the Windows
// interface without a null test.
bool WallpaperController::on_windows() const
{
    const PlatformBackend backend = platform_backend();
    return backend.os == OsKind::Windows && backend.windows;
}

// ---------------------------------------------------------------------------------------------
// Settings and layout

WallpaperController::VideoSettings WallpaperController::load_video_settings()
{
    const QString path = playback_setting();
    log_info(QStringLiteral("Loading video settings from: %1").arg(path));
    // These defaults are also what a missing file gives. A file that cannot be opened or parsed,
    // or that has no settings table, is logged and ends in the same defaults, so callers need no
    // error path.
    VideoSettings settings;
    QFile file(path);
    if (!file.exists())
        return settings;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray text = file.readAll();
        // The view points into text without a copy, so text has to live until the parse is done.
        toml::table root =
            toml::parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), path.toStdString());
        const toml::node* node = root.get("settings");
        if (!node)
            throw std::runtime_error("'settings' key not found in video settings");
        const toml::table* table = node->as_table();
        if (!table)
            throw std::runtime_error("'settings' is not a table");
        if (const toml::node* mode = table->get("mode")) {
            // Records that the key is there even when its value is not a string; mode then keeps
            // its default. setup_wallpaper_mode() treats a missing key differently from an unknown
            // value.
            settings.has_mode = true;
            if (const auto text_value = mode->value<std::string>())
                settings.mode = QString::fromStdString(*text_value);
        }
        // The type checks here and below make a value of another type count as missing: retry = 1
        // leaves retry empty, and the caller's default applies.
        if (const toml::node* retry = table->get("retry"); retry && retry->is_boolean())
            settings.retry = retry->value<bool>();
        if (const toml::node* attempts = table->get("retry_attempts"); attempts && attempts->is_integer())
            settings.retry_attempts = attempts->value<std::int64_t>();
    } catch (const toml::parse_error& e) {
        log_error(QStringLiteral("Error loading video settings: %1")
                      .arg(QString::fromStdString(std::string(e.description()))));
        return {};
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Error loading video settings: %1").arg(what(e)));
        return {};
    }
    return settings;
}

void WallpaperController::refresh_retry_fallback_settings()
{
    const VideoSettings settings = load_video_settings();
    windows_->retry().retry_fallback = settings.retry.value_or(false);
    // Clamped as a 64-bit number before the cast, so a huge value cannot wrap around in int. A
    // missing entry gives 10, -3 gives 0 and 5000 gives 1000.
    windows_->retry().max_retry_attempts =
        static_cast<int>(std::clamp<qint64>(settings.retry_attempts.value_or(10), 0, 1000));
}

// Works out the playback mode from the monitors present now. It may end the running video on the
// way, so callers must read current_is_video_ after this call, not before. With one monitor mode
// is empty, which _start_video_windows() takes as the plain single-monitor start.
void WallpaperController::setup_wallpaper_mode()
{
    const int count = static_cast<int>(get_monitors_info().size());
    log_info(QStringLiteral("%1 monitor(s) detected").arg(count));
    if (count != initial_monitor_count) {
        log_warning(QStringLiteral("Monitor count change %1 -> %2").arg(initial_monitor_count).arg(count));
        initial_monitor_count = count;
        // A fresh start follows; the wallpaper found at start need not come back in between.
        end_video();
    }
    if (count > 1) {
        const VideoSettings settings = load_video_settings();
        // Without a mode key the layout is single. The comparison is exact, so any other text,
        // "Single" included, gives TILED.
        const bool single = !settings.has_mode || settings.mode == QStringLiteral("single");
        mode = single ? PlayBackMode::SINGLE : PlayBackMode::TILED;
        log_info(QStringLiteral("Playback mode: %1").arg(playback_value(*mode)));
    } else {
        mode.reset();
    }
}

// Looks only at the first monitor in the list: at (0,0) the check passes, at (-1920,0) it fails,
// and so does an empty list. The result is advice; the caller asks the user whether to go on.
bool WallpaperController::check_monitors_setup()
{
    const std::vector<MonitorInfo> monitors = get_monitors_info();
    if (monitors.empty() || monitors.front().position != std::pair<int, int>{0, 0}) {
        log_warning(
            QStringLiteral("Primary monitor is not at (0,0) - this may cause issues with animated wallpapers."));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Starting, switching, stopping

void WallpaperController::start_video(const QString& video_path)
{
    // The newest choice wins over a panoramic build still running for an older one, and over a
    // start still waiting for its player.
    cancel_build(true);
    // Raises the serial, so guards held by an older start stop being wanted before anything new is
    // launched.
    supersede_start();
    // A start the user asked for has its own restart allowance, and no restart is pending.
    if (!restart_call_) {
        // on_player_gone() sets restart_call_ around its own call and skips this reset. Without
        // that, each automatic restart would renew its own allowance, and a player that keeps
        // ending would be restarted without end.
        restarting_ = false;
        restart_spent_ = false;
    }
    // Must come before the branch below: a changed monitor count ends the video here, and the call
    // then becomes a fresh start instead of a switch.
    setup_wallpaper_mode();
    const PlatformBackend backend = platform_backend();
    if (on_windows()) {
        if (current_is_video_)
            _play_next_video(video_path);
        else
            _start_video_windows(video_path);
    } else if (backend.os == OsKind::Linux) {
        _start_video_linux(video_path);
    } else {
        _start_video_fallback(video_path);
    }
}

// Starts new players according to mode: TILED runs its sequence at once, SINGLE only begins a
// panoramic build whose end starts the player, and an empty mode plays on the one monitor.
// Exceptions from the tiled sequence are handled here; the other two sequences catch their own in
// run_guarded_sequence().
void WallpaperController::_start_video_windows(const QString& video_path)
{
    try {
        _mpv_ipc_pipes.clear();
        if (mode == PlayBackMode::TILED) {
            if (!check_monitors_setup()) {
                log_warning(
                    QStringLiteral("Monitors may not be properly aligned for animated wallpapers. Proceeding anyway."));
                const auto answer = customMessageBox->question(
                    nullptr, QStringLiteral("Monitor Setup Warning"),
                    QStringLiteral(
                        "Your monitors may not be properly aligned for animated wallpapers. This could lead to "
                        "visual issues or incorrect display behavior. Continue anyway?"));
                if (answer != UserPrompt::Answer::Yes) {
                    log_info(QStringLiteral(
                        "User chose to abort animated wallpaper setup due to monitor alignment issues."));
                    // A refusal is reported as a failed start, so whoever waits for the result
                    // gets an answer.
                    report(std::nullopt, false);
                    return;
                }
            }
            _start_multi_tiled_video_windows(video_path, std::nullopt);
        } else if (mode == PlayBackMode::SINGLE) {
            // Returns before the video plays; on_panoramic_done() carries on when the file is
            // ready.
            start_panoramic_build(video_path, false);
        } else {
            _start_single_monitor_video_window(video_path, std::nullopt);
        }
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Failed to start animated wallpaper"), what(e));
        report_error(e, QStringLiteral("start animated wallpaper"));
        stop();
        report(std::nullopt, false);
    }
}

void WallpaperController::_start_single_monitor_video_window(const QString& video_path,
                                                             const std::optional<QString>& original_path)
{
    run_guarded_sequence(Sequence::SingleMonitor, video_path, original_path);
}

void WallpaperController::_start_multi_single_video_windows(const QString& video_path,
                                                            const std::optional<QString>& original_path)
{
    run_guarded_sequence(Sequence::MultiSingle, video_path, original_path);
}

// Runs a sequence and turns an exception into a clean-up and a failure report. The sequence can
// let the event loop turn, and the controller may be destroyed in that time; self is then null and
// no member may be touched.
void WallpaperController::run_guarded_sequence(Sequence sequence, const QString& video_path,
                                               const std::optional<QString>& original_path)
{
    const QPointer<WallpaperController> self(this);
    try {
        windows_->run_sequence(sequence, video_path, original_path);
    } catch (const std::exception& e) {
        if (!self)
            return;
        // Players that were already launched go before the failure is reported, so the callback
        // finds no half-started video.
        force_stop();
        const QString layout = sequence == Sequence::SingleMonitor ? QStringLiteral("single monitor mode")
                                                                   : QStringLiteral("multi-monitor single video mode");
        log_error(QStringLiteral("Error while Starting animated wallpaper in %1: %2").arg(layout, what(e)), what(e));
        report(std::nullopt, false);
    }
}

// Has no catch of its own: an exception goes on to _start_video_windows(), or to whoever came in
// through start_sequence().
void WallpaperController::_start_multi_tiled_video_windows(const QString& video_path,
                                                           const std::optional<QString>& original_path)
{
    windows_->run_sequence(Sequence::MultiTiled, video_path, original_path);
}

// Handed to windows_ as a callback, so a sequence it asks for again passes through the same
// methods, and the same exception handling, as the first one.
void WallpaperController::start_sequence(Sequence sequence, const QString& video_path,
                                         const std::optional<QString>& original_path)
{
    switch (sequence) {
    case Sequence::SingleMonitor: _start_single_monitor_video_window(video_path, original_path); return;
    case Sequence::MultiSingle: _start_multi_single_video_windows(video_path, original_path); return;
    case Sequence::MultiTiled: _start_multi_tiled_video_windows(video_path, original_path); return;
    }
}

MpvLoadResult WallpaperController::switch_all_players(const QString& file)
{
    return windows_->switch_all_players(file);
}

// Gives a running player a new file instead of launching another. Three results are told apart:
// loaded is reported, a file that mpv refuses leads back to the previous video, and a player that
// does not answer is ended and replaced.
void WallpaperController::_play_next_video(const QString& video_path)
{
    setup_wallpaper_mode();
    if (!current_is_video_) {
        // The layout check stopped the player (a monitor came or went): start afresh.
        _start_video_windows(video_path);
        return;
    }
    if (_mpv_ipc_pipes.isEmpty()) {
        log_error(QStringLiteral("No active mpv IPC pipes"));
        report(std::nullopt, false);
        return;
    }
    if (mode == PlayBackMode::SINGLE) {
        // Nothing is stopped here: the present players stay until the new panoramic file is
        // finished, and only then does on_panoramic_done() switch them.
        start_panoramic_build(video_path, true);
        return;
    }
    const StartGuard guard = guard_start();
    // Copied before the switch, while it still names the video to go back to; report() overwrites
    // it on success.
    const std::optional<QString> previous = playing_original_;
    const MpvLoadResult load = switch_all_players(video_path);
    // A stop or a newer start came during the switch, or the controller is gone. Whatever overtook
    // this call does its own reporting, so nothing is said here.
    if (!guard.wanted())
        return;
    if (load.outcome == MpvLoadResult::Outcome::NoAnswer) {
        log_warning(
            QStringLiteral("The running player did not take the new video (%1); starting a new one").arg(load.reason));
        // Raises the serial too, so guard is spent from here on; the new start takes a fresh one.
        force_stop();
        _start_video_windows(video_path);
        return;
    }
    if (load.outcome == MpvLoadResult::Outcome::Failed) {
        recover_failed_switch(video_path, load, previous);
        return;
    }
    report(video_path, true);
    log_info(QStringLiteral("Wallpaper video switched on all monitors"));
}

// Reports the failure first, then sends the players back to the previous file. A failed report
// leaves playing_original_ alone, so it still names the video that plays on. For panoramic
// playback previous is the built file, not the user's video.
void WallpaperController::recover_failed_switch(const QString& video_path, const MpvLoadResult& load,
                                                const std::optional<QString>& previous)
{
    log_error(QStringLiteral("mpv could not play %1: %2").arg(video_path, load.reason));
    report(std::nullopt, false);
    status(QStringLiteral("The video could not be played: %1").arg(load.reason));
    if (!previous || _mpv_ipc_pipes.isEmpty())
        return;
    // A player with nothing to play may end (mpv does without --idle); the player watch then
    // starts the previous video again. One that stays goes back to it here.
    const StartGuard guard = guard_start();
    const MpvLoadResult back = switch_all_players(*previous);
    // wanted() comes first because the switch may have outlived the controller, and pauser_ is a
    // member. reapply() is needed since the file was loaded anew and must take the pause state
    // that holds now.
    if (guard.wanted() && back.outcome == MpvLoadResult::Outcome::Loaded) {
        log_info(QStringLiteral("The previous video plays on: %1").arg(*previous));
        pauser_.reapply();
    }
}

// Sets the image before touching the video, so an image that cannot be set leaves the running
// video as it was.
bool WallpaperController::start_image(const QString& image_path)
{
    if (!set_static_desktop_wallpaper(image_path))
        return false;
    last_static_ = image_path;
    cancel_build(true);
    // Makes a start that is still waiting for its player give up; otherwise it could bring its
    // video up over the new image.
    ++start_serial_;
    // The new image stays: the players (also those of a start that never completed) only go.
    if (current_is_video_ || owned_.any_running())
        end_video();
    current_is_video_ = false;
    return true;
}

// Ends the video and puts back the wallpaper found at startup, but only if a video was playing.
// With a static image on the desktop, the image stays.
void WallpaperController::stop()
{
    log_info(QStringLiteral("Stopping wallpaper processes..."));
    ++start_serial_;
    cancel_build(false);
    // Remembered now, because end_video() clears the flag.
    const bool was_video = current_is_video_;
    end_video();
    if (was_video)
        restore_initial_wallpaper();
}

// Unlike stop(), this restores the startup wallpaper whether or not a video was playing, and tells
// the user when that fails. The video is ended in either case, also when false is returned.
bool WallpaperController::reset_to_initial()
{
    log_info(QStringLiteral("Stopping wallpaper processes..."));
    ++start_serial_;
    cancel_build(false);
    end_video();
    if (!initial_wallpaper) {
        log_warning(QStringLiteral("No initial  wallpaper found to restore."));
        status(QStringLiteral("Reset could not put back the original wallpaper: none was found when Velloria started"));
        return false;
    }
    if (!restore_initial_wallpaper()) {
        log_error(QStringLiteral("The initial wallpaper could not be restored: %1").arg(*initial_wallpaper));
        status(QStringLiteral("Reset could not put back the original wallpaper: %1 could not be set")
                   .arg(QFileInfo(*initial_wallpaper).fileName()));
        return false;
    }
    // From now on a video that breaks down falls back to this picture and not to an image chosen
    // before the reset.
    last_static_ = initial_wallpaper;
    return true;
}

bool WallpaperController::restore_initial_wallpaper()
{
    if (!initial_wallpaper) {
        log_warning(QStringLiteral("No initial  wallpaper found to restore."));
        return false;
    }
    log_info(QStringLiteral("Restoring initial wallpaper..."));
    return set_static_desktop_wallpaper(*initial_wallpaper);
}

// Ends the players without changing the wallpaper and without raising start_serial_. The second
// point lets setup_wallpaper_mode() call it in the middle of a start that must go on; callers that
// want waiting starts to give up raise the serial themselves.
void WallpaperController::end_video()
{
    // Told first: the players' end lets the event loop turn, and what comes meanwhile finds no video.
    watch_.reset();
    // Worked out before the flag is cleared. Players can run while the flag is still false, during
    // a start whose player is not ready yet.
    const bool any = current_is_video_ || owned_.any_running();
    current_is_video_ = false;
    _mpv_ipc_pipes.clear();
    // Players of a start that never completed are ended too, rather than left running unseen.
    if (any)
        end_players();
    set_playing_panoramic(std::nullopt);
    forget_video();
}

// Clears away the players unconditionally and raises the serial, but restores no wallpaper: its
// callers follow with a new start, a static fallback or a failure report. playing_original_ is
// lost here, so a caller that wants to start the same video again copies it first.
void WallpaperController::force_stop()
{
    log_warning(QStringLiteral("Force stopping all wallpaper processes..."));
    ++start_serial_;
    watch_.reset();
    current_is_video_ = false;
    _mpv_ipc_pipes.clear();
    end_players();
    forget_video();
}

// Drops what belongs to the video now playing: its watch, the pause conditions, the Linux player's
// state and the path a restart would need. The players themselves are not ended here.
void WallpaperController::forget_video()
{
    watch_.reset();
    pauser_.stop_following();
    linux_player_->forget();
    playing_original_.reset();
}

// Both branches also cancel a running panoramic build, so no finished file can start a player
// after the stop.
void WallpaperController::end_players()
{
    if (on_windows()) {
        _stop_windows();
    } else {
        cancel_build(false);
        owned_.end_all();
    }
}

void WallpaperController::_stop_windows()
{
    // The build is cancelled before processes are ended, since ffmpeg.exe is among the images
    // named below.
    cancel_build(false);
    owned_.end_images_and_all({QStringLiteral("mpv.exe"), QStringLiteral("wp.exe"), QStringLiteral("autopause.exe"),
                               QStringLiteral("ffmpeg.exe")},
                              shipped_tool_folders());
}

void WallpaperController::end_players_left_behind()
{
    // The shipped player and tool run from our own folder: whatever runs from there is ours.
    const QStringList images =
        on_windows() ? QStringList{QStringLiteral("mpv.exe"), QStringLiteral("wp.exe")} : QStringList{};
    // Off Windows both lists are empty, which leaves only the record to go by. The first player's
    // pipe is cleared only when something was really ended.
    if (owned_.end_left_behind(images, on_windows() ? shipped_tool_folders() : QStringList{}) > 0)
        remove_stale_mpv_pipe(mpv_pipe_name(0));
}

QStringList WallpaperController::shipped_tool_folders() const
{
    QStringList folders{QDir(get_resource_root()).filePath(QStringLiteral("bin"))};
    const QString app_bin = QDir(get_app_root()).filePath(QStringLiteral("bin"));
    // The two roots can be the same folder, and it is then listed once.
    if (!folders.contains(app_bin))
        folders << app_bin;
    return folders;
}

// ---------------------------------------------------------------------------------------------
// Linux and other systems: a plain full-screen player

void WallpaperController::_start_video_linux(const QString& video_path)
{
    start_plain_player(video_path, QStringLiteral("mpv not found"));
}

void WallpaperController::_start_video_fallback(const QString& video_path)
{
    start_plain_player(video_path, QStringLiteral("Unsupported platform: %1").arg(platform_backend().name));
}

// Tries to switch a running player first and starts a new one if there is none or it has gone.
// missing_text is used only when mpv cannot be found, which is where the two callers differ.
void WallpaperController::start_plain_player(const QString& video_path, const QString& missing_text)
{
    if (current_is_video_ && !_mpv_ipc_pipes.isEmpty() && owned_.any_running()) {
        if (switch_plain_player(video_path) == SwitchOutcome::Handled)
            return;
        log_warning(QStringLiteral("The running player did not take the new video; starting a new one"));
    }
    owned_.end_all();
    current_is_video_ = false;
    _mpv_ipc_pipes.clear();
    pauser_.stop_following();
    // Narrower than the forget() used by forget_video(): here drop_surface() is called only in the
    // branch below, where there is no player to show anything.
    linux_player_->forget_file();

    const auto mpv = which(QStringLiteral("mpv"));
    if (!mpv) {
        log_error(missing_text);
        linux_player_->drop_surface();
        report(std::nullopt, false);
        status(QStringLiteral("%1: install mpv to play video wallpapers").arg(missing_text));
        return;
    }
    mpv_path = mpv;
    // Marks a start as under way while it waits, so that supersede_start() or the destructor can
    // end its player. It is set up before start(), which is where the waiting happens.
    const StartingScope starting(this);
    const StartGuard guard = guard_start();
    const LinuxVideoPlayer::Outcome outcome =
        linux_player_->start(*mpv, video_path, [guard] { return guard.wanted(); });
    switch (outcome.kind) {
    case LinuxVideoPlayer::Outcome::Kind::Playing:
        // Set before the report: report() starts the watch and the pausing, and records the path,
        // only when this flag is true.
        current_is_video_ = true;
        report(video_path, true);
        return;
    // Another action took over while this start waited, so it neither reports nor cleans up.
    case LinuxVideoPlayer::Outcome::Kind::Dropped: return;
    default: fail_plain_start(outcome.status); return;
    }
}

// Handled means the caller has nothing left to do, even when the video could not be played. Only
// PlayerGone sends start_plain_player() on to launch a new player.
WallpaperController::SwitchOutcome WallpaperController::switch_plain_player(const QString& video_path)
{
    const StartGuard guard = guard_start();
    const LinuxVideoPlayer::Outcome outcome = linux_player_->switch_to(video_path, [guard] { return guard.wanted(); });
    switch (outcome.kind) {
    case LinuxVideoPlayer::Outcome::Kind::Dropped: return SwitchOutcome::Handled;
    case LinuxVideoPlayer::Outcome::Kind::Playing:
        report(video_path, true);
        log_info(QStringLiteral("Wallpaper video switched on all monitors"));
        return SwitchOutcome::Handled;
    case LinuxVideoPlayer::Outcome::Kind::PlayerGone: return SwitchOutcome::PlayerGone;
    case LinuxVideoPlayer::Outcome::Kind::KeptPrevious:
        // The earlier video goes on, so current_is_video_ stays true and only the pause state is
        // sent again; the request itself is still reported as failed.
        pauser_.reapply();
        report(std::nullopt, false);
        status(outcome.status);
        return SwitchOutcome::Handled;
    case LinuxVideoPlayer::Outcome::Kind::Failed: break;
    }
    // Cleared here because fail_plain_start() leaves this flag to its callers.
    current_is_video_ = false;
    fail_plain_start(outcome.status);
    return SwitchOutcome::Handled;
}

void WallpaperController::fail_plain_start(const QString& status_text)
{
    owned_.end_all();
    _mpv_ipc_pipes.clear();
    forget_video();
    report(std::nullopt, false);
    status(status_text);
}

// Turns the setting into milliseconds within a range that fits int: 2.5 gives 2500, a negative or
// non-finite value gives 0, and 5000 seconds is cut to 3600000. The limit is applied before the
// cast, as an out-of-range double cannot be converted to int.
int WallpaperController::ready_timeout_ms() const
{
    const double s = std::isfinite(timing.ready_timeout_s) ? std::max(0.0, timing.ready_timeout_s) : 0.0;
    return static_cast<int>(std::min(s * 1000.0, 3600000.0));
}

QStringList WallpaperController::_build_linux_mpv_cmd(const QString& mpv, std::optional<quint64> window)
{
    return LinuxVideoPlayer::build_command(mpv, window);
}

WallpaperSurface* WallpaperController::wallpaper_surface() const
{
    return linux_player_->surface();
}

// ---------------------------------------------------------------------------------------------
// Panoramic builds

void WallpaperController::start_panoramic_build(const QString& video_path, bool switching)
{
    // The callbacks run after this call has returned, so the path and the switching flag are
    // captured by value. Both come back in on_panoramic_done(), which decides between a first
    // start and a switch.
    panorama_->start(video_path,
                     {[this](const QString& text) { status(text); },
                      [this, video_path, switching](WallpaperMaker* maker, const QString& file) {
                          on_panoramic_done(maker, file, video_path, switching);
                      },
                      [this](WallpaperMaker* maker, const QString& text) { on_panoramic_error(maker, text); }});
}

void WallpaperController::on_panoramic_done(WallpaperMaker* maker, const QString& file, const QString& original_path,
                                            bool switching)
{
    // A build that has been replaced can still deliver its result; only the current one counts.
    if (maker != panorama_->current())
        return;
    if (maker->is_cancelled()) {
        // Stopped after it had already finished: the stop wins.
        panorama_->release(true);
        return;
    }
    if (!switching) {
        // The build is not released here; the host given to windows_ has a callback for that.
        _start_multi_single_video_windows(file, original_path);
        return;
    }
    panorama_->release(true);
    // The switch lets the event loop turn, and the build's end may clear superseded files meanwhile.
    panorama_->set_switching(file);
    const StartGuard guard = guard_start();
    // The built file and not the user's video, because that is what the players can be sent back
    // to if the new file fails.
    const std::optional<QString> previous = panorama_->playing();
    const MpvLoadResult load = current_is_video_
                                   ? switch_all_players(file)
                                   : MpvLoadResult{MpvLoadResult::Outcome::NoAnswer, QStringLiteral("no player")};
    // Checked apart from wanted(): an overtaken start on a living controller still has to clear
    // the switching mark and tidy up, while a destroyed controller must not be touched at all.
    if (!guard.self)
        return;
    panorama_->set_switching(std::nullopt);
    if (!guard.wanted()) {
        panorama_->remove_superseded();
        return;
    }
    if (load.outcome == MpvLoadResult::Outcome::Failed) {
        recover_failed_switch(original_path, load, previous);
        panorama_->remove_superseded();
        return;
    }
    if (load.outcome != MpvLoadResult::Outcome::Loaded) {
        log_error(QStringLiteral("Failed to switch the panoramic wallpaper"));
        // Also reached when the video ended during the build, through the NoAnswer made up above.
        // The finished file is used for a fresh start, so the build need not be repeated.
        force_stop();
        _start_multi_single_video_windows(file, original_path);
        return;
    }
    // The two paths are kept apart: the players run the built file, while the report and a later
    // restart use the original video.
    set_playing_panoramic(file);
    report(original_path, true);
    log_info(QStringLiteral("Wallpaper video switched on all monitors"));
}

// Touches no player, so a video that was playing during the build goes on; only the new request
// fails.
void WallpaperController::on_panoramic_error(WallpaperMaker* maker, const QString& text)
{
    if (maker != panorama_->current())
        return;
    panorama_->release(false);
    report(std::nullopt, false);
    status(text);
}

// The calls here pass true when a newer choice, a static image or the controller's end replaces
// the build, and false when the wallpaper is being stopped.
void WallpaperController::cancel_build(bool superseded)
{
    panorama_->cancel(superseded);
}

WallpaperMaker* WallpaperController::running_build() const
{
    return panorama_->current();
}

// Returned as a QPointer, which turns null when the maker is deleted, so a test can tell that the
// build object is gone.
QPointer<WallpaperMaker> WallpaperController::TestSeam::maker_thread(WallpaperController& c)
{
    return c.running_build();
}

std::optional<QString> WallpaperController::playing_panoramic() const
{
    return panorama_->playing();
}

void WallpaperController::set_playing_panoramic(const std::optional<QString>& file)
{
    panorama_->set_playing(file);
}

// ---------------------------------------------------------------------------------------------
// The refresh step

// ---------------------------------------------------------------------------------------------
// The refresh step

QStringList WallpaperController::get_view_id()
{
    return windows_->get_view_id();
}

void WallpaperController::run_optional_tools(StartSequence fallback_func, const QString& video_path,
                                             const std::optional<QString>& original_path)
{
    WindowsVideoStart::Again again;
    // With a null fallback_func again stays empty, and windows_ gets no sequence to repeat.
    if (fallback_func)
        again = [this, fallback_func](const QString& path, const std::optional<QString>& original) {
            (this->*fallback_func)(path, original);
        };
    windows_->run_optional_tools(again, video_path, original_path);
}

// This and the four accessors after it return references into the retry state of windows_, so a
// test can set the values as well as read them.
bool& WallpaperController::TestSeam::auto_rerty(WallpaperController& c)
{
    return c.windows_->retry().auto_rerty;
}

int& WallpaperController::TestSeam::max_retry_attempts(WallpaperController& c)
{
    return c.windows_->retry().max_retry_attempts;
}

int& WallpaperController::TestSeam::refresh_count(WallpaperController& c)
{
    return c.windows_->retry().refresh_count;
}

bool& WallpaperController::TestSeam::retry_fallback(WallpaperController& c)
{
    return c.windows_->retry().retry_fallback;
}

int& WallpaperController::TestSeam::retry_fallback_attempts(WallpaperController& c)
{
    return c.windows_->retry().retry_fallback_attempts;
}

// ---------------------------------------------------------------------------------------------
// Pausing while nobody sees the wallpaper

bool WallpaperController::pause_when_covered() const
{
    return pauser_.choices().when_covered;
}

// Stores the choice in the configuration and then applies it to the running pauser, so it holds
// now and at the next start. The two other setters work the same way.
void WallpaperController::set_pause_when_covered(bool enabled)
{
    get_config().set_pause_when_covered(enabled);
    change_pause_choice(&PauseChoices::when_covered, enabled);
}

bool WallpaperController::pause_when_locked() const
{
    return pauser_.choices().when_locked;
}

void WallpaperController::set_pause_when_locked(bool enabled)
{
    get_config().set_pause_when_locked(enabled);
    change_pause_choice(&PauseChoices::when_locked, enabled);
}

bool WallpaperController::pause_on_battery() const
{
    return pauser_.choices().on_battery;
}

void WallpaperController::set_pause_on_battery(bool enabled)
{
    get_config().set_pause_on_battery(enabled);
    change_pause_choice(&PauseChoices::on_battery, enabled);
}

// The member pointer picks the one flag to change. The other two come from the present choices,
// and the pauser receives the set as a whole.
void WallpaperController::change_pause_choice(bool PauseChoices::*choice, bool enabled)
{
    PauseChoices choices = pauser_.choices();
    choices.*choice = enabled;
    pauser_.set_choices(choices);
}

// Called by pauser_ when the pause state changes. A player that does not take the command is
// logged and the loop goes on, so the others still follow.
void WallpaperController::set_players_paused(bool paused)
{
    for (const QString& pipe : _mpv_ipc_pipes) {
        if (!mpv_set_pause(pipe, paused))
            log_warning(QStringLiteral("The player on %1 did not take the pause state").arg(pipe));
    }
}

// A new shell means a new desktop window, so the video has to be embedded again. Without a playing
// video there is nothing to do.
void WallpaperController::on_shell_restarted()
{
    log_warning(QStringLiteral("The desktop shell started again"));
    if (!current_is_video_ || !on_windows())
        return;
    if (windows_->embed_again()) {
        log_info(QStringLiteral("The video wallpaper is embedded in the new desktop"));
        return;
    }
    // A player that cannot be put back would float over the desktop: start it afresh instead.
    const std::optional<QString> original = playing_original_;
    log_error(QStringLiteral("The video wallpaper could not be embedded again; starting it afresh"));
    force_stop();
    // Counts as a new start and not as an automatic restart: restart_call_ is not set here, so the
    // restart allowance is renewed as well.
    if (original)
        start_video(*original);
}

// ---------------------------------------------------------------------------------------------
// Player command line and control channel

QStringList WallpaperController::_build_mpv_cmd(const QString& video_path, int screen_index) const
{
    return windows_->_build_mpv_cmd(video_path, screen_index);
}

bool WallpaperController::_mpv_ipc(const QString& pipe_name, const QJsonArray& command, bool silent) const
{
    // The qualified name is needed: without it the call would find this member first and recurse
    // without end.
    return velloria::_mpv_ipc(pipe_name, command, silent);
}

std::optional<QJsonObject> WallpaperController::_mpv_ipc_json(const QString& pipe_name, const QJsonArray& command,
                                                              bool silent) const
{
    return velloria::_mpv_ipc_json(pipe_name, command, silent);
}

bool WallpaperController::_wait_for_mpv_ready(double timeout) const
{
    // A copy, so the wait keeps a steady list even if a stop clears the member in the meantime.
    const QStringList pipes = _mpv_ipc_pipes;
    return velloria::_wait_for_mpv_ready(pipes, timeout);
}

// ---------------------------------------------------------------------------------------------

void WallpaperController::report(const std::optional<QString>& video_path, bool success)
{
    // The flag is used up by the first report after an automatic restart, whatever its result.
    // Success goes on below like any other start; failure takes this branch, and the static
    // wallpaper replaces the video.
    if (std::exchange(restarting_, false) && !success) {
        if (video_success_callback)
            video_success_callback(std::nullopt, false);
        // Queued: the failed start says its own words right after this report, and this is the
        // last word the user must see.
        const QString text = QStringLiteral("The video player ended unexpectedly and could not be started again: %1")
                                 .arg(fall_back_to_static());
        // The fallback has already been set; only the words wait in the queue. With this as the
        // context object, the call is dropped if the controller is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, text] { status(text); }, Qt::QueuedConnection);
        return;
    }
    // A switch keeps the watch it has, since the player process and its pipe stay the same.
    if (success && current_is_video_ && !watch_)
        watch_player();
    if (success && current_is_video_) {
        if (video_path)
            playing_original_ = *video_path;
        // A new player, or a switched one, starts out in the state nobody-sees-it calls for.
        if (!pauser_.is_following()) {
            const std::shared_ptr<DesktopSession> session = platform_backend().session;
            // Without a desktop session follow() gets a null watcher.
            pauser_.follow(session ? session->create_condition_watcher() : nullptr);
        } else {
            pauser_.reapply();
        }
    }
    // Comes last, when the watch, the path and the pausing are settled, because the callback may
    // itself start or stop a wallpaper.
    if (video_success_callback)
        video_success_callback(video_path, success);
}

void WallpaperController::watch_player()
{
    if (_mpv_ipc_pipes.isEmpty())
        return;
    // Our own player process is there to see off Windows; there the launcher stands between us.
    std::function<bool()> alive;
    if (!on_windows())
        alive = [this] { return owned_.any_running(); };
    // Only the first pipe is watched, even when several players run.
    watch_ = std::make_unique<PlayerWatch>(mpv_pipe_path(_mpv_ipc_pipes.front()), alive);
    // Queued: the handler ends the watch, which must not happen inside the watch's own call. A
    // word from a watch that has since been replaced is dropped.
    const QPointer<PlayerWatch> watch(watch_.get());
    connect(
        watch_.get(), &PlayerWatch::gone, this,
        [this, watch](const QString& reason) {
            if (watch && watch == watch_.get())
                on_player_gone(reason);
        },
        Qt::QueuedConnection);
}

// Gives a video one automatic restart. A user's start clears restart_spent_; the first unexpected
// end sets it and starts the video again; a second end finds it still set and goes to the static
// wallpaper. So does an end with no recorded path.
void WallpaperController::on_player_gone(const QString& reason)
{
    if (!current_is_video_)
        return;
    // Copied before force_stop(), which resets it.
    const std::optional<QString> original = playing_original_;
    log_error(QStringLiteral("The video player ended unexpectedly: %1").arg(reason));
    // What is left of it (the attach tool, a player that no longer answers) goes too.
    force_stop();
    if (original && !restart_spent_) {
        restart_spent_ = true;
        restarting_ = true;
        log_info(QStringLiteral("Starting the video again: %1").arg(*original));
        status(QStringLiteral("The video player ended unexpectedly; starting it again"));
        const QPointer<WallpaperController> self(this);
        restart_call_ = true;
        start_video(*original);
        // start_video() can let the event loop turn and the controller may be destroyed meanwhile,
        // so the flag is cleared only while self is alive.
        if (self)
            restart_call_ = false;
        return;
    }
    if (video_success_callback)
        video_success_callback(std::nullopt, false);
    status(QStringLiteral("The video player ended unexpectedly: %1").arg(fall_back_to_static()));
}

// Prefers the last image set here over the one found at startup. The returned words are the end of
// a sentence that both callers build.
QString WallpaperController::fall_back_to_static()
{
    const std::optional<QString> picture = last_static_ ? last_static_ : initial_wallpaper;
    if (picture && set_static_desktop_wallpaper(*picture)) {
        log_info(QStringLiteral("The video wallpaper gave way to the static one: %1").arg(*picture));
        return QStringLiteral("the static wallpaper is back");
    }
    log_warning(QStringLiteral("No static wallpaper could be put in place of the video"));
    return QStringLiteral("no static wallpaper could be put back");
}

void WallpaperController::status(const QString& text)
{
    if (status_callback)
        status_callback(text);
}

// Notes the serial at this moment. It must be taken after the start's own supersede_start(), or
// the guard would be out of date from the beginning.
WallpaperController::StartGuard WallpaperController::guard_start()
{
    return {QPointer<WallpaperController>(this), start_serial_};
}

// True while the controller lives and nothing has raised the serial: a guard holding 4 fails once
// a stop makes it 5. self is tested first, as the serial is read through it.
bool WallpaperController::StartGuard::wanted() const
{
    return self && self->start_serial_ == serial;
}

bool WallpaperController::pause(const StartGuard& guard, int ms)
{
    // The event loop turns meanwhile (no user input); a stop, a newer start or the controller's
    // end may come in that time, and this start then goes no further.
    const bool waited = wait_turning(ms);
    // Tested before waited, so abandon_start() below runs only on a living controller and only for
    // the start that is still the current one. Everything goes through guard.self, since the
    // controller may have been destroyed during the wait.
    if (!guard.wanted())
        return false;
    if (!waited) {
        // The application is quitting: what this start launched goes with it.
        log_warning(QStringLiteral("The video start was cut short: the application is quitting"));
        guard.self->abandon_start();
        return false;
    }
    return true;
}

// Ends the players of a start that is still waiting. When a video already plays they are kept,
// because start_video() wants to switch them.
void WallpaperController::supersede_start()
{
    ++start_serial_;
    if (starting_ && !current_is_video_)
        abandon_start();
}

void WallpaperController::abandon_start()
{
    // May be the second increase in a row, for example 4 to 5 to 6. That does no harm, as guards
    // only compare for equality.
    ++start_serial_;
    if (owned_.any_running())
        end_players();
    // Cleared even if no player was running, so a later start cannot take these pipes for a live
    // player.
    _mpv_ipc_pipes.clear();
}

} // namespace velloria
