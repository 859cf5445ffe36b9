// Child processes through CreateProcessW, and the process table, under the real Win32 calls.

#include "win32_case_desktop.h"

#include "platform/win32/native/wide_text.h"
#include "platform/win32/native/win32_native_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace velloria::win32_tests {
namespace {

using desktop_cases::utf8;
using win32::wide;

// The child copied into a folder whose name and file name hold blanks and a non-ASCII letter,
// so the program's own path needs quoting too.
std::u16string child_program()
{
    // The static runs this once per process, so later calls reuse the same copy.
    static const std::u16string path = [] {
        const std::u16string folder = temp_folder() + u"child dir \u00e9\\";
        CreateDirectoryW(wide(folder), nullptr);
        const std::u16string target = folder + u"argv child.exe";
        wchar_t self[MAX_PATH + 1] = {};
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
        std::u16string source = win32::from_wide(self, n);
        // The child program is looked for beside the test program: cutting after the last
        // separator turns C:\bin\tests.exe into C:\bin\. The empty u"" literal joins with the
        // macro's literal and makes it UTF-16.
        source = source.substr(0, source.find_last_of(u"\\/") + 1) + u"" VELLORIA_ARGV_CHILD;
        CopyFileW(wide(source), wide(target), FALSE);
        return target;
    }();
    return path;
}

std::optional<std::u16string> wait_for_file(const std::u16string& path, int timeout_ms = 15000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        // Sharing is for reading only, so the open fails while the child still has the file open
        // for writing. The loop then tries again, and a half-written file is not read. An existing
        // empty file answers an empty string; only the timeout answers nullopt.
        HANDLE in = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (in != INVALID_HANDLE_VALUE) {
            std::u16string text(GetFileSize(in, nullptr) / sizeof(char16_t), u'\0');
            DWORD read = 0;
            ReadFile(in, text.data(), DWORD(text.size() * sizeof(char16_t)), &read, nullptr);
            CloseHandle(in);
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Each NUL ends a field, so empty arguments survive: "a", NUL, NUL, "b", NUL gives "a", "" and
// "b". Text after the last NUL is dropped.
std::vector<std::u16string> split_nul(const std::u16string& text)
{
    std::vector<std::u16string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\0') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::u16string out_file(const char16_t* name)
{
    const std::u16string path = temp_folder() + name;
    // A file left by an earlier run would satisfy wait_for_file before the new child has written
    // anything.
    DeleteFileW(wide(path));
    return path;
}

bool alive(std::uint32_t pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    // Opening the process is not proof enough, as an ended process can still be opened while
    // someone holds a handle to it. The wait of 0 ms asks whether it has ended without blocking.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

// A pid that cannot be opened counts as gone at once; otherwise the wait returns as soon as the
// process ends, or false after timeout_ms.
bool gone_within(std::uint32_t pid, int timeout_ms)
{
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h)
        return true;
    const bool gone = WaitForSingleObject(h, timeout_ms) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

// A process started by other means than ours: the foreign one of the same image name.
PROCESS_INFORMATION start_foreign(const std::u16string& program)
{
    // CreateProcessW may write into its command line, so it gets a string of its own. The quotes
    // keep the blanks in the program's path from splitting it.
    std::u16string line = u"\"" + program + u"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info));
    // Only the thread handle is closed here; the caller owns the process handle and must close it.
    CloseHandle(info.hThread);
    return info;
}

TEST(Win32Processes, ChildSeesTheSameArgumentsWithoutAConsoleWindow)
{
    const std::vector<std::vector<std::u16string>> cases = {
        {u"plain", u"two words", u"tab\there"},
        {u""},
        {u"", u"between empties", u""},
        {u"quote\"inside", u"\"quoted\"", u"\""},
        {u"trailing\\", u"trailing blank\\", u"C:\\Users\\Public\\My Videos\\"},
        {u"back\\\\slashes\\\"quote", u"\\\\server\\share\\a b", u"\\"},
        {u"C:\\Users\\Public\\My Videos\\clip.mp4", u"--input-ipc-server=\\\\.\\pipe\\mpv_wallpaper_0"},
        {u"Zo\u00eb \u015bwi\u0105t", u"\u58c1\u7eb8.mp4", u"\u0416\u0443\u043a \"\u03a9\""},
    };
    int n = 0;
    for (const auto& args : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        // n++ gives each case its own file, argv_a.txt, argv_b.txt and so on, so no case reads
        // another's answer.
        const std::u16string out = out_file((u"argv_" + std::u16string(1, char16_t(u'a' + n++)) + u".txt").c_str());
        std::vector<std::u16string> parts{child_program(), u"dump", out};
        parts.insert(parts.end(), args.begin(), args.end());
        // The trailing separator is cut off because the child's reported folder is compared with
        // this text below.
        const std::u16string cwd = temp_folder().substr(0, temp_folder().size() - 1);
        const Win32StartResult started = start_silent_process(parts, cwd);
        ASSERT_TRUE(started.process.has_value()) << "error " << started.error;
        EXPECT_NE(started.process->creation_time, 0u);

        const auto text = wait_for_file(out);
        ASSERT_TRUE(text.has_value());
        const std::vector<std::u16string> fields = split_nul(*text);
        // The first two fields are the console state and the working folder, and the arguments
        // follow. The check guards begin() + 2: the case with one empty argument gives three
        // fields, the last one empty.
        ASSERT_GE(fields.size(), 2u);
        // CREATE_NO_WINDOW: a console of its own, without a window.
        EXPECT_EQ(utf8(fields[0]), "console=1 window=0");
        EXPECT_EQ(utf8(fields[1]), utf8(cwd));
        const std::vector<std::u16string> seen(fields.begin() + 2, fields.end());
        // The counts must match before the loop indexes seen by the positions in args.
        ASSERT_EQ(seen.size(), args.size());
        for (std::size_t i = 0; i < args.size(); ++i)
            EXPECT_EQ(utf8(seen[i]), utf8(args[i])) << "argument " << i;
    }
}

TEST(Win32Processes, StartFailuresAnswerTheSystemError)
{
    const Win32StartResult missing = start_silent_process({temp_folder() + u"no such program.exe", u"x"}, std::nullopt);
    EXPECT_FALSE(missing.process.has_value());
    EXPECT_EQ(missing.error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    // An empty argument list names no program and must answer without a process.
    EXPECT_FALSE(start_silent_process({}, std::nullopt).process.has_value());
}

TEST(Win32Processes, TableIdentifiesAndEndsOnlyOurProcess)
{
    const Win32StartResult ours = start_silent_process({child_program(), u"sleep"}, std::nullopt);
    ASSERT_TRUE(ours.process.has_value());
    const Win32Process mine = *ours.process;
    // Both processes run the same image and have this test as their parent, so neither name nor
    // parent tells them apart.
    PROCESS_INFORMATION foreign = start_foreign(child_program());

    const auto seen = identify_process(mine.pid);
    ASSERT_TRUE(seen.has_value());
    // Windows reuses process ids, so a process is identified by its pid together with its creation
    // time.
    EXPECT_EQ(seen->creation_time, mine.creation_time);
    EXPECT_EQ(utf8(seen->image), utf8(child_program()));
    EXPECT_TRUE(is_process_running(mine));

    const auto entries = process_snapshot();
    bool listed = false;
    for (const Win32ProcessEntry& e : entries)
        listed = listed || (e.pid == mine.pid && e.parent_pid == GetCurrentProcessId());
    EXPECT_TRUE(listed) << "the table names this process as the parent";

    // Found by name without regard to case: both, ours and the foreign one.
    std::vector<std::uint32_t> named;
    for (const Win32Process& p : processes_with_image_name(u"ARGV CHILD.EXE"))
        named.push_back(p.pid);
    EXPECT_NE(std::find(named.begin(), named.end(), mine.pid), named.end());
    EXPECT_NE(std::find(named.begin(), named.end(), foreign.dwProcessId), named.end());

    // A record whose creation time is not the running process's is a stranger now: left alone.
    Win32Process stale = mine;
    stale.creation_time -= 1;
    EXPECT_FALSE(is_process_running(stale));
    // Ending a stale record succeeds, as the process it names no longer exists, but the process
    // now holding that pid must stay alive.
    EXPECT_TRUE(end_process_tree(stale, 2000));
    EXPECT_TRUE(alive(mine.pid));

    EXPECT_TRUE(end_process_tree(mine, 5000));
    // Waiting here first keeps the two checks below from racing with the end of the process.
    EXPECT_TRUE(gone_within(mine.pid, 5000));
    EXPECT_FALSE(is_process_running(mine));
    EXPECT_FALSE(identify_process(mine.pid).has_value());
    EXPECT_TRUE(alive(foreign.dwProcessId)) << "a foreign process of the same name was ended";

    // The test started this process outside the code under test, so it has to end it and close the
    // handle itself.
    TerminateProcess(foreign.hProcess, 0);
    WaitForSingleObject(foreign.hProcess, 5000);
    CloseHandle(foreign.hProcess);
}

TEST(Win32Processes, EndingATreeEndsTheChildrenItStarted)
{
    const std::u16string out = out_file(u"spawned.txt");
    const Win32StartResult parent = start_silent_process({child_program(), u"spawn", out}, std::nullopt);
    ASSERT_TRUE(parent.process.has_value());
    const auto text = wait_for_file(out);
    ASSERT_TRUE(text.has_value());
    // The spawn mode writes the pid of the process it started as decimal text.
    const std::uint32_t grandchild = static_cast<std::uint32_t>(std::stoul(utf8(*text)));
    // Without this check the test would prove nothing, since gone_within also answers true for a
    // pid that never ran.
    ASSERT_TRUE(alive(grandchild));

    EXPECT_TRUE(end_process_tree(*parent.process, 5000));
    EXPECT_TRUE(gone_within(parent.process->pid, 5000));
    EXPECT_TRUE(gone_within(grandchild, 5000));
}

TEST(Win32Processes, EndingATreeEndsEveryLevelBelowIt)
{
    // parent -> child (spawn) -> grandchild (sleep): three levels.
    const std::u16string out = out_file(u"spawned3.txt");
    // The child takes an existing inner file for its child's answer: none from an earlier run.
    DeleteFileW(wide(out + u".inner"));
    // With the extra argument the child spawns a process too: out receives the child's pid and
    // out.inner the grandchild's.
    const Win32StartResult parent = start_silent_process({child_program(), u"spawn", out, u"deeper"}, std::nullopt);
    ASSERT_TRUE(parent.process.has_value());
    const auto child_text = wait_for_file(out);
    // Both files are awaited before anything is ended, so all three levels are known to have
    // started.
    const auto grandchild_text = wait_for_file(out + u".inner");
    ASSERT_TRUE(child_text.has_value());
    ASSERT_TRUE(grandchild_text.has_value());
    const std::uint32_t child = static_cast<std::uint32_t>(std::stoul(utf8(*child_text)));
    const std::uint32_t grandchild = static_cast<std::uint32_t>(std::stoul(utf8(*grandchild_text)));
    ASSERT_TRUE(alive(child));
    ASSERT_TRUE(alive(grandchild));

    // Only the top process is named; the two below it must be found through their parents.
    EXPECT_TRUE(end_process_tree(*parent.process, 5000));
    EXPECT_TRUE(gone_within(parent.process->pid, 5000));
    EXPECT_TRUE(gone_within(child, 5000));
    EXPECT_TRUE(gone_within(grandchild, 5000)) << "the lowest level outlived the tree's end";
}

} // namespace
} // namespace velloria::win32_tests
