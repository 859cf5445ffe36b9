/*
 * Finds, checks and ends processes by reading /proc. A process is identified by its id together
 * with its start time, and that pair is checked again before a signal is sent and while waiting
 * for the end. Ending a tree collects the descendants first, asks them to stop, and forces those
 * still alive after half the time. Nothing is cached: each call reads /proc anew.
 */
#include "platform/process_table.h"

#include <QtGlobal>

#if !defined(Q_OS_WIN)

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <sys/types.h>

namespace velloria {

namespace {

struct StatLine {
    char state = '?';
    qint64 ppid = 0;
    quint64 start_time = 0;
};

std::optional<StatLine> read_stat(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // The program name sits in parentheses and may itself hold blanks and parentheses.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // What follows the name starts at the state, the third field of the stat line, so index 1 is
    // the parent id and index 19 the start time, field 22. Fewer than 20 fields cannot hold it.
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return std::nullopt;
    StatLine line;
    line.state = fields.at(0).at(0);
    bool ok_ppid = false;
    bool ok_start = false;
    line.ppid = fields.at(1).toLongLong(&ok_ppid);
    line.start_time = fields.at(19).toULongLong(&ok_start);
    if (!ok_ppid || !ok_start)
        return std::nullopt;
    return line;
}

QString read_executable(qint64 pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // Linux adds this 10-character suffix once the program's file is removed or replaced, as after
    // an update; without it the path still matches. An unreadable link gives an empty string.
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target;
}

std::vector<qint64> all_pids()
{
    std::vector<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

// An id now held by another process has a different start time and counts as gone.
bool alive(const ProcessIdentity& process)
{
    const auto stat = read_stat(process.pid);
    // A zombie has ended; only its parent's wait is missing.
    return stat && stat->start_time == process.start_time && stat->state != 'Z' && stat->state != 'X';
}

// The process first, then its descendants in the order they were found.
std::vector<ProcessIdentity> process_tree(const ProcessIdentity& root)
{
    struct Entry {
        qint64 pid;
        StatLine stat;
    };
    std::vector<Entry> table;
    for (const qint64 pid : all_pids()) {
        if (const auto stat = read_stat(pid))
            table.push_back({pid, *stat});
    }
    // The list grows while it is walked, so children of children are found too. It is walked by
    // index because push_back may move the elements, and the check for known ids keeps each
    // process in it once.
    std::vector<ProcessIdentity> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const Entry& entry : table) {
            // A child cannot be older than its parent; this skips ids reused after the parent went.
            if (entry.stat.ppid == tree[i].pid && entry.stat.start_time >= tree[i].start_time &&
                std::none_of(tree.begin(), tree.end(), [&](const ProcessIdentity& p) { return p.pid == entry.pid; }))
                tree.push_back({entry.pid, entry.stat.start_time, read_executable(entry.pid)});
        }
    }
    return tree;
}

bool wait_gone(const std::vector<ProcessIdentity>& processes, qint64 timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Looked at before the clock, so processes that ended during the last sleep still count as
        // gone in time.
        if (std::none_of(processes.begin(), processes.end(), alive))
            return true;
        if (clock.elapsed() >= timeout_ms)
            return false;
        QThread::msleep(20);
    }
}

void signal_all(const std::vector<ProcessIdentity>& processes, int signal)
{
    for (const ProcessIdentity& p : processes) {
        // Checked right before each signal, since a process may have ended and its id passed on
        // since the list was made.
        if (alive(p))
            ::kill(static_cast<pid_t>(p.pid), signal);
    }
}

} // namespace

std::optional<ProcessIdentity> inspect_process(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const auto stat = read_stat(pid);
    if (!stat)
        return std::nullopt;
    return ProcessIdentity{pid, stat->start_time, read_executable(pid)};
}

bool is_process_running(const ProcessIdentity& process)
{
    return process.pid > 0 && alive(process);
}

std::vector<ProcessIdentity> find_processes_by_image(const QString& file_name, const QStringList& folders)
{
    const QStringList prefixes = process_table_detail::folder_prefixes(folders);
    std::vector<ProcessIdentity> found;
    if (prefixes.isEmpty() || file_name.isEmpty())
        return found;
    for (const qint64 pid : all_pids()) {
        const QString exe = read_executable(pid);
        if (exe.isEmpty() || QFileInfo(exe).fileName() != file_name ||
            !process_table_detail::inside_any(exe, prefixes, Qt::CaseSensitive))
            continue;
        // The process may end between the two reads; then there is no identity and it is left out.
        if (const auto identity = inspect_process(pid))
            found.push_back(*identity);
    }
    return found;
}

bool end_process_tree(const ProcessIdentity& process, int timeout_ms)
{
    if (!is_process_running(process))
        return true;
    // Collected before any signal: once a parent ends, its children get a new parent and could no
    // longer be traced to it.
    const std::vector<ProcessIdentity> tree = process_tree(process);
    // At least 100 ms in all. With 3000, up to 1500 ms go to the polite request and 1500 to the
    // forced end; an odd millisecond goes to the second part.
    const qint64 budget = std::max(timeout_ms, 100);
    // A polite request first, so a player can remove its control socket on the way out.
    signal_all(tree, SIGTERM);
    if (wait_gone(tree, budget / 2))
        return true;
    signal_all(tree, SIGKILL);
    return wait_gone(tree, budget - budget / 2);
}

} // namespace velloria

#endif
