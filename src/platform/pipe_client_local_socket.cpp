/*
 * Sends one message over a local socket and feeds the lines that come back to the caller's judge
 * until one is taken or rejected, or the exchange ends. One deadline, started before connecting,
 * is shared by the connect, write and read phases. Each phase waits through a helper that turns an
 * event loop on the GUI thread and blocks elsewhere. The helpers only wait; the exchange looks at
 * the socket's state again afterwards and picks the outcome.
 */
#include "platform/pipe_client.h"

#include "platform/gui_wait.h"

#include <QtGlobal>

#if !defined(Q_OS_WIN)

#include <QElapsedTimer>
#include <QLocalSocket>

#include <algorithm>

namespace velloria {

namespace {

class Deadline {
public:
    // A timeout of 0 or less becomes 1 ms, and remaining() stops at 0, because Qt's blocking waits
    // take a negative time as no limit.
    explicit Deadline(int timeout_ms) : timeout_ms_(std::max(timeout_ms, 1)) { clock_.start(); }
    int remaining() const { return static_cast<int>(std::max<qint64>(0, timeout_ms_ - clock_.elapsed())); }

private:
    QElapsedTimer clock_;
    qint64 timeout_ms_;
};

// On the GUI thread a local loop turns until the socket signals; elsewhere, or once the
// application quits, the socket's own blocking wait.
bool wait_connected(QLocalSocket& socket, int ms)
{
    if (on_gui_thread() && socket.state() == QLocalSocket::ConnectingState &&
        wait_for_signal_turning(&socket, &QLocalSocket::stateChanged, ms) != WaitEnd::Quitting)
        ms = 0; // what is left is told as the blocking wait tells it (refused, timed out)
    return socket.state() == QLocalSocket::ConnectedState || socket.waitForConnected(ms);
}

bool wait_written(QLocalSocket& socket, int ms)
{
    // True here means that it is worth going on, not that everything is written: a wait that ran
    // out on a live connection also gives true, and the caller's loop then checks the deadline and
    // the bytes left.
    if (on_gui_thread() && socket.state() == QLocalSocket::ConnectedState &&
        wait_for_signal_turning(&socket, &QLocalSocket::bytesWritten, ms) != WaitEnd::Quitting)
        return socket.bytesToWrite() == 0 || socket.state() == QLocalSocket::ConnectedState;
    return socket.waitForBytesWritten(ms);
}

void wait_readable(QLocalSocket& socket, int ms)
{
    if (on_gui_thread() && socket.state() == QLocalSocket::ConnectedState) {
        // New data or the peer gone ends the wait.
        QEventLoop loop;
        QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&loop] { loop.exit(1); });
        QObject::connect(&socket, &QLocalSocket::disconnected, &loop, [&loop] { loop.exit(1); });
        QTimer::singleShot(std::max(0, ms), &loop, [&loop] { loop.exit(2); });
        // Data, disconnection and timeout all exit with a value above 0. A quitting application
        // ends the loop with 0 or -1, and the blocking wait takes over. User input is held back so
        // that no click starts other work in the middle of the exchange.
        if (loop.exec(QEventLoop::ExcludeUserInputEvents) > 0)
            return;
    }
    socket.waitForReadyRead(ms);
}

} // namespace

PipeReply exchange_pipe_line(const QString& pipe_path, const QByteArray& message,
                             const std::function<PipeLineVerdict(const QByteArray&)>& judge, int timeout_ms,
                             const std::function<bool()>& keep_waiting)
{
    const Deadline deadline(timeout_ms);
    PipeReply reply;
    QLocalSocket socket;
    socket.connectToServer(pipe_path, QIODevice::ReadWrite);
    if (socket.state() != QLocalSocket::ConnectedState && !wait_connected(socket, deadline.remaining())) {
        // A socket left by a server that quit refuses connections: nobody behind the name.
        const auto error = socket.error();
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError) {
            reply.outcome = PipeOutcome::NoPipe;
        } else if (error == QLocalSocket::SocketTimeoutError) {
            reply.outcome = PipeOutcome::TimedOut;
        } else {
            reply.error = socket.errorString();
        }
        return reply;
    }
    if (socket.write(message) != message.size()) {
        reply.error = socket.errorString();
        socket.abort();
        return reply;
    }
    while (socket.bytesToWrite() > 0) {
        if (deadline.remaining() == 0 || !wait_written(socket, deadline.remaining())) {
            // The clock decides the outcome: a wait that fails with no time left is a timeout, and
            // one that fails earlier is a socket error.
            reply.outcome = deadline.remaining() == 0 ? PipeOutcome::TimedOut : PipeOutcome::Failed;
            reply.error = reply.outcome == PipeOutcome::Failed ? socket.errorString() : QString();
            socket.abort();
            return reply;
        }
    }
    reply.written = true;
    for (;;) {
        // Sampled before the lines are drained, so whatever arrived before the server closed is
        // still judged before Closed is reported.
        const bool closed = socket.state() != QLocalSocket::ConnectedState;
        while (socket.canReadLine() || (closed && socket.bytesAvailable() > 0)) {
            // A last line without a newline counts only once the connection is closed: for "a\nb"
            // followed by a close, "a" comes from readLine and "b" from readAll.
            const QByteArray line = (socket.canReadLine() ? socket.readLine() : socket.readAll()).trimmed();
            if (line.isEmpty())
                continue;
            switch (judge(line)) {
            case PipeLineVerdict::Skip: continue;
            case PipeLineVerdict::Take:
                reply.outcome = PipeOutcome::Reply;
                reply.line = line;
                socket.abort();
                return reply;
            case PipeLineVerdict::Reject:
                reply.outcome = PipeOutcome::Rejected;
                socket.abort();
                return reply;
            }
        }
        const int left = deadline.remaining();
        // Checked after the buffered lines, so an answer that is already here wins over an expired
        // deadline.
        if (closed || left <= 0) {
            reply.outcome = closed ? PipeOutcome::Closed : PipeOutcome::TimedOut;
            socket.abort();
            return reply;
        }
        if (keep_waiting && !keep_waiting()) {
            reply.outcome = PipeOutcome::Abandoned;
            socket.abort();
            return reply;
        }
        // With 250 ms left and a keep_waiting check, the waits are at most 100, 100 and 50 ms;
        // without one, a single wait may use all that is left.
        wait_readable(socket, keep_waiting ? std::min(left, 100) : left);
    }
}

} // namespace velloria

#endif
