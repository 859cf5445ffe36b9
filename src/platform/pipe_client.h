#pragma once

#include "platform/pipe_types.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace velloria {

struct PipeReply {
    PipeOutcome outcome = PipeOutcome::Failed;
    // The whole message went out before the exchange ended.
    bool written = false;
    // The taken line, trimmed.
    QByteArray line;
    // What failed, for the log; empty unless outcome is Failed.
    QString error;
};

// One request on a local pipe (a Windows named pipe, a Unix socket elsewhere): connect, write the
// message, and read lines until `judge` takes one. Every step together stays within timeout_ms.
// While it waits for lines it asks `keep_waiting` (when given) at least every 100 ms.
PipeReply exchange_pipe_line(const QString& pipe_path, const QByteArray& message,
                             const std::function<PipeLineVerdict(const QByteArray&)>& judge, int timeout_ms,
                             const std::function<bool()>& keep_waiting = {});

} // namespace velloria
