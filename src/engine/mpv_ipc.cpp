/*
 * Builds what an mpv player is started with and the JSON lines it is sent, and reads its answers
 * from a channel named after the screen index. Each exchange hands a message and a judging
 * callback to exchange_pipe_line; the callback sees the incoming lines and decides whether to
 * skip, take or reject them. Request ids from one shared counter tie a reply to its request, since
 * events and other replies may arrive in between. The two wait functions poll with such requests
 * until the player answers, while loading a file also follows the events that come after the
 * reply.
 */
#include "engine/mpv_ipc.h"

#include "core/json_writer.h"
#include "log/logging.h"
#include "platform/gui_wait.h"
#include "platform/pipe_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

namespace velloria {

namespace {

// Shared by all callers and atomic, so requests made on different threads never carry the same id.
// Counting starts at 1, which keeps the -1 used below for a missing id from ever matching a real
// one.
std::atomic<qint64> g_next_request_id{1};

// A reply line for `wanted`; events and replies to other requests are skipped, and a line that
// is not a JSON object ends the exchange.
PipeLineVerdict judge_reply(const QByteArray& line, const std::function<bool(const QJsonObject&)>& wanted)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return PipeLineVerdict::Reject;
    const QJsonObject object = document.object();
    if (object.contains(QLatin1String("event")) || !wanted(object))
        return PipeLineVerdict::Skip;
    return PipeLineVerdict::Take;
}

} // namespace

QString mpv_pipe_name(int screen_index)
{
    return QStringLiteral("mpv_wallpaper_%1").arg(screen_index);
}

QString mpv_pipe_path(const QString& pipe_name)
{
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\pipe\\") + pipe_name;
#else
    // The runtime folder is private to the user, so no one else can stand in for the player.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + pipe_name;
#endif
}

void remove_stale_mpv_pipe(const QString& pipe_name)
{
#ifndef Q_OS_WIN
    const QString path = mpv_pipe_path(pipe_name);
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone reports false; isSymLink() catches
    // that case and lets the dangling link be removed too.
    if (!info.exists() && !info.isSymLink())
        return;
    QLocalSocket probe;
    probe.connectToServer(path);
    // A connection made within 200 ms proves that a player still serves this name, so the file
    // must stay: removing it would cut that player off from later commands.
    if (probe.waitForConnected(200)) {
        probe.abort();
        return;
    }
    if (QFile::remove(path))
        log_debug(QStringLiteral("Removed stale player socket: %1").arg(path));
#else
    Q_UNUSED(pipe_name);
#endif
}

QString mpv_file_argument(const QString& video_path)
{
    // An empty path stays empty instead of being resolved against the working folder. With /home/u
    // as that folder, "-clip.mp4" becomes "/home/u/-clip.mp4".
    if (video_path.isEmpty() || QDir::isAbsolutePath(video_path))
        return video_path;
    return QFileInfo(video_path).absoluteFilePath();
}

QJsonArray mpv_loadfile_command(const QString& video_path)
{
    return QJsonArray{QStringLiteral("loadfile"), mpv_file_argument(video_path), QStringLiteral("replace")};
}

QStringList _build_mpv_cmd(const QString& weebp_path, const QString& video_path, int screen_index)
{
    const QString index = QString::number(screen_index);
    // Title, screen and control channel all derive from the same index: for 1 the player gets
    // --screen=1, the title mpv_wallpaper_1 and a channel path ending in mpv_wallpaper_1. The
    // channel goes through mpv_pipe_name, so later calls with that name reach this player.
    return {
        weebp_path,
        QStringLiteral("run"),
        QStringLiteral("mpv"),
        mpv_file_argument(video_path),
        QStringLiteral("--screen=") + index,
        QStringLiteral("--title=mpv_wallpaper_") + index,
        QStringLiteral("--fullscreen"),
        QStringLiteral("--no-border"),
        QStringLiteral("--ontop=no"),
        QStringLiteral("--keep-open=yes"),
        QStringLiteral("--loop=inf"),
        QStringLiteral("--panscan=0"),
        QStringLiteral("--geometry=100%x100%"),
        QStringLiteral("--hwdec=auto-safe"),
        QStringLiteral("--no-audio"),
        QStringLiteral("--no-osd-bar"),
        QStringLiteral("--osd-level=0"),
        QStringLiteral("--force-window=yes"),
        QStringLiteral("--keepaspect=no"),
        QStringLiteral("--input-ipc-server=") + mpv_pipe_path(mpv_pipe_name(screen_index)),
    };
}

QByteArray mpv_message(const QJsonArray& command, std::optional<qint64> request_id)
{
    QByteArray out = "{\"command\":";
    append_json_value(out, command, JsonText::AsciiEscaped);
    // With id 7 the line ends in ,"request_id":7} and a newline; without an id the key is left out
    // entirely. The newline is what ends a message for mpv, so it must stay.
    if (request_id)
        out += ",\"request_id\":" + QByteArray::number(*request_id);
    out += "}\n";
    return out;
}

