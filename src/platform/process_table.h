#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velloria {

// One process as seen at one moment. The start time tells the process apart from a later one
// that got the same id, so a recorded process is never confused with a stranger.
struct ProcessIdentity {
    qint64 pid = 0;
    quint64 start_time = 0;
    // Full path of the running program; empty when the system does not tell (another user's).
    QString executable;

    bool operator==(const ProcessIdentity& other) const { return pid == other.pid && start_time == other.start_time; }
};

// The process with that id now, or no value when there is none.
std::optional<ProcessIdentity> inspect_process(qint64 pid);

// True while the very process (same id and start time) still runs.
bool is_process_running(const ProcessIdentity& process);

// The running processes whose program is named `file_name` and lies inside one of `folders`
// (at any depth). Names compare without case on Windows.
std::vector<ProcessIdentity> find_processes_by_image(const QString& file_name, const QStringList& folders);

// Ends the process and every process it started (asked first, then forced) and waits up to
// timeout_ms for them to go. Does nothing to a process that is no longer the recorded one. True when none of
// them runs any more.
bool end_process_tree(const ProcessIdentity& process, int timeout_ms = 3000);

namespace process_table_detail {
// The existing folders, canonical and each ending with a separator.
QStringList folder_prefixes(const QStringList& folders);
bool inside_any(const QString& path, const QStringList& prefixes, Qt::CaseSensitivity cs);
} // namespace process_table_detail

} // namespace velloria
