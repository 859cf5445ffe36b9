// A player that needs no display: takes mpv's command line and serves its JSON IPC socket, so
// the engine's start, readiness wait and switching can be checked quickly. See README.md.

#include "records.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Tells a video from anything else by its container's signature: ISO media (mp4, mov), Matroska
// (mkv, webm), AVI. A player handed anything else fails the load, as mpv does.
bool is_video(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Twelve bytes cover the longest signature tested: an AVI has "RIFF" at 0, a four-byte size,
    // then "AVI " at 8 to 11. An ISO file begins with a box size, so its "ftyp" sits at 4 to 7. A
    // shorter file just gives a shorter head, which the size checks allow for.
    const QByteArray head = file.read(12);
    return (head.size() >= 8 && head.mid(4, 4) == "ftyp") || head.startsWith("\x1A\x45\xDF\xA3") ||
           (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "AVI ");
}

// Plays nothing: it keeps a file name and a clock, and derives its answers from them. serve()
// reads requests, answer() changes the state and queues events, and broadcast() sends those once
// the reply is out.
class Player : public QObject {
public:
    Player(QString file, int ready_ms, bool idle) : ready_ms_(ready_ms), idle_(idle)
    {
        // A missing, unreadable or non-video file leaves file_ empty, the same state as being
        // given no file at all.
        if (is_video(file))
            file_ = std::move(file);
        clock_.start();
    }

    // Without --idle mpv ends once it has nothing it can play.
    bool has_nothing_to_play() const { return !idle_ && file_.isEmpty(); }

    bool listen(const QString& path)
    {
        // A socket file left by an earlier run would make listen() fail on Unix with the address
        // in use.
        QFile::remove(path);
        // Has to precede listen(), which applies the option when it creates the socket; it limits
        // access to the user running the process.
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_.listen(path)) {
            std::fprintf(stderr, "stand-in player: cannot listen on %s: %s\n", qPrintable(path),
                         qPrintable(server_.errorString()));
            return false;
        }
        QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QLocalSocket* socket = server_.nextPendingConnection()) {
                clients_.push_back(socket);
                QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
                QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
                    // Taken out of the list first, so broadcast() cannot write to a deleted
                    // socket. Deletion is deferred because the socket is still emitting this
                    // signal.
                    clients_.erase(std::remove(clients_.begin(), clients_.end(), socket), clients_.end());
                    socket->deleteLater();
                });
                // A request may have arrived before readyRead was connected, and no further signal
                // would announce it.
                serve(socket);
            }
        });
        return true;
    }