bool _mpv_ipc(const QString& pipe_name, const QJsonArray& command, bool silent)
{
    // mpv drops a client's pending command when it cannot hand that client an event because the
    // client has already gone, so stay until the player answers (or the bound runs out).
    const PipeReply reply = exchange_pipe_line(
        mpv_pipe_path(pipe_name), mpv_message(command),
        [](const QByteArray& line) { return judge_reply(line, [](const QJsonObject&) { return true; }); },
        kMpvExchangeTimeoutMs);
    // A missing channel is normal while a player is still starting, so it is only a debug line and
    // `silent` can suppress it. A failed write, below, is logged as an error even when `silent` is
    // set.
    if (reply.outcome == PipeOutcome::NoPipe) {
        if (!silent)
            log_debug(QStringLiteral("IPC pipe not ready yet: %1").arg(pipe_name));
        return false;
    }
    // Success depends on the write alone: a command that was written but whose reply timed out
    // still answers true.
    if (!reply.written) {
        const QString why = reply.error.isEmpty() ? QStringLiteral("timed out") : reply.error;
        log_error(QStringLiteral("IPC failed (%1): %2").arg(pipe_name, why), why);
        return false;
    }
    return true;
}

std::optional<QJsonObject> _mpv_ipc_json(const QString& pipe_name, const QJsonArray& command, bool silent,
                                         int timeout_ms)
{
    const qint64 request_id = g_next_request_id.fetch_add(1);
    const PipeReply reply = exchange_pipe_line(
        mpv_pipe_path(pipe_name), mpv_message(command, request_id),
        [&](const QByteArray& line) {
            return judge_reply(line, [&](const QJsonObject& object) {
                return object.value(QLatin1String("request_id")).toInteger(-1) == request_id;
            });
        },
        timeout_ms);
    // The reply is handed back whatever its "error" member says, so a refused command also yields
    // a value. Callers that care must look at "error" or "data" themselves.
    if (reply.outcome == PipeOutcome::Reply)
        return QJsonDocument::fromJson(reply.line).object();
    if (!silent)
        log_debug(QStringLiteral("IPC JSON failed: %1").arg(pipe_name));
    return std::nullopt;
}

bool _wait_for_mpv_ready(const QStringList& pipes, double timeout, const std::function<bool()>& keep_waiting)
{
    QElapsedTimer clock;
    clock.start();
    // Seconds become milliseconds, 6.0 giving 6000. Negative and non-finite values become 0, which
    // still allows one round of probes before giving up.
    const qint64 timeout_ms = std::isfinite(timeout) ? static_cast<qint64>(std::max(0.0, timeout) * 1000.0) : 0;
    const QJsonArray probe{QStringLiteral("get_property"), QStringLiteral("time-pos")};
    for (;;) {
        bool all_ready = true;
        for (const QString& pipe : pipes) {
            const qint64 left = timeout_ms - clock.elapsed();
            // Recomputed for each pipe, so a slow one uses up the time of those after it. With
            // 3000 ms left a probe gets the full 1000; with 20 ms left, or none, it still gets 50,
            // which is how the wait can slightly exceed its time-out.
            const int bound = static_cast<int>(std::clamp<qint64>(left, 50, kMpvExchangeTimeoutMs));
            const auto reply = _mpv_ipc_json(pipe, probe, true, bound);
            const QJsonValue data = reply ? reply->value(QLatin1String("data")) : QJsonValue(QJsonValue::Undefined);
            // No reply, a reply without "data" and a null position all mean that nothing plays
            // yet. One such pipe ends the round, and the next round starts again from the first
            // pipe. An empty list of pipes counts as ready at once.
            if (data.isNull() || data.isUndefined()) {
                all_ready = false;
                break;
            }
        }
        if (all_ready) {
            log_info(QStringLiteral("mpv playback confirmed on all monitors"));
            return true;
        }
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0) {
            log_warning(QStringLiteral("mpv playback did not become ready in time"));
            return false;
        }
        // The pause comes before `keep_waiting` is asked, because the event loop may turn during
        // it and the answer may change then. The last pause is cut to the time left.
        if (!wait_turning(static_cast<int>(std::min<qint64>(100, left))) || (keep_waiting && !keep_waiting()))
            return false;
    }
}

bool wait_for_mpv_channel(const QString& pipe_name, int timeout_ms, const PlayerAlive& alive)
{
    QElapsedTimer clock;
    clock.start();
    const QJsonArray probe{QStringLiteral("get_property"), QStringLiteral("idle-active")};
    for (;;) {
        if (alive && !alive())
            return false;
        const qint64 left = timeout_ms - clock.elapsed();
        // Any reply with the right id will do, even one reporting an error: the question is
        // whether the channel is served, not what the property holds.
        if (_mpv_ipc_json(pipe_name, probe, true,
                          static_cast<int>(std::clamp<qint64>(left, 50, kMpvExchangeTimeoutMs))))
            return true;
        if (clock.elapsed() >= timeout_ms || !wait_turning(50))
            return false;
    }
}

