#include "app/single_application.h"

#include "app/dispatcher.h"
#include "app/entry.h"
#include "core/exit_request.h"
#include "log/error_hook.h"
#include "log/logging.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStringDecoder>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velloria {

std::unique_ptr<SingleApplication> SingleApplication::create(int& argc, char** argv)
{
    std::unique_ptr<QLockFile> lock;
    if (!decide(argc, argv, MessageDispatcher::relay_message, lock))
        return nullptr;
    return create_primary(argc, argv, std::move(lock));
}

std::unique_ptr<SingleApplication> SingleApplication::create_primary(int& argc, char** argv,
                                                                     std::unique_ptr<QLockFile> lock)
{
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

#ifdef Q_OS_LINUX
// The sender has ended what it writes (a half-close) and every byte of it has been read: a
// command ended so, by a sender that still waits for the answer, or by one that has gone.
bool sender_finished(QLocalSocket* socket)
{
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0)
        return false;
    pollfd p{fd, POLLRDHUP, 0};
    int unread = 0;
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLRDHUP) && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}
#endif

} // namespace

// A command is complete at its end byte (answered once taken) or, from a sender of the older
// kind, when its connection closes. Every connection is read from the event loop with a time
// limit of its own: a silent or slow sender holds up neither the other senders nor the rest of
// the program, and what comes after the limit is never delivered.
void SingleApplication::read_relay(QLocalSocket* socket)
{
    enum class End { Closed, Marked, WriteEnded, Overflow, TimedOut };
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
            if (end == End::WriteEnded) {
                // Straight to the descriptor: the sender may have closed altogether.
                greet(socket, reply);
                socket->abort();
                socket->deleteLater();
                return;
            }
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
#ifdef Q_OS_LINUX
        else if (!relay->data.isEmpty() && sender_finished(socket))
            finish(End::WriteEnded);
#endif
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
