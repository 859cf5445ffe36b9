#include "platform/win32/native/win32_native_process.h"

#include "platform/win32/native/wide_text.h"
#include "platform/windows_command_line.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/win32/native/win32_handle.h"
#include <tlhelp32.h>

namespace velloria {

namespace {

using win32::Handle;

// Joins the two 32-bit halves: high 1 and low 2 give 4294967298. Zero means the time could not be
// read.
std::uint64_t creation_time(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::u16string image_path(HANDLE process)
{
    wchar_t buffer[32768];
    // Goes in as the room in characters and comes back as the length without the terminating null.
    DWORD size = static_cast<DWORD>(std::size(buffer));
    if (!QueryFullProcessImageNameW(process, 0, buffer, &size))
        return {};
    return win32::from_wide(buffer, size);
}

// A process handle is signalled once the process has ended, so a wait of 0 ms is a plain query.
// The handle needs the SYNCHRONIZE right.
bool still_active(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// "C:\a\b.exe" gives "b.exe"; a text without a slash comes back whole.
std::u16string file_name_of(const std::u16string& path)
{
    const auto slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool same_name(const std::u16string& a, const std::u16string& b)
{
    return CompareStringOrdinal(win32::wide(a), int(a.size()), win32::wide(b), int(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

Win32StartResult start_silent_process(const std::vector<std::u16string>& command_parts,
                                      const std::optional<std::u16string>& cwd)
{
    Win32StartResult result;
    if (command_parts.empty() || command_parts.front().empty()) {
        result.error = ERROR_INVALID_PARAMETER;
        return result;
    }
    // CreateProcessW may write into the command line, so it gets its own buffer.
    std::u16string line = windows_command_line(command_parts);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, cwd ? win32::wide(*cwd) : nullptr,
                        &startup, &info)) {
        result.error = GetLastError();
        return result;
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    // Read through the handle from the start itself, so the identity cannot belong to another
    // process even if this one has already ended.
    result.process = Win32Process{info.dwProcessId, creation_time(process.get()), image_path(process.get())};
    return result;
}

std::optional<Win32Process> identify_process(std::uint32_t pid)
{
    if (pid == 0)
        return std::nullopt;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    // An ended process can still be opened while someone holds a handle to it, so opening alone
    // does not prove that it runs.
    if (!process || !still_active(process.get()))
        return std::nullopt;
    return Win32Process{pid, creation_time(process.get()), image_path(process.get())};
}

bool is_process_running(const Win32Process& process)
{
    const auto now = identify_process(process.pid);
    return now && now->creation_time == process.creation_time;
}

std::vector<Win32ProcessEntry> process_snapshot()
{
    std::vector<Win32ProcessEntry> entries;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap)
        return entries;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap.get(), &entry); more; more = Process32NextW(snap.get(), &entry))
        entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID, win32::from_wide(entry.szExeFile)});
    return entries;
}

std::vector<Win32Process> processes_with_image_name(const std::u16string& file_name)
{
    std::vector<Win32Process> found;
    if (file_name.empty())
        return found;
    for (const Win32ProcessEntry& entry : process_snapshot()) {
        if (!same_name(file_name_of(entry.file_name), file_name))
            continue;
        // The full image path comes from the process itself; the table's name may be cut short.
        const auto identity = identify_process(entry.pid);
        // A process that ended since the snapshot has no identity and drops out; an image that
        // could not be read is empty and does not match.
        if (identity && same_name(file_name_of(identity->image), file_name))
            found.push_back(*identity);
    }
    return found;
}

bool end_process_tree(const Win32Process& process, int timeout_ms)
{
    if (!is_process_running(process))
        return true;
    const std::vector<Win32ProcessEntry> table = process_snapshot();
    std::vector<Win32Process> tree{process};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const Win32ProcessEntry& entry : table) {
            if (entry.parent_pid != tree[i].pid)
                continue;
            const auto child = identify_process(entry.pid);
            // A child cannot be older than its parent; this skips ids reused after the parent went.
            if (child && child->creation_time >= tree[i].creation_time &&
                std::none_of(tree.begin(), tree.end(), [&](const Win32Process& p) { return p.pid == child->pid; }))
                tree.push_back(*child);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    bool all_gone = true;
    for (const Win32Process& member : tree) {
        // The identity is checked on the same handle that ends the process, so a stranger that
        // took over the id in between is never touched.
        Handle handle(
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, member.pid));
        if (!handle || creation_time(handle.get()) != member.creation_time || !still_active(handle.get()))
            continue;
        TerminateProcess(handle.get(), 1);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (WaitForSingleObject(handle.get(), static_cast<DWORD>(std::max<long long>(0, left.count()))) !=
            WAIT_OBJECT_0)
            all_gone = false;
    }
    return all_gone;
}

} // namespace velloria
