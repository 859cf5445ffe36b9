#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velloria {

// One process as the Win32 calls see it. The creation time tells it apart from a later process
// that got the same id.
struct Win32Process {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0; // FILETIME units
    std::u16string image;            // full path; empty when the system does not tell

    bool same_as(const Win32Process& other) const { return pid == other.pid && creation_time == other.creation_time; }
};

struct Win32StartResult {
    std::optional<Win32Process> process;
    std::uint32_t error = 0; // GetLastError() when the start failed
};

// CreateProcessW with CREATE_NO_WINDOW and the command line of windows_command_line; does not wait.
Win32StartResult start_silent_process(const std::vector<std::u16string>& command_parts,
                                      const std::optional<std::u16string>& cwd);

// The process with that id now, or no value when there is none (or it has ended).
std::optional<Win32Process> identify_process(std::uint32_t pid);
bool is_process_running(const Win32Process& process);

struct Win32ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::u16string file_name;
};
// The process table (CreateToolhelp32Snapshot).
std::vector<Win32ProcessEntry> process_snapshot();

// The running processes whose program file name is `file_name`, compared without case.
std::vector<Win32Process> processes_with_image_name(const std::u16string& file_name);

// Ends the process and every process it started, and waits up to timeout_ms for them to go.
// A process that is no longer the recorded one (same id, other creation time) is left alone.
// True when none of them runs any more.
bool end_process_tree(const Win32Process& process, int timeout_ms);

} // namespace velloria