// One connection carries both the command and the events that follow, so no event can fall between
// two exchanges. Until the reply has given the entry id, events are held back; afterwards each
// goes straight to `judge`, and the first verdict ends the exchange.
MpvLoadResult mpv_load_file(const QString& pipe_name, const QString& video_path, int timeout_ms,
                            const PlayerAlive& alive)
{
    using Outcome = MpvLoadResult::Outcome;
    const qint64 request_id = g_next_request_id.fetch_add(1);

    // The reply names the playlist entry; events of the entry that is being replaced carry
    // another id and are passed over.
    std::optional<qint64> entry;
    bool started = false;
    std::vector<QJsonObject> early; // events read before the reply
    std::optional<MpvLoadResult> result;
    const auto entry_of = [](const QJsonObject& o) {
        return o.value(QLatin1String("playlist_entry_id")).toInteger(-1);
    };
    // Must run only once `entry` is set, since it dereferences it. "file-loaded" is not checked
    // for an id, so it counts only after our own "start-file"; `started` keeps one belonging to
    // the previous file from passing as success.
    const auto judge = [&](const QJsonObject& event) -> std::optional<MpvLoadResult> {
        const QString name = event.value(QLatin1String("event")).toString();
        if (name == QLatin1String("start-file") && entry_of(event) == *entry)
            started = true;
        else if (name == QLatin1String("file-loaded") && started)
            return MpvLoadResult{Outcome::Loaded, {}};
        else if (name == QLatin1String("end-file") && entry_of(event) == *entry) {
            // "file_error" is the more specific text; the general "reason" is used when it is
            // absent or empty.
            QString reason = event.value(QLatin1String("file_error")).toString();
            if (reason.isEmpty())
                reason = event.value(QLatin1String("reason")).toString();
            return MpvLoadResult{Outcome::Failed, reason};
        }
        return std::nullopt;
    };
    const auto read_line = [&](const QByteArray& line) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // Lines that are not JSON objects are passed over here, whereas judge_reply ends the
        // exchange on them.
        if (object.isEmpty())
            return PipeLineVerdict::Skip;
        if (!object.contains(QLatin1String("event"))) {
            if (entry || object.value(QLatin1String("request_id")).toInteger(-1) != request_id)
                return PipeLineVerdict::Skip;
            const QString error = object.value(QLatin1String("error")).toString();
            if (error != QLatin1String("success")) {
                result = MpvLoadResult{Outcome::Failed, error};
                return PipeLineVerdict::Take;
            }
            entry =
                object.value(QLatin1String("data")).toObject().value(QLatin1String("playlist_entry_id")).toInteger(-1);
            // Replays the held events in the order they arrived. If the reply names entry 5, an
            // earlier "end-file" of entry 4 is ignored and a "start-file" of entry 5 sets
            // `started`, so a later "file-loaded" completes the load. The assignment in the
            // condition is intended: an empty result continues the loop.
            for (const QJsonObject& event : early) {
                if ((result = judge(event)))
                    return PipeLineVerdict::Take;
            }
            early.clear();
            return PipeLineVerdict::Skip;
        }
        if (!entry) {
            early.push_back(object);
            return PipeLineVerdict::Skip;
        }
        result = judge(object);
        return result ? PipeLineVerdict::Take : PipeLineVerdict::Skip;
    };

    // Short slices, so a player that dies without closing the channel is noticed soon.
    const PipeReply reply =
        exchange_pipe_line(mpv_pipe_path(pipe_name), mpv_message(mpv_loadfile_command(video_path), request_id),
                           read_line, timeout_ms, alive ? alive : PlayerAlive([] { return true; }));
    // A verdict from the player outranks how the exchange ended. The rest sorts out silence: a
    // command never written, then a time-out, then an exchange that ended in another way.
    if (result)
        return *result;
    if (!reply.written)
        return {Outcome::NoAnswer, reply.error.isEmpty() ? QStringLiteral("no control channel") : reply.error};
    if (reply.outcome == PipeOutcome::TimedOut)
        return {Outcome::NoAnswer, QStringLiteral("no answer in time")};
    return {Outcome::NoAnswer, QStringLiteral("the player went away")};
}

bool mpv_set_pause(const QString& pipe_name, bool paused)
{
    const auto reply =
        _mpv_ipc_json(pipe_name, QJsonArray{QStringLiteral("set_property"), QStringLiteral("pause"), paused}, true);
    // No reply gives false before the value is touched, so the caller cannot tell a refusal from
    // silence.
    return reply && reply->value(QLatin1String("error")).toString() == QLatin1String("success");
}

} // namespace velloria
