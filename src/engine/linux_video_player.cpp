#include "engine/linux_video_player.h"

#include "engine/mpv_ipc.h"
#include "log/logging.h"
#include "platform/desktop_session.h"
#include "platform/platform_backend.h"
#include "platform/silent_process.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <utility>

namespace velloria {

namespace {

// The video outputs that draw into the window the player is given. Anything else (sdl above all,
// mpv's last resort on software GL) opens a top-level window of its own over the user's windows.
const QStringList& embeddable_outputs()
{
    static const QStringList outputs{QStringLiteral("gpu"), QStringLiteral("xv"), QStringLiteral("x11")};
    return outputs;
}

using Kind = LinuxVideoPlayer::Outcome::Kind;

} // namespace

LinuxVideoPlayer::LinuxVideoPlayer(Host host) : host_(std::move(host)) {}

LinuxVideoPlayer::~LinuxVideoPlayer() = default;

LinuxVideoPlayer::Outcome LinuxVideoPlayer::start(const QString& mpv, const QString& video_path, const Wanted& wanted)
{
    ensure_surface();
    const QString pipe = mpv_pipe_name(0);
    remove_stale_mpv_pipe(pipe);
    const std::optional<quint64> window = surface_ ? std::optional<quint64>(surface_->window_id()) : std::nullopt;
    const auto pid = run_and_forget_silent(build_command(mpv, window));
    if (!pid)
        return {Kind::Failed, QStringLiteral("Failed to start mpv")};
    host_.owned.track(pid);
    host_.pipes = {pipe};

    // One time budget for the whole start; each wait ends as soon as the player has gone, or
    // this start was stopped or superseded (the event loop turns meanwhile).
    OwnedProcesses& owned = host_.owned;
    const PlayerAlive alive = [&wanted, &owned] { return wanted() && owned.any_running(); };
    const int budget_ms = host_.ready_timeout_ms();
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return std::max<int>(0, budget_ms - static_cast<int>(clock.elapsed())); };
    const bool channel = wait_for_mpv_channel(pipe, left(), alive);
    if (!wanted())
        return {Kind::Dropped, {}};
    if (!channel) {
        const bool exited = !owned.any_running();
        log_error(exited ? QStringLiteral("mpv exited before it could play the video")
                         : QStringLiteral("mpv did not become ready in time"));
        return {Kind::Failed, QStringLiteral("mpv did not start playing the video")};
    }
    const MpvLoadResult load = mpv_load_file(pipe, video_path, std::max(left(), 1), alive);
    if (!wanted())
        return {Kind::Dropped, {}};
    if (load.outcome != MpvLoadResult::Outcome::Loaded) {
        log_error(QStringLiteral("mpv could not play %1: %2").arg(video_path, load.reason));
        return {Kind::Failed, load.outcome == MpvLoadResult::Outcome::Failed
                                  ? QStringLiteral("The video could not be played: %1").arg(load.reason)
                                  : QStringLiteral("mpv did not start playing the video")};
    }
    const bool ready = velloria::_wait_for_mpv_ready({pipe}, std::max(left(), 100) / 1000.0, wanted);
    if (!wanted())
        return {Kind::Dropped, {}};
    if (!ready) {
        log_error(QStringLiteral("mpv did not become ready in time"));
        return {Kind::Failed, QStringLiteral("mpv did not start playing the video")};
    }
    QString why;
    if (window && !confirm_video_output(pipe, why)) {
        log_error(QStringLiteral("The video wallpaper cannot be shown: %1").arg(why));
        return {Kind::Failed, QStringLiteral("The video cannot be shown as a wallpaper: %1").arg(why)};
    }
    playing_file_ = video_path;
    return {Kind::Playing, {}};
}

bool LinuxVideoPlayer::confirm_video_output(const QString& pipe, QString& why) const
{
    const auto reply =
        velloria::_mpv_ipc_json(pipe, QJsonArray{QStringLiteral("get_property"), QStringLiteral("current-vo")});
    const QString output = reply ? reply->value(QLatin1String("data")).toString() : QString();
    if (output.isEmpty()) {
        why = QStringLiteral("mpv found no video output that works on this display");
        return false;
    }
    if (!embeddable_outputs().contains(output)) {
        why = QStringLiteral("mpv took the '%1' video output, which opens a window of its own").arg(output);
        return false;
    }
    log_info(QStringLiteral("mpv draws with the '%1' video output").arg(output));
    return true;
}

