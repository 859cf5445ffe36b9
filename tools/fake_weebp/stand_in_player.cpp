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

#include <cstdio>
#include <utility>

namespace {

// Holds the simulated playback state and answers clients from the event loop. The clock starts at
// construction, so readiness and the reported position both count from then, whichever file is
// loaded.
class Player : public QObject {
public:
    Player(QString file, int ready_ms) : file_(std::move(file)), ready_ms_(ready_ms) { clock_.start(); }

    bool listen(const QString& path)
    {
        // A socket file left by an earlier run would make listen() fail, so it is removed first.
        // The access option also has to be set before listening to take effect.
        QFile::remove(path);
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_.listen(path)) {
            std::fprintf(stderr, "stand-in player: cannot listen on %s: %s\n", qPrintable(path),
                         qPrintable(server_.errorString()));
            return false;
        }
        // One signal may stand for several waiting connections, so the loop drains the queue.
        // serve() is also called directly because a request may have arrived before readyRead was
        // connected.
        QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
                // The socket is freed when its client leaves instead of staying until the server
                // is destroyed.
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                serve(socket);
            }
        });
        return true;
    }

private:
    // A negative delay means never ready. With 100, time-pos and path are unavailable for the
    // first 100 ms.
    bool ready() const { return ready_ms_ >= 0 && clock_.elapsed() >= ready_ms_; }

    void serve(QLocalSocket* socket)
    {
        // Only complete lines are taken; a partial request stays in the socket's buffer until a
        // later readyRead brings the rest.
        while (socket->canReadLine()) {
            // Malformed JSON becomes an empty object, then an empty command with an empty name, so
            // the client gets "invalid parameter" rather than silence.
            const QJsonDocument request = QJsonDocument::fromJson(socket->readLine());
            const QJsonObject object = request.object();
            QJsonObject reply = answer(object.value(QLatin1String("command")).toArray());
            // The id is echoed with its original JSON type so the client can match the reply; a
            // request without one gets a reply without one.
            if (object.contains(QLatin1String("request_id")))
                reply.insert(QStringLiteral("request_id"), object.value(QLatin1String("request_id")));
            // mpv interleaves events with replies; a client must tell them apart.
            socket->write(R"({"event":"playback-restart"})" "\n");
            socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
        }
    }

    QJsonObject answer(const QJsonArray& command)
    {
        const QString name = command.at(0).toString();
        if (name == QLatin1String("get_property")) {
            const QString property = command.at(1).toString();
            // The position is in seconds, so 1500 ms gives 1.5. It keeps advancing while paused_
            // is true, because the pause flag does not touch the clock.
            if (property == QLatin1String("time-pos") && ready())
                return success(clock_.elapsed() / 1000.0);
            if (property == QLatin1String("path") && ready())
                return success(file_);
            // pause and pid are answered even before readiness, so a client can reach the process
            // while playback is still unavailable.
            if (property == QLatin1String("pause"))
                return success(paused_);
            if (property == QLatin1String("pid"))
                return success(static_cast<qint64>(QCoreApplication::applicationPid()));
            return {{QStringLiteral("error"), QStringLiteral("property unavailable")}};
        }
        // Replaces the path at once without restarting the clock, so a player that was ready stays
        // ready across a switch. A missing mode argument is logged as an empty string.
        if (name == QLatin1String("loadfile")) {
            file_ = command.at(1).toString();
            const QString dir = state_dir();
            if (!dir.isEmpty()) {
                const QJsonObject load{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                       {QStringLiteral("file"), file_},
                                       {QStringLiteral("mode"), command.at(2).toString()}};
                append_line(dir + QStringLiteral("/loads.jsonl"), QJsonDocument(load).toJson(QJsonDocument::Compact));
            }
            return success(QJsonValue());
        }
        // Only a real JSON boolean is accepted: true sets the flag, while the string "yes" falls
        // through to "invalid parameter".
        if (name == QLatin1String("set_property") && command.at(1).toString() == QLatin1String("pause") &&
            command.at(2).isBool()) {
            paused_ = command.at(2).toBool();
            return success(QJsonValue());
        }
        if (name == QLatin1String("quit")) {
            // Queued, so the event loop ends only after serve() has written and flushed the reply
            // to this command.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            return success(QJsonValue());
        }
        return {{QStringLiteral("error"), QStringLiteral("invalid parameter")}};
    }

    // Commands without a result pass a null value, which keeps the "data" key in the reply as JSON
    // null.
    static QJsonObject success(const QJsonValue& data)
    {
        return {{QStringLiteral("data"), data}, {QStringLiteral("error"), QStringLiteral("success")}};
    }

    QLocalServer server_;
    QString file_;
    bool paused_ = false;
    int ready_ms_;
    QElapsedTimer clock_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString file;
    QString ipc;
    // The first argument without a leading "--" is the file and later ones are ignored. If the
    // socket option is repeated, the last one wins; other options are accepted without effect.
    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--input-ipc-server=")))
            ipc = arg.mid(static_cast<qsizetype>(qstrlen("--input-ipc-server=")));
        else if (!arg.startsWith(QLatin1String("--")) && file.isEmpty())
            file = arg;
    }
    // The start record is written and closed before the socket exists, so a client that manages to
    // connect can already read it. The pid in the name keeps several players apart.
    const QString dir = state_dir();
    if (!dir.isEmpty()) {
        const QJsonObject started{{QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                  {QStringLiteral("cwd"), QDir::currentPath()},
                                  {QStringLiteral("pid"), QCoreApplication::applicationPid()}};
        QFile out(dir + QStringLiteral("/player-%1.json").arg(QCoreApplication::applicationPid()));
        if (out.open(QIODevice::WriteOnly))
            out.write(QJsonDocument(started).toJson(QJsonDocument::Compact));
    }
    bool ok = false;
    // ok is false when the variable is unset or not an integer, and the delay is then 100 ms. An
    // explicit 0 means ready at once, and -1 means never.
    int ready_ms = qEnvironmentVariableIntValue("VELLORIA_STAND_IN_PLAYER_READY_MS", &ok);
    if (!ok)
        ready_ms = 100;
    Player player(file, ready_ms);
    // Without a socket path nothing could control the player, so it exits with 1, after its start
    // record has been written.
    if (ipc.isEmpty() || !player.listen(ipc))
        return 1;
    return app.exec();
}