private:
    // With ready_ms_ at 100, a load is not ready at 99 ms and is ready at 100. A negative value
    // means it never becomes ready.
    bool ready() const { return !file_.isEmpty() && ready_ms_ >= 0 && clock_.elapsed() >= ready_ms_; }

    void serve(QLocalSocket* socket)
    {
        // Handles each complete line; a partial one stays buffered until more data arrives. A line
        // that is not JSON yields an empty command, which answer() rejects as an invalid
        // parameter.
        while (socket->canReadLine()) {
            const QJsonDocument request = QJsonDocument::fromJson(socket->readLine());
            const QJsonObject object = request.object();
            QJsonObject reply = answer(object.value(QLatin1String("command")).toArray());
            if (object.contains(QLatin1String("request_id")))
                reply.insert(QStringLiteral("request_id"), object.value(QLatin1String("request_id")));
            // mpv interleaves events with replies; a client must tell them apart.
            socket->write(R"({"event":"playback-restart"})"
                          "\n");
            socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
            // Events of a load follow its reply and go to every client, as mpv sends them.
            for (const QJsonObject& event : std::exchange(pending_events_, {}))
                broadcast(event);
            // Checked after the reply and the events are written, so the client that asked for a
            // bad file is sent the end-file error before the process ends with code 2. Lines still
            // buffered are not served.
            if (has_nothing_to_play()) {
                QCoreApplication::exit(2);
                return;
            }
        }
    }

    void broadcast(const QJsonObject& event)
    {
        for (QLocalSocket* client : clients_) {
            client->write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
            client->flush();
        }
    }

    QJsonObject answer(const QJsonArray& command)
    {
        const QString name = command.at(0).toString();
        if (name == QLatin1String("get_property")) {
            const QString property = command.at(1).toString();
            // Seconds since the clock last started: 2500 ms is reported as 2.5.
            if (property == QLatin1String("time-pos") && ready())
                return success(clock_.elapsed() / 1000.0);
            if (property == QLatin1String("path") && ready())
                return success(file_);
            if (property == QLatin1String("pause"))
                return success(paused_);
            if (property == QLatin1String("pid"))
                return success(static_cast<qint64>(QCoreApplication::applicationPid()));
            // Needs only a file, not ready(), so it can be answered while time-pos and path are
            // still unavailable.
            if (property == QLatin1String("current-vo") && !file_.isEmpty())
                return success(qEnvironmentVariable("VELLORIA_STAND_IN_PLAYER_VO", QStringLiteral("gpu")));
            // Also reached by time-pos and path before the file is ready, so a client waiting for
            // readiness sees this error until then.
            return {{QStringLiteral("error"), QStringLiteral("property unavailable")}};
        }
        if (name == QLatin1String("loadfile")) {
            const QString file = command.at(1).toString();
            const QString dir = state_dir();
            if (!dir.isEmpty()) {
                const QJsonObject load{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                       {QStringLiteral("file"), file},
                                       {QStringLiteral("mode"), command.at(2).toString()}};
                append_line(dir + QStringLiteral("/loads.jsonl"), QJsonDocument(load).toJson(QJsonDocument::Compact));
            }
            // Failed loads use up a number too. The first loadfile gets 1; a file from the command
            // line gets none.
            const qint64 entry = ++last_entry_;
            const auto event = [entry](const char* kind) {
                return QJsonObject{{QStringLiteral("event"), QLatin1String(kind)},
                                   {QStringLiteral("playlist_entry_id"), entry}};
            };
            // Queued rather than sent, since the reply carrying the entry id has to go out first.
            pending_events_.push_back(event("start-file"));
            if (is_video(file)) {
                file_ = file;
                // The ready delay starts afresh with every good load, so time-pos and path become
                // unavailable again for that long after a switch. The events below do not wait for
                // it.
                clock_.restart();
                pending_events_.push_back(event("file-loaded"));
                pending_events_.push_back(QJsonObject{{QStringLiteral("event"), QStringLiteral("playback-restart")}});
            } else {
                // The previous file is dropped as well, so without --idle a failed load ends the
                // player.
                file_.clear();
                QJsonObject end = event("end-file");
                end.insert(QStringLiteral("reason"), QStringLiteral("error"));
                end.insert(QStringLiteral("file_error"), QStringLiteral("unrecognized file format"));
                pending_events_.push_back(end);
            }
            return success(QJsonObject{{QStringLiteral("playlist_entry_id"), entry}});
        }
        if (name == QLatin1String("set_property") && command.at(1).toString() == QLatin1String("pause") &&
            command.at(2).isBool()) {
            paused_ = command.at(2).toBool();
            return success(QJsonValue());
        }
        if (name == QLatin1String("quit")) {
            // Queued, so it runs back in the event loop, after serve() has written and flushed the
            // reply.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            return success(QJsonValue());
        }
        return {{QStringLiteral("error"), QStringLiteral("invalid parameter")}};
    }

    static QJsonObject success(const QJsonValue& data)
    {
        return {{QStringLiteral("data"), data}, {QStringLiteral("error"), QStringLiteral("success")}};
    }

    QLocalServer server_;
    std::vector<QLocalSocket*> clients_;
    // Filled by answer() and emptied by serve() right after the reply to the same request.
    std::vector<QJsonObject> pending_events_;
    // Empty while nothing plays (idle, or the last load failed).
    QString file_;
    qint64 last_entry_ = 0;
    // Only stored and reported; neither ready() nor the time-pos clock looks at it.
    bool paused_ = false;
    int ready_ms_;
    bool idle_;
    // Runs from construction or from the last good load, whichever is later.
    QElapsedTimer clock_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString file;
    QString ipc;
    QString window_title = QStringLiteral("mpv");
    bool idle = false;
    // Unknown options are skipped, so a full mpv command line is accepted. The first argument
    // without "--" is the file; later ones are ignored.
    for (const QString& arg : args) {
        if (arg == QLatin1String("--idle=yes") || arg == QLatin1String("--idle"))
            idle = true;
        else if (arg.startsWith(QLatin1String("--title=")))
            window_title = arg.mid(static_cast<qsizetype>(qstrlen("--title=")));
        else if (arg.startsWith(QLatin1String("--input-ipc-server=")))
            ipc = arg.mid(static_cast<qsizetype>(qstrlen("--input-ipc-server=")));
        else if (!arg.startsWith(QLatin1String("--")) && file.isEmpty())
            file = arg;
    }
    const QString dir = state_dir();
    if (!dir.isEmpty()) {
        const QJsonObject started{{QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                  {QStringLiteral("cwd"), QDir::currentPath()},
                                  {QStringLiteral("pid"), QCoreApplication::applicationPid()}};
        // Written before the file and socket are checked, so a start that fails below is recorded
        // too. The process id in the name keeps players apart.
        QFile out(dir + QStringLiteral("/player-%1.json").arg(QCoreApplication::applicationPid()));
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(started).toJson(QJsonDocument::Compact));
    }
    bool ok = false;
    int ready_ms = qEnvironmentVariableIntValue("VELLORIA_STAND_IN_PLAYER_READY_MS", &ok);
    // Unset or not a number means 100 ms. An explicit 0 is kept and makes a file ready at once.
    if (!ok)
        ready_ms = 100;
    // A player that ignores the polite request to end, so only a forced end stops it.
    if (qEnvironmentVariableIntValue("VELLORIA_STAND_IN_PLAYER_IGNORE_TERM") == 1)
        std::signal(SIGTERM, SIG_IGN);
    Player player(file, ready_ms, idle);
    // Same exit code as a failed load later on, when serve() ends the loop with 2.
    if (player.has_nothing_to_play()) {
        std::fprintf(stderr, "stand-in player: not a video: %s\n", qPrintable(file));
        return 2;
    }
    if (ipc.isEmpty() || !player.listen(ipc))
        return 1;
#ifdef _WIN32
    // mpv's window, for the weebp tool to embed: class "mpv", the title the command line gives.
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"mpv";
    RegisterClassW(&wc);
    const std::wstring title = window_title.toStdWString();
    // The weebp tool finds this window by its class, not its title, and retries for up to 300 x
    // 100 ms, so creating it after the socket is up is early enough. Without WS_VISIBLE it starts
    // hidden.
    CreateWindowExW(0, L"mpv", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 320, 180, nullptr, nullptr, wc.hInstance,
                    nullptr);
#endif
    // Gives 0 after a quit command and 2 after a failed load without --idle. On Windows this loop
    // also dispatches the window's messages.
    return app.exec();
}
