#include "app/single_application.h"

#include "app/entry.h"
#include "core/log/error_hook.h"
#include "core/log/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace velloria {

namespace {

// The folder that scopes the lock and the socket to this user: the per-user runtime
// folder where the system has one, else the (per-user on Windows) temporary folder.
QString scope_dir()
{
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        QFileInfo info(runtime);
        if (info.isDir() && info.ownerId() == ::getuid())
            return info.absoluteFilePath();
    }
#endif
    return QDir::tempPath();
}

QString user_key()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME") + QLatin1Char('@') + qEnvironmentVariable("USERDOMAIN");
#endif
}

// Short stable tag of user and scope, so two users (or two test scopes) never meet.
QString scope_tag()
{
    const QByteArray key = (user_key() + QLatin1Char('|') + scope_dir()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

#ifdef Q_OS_LINUX
bool peer_is_same_user(QLocalSocket* socket)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}
#else
bool peer_is_same_user(QLocalSocket*)
{
    return true;  // the server's access option already limits the pipe to this user
}
#endif

}  // namespace

QString SingleApplication::lock_file_path()
{
    const QString base = LOCKFILE_NAME.chopped(5);  // "Velloria"
    return QDir(scope_dir()).filePath(QStringLiteral("%1-%2.lock").arg(base, scope_tag()));
}

QString SingleApplication::server_name()
{
    const QString name = QStringLiteral("%1-%2").arg(SERVER_NAME, scope_tag());
#ifdef Q_OS_UNIX
    return QDir(scope_dir()).filePath(name);
#else
    return name;
#endif
}

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    m_lock = std::make_unique<QLockFile>(lock_file_path());
    // Age never makes a lock stale; a lock whose owner died is still taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(100)) {
        send_to_primary();
        is_primary_instance = false;
        return;
    }

    is_primary_instance = true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(server_name());
    if (m_server->listen(server_name())) {
        connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::on_new_connection);
        log_info(QStringLiteral("Primary instance started (lock + IPC OK)"));
    } else {
        log_error(QStringLiteral("IPC failed: %1").arg(m_server->errorString()));
    }
}

SingleApplication::~SingleApplication()
{
    if (m_server)
        m_server->close();
    if (m_lock && m_lock->isLocked())
        m_lock->unlock();
}

void SingleApplication::send_to_primary()
{
    QStringList args = arguments();
    if (!args.isEmpty())
        args.removeFirst();
    QString message = args.join(QLatin1Char(' '));
    if (message.isEmpty())
        message = QStringLiteral("open");

    // The lock owner may still be on its way to listening: retry briefly before giving up.
    QLocalSocket socket;
    QElapsedTimer timer;
    timer.start();
    bool connected = false;
    while (!connected) {
        socket.connectToServer(server_name());
        connected = socket.waitForConnected(1000);
        if (connected || timer.elapsed() >= 3000)
            break;
        socket.abort();
        QThread::msleep(50);
    }
    if (!connected) {
        log_error(QStringLiteral("Could not connect to primary. (Failsafe: multiple instances allowed)"));
        return;
    }
    socket.write(message.toUtf8());
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    log_info(QStringLiteral("Secondary instance passed message to primary."));
}

void SingleApplication::on_new_connection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peer_is_same_user(socket)) {
            log_warning(QStringLiteral("Relay connection from another user refused."));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A secondary disconnects once it has written, so read until then, within 2000 ms.
        QByteArray data;
        bool overflow = false;
        bool complete = false;
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            data += socket->readAll();
            if (data.size() > kMaxMessageBytes) {
                overflow = true;
                break;
            }
            if (socket->state() != QLocalSocket::ConnectedState) {
                data += socket->readAll();
                complete = true;
                break;
            }
            const qint64 remaining = 2000 - timer.elapsed();
            if (remaining <= 0)
                break;
            socket->waitForReadyRead(int(remaining));
        }

        if (overflow) {
            log_warning(QStringLiteral("Relayed message dropped: longer than %1 bytes.").arg(kMaxMessageBytes));
        } else if (!complete && !data.isEmpty()) {
            log_warning(QStringLiteral("Relayed message dropped: the sender did not finish within 2000 ms."));
        } else if (!data.isEmpty()) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString message = decoder.decode(data);
            if (decoder.hasError()) {
                log_warning(QStringLiteral("Relayed message dropped: not valid UTF-8."));
            } else {
                log_info(QStringLiteral("Primary received: %1").arg(message));
                Q_EMIT message_received(message);
            }
        }
        socket->disconnectFromServer();
        socket->deleteLater();
    }
}

bool SingleApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const ExitRequest& request) {
        QCoreApplication::exit(request.code);
        return false;
    } catch (...) {
        global_exception_hook(ErrorInfo::current());
        return false;
    }
}

}  // namespace velloria