LinuxVideoPlayer::Outcome LinuxVideoPlayer::switch_to(const QString& video_path, const Wanted& wanted)
{
    const QString pipe = host_.pipes.front();
    OwnedProcesses& owned = host_.owned;
    const PlayerAlive alive = [&wanted, &owned] { return wanted() && owned.any_running(); };
    const int timeout_ms = host_.ready_timeout_ms();
    const MpvLoadResult load = mpv_load_file(pipe, video_path, timeout_ms, alive);
    // Stopped or superseded meanwhile: whatever came since decides.
    if (!wanted())
        return {Kind::Dropped, {}};
    if (load.outcome == MpvLoadResult::Outcome::Loaded) {
        playing_file_ = video_path;
        return {Kind::Playing, {}};
    }
    if (load.outcome == MpvLoadResult::Outcome::NoAnswer) {
        log_warning(QStringLiteral("mpv gave no answer to the switch: %1").arg(load.reason));
        return {Kind::PlayerGone, {}};
    }
    // The player stays (it runs idle); it goes back to what it played before.
    log_error(QStringLiteral("mpv could not play %1: %2").arg(video_path, load.reason));
    const QString text = QStringLiteral("The video could not be played: %1").arg(load.reason);
    const std::optional<QString> previous = playing_file_;
    const bool back = previous && mpv_load_file(pipe, *previous, host_.ready_timeout_ms(), alive).outcome ==
                                      MpvLoadResult::Outcome::Loaded;
    if (!wanted())
        return {Kind::Dropped, {}};
    if (back) {
        log_info(QStringLiteral("The previous video plays on: %1").arg(*previous));
        return {Kind::KeptPrevious, text};
    }
    log_error(QStringLiteral("The previous video could not be played again"));
    return {Kind::Failed, text};
}

void LinuxVideoPlayer::drop_surface()
{
    surface_.reset();
}

void LinuxVideoPlayer::forget()
{
    playing_file_.reset();
    surface_.reset();
}

void LinuxVideoPlayer::ensure_surface()
{
    if (surface_)
        return;
    const std::shared_ptr<DesktopSession> session = platform_backend().session;
    if (session)
        surface_ = session->create_wallpaper_surface();
    if (surface_ || surface_fallback_told_)
        return;
    surface_fallback_told_ = true;
    const QString reason = session ? session->surface_unavailable_reason() : QStringLiteral("no desktop session");
    const QString text =
        QStringLiteral("No desktop layer for the video wallpaper (%1): it plays in a full-screen window").arg(reason);
    log_warning(text);
    host_.status(text);
}

QStringList LinuxVideoPlayer::build_command(const QString& mpv, std::optional<quint64> window)
{
    QStringList cmd{mpv, QStringLiteral("--idle=yes"), QStringLiteral("--force-window=yes"), QStringLiteral("--loop"),
                    QStringLiteral("--no-audio"), QStringLiteral("--no-border"), QStringLiteral("--no-osc"),
                    QStringLiteral("--no-osd-bar"), QStringLiteral("--osd-level=0"),
                    // Clicks and keys on the desktop are not meant for the player.
                    QStringLiteral("--no-input-default-bindings"), QStringLiteral("--input-vo-keyboard=no"),
                    // Detached from any terminal: its status line would only flood ours.
                    QStringLiteral("--no-terminal"),
                    // Fill the monitors as a wallpaper does, cropping rather than leaving bars.
                    QStringLiteral("--panscan=1.0")};
    if (window) {
        // Only outputs that draw into the given window: on software GL mpv would otherwise end
        // up with sdl, a window of its own over everything.
        cmd << QStringLiteral("--vo=") + embeddable_outputs().join(QLatin1Char(','));
        cmd << QStringLiteral("--wid=%1").arg(*window);
    } else
        cmd << QStringLiteral("--fullscreen");
    cmd << QStringLiteral("--input-ipc-server=") + mpv_pipe_path(mpv_pipe_name(0));
    return cmd;
}

} // namespace velloria
