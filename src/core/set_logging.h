#pragma once

#include <QString>

namespace velloria {

// Sets up the process-wide log: the rotating file in both modes, coloured standard output
// in development mode. An empty path means get_log_path() / "app.log". Replaces earlier outputs.
// Answers true when at least one output exists. `announce` false leaves out the success line, for
// a second set-up of the same files in one process (the GUI part on Linux).
bool InitLogging(const QString& log_file = {}, int max_mb = 5, int backup_count = 5, bool announce = true);

} // namespace velloria
