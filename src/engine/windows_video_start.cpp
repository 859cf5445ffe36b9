/*
 * Launches mpv on a video, has the weebp tool attach its window, and waits until the player
 * answers on its pipe. On Windows 11 a refresh loop then looks up the window ids through weebp and
 * attaches each to the desktop itself; elsewhere the ready player is confirmed at once. Results go
 * back through the callbacks in Host, whose pipe list and process tracker are shared with the
 * owner. The waits can let other code run, so a start rechecks its guard after them and leaves
 * quietly once it is no longer wanted. Retry counters live in the object and carry over from one
 * start to the next.
 */
#include "engine/windows_video_start.h"

#include "engine/desktop_embedding.h"
#include "log/logging.h"
#include "platform/platform_backend.h"
#include "platform/silent_process.h"
#include "platform/system_utils.h"
#include "platform/windows_desktop.h"

#include <stdexcept>
#include <utility>

namespace velloria {

namespace {

// These need static lifetime: run_sequence keeps only a reference to the chosen one in its Steps.
const QString kSingleMonitorStart = QStringLiteral("Starting animated wallpaper in single monitor mode");
const QString kMultiSingleStart = QStringLiteral("Starting animated wallpaper in multi-monitor single video mode");
const QString kTiledStart = QStringLiteral("Starting animated wallpaper in multi-monitor tiled mode");

// Formats ids for the log: 1A2B and 3C4D become ['1A2B', '3C4D'], and an empty list becomes [].
// Quotes inside an item are not escaped.
QString python_list(const QStringList& items)
{
    QStringList quoted;
    for (const QString& item : items)
        quoted << QLatin1Char('\'') + item + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace

// Host carries references as well as callbacks, so the objects behind them must outlive this one.
WindowsVideoStart::WindowsVideoStart(Host host) : host_(std::move(host)) {}

// The three sequences differ only in their log line, weebp arguments and pause, plus the panorama
// calls of MultiSingle. A return after a failed guard reports nothing and stops nothing, because
// whoever ended the start has taken over.
void WindowsVideoStart::run_sequence(Sequence sequence, const QString& video_path,
                                     const std::optional<QString>& original_path)
{
    struct Steps {
        const QString& start_line;
        QStringList weebp_args;
        int pause_ms;
    };
    const QString cls = QStringLiteral("--class");
    const QString mpv = QStringLiteral("mpv");
    // MultiTiled leaves the switch and takes the return below it, so the lambda yields a value on
    // every path.
    const Steps steps = [&]() -> Steps {
        switch (sequence) {
        case Sequence::SingleMonitor:
            return {kSingleMonitorStart,
                    {QStringLiteral("add"), QStringLiteral("--wait"), QStringLiteral("--fullscreen"), cls, mpv},
                    host_.timing.single_monitor_pause_ms};
        case Sequence::MultiSingle:
            return {kMultiSingleStart,
                    {QStringLiteral("add"), QStringLiteral("--wait"), QStringLiteral("-p"), cls, mpv},
                    host_.timing.multi_single_pause_ms};
        case Sequence::MultiTiled: break;
        }
        return {kTiledStart,
                {QStringLiteral("add"), QStringLiteral("--wait"), QStringLiteral("--panoramic"), cls, mpv},
                host_.timing.tiled_pause_ms};
    }();

    log_warning(steps.start_line);
    if (!host_.weebp_path || !host_.mpv_path)
        throw std::runtime_error("the weebp tool or mpv is missing");
    // Held in a local so that the start counts as under way until this function exits, by
    // whichever return or exception.
    const std::shared_ptr<void> starting = host_.starting();
    const Guard guard = host_.guard();
    const QString pipe = mpv_pipe_name(0);
    remove_stale_mpv_pipe(pipe);
    // One player with index 0 is launched whatever the sequence; the layout comes from the weebp
    // arguments. Tracking the process and listing its pipe before the first pause lets a stop
    // during that pause find both.
    host_.owned.track(run_and_forget_silent(_build_mpv_cmd(video_path, 0), host_.mpv_cwd));
    host_.pipes.append(pipe);
    if (sequence == Sequence::MultiSingle)
        host_.set_playing_panoramic(video_path);
    if (!guard.pause(host_.timing.player_start_ms))
        return;

    // For SingleMonitor this gives the weebp path followed by add --wait --fullscreen --class mpv.
    QStringList attach{*host_.weebp_path};
    attach += steps.weebp_args;
    host_.owned.track(run_and_forget_silent(attach, host_.mpv_cwd));
    if (!guard.pause(steps.pause_ms))
        return;

    // A copy: a stop during the wait clears the list.
    const QStringList pipes = host_.pipes;
    // This time-out is in seconds, while the pauses around it are in milliseconds.
    const bool ready =
        velloria::_wait_for_mpv_ready(pipes, host_.timing.ready_timeout_s, [&guard] { return guard.wanted(); });
    // Checked before the readiness result: a start that was called off must not be logged and
    // reported as a player failure.
    if (!guard.wanted())
        return;
    if (!ready) {
        // A player that never plays is no wallpaper, whatever window the attach step finds.
        log_warning(QStringLiteral("mpv did not become ready in time"));
        log_error(QStringLiteral("Failed to start animated wallpaper"),
                  QStringLiteral("mpv never answered on its pipe"));
        host_.force_stop();
        host_.report(std::nullopt, false);
        host_.status(QStringLiteral("mpv did not start playing the video"));
        return;
    }
    // Only a ready player gets this far. The lambda keeps the sequence by value, so a retry
    // repeats the same mode.
    if (get_windows_version() == QLatin1String("Windows11"))
        run_optional_tools(
            [this, sequence](const QString& path, const std::optional<QString>& original) {
                host_.start_again(sequence, path, original);
            },
            video_path, original_path);
    else
        confirm_without_refresh(ready, original_path.value_or(video_path));

    if (sequence == Sequence::MultiSingle)
        host_.release_panorama();
}

void WindowsVideoStart::confirm_without_refresh(bool ready, const QString& original_path)
{
    // Without the refresh step the weebp tool's attach is all there is; a player that answers is playing.
    if (ready) {
        host_.playing();
        host_.report(original_path, true);
        return;
    }
    log_error(QStringLiteral("Failed to start animated wallpaper"), QStringLiteral("mpv never answered on its pipe"));
    host_.force_stop();
    host_.report(std::nullopt, false);
}

// Asks the players one after another and stops at the first that does not load the file, returning
// that outcome; players before it keep the new file. With no pipes the answer is NoAnswer with "no
// player".
MpvLoadResult WindowsVideoStart::switch_all_players(const QString& file)
{
    const Guard guard = host_.guard();
    const PlayerAlive wanted = [&guard] { return guard.wanted(); };
    MpvLoadResult outcome{MpvLoadResult::Outcome::NoAnswer, QStringLiteral("no player")};
    // Copied because the list is shared and may change while a player is being waited for, which
    // would break the iteration.
    const QStringList pipes = host_.pipes;
    for (const QString& pipe : pipes) {
        outcome = mpv_load_file(pipe, file, host_.ready_timeout_ms(), wanted);
        if (outcome.outcome != MpvLoadResult::Outcome::Loaded || !guard.wanted())
            break;
    }
    return outcome;
}

// A missing tool, a failed launch and a listing without ids all give an empty list, so callers see
// one case: no window found.
QStringList WindowsVideoStart::get_view_id()
{
    if (!host_.weebp_path)
        return {};
    SilentRunOptions options;
    options.cwd = host_.mpv_cwd.isEmpty() ? std::nullopt : std::optional<QString>(host_.mpv_cwd);
    const SilentRunResult result = run_silent_blocking({*host_.weebp_path, QStringLiteral("ls")}, options);
    if (!result.started) {
        log_error(QStringLiteral("weebp ls could not be run: %1").arg(result.error));
        return {};
    }
    const QString output = QString::fromUtf8(result.standard_output);
    log_info(QStringLiteral("Result of 'weebp ls':\n  %1").arg(output.trimmed()));
    return parse_view_ids(output);
}

// Only an empty id list repeats the loop; once ids are found, the pass ends in a return. Success
// is reported with the original path, not with the file mpv was given.
void WindowsVideoStart::run_optional_tools(const Again& fallback_func, const QString& video_path,
                                           const std::optional<QString>& original_path)
{
    if (get_windows_version() != QLatin1String("Windows11"))
        return;
    const QString original = original_path.value_or(video_path);
    const PlatformBackend backend = platform_backend();
    DesktopWindowTree* tree = backend.windows ? backend.windows->window_tree() : nullptr;

    const Guard guard = host_.guard();
    for (;;) {
        if (!guard.pause(host_.timing.refresh_wait_ms))
            return;
        const QStringList view_ids = get_view_id();
        if (!guard.wanted())
            return;
        log_info(QStringLiteral("View IDs obtained: %1").arg(python_list(view_ids)));

        if (view_ids.isEmpty()) {
            // With the default limit of 50 and a count of 0, fifty empty lookups are retried and
            // the fifty-first gives up, after at least 51 × 500 ms = 25.5 s of pauses.
            if (retry_.refresh_count < retry_.refresh_limit) {
                log_warning(QStringLiteral("View ID not found, retrying refresh..."));
                ++retry_.refresh_count;
                continue;
            }
            log_error(QStringLiteral("Max refresh attempts reached, aborting refresh."));
            host_.prompt.critical(nullptr, QStringLiteral("Attempt Error"),
                                  QStringLiteral("Failed to set animated wallpaper. Aborting operation.\nTry later"));
            host_.force_stop();
            host_.report(original, false);
            return;
        }

        for (const QString& id : view_ids) {
            // The ids are hexadecimal text: 1A2B becomes 6699. Text that does not parse becomes 0.
            const WindowHandle handle = static_cast<WindowHandle>(id.toULongLong(nullptr, 16));
            log_warning(QStringLiteral("Running refresh for 0x%1").arg(id));
            bool attached = false;
            if (tree) {
                attached = attach_window_to_desktop(*tree, handle);
            } else {
                log_error(QStringLiteral("Desktop window tree not available"));
            }
            // Runs once per attached window, so two windows mean two success reports. A later
            // window that fails can still end the start after an earlier success.
            if (attached) {
                retry_.auto_rerty = false;
                retry_.refresh_count = 0;
                host_.playing();
                host_.report(original, true);
                continue;
            }

            if (!retry_.retry_fallback) {
                log_warning(
                    QStringLiteral("Failed to attach View ID %1 to desktop, aborting setting wallpaper.").arg(id));
                host_.prompt.critical(
                    nullptr, QStringLiteral("Attachment Error"),
                    QStringLiteral("Failed to set animated wallpaper. Aborting operation.\nTry again"));
                host_.force_stop();
                host_.report(std::nullopt, false);
                return;
            }
            log_warning(QStringLiteral("Failed to attach View ID %1 to desktop, asking for retry.").arg(id));
            // After one Yes, auto_rerty answers for the user, so further failures do not open the
            // box again until a window attaches or the attempts run out.
            const bool yes = retry_.auto_rerty ||
                             host_.prompt.question(nullptr, QStringLiteral("Attachment Error"),
                                                   QStringLiteral("Failed to set animated wallpaper.\nTry again??")) ==
                                 UserPrompt::Answer::Yes;
            // The box turns the event loop: a stop or a newer start may have come meanwhile.
            if (!guard.wanted())
                return;
            if (!yes) {
                host_.force_stop();
                host_.report(std::nullopt, false);
                return;
            }
            retry_.auto_rerty = true;
            // The old player must be ended before the fallback launches a new one.
            host_.force_stop();
            // With the default maximum of 10, ten retries are made; the next failure resets the
            // counter and the automatic Yes, so a later start asks again.
            if (retry_.retry_fallback_attempts < retry_.max_retry_attempts && fallback_func) {
                ++retry_.retry_fallback_attempts;
                fallback_func(video_path, original_path);
            } else {
                retry_.retry_fallback_attempts = 0;
                retry_.auto_rerty = false;
                host_.report(std::nullopt, false);
            }
            // The remaining ids belonged to the players that were just ended.
            return;
        }
        return;
    }
}

// Makes a single pass with no waiting, retry or report; the caller decides what a false answer
// means. No window tree or no ids also gives false.
bool WindowsVideoStart::embed_again()
{
    const PlatformBackend backend = platform_backend();
    DesktopWindowTree* tree = backend.windows ? backend.windows->window_tree() : nullptr;
    const QStringList view_ids = get_view_id();
    bool attached = tree && !view_ids.isEmpty();
    for (const QString& id : view_ids) {
        if (!tree)
            break;
        // The attach call stands left of the && so that it runs even after an earlier failure. If
        // the first of two windows fails, the second is still attached and the result stays false.
        attached = attach_window_to_desktop(*tree, static_cast<WindowHandle>(id.toULongLong(nullptr, 16))) && attached;
    }
    return attached;
}

QStringList WindowsVideoStart::_build_mpv_cmd(const QString& video_path, int screen_index) const
{
    // The namespace qualifier is needed: inside the class the bare name would find this member
    // instead of the free function.
    return velloria::_build_mpv_cmd(host_.weebp_path.value_or(QString()), video_path, screen_index);
}

} // namespace velloria
