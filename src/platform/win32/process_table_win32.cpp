#include "platform/process_table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

namespace velloria {

namespace {

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle()
    {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

quint64 creation_time(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<quint64>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

QString image_path(HANDLE process)
{
    wchar_t buffer[32768];
    DWORD size = static_cast<DWORD>(std::size(buffer));
    if (!QueryFullProcessImageNameW(process, 0, buffer, &size))
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, static_cast<int>(size)));
}

bool still_active(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

struct Entry {
    DWORD pid;
    DWORD ppid;
};

std::vector<Entry> snapshot()
{
    std::vector<Entry> entries;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap.get(), &entry); more; more = Process32NextW(snap.get(), &entry))
        entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    return entries;
}

std::optional<ProcessIdentity> identify(DWORD pid)
{
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!process || !still_active(process.get()))
        return std::nullopt;
    return ProcessIdentity{static_cast<qint64>(pid), creation_time(process.get()), image_path(process.get())};
}

bool same_name(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

std::optional<ProcessIdentity> inspect_process(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return identify(static_cast<DWORD>(pid));
}

bool is_process_running(const ProcessIdentity& process)
{
    const auto now = inspect_process(process.pid);
    return now && now->start_time == process.start_time;
}

std::vector<ProcessIdentity> find_processes_by_image(const QString& file_name, const QStringList& folders)
{
    const QStringList prefixes = process_table_detail::folder_prefixes(folders);
    std::vector<ProcessIdentity> found;
    if (prefixes.isEmpty() || file_name.isEmpty())
        return found;
    for (const Entry& entry : snapshot()) {
        const auto identity = identify(entry.pid);
        if (identity && same_name(QFileInfo(identity->executable).fileName(), file_name) &&
            process_table_detail::inside_any(identity->executable, prefixes, Qt::CaseInsensitive))
            found.push_back(*identity);
    }
    return found;
}

bool end_process_tree(const ProcessIdentity& process, int timeout_ms)
{
    if (!is_process_running(process))
        return true;
    const std::vector<Entry> table = snapshot();
    std::vector<ProcessIdentity> tree{process};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const Entry& entry : table) {
            if (static_cast<qint64>(entry.ppid) != tree[i].pid)
                continue;
            const auto child = identify(entry.pid);
            // A child cannot be older than its parent; this skips ids reused after the parent went.
            if (child && child->start_time >= tree[i].start_time &&
                std::none_of(tree.begin(), tree.end(), [&](const ProcessIdentity& p) { return p.pid == child->pid; }))
                tree.push_back(*child);
        }
    }
    QElapsedTimer clock;
    clock.start();
    bool all_gone = true;
    for (const ProcessIdentity& member : tree) {
        // The identity is checked on the same handle that ends the process, so a stranger that
        // took over the id in between is never touched.
        Handle handle(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                  static_cast<DWORD>(member.pid)));
        if (!handle || creation_time(handle.get()) != member.start_time || !still_active(handle.get()))
            continue;
        TerminateProcess(handle.get(), 1);
        const qint64 left = std::max<qint64>(0, timeout_ms - clock.elapsed());
        if (WaitForSingleObject(handle.get(), static_cast<DWORD>(left)) != WAIT_OBJECT_0)
            all_gone = false;
    }
    return all_gone;
}

}  // namespace velloria
