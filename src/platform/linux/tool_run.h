#pragma once

#include "platform/silent_process.h"

#include <QString>
#include <QStringList>

namespace velloria {

// One run of a desktop's own tool, its arguments handed over as they are (no shell between).
struct ToolRun {
    bool ran = false; // it started and ended by itself
    int exit_code = -1;
    QString output;
    QString error_output;
    QString failure; // why it did not run or end, or its error output when it failed

    bool ok() const { return ran && exit_code == 0; }
};

ToolRun run_tool(const QString& program, const QStringList& arguments, int timeout_ms = 15000);

// Logs "<what> failed: <why>" as an error and answers false, for the back ends' early exits.
bool tool_failed(const QString& what, const ToolRun& run);

} // namespace velloria
