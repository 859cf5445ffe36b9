/*
 * Finds a program on the search path, runs it to its end while the caller waits, and turns each
 * way it can go wrong into one readable text in ToolRun::failure. Callers test ok() and pass a
 * failed run to tool_failed, which logs that text.
 */
#include "platform/linux/tool_run.h"

#include "log/logging.h"

#include <QStandardPaths>

namespace velloria {

ToolRun run_tool(const QString& program, const QStringList& arguments, int timeout_ms)
{
    ToolRun out;
    const QString found = QStandardPaths::findExecutable(program);
    // Returns before anything starts, so ran stays false and exit_code stays -1.
    if (found.isEmpty()) {
        out.failure = QStringLiteral("%1 is not installed").arg(program);
        return out;
    }
    SilentRunOptions options;
    options.timeout_ms = timeout_ms;
    const SilentRunResult result = run_silent_blocking(QStringList{found} + arguments, options);
    out.output = QString::fromUtf8(result.standard_output);
    out.error_output = QString::fromUtf8(result.standard_error);
    out.exit_code = result.exit_code;
    out.ran = result.finished();
    if (!out.ran)
        out.failure = result.error.isEmpty() ? QStringLiteral("%1 did not end normally").arg(program) : result.error;
    else if (out.exit_code != 0)
        out.failure = QStringLiteral("%1 exited with status %2: %3")
                          .arg(program)
                          .arg(out.exit_code)
                          .arg(out.error_output.trimmed());
    return out;
}

bool tool_failed(const QString& what, const ToolRun& run)
{
    log_error(QStringLiteral("%1 failed: %2").arg(what, run.failure));
    return false;
}

} // namespace velloria
