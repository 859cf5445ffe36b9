#include "engine/mpv_ipc.h"

#include "core/json_writer.h"
#include "core/log/logging.h"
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

namespace velloria {

namespace {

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
    if (!info.exists() && !info.isSymLink())
        return;
    QLocalSocket probe;
    probe.connectToServer(path);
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
    if (reply.outcome == PipeOutcome::NoPipe) {
        if (!silent)
            log_debug(QStringLiteral("IPC pipe not ready yet: %1").arg(pipe_name));
        return false;
    }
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
    if (reply.outcome == PipeOutcome::Reply)
        return QJsonDocument::fromJson(reply.line).object();
    if (!silent)
        log_debug(QStringLiteral("IPC JSON failed: %1").arg(pipe_name));
    return std::nullopt;
}

bool _wait_for_mpv_ready(const QStringList& pipes, double timeout)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 timeout_ms = std::isfinite(timeout) ? static_cast<qint64>(std::max(0.0, timeout) * 1000.0) : 0;
    const QJsonArray probe{QStringLiteral("get_property"), QStringLiteral("time-pos")};
    for (;;) {
        bool all_ready = true;
        for (const QString& pipe : pipes) {
            const qint64 left = timeout_ms - clock.elapsed();
            const int bound = static_cast<int>(std::clamp<qint64>(left, 50, kMpvExchangeTimeoutMs));
            const auto reply = _mpv_ipc_json(pipe, probe, true, bound);
            const QJsonValue data = reply ? reply->value(QLatin1String("data")) : QJsonValue(QJsonValue::Undefined);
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
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(100, left)));
    }
}

} // namespace velloria
