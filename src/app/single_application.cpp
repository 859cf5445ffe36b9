#include "app/single_application.h"

#include "app/dispatcher.h"
#include "app/entry.h"
#include "core/exit_request.h"
#include "log/error_hook.h"
#include "log/logging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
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
    return true; // the server's access option already limits the pipe to this user
}
#endif

} // namespace

SingleApplication::Scope SingleApplication::instance_scope()
{
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && private_folder_problem(runtime).isEmpty())
        return {QDir::cleanPath(runtime), {}};
    // Any user may create a name in the shared temporary folder first and so block the start:
    // the fallback lives in this user's own cache folder, where no one else can create it.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    cache = QDir::cleanPath(cache);
    // The host in the name: a home shared over the network never meets another machine's lock.
    const QString folder =
        QDir(cache).filePath(QStringLiteral("velloria-run-%1").arg(QSysInfo::machineHostName().left(32)));
    if (!QDir().mkpath(cache))
        return {folder, QStringLiteral("its parent folder could not be created")};
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return {folder, QStringLiteral("it could not be created (%1)").arg(qt_error_string(errno))};
    return {folder, private_folder_problem(folder)};
#else
    // The per-user local application data folder: only its user (and administrators) may enter
    // it, whereas TEMP may have been pointed at a folder every user shares.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!QDir::isAbsolutePath(local))
        return {QDir::tempPath(), {}};
    const QString folder = QDir(QDir::cleanPath(local)).filePath(QStringLiteral("Velloria"));
    if (!QDir().mkpath(folder))
        return {folder, QStringLiteral("it could not be created")};
    return {folder, {}};
#endif
}

