#include "app/single_application.h"

#include "app/entry.h"
#include "core/exit_request.h"
#include "core/log/error_hook.h"
#include "core/log/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace velloria {

namespace {

#ifdef Q_OS_UNIX
// Why the folder cannot be trusted with the lock and the socket; empty when only this user
// owns and can enter it. lstat, so a symbolic link planted in its place is never followed.
QString private_folder_problem(const QString& folder)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("it cannot be examined (%1)").arg(qt_error_string(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("other users may enter it (mode %1)").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return {};
}
#endif

QString user_key()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME") + QLatin1Char('@') + qEnvironmentVariable("USERDOMAIN");
#endif
}

// Short stable tag of user and scope, so two users (or two test scopes) never meet.
QString scope_tag(const QString& folder)
{
    const QByteArray key = (user_key() + QLatin1Char('|') + folder).toUtf8();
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

SingleApplication::Scope SingleApplication::instance_scope()
{
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && private_folder_problem(runtime).isEmpty())
        return {QDir::cleanPath(runtime), {}};
    // The shared temporary folder is open to everyone: only a folder of our own inside it is safe
    // from a planted lock or a foreign listener at a predictable name.
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("velloria-%1").arg(::getuid()));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return {folder, QStringLiteral("it could not be created (%1)").arg(qt_error_string(errno))};
    return {folder, private_folder_problem(folder)};
#else
    return {QDir::tempPath(), {}};
#endif
}

QString SingleApplication::lock_file_path()
{
    const QString folder = instance_scope().folder;
    const QString base = LOCKFILE_NAME.chopped(5);  // "Velloria"
    return QDir(folder).filePath(QStringLiteral("%1-%2.lock").arg(base, scope_tag(folder)));
}

QString SingleApplication::server_name()
{
    const QString folder = instance_scope().folder;
    const QString name = QStringLiteral("%1-%2").arg(SERVER_NAME, scope_tag(folder));
#ifdef Q_OS_UNIX
    return QDir(folder).filePath(name);
#else
    return name;
#endif
}

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    const Scope scope = instance_scope();
    if (!scope.problem.isEmpty()) {
        const QString text =
            QStringLiteral("Velloria cannot start: the folder \"%1\" for its single-instance lock is not private: %2. "
                           "Remove it, or set XDG_RUNTIME_DIR to a folder only you can enter, then start Velloria "
                           "again.")
                .arg(scope.folder, scope.problem);
        log_error(text);
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        throw ExitRequest{1};
    }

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
    // The command line goes only to a listener of this user's own.
    if (!peer_is_same_user(&socket)) {
        log_error(QStringLiteral("Relay refused: the instance listening at %1 belongs to another user.")
                      .arg(server_name()));
        socket.abort();
        return;
    }
    socket.write(message.toUtf8());
    // Generous: on a busy machine a named pipe's write can take longer than a second, and the
    // socket's destructor aborts, dropping whatever has not gone out yet.
    socket.waitForBytesWritten(5000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(5000);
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
        read_relay(socket);
    }
}

// A secondary disconnects once it has written, so a command is complete when its connection
// closes. Every connection is read from the event loop with a time limit of its own: a silent
// or slow sender holds up neither the other senders nor the rest of the program.
void SingleApplication::read_relay(QLocalSocket* socket)
{
    enum class End { Closed, Overflow, TimedOut };
    struct Relay {
        QByteArray data;
        bool done = false;
    };
    auto relay = std::make_shared<Relay>();
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);

    const auto finish = [this, socket, relay, limit](End end) {
        if (relay->done)
            return;
        relay->done = true;
        limit->stop();
        socket->abort();
        socket->deleteLater();
        const QByteArray& data = relay->data;
        if (end == End::Overflow) {
            log_warning(QStringLiteral("Relayed message dropped: longer than %1 bytes.").arg(kMaxMessageBytes));
            return;
        }
        if (end == End::TimedOut) {
            if (data.isEmpty())
                log_info(QStringLiteral("Relay connection closed: nothing received within %1 ms.").arg(kRelayReadMs));
            else
                log_warning(QStringLiteral("Relayed message dropped: the sender did not finish within %1 ms.")
                                .arg(kRelayReadMs));
            return;
        }
        if (data.isEmpty())
            return;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString message = decoder.decode(data);
        if (decoder.hasError()) {
            log_warning(QStringLiteral("Relayed message dropped: not valid UTF-8."));
            return;
        }
        deliver(message);
    };
    const auto drain = [socket, relay, finish] {
        if (relay->done)
            return;
        relay->data += socket->readAll();
        if (relay->data.size() > kMaxMessageBytes)
            finish(End::Overflow);
    };

    connect(socket, &QLocalSocket::readyRead, socket, drain);
    connect(socket, &QLocalSocket::disconnected, socket, [drain, finish] {
        drain();
        finish(End::Closed);
    });
    connect(limit, &QTimer::timeout, socket, [finish] { finish(End::TimedOut); });
    limit->start(kRelayReadMs);

    // The sender may have written and gone before this connection was taken.
    drain();
    if (socket->state() != QLocalSocket::ConnectedState) {
        drain();
        finish(End::Closed);
    }
}

void SingleApplication::deliver(const QString& message)
{
    m_completed.append(message);
    if (m_delivering)
        return;
    m_delivering = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_delivering};
    while (!m_completed.isEmpty()) {
        const QString next = m_completed.takeFirst();
        log_info(QStringLiteral("Primary received: %1").arg(next));
        Q_EMIT message_received(next);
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
