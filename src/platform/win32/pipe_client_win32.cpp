#include "platform/pipe_client.h"

#include "platform/win32/native/win32_native_pipe.h"

namespace velloria {

PipeReply exchange_pipe_line(const QString& pipe_path, const QByteArray& message,
                             const std::function<PipeLineVerdict(const QByteArray&)>& judge, int timeout_ms,
                             const std::function<bool()>& keep_waiting)
{
    // The call does not return before the exchange is over, so the view of message and the
    // captured judge stay valid throughout.
    const Win32PipeExchange exchange = pipe_exchange(
        pipe_path.toStdU16String(), std::string_view(message.constData(), std::size_t(message.size())),
        [&](std::string_view line) { return judge(QByteArray(line.data(), qsizetype(line.size()))); }, timeout_ms,
        keep_waiting);
    PipeReply reply;
    reply.outcome = exchange.outcome;
    reply.written = exchange.written;
    reply.line = QByteArray::fromStdString(exchange.line);
    // Other outcomes carry no error code.
    if (exchange.outcome == PipeOutcome::Failed)
        reply.error = QStringLiteral("Win32 error %1").arg(exchange.error);
    return reply;
}

} // namespace velloria