QString SingleApplication::lock_file_path()
{
    const QString folder = instance_scope().folder;
    const QString base = LOCKFILE_NAME.chopped(5); // "Velloria"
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

std::unique_ptr<SingleApplication> SingleApplication::create(int& argc, char** argv)
{
    std::unique_ptr<QLockFile> lock;
    if (instance_scope().problem.isEmpty()) {
        // A start that only relays opens no display: the decision needs no more than the core.
        QCoreApplication probe(argc, argv);
        lock = std::make_unique<QLockFile>(lock_file_path());
        // Age never makes a lock stale; a lock whose owner died is still taken over.
        lock->setStaleLockTime(0);
        if (!become_primary_or_relay(*lock, relay_message()))
            return nullptr;
    }
    return std::unique_ptr<SingleApplication>(new SingleApplication(argc, argv, std::move(lock)));
}

SingleApplication::SingleApplication(int& argc, char** argv, std::unique_ptr<QLockFile> lock)
    : QApplication(argc, argv), m_lock(std::move(lock))
{
    const Scope scope = instance_scope();
    if (!m_lock || !scope.problem.isEmpty()) {
        const QString text =
            QStringLiteral("Velloria cannot start: the folder \"%1\" for its single-instance lock is not private: %2. "
                           "Remove it, or set XDG_RUNTIME_DIR to a folder only you can enter, then start Velloria "
                           "again.")
                .arg(scope.folder, scope.problem);
        log_error(text);
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        // Started from a menu or a link, the user sees no terminal.
        QMessageBox::critical(nullptr, QStringLiteral("Velloria"), text);
        throw ExitRequest{1};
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

// A live holder is the normal case: relay at once. Only a holder that may be gone (its lock
// still being written, or unreadable) is waited for, so two starts close together still make
// whichever took the lock first the primary. A primary that ends before it took the command is
// not the end of it: the lock is looked at again, and this start may become the primary.
bool SingleApplication::become_primary_or_relay(QLockFile& lock, const QString& message)
{
    QElapsedTimer clock;
    clock.start();
    bool told_lost = false;
    for (;;) {
        if (lock.tryLock(0))
            return true;
        qint64 pid = 0;
        QString host;
        QString app;
        const bool holder_known = lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &app) &&
                                  pid > 0 && (host.isEmpty() || host == QSysInfo::machineHostName());
        if (!holder_known && lock.error() == QLockFile::LockFailedError && lock.tryLock(kLockWaitMs))
            return true;

        const Relay outcome = send_to_primary(message);
        switch (outcome) {
        case Relay::Taken:
        case Relay::Passed: log_info(QStringLiteral("Secondary instance passed message to primary.")); return false;
        case Relay::Refused:
            log_warning(QStringLiteral("The running instance refused the relayed command."));
            return false;
        case Relay::Unconfirmed:
            log_warning(QStringLiteral("The running instance did not confirm the relayed command within %1 ms.")
                            .arg(kRelayAckMs));
            return false;
        case Relay::ForeignListener: return false;
        case Relay::Lost:
            if (!told_lost)
                log_info(QStringLiteral("The running instance ended before it took the command; trying again."));
            told_lost = true;
            break;
        case Relay::Unreachable: break;
        }
        if (clock.elapsed() >= kRelayGiveUpMs) {
            log_error(QStringLiteral("Could not connect to primary. (Failsafe: multiple instances allowed)"));
            return false;
        }
        // The lock owner may still be on its way to listening, or just gone.
        QThread::msleep(10);
    }
}

QString SingleApplication::relay_message()
{
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    QString message = MessageDispatcher::command_text(args);
    if (message.isEmpty())
        message = QStringLiteral("open");
    return message;
}

// The command line goes first, as it always has: a listener that closes nothing and says nothing
// (an older primary) takes the command when the connection closes. A primary that greets the
// connection is then told where the command ends and answers once it has taken it.
SingleApplication::Relay SingleApplication::send_to_primary(const QString& message)
{
    QLocalSocket socket;
    socket.connectToServer(server_name());
    if (!socket.waitForConnected(1000)) {
        socket.abort();
        return Relay::Unreachable;
    }
    // The command line goes only to a listener of this user's own.
    if (!peer_is_same_user(&socket)) {
        log_error(
            QStringLiteral("Relay refused: the instance listening at %1 belongs to another user.").arg(server_name()));
        socket.abort();
        return Relay::ForeignListener;
    }
    socket.write(message.toUtf8());
    socket.waitForBytesWritten(1000);

    // Reads until `wanted` bytes arrived, the peer closed, or the time ran out.
    QByteArray received;
    const auto read_until = [&socket, &received](qsizetype wanted, int ms) {
        QDeadlineTimer deadline(ms);
        while (received.size() < wanted) {
            received += socket.readAll();
            if (received.size() >= wanted || socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired())
                break;
            socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        received += socket.readAll();
    };

    read_until(kRelayHello.size(), kRelayHelloMs);
    if (!received.startsWith(kRelayHello)) {
        const bool closed = socket.state() != QLocalSocket::ConnectedState;
        if (closed && received.isEmpty())
            return Relay::Lost;
        // No greeting: a listener that takes the command when the connection closes.
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
        return Relay::Passed;
    }
    received.remove(0, kRelayHello.size());
    socket.write(QByteArray(1, kRelayEnd));
    socket.waitForBytesWritten(1000);
    read_until(kRelayTaken.size(), kRelayAckMs);
    const bool closed = socket.state() != QLocalSocket::ConnectedState;
    socket.abort();
    if (received.startsWith(kRelayTaken))
        return Relay::Taken;
    if (received.startsWith(kRelayDropped))
        return Relay::Refused;
    return closed ? Relay::Lost : Relay::Unconfirmed;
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

namespace {

// The greeting goes straight to the descriptor: a sender of the older kind may already have
// closed, and a failed write through the socket object would discard its unread command.
void greet(QLocalSocket* socket, const QByteArray& hello)
{
#ifdef Q_OS_LINUX
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd >= 0) [[maybe_unused]]
        const auto n = ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
#else
    socket->write(hello);
#endif
}

} // namespace

// A command is complete at its end byte (answered once taken) or, from a sender of the older
// kind, when its connection closes. Every connection is read from the event loop with a time
// limit of its own: a silent or slow sender holds up neither the other senders nor the rest of
// the program, and what comes after the limit is never delivered.
void SingleApplication::read_relay(QLocalSocket* socket)
{
    enum class End { Closed, Marked, Overflow, TimedOut };
    struct PendingRelay {
        QByteArray data;
        bool done = false;
    };
    auto relay = std::make_shared<PendingRelay>();
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);

    const auto finish = [this, socket, relay, limit](End end) {
        if (relay->done)
            return;
        relay->done = true;
        limit->stop();
        const auto answer = [socket, end](const QByteArray& reply) {
            if (end != End::Marked || socket->state() != QLocalSocket::ConnectedState) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(reply);
            socket->flush();
            socket->disconnectFromServer();
        };
        QByteArray& data = relay->data;
        if (end == End::Overflow) {
            answer(kRelayDropped);
            log_warning(QStringLiteral("Relayed message dropped: longer than %1 bytes.").arg(kMaxMessageBytes));
            return;
        }
        if (end == End::TimedOut) {
            answer(kRelayDropped);
            if (data.isEmpty())
                log_info(QStringLiteral("Relay connection closed: nothing received within %1 ms.").arg(kRelayReadMs));
            else
                log_warning(QStringLiteral("Relayed message dropped: the sender did not finish within %1 ms.")
                                .arg(kRelayReadMs));
            return;
        }
        if (end == End::Marked)
            data.truncate(data.indexOf(kRelayEnd));
        if (data.isEmpty()) {
            answer(kRelayDropped);
            return;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString message = decoder.decode(data);
        if (decoder.hasError()) {
            answer(kRelayDropped);
            log_warning(QStringLiteral("Relayed message dropped: not valid UTF-8."));
            return;
        }
        // Taken: the sender may go before the command has been carried out.
        answer(kRelayTaken);
        deliver(message);
    };
    const auto drain = [socket, relay, finish] {
        if (relay->done)
            return;
        relay->data += socket->readAll();
        if (relay->data.contains(kRelayEnd))
            finish(End::Marked);
        else if (relay->data.size() > kMaxMessageBytes)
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
    if (relay->done)
        return;
    if (socket->state() != QLocalSocket::ConnectedState) {
        drain();
        finish(End::Closed);
        return;
    }
    greet(socket, kRelayHello);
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

} // namespace velloria
