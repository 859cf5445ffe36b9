#include "core/single_instance.h"

#include "log/logging.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>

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

} // namespace

#ifdef Q_OS_LINUX
bool SingleInstance::peer_is_same_user(QLocalSocket* socket)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}
#else
bool SingleInstance::peer_is_same_user(QLocalSocket*)
{
    return true; // the server's access option already limits the pipe to this user
}
#endif

SingleInstance::Scope SingleInstance::instance_scope()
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

QString SingleInstance::lock_file_path()
{
    const QString folder = instance_scope().folder;
    const QString base = LOCKFILE_NAME.chopped(5); // "Velloria"
    return QDir(folder).filePath(QStringLiteral("%1-%2.lock").arg(base, scope_tag(folder)));
}

QString SingleInstance::server_name()
{
    const QString folder = instance_scope().folder;
    const QString name = QStringLiteral("%1-%2").arg(SERVER_NAME, scope_tag(folder));
#ifdef Q_OS_UNIX
    return QDir(folder).filePath(name);
#else
    return name;
#endif
}

bool SingleInstance::decide(int& argc, char** argv, const std::function<QString(const QStringList&)>& message,
                            std::unique_ptr<QLockFile>& lock)
{
    lock.reset();
    if (!instance_scope().problem.isEmpty())
        return true;
    QCoreApplication probe(argc, argv);
    lock = std::make_unique<QLockFile>(lock_file_path());
    // Age never makes a lock stale; a lock whose owner died is still taken over.
    lock->setStaleLockTime(0);
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return become_primary_or_relay(*lock, message(args));
}

// A live holder is the normal case: relay at once. Only a holder that may be gone (its lock
// still being written, or unreadable) is waited for, so two starts close together still make
// whichever took the lock first the primary. A primary that ends before it took the command is
// not the end of it: the lock is looked at again, and this start may become the primary.
bool SingleInstance::become_primary_or_relay(QLockFile& lock, const QString& message)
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
        case Relay::Busy:
            log_warning(QStringLiteral("The running instance did not take the relayed command within %1 ms; it takes "
                                       "it when it answers again.")
                            .arg(kRelayHelloMs + kRelayBusyMs));
            return false;
        case Relay::ClosedUnanswered: {
            // A listener that never greets closes once it has the command; a primary that died
            // before it took it leaves a lock that is free (or soon free) to take.
            QElapsedTimer settle;
            settle.start();
            do {
                if (lock.tryLock(0)) {
                    log_info(QStringLiteral("The running instance ended before it took the command; this start "
                                            "carries it out."));
                    return true;
                }
                QThread::msleep(10);
            } while (settle.elapsed() < kHolderGoneMs);
            log_info(QStringLiteral("Secondary instance passed message to primary."));
            return false;
        }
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

// The command line goes first, as it always has: a listener that closes nothing and says nothing
// (an older primary) takes the command when the connection closes. A primary that greets the
// connection is then told where the command ends and answers once it has taken it.
SingleInstance::Relay SingleInstance::send_to_primary(const QString& message)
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

    // The primary's answer once the command has ended; without one, what the state of the
    // connection tells.
    const auto answer = [&socket, &received](Relay when_closed, Relay when_open) {
        const bool closed = socket.state() != QLocalSocket::ConnectedState;
        socket.abort();
        if (received.startsWith(kRelayTaken))
            return Relay::Taken;
        if (received.startsWith(kRelayDropped))
            return Relay::Refused;
        return closed ? when_closed : when_open;
    };

    read_until(kRelayHello.size(), kRelayHelloMs);
    if (!received.startsWith(kRelayHello)) {
        const bool closed = socket.state() != QLocalSocket::ConnectedState;
        if (closed && received.isEmpty())
            return Relay::Lost;
#ifdef Q_OS_LINUX
        const auto fd = static_cast<int>(socket.socketDescriptor());
        if (!closed && received.isEmpty() && fd >= 0 && ::shutdown(fd, SHUT_WR) == 0) {
            // No greeting yet: the end of what this side writes ends the command. A listener that
            // never greets takes it now and closes; a primary that was only busy greets later and
            // confirms; one that dies first closes without either, and the lock then tells.
            log_info(QStringLiteral("The running instance has not answered within %1 ms; waiting for it to take the "
                                    "command.")
                         .arg(kRelayHelloMs));
            read_until(kRelayHello.size(), kRelayBusyMs);
            if (received.startsWith(kRelayHello)) {
                received.remove(0, kRelayHello.size());
                read_until(kRelayTaken.size(), kRelayAckMs);
            }
            return answer(Relay::ClosedUnanswered, Relay::Busy);
        }
#endif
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
    return answer(Relay::Lost, Relay::Unconfirmed);
}

} // namespace velloria
