// A child for the process tests.
//   dump <file> <args...>  writes its console state, working folder and the arguments the C
//                          runtime gave it (UTF-16, each ended by U+0000) to <file>
//   sleep                  waits (at most a minute) until it is ended
//   spawn <file>           starts a "sleep" child of its own, writes its id to <file>, waits
//   spawn <file> deeper    the same, but the child is a "spawn <file>.inner" one more level down
//   desktop <file>         makes a window (so the desktop process runs), writes <file>, and
//                          keeps the desktop up for the test run (at most an hour)

#include <cstdio>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

bool write_file(const std::wstring& path, const std::wstring& text)
{
    // Written beside and then renamed, so the reader never sees half a file.
    const std::wstring part = path + L".part";
    FILE* f = _wfopen(part.c_str(), L"wb");
    if (!f)
        return false;
    std::fwrite(text.data(), sizeof(wchar_t), text.size(), f);
    std::fclose(f);
    return MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"dump" && argc > 2) {
        DWORD ids[8];
        const DWORD attached = GetConsoleProcessList(ids, 8);
        wchar_t folder[MAX_PATH + 1] = {};
        GetCurrentDirectoryW(MAX_PATH + 1, folder);
        std::wstring text = L"console=" + std::to_wstring(attached) + L" window=" + (GetConsoleWindow() ? L"1" : L"0") +
                            L'\0' + folder + L'\0';
        for (int i = 3; i < argc; ++i)
            text += std::wstring(argv[i]) + L'\0';
        return write_file(argv[2], text) ? 0 : 1;
    }
    if (mode == L"spawn" && argc > 2) {
        wchar_t self[MAX_PATH + 1] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
        const bool deeper = argc > 3 && std::wstring(argv[3]) == L"deeper";
        const std::wstring inner = std::wstring(argv[2]) + L".inner";
        std::wstring line = L"\"" + std::wstring(self) + L"\" " + (deeper ? L"spawn \"" + inner + L"\"" : L"sleep");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &info))
            return 1;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        // Written once the level below has written its own: the test then sees every level.
        for (int i = 0; deeper && i < 300 && GetFileAttributesW(inner.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(50);
        write_file(argv[2], std::to_wstring(info.dwProcessId));
        Sleep(60000);
        return 0;
    }
    if (mode == L"desktop" && argc > 2) {
        HWND window = CreateWindowExW(0, L"STATIC", L"velloria test desktop", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        if (!window)
            return 1;
        write_file(argv[2], L"ready");
        Sleep(3600 * 1000);
        return 0;
    }
    if (mode == L"sleep") {
        Sleep(60000);
        return 0;
    }
    return 2;
}
