// win_probe: reads back what the Windows program did, for the Wine tests.
//   win_probe window <title prefix> <timeout ms>   waits for a visible top-level window; prints
//                                                  its title and pid; exit 1 on time-out
//   win_probe gone <title prefix> <timeout ms>     waits until no such window is left
//   win_probe pid <title prefix>                   the process of such a window, shown or hidden
//   win_probe close <title prefix>                 asks every such window to close (WM_CLOSE)
//   win_probe minimize|restore <title prefix>      minimises or restores every such window
//   win_probe wallpaper                            prints SPI_GETDESKWALLPAPER's file
//   win_probe cred <target>                        prints the credential's user and blob (UTF-16)
//   win_probe cred-targets                         prints every credential's target name
//   win_probe popup <pid> <timeout ms>             waits for an open menu of the process (0: any)
//   win_probe broadcast <message name>             posts a registered message to every top-level
//                                                  window (TaskbarCreated: the shell came back)
//   win_probe embedded <timeout ms>                waits until a window of class "mpv" is a child
//                                                  of the wallpaper layer (the WorkerW right after
//                                                  the window holding the icon view); prints both
//   win_probe foreground <title prefix> <timeout ms>
//                                                  waits until such a window has the foreground
//                                                  (the keyboard); prints what has it either way
//   win_probe tray-icons                           prints the taskbar and its windows (class, rect)

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "wallpaper_layer.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Found {
    std::wstring prefix;
    std::vector<HWND> windows;
    bool hidden_too = false;
};

std::wstring title_of(HWND hwnd)
{
    wchar_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, 512);
    return buffer;
}

BOOL CALLBACK collect(HWND hwnd, LPARAM param)
{
    auto* found = reinterpret_cast<Found*>(param);
    if ((found->hidden_too || IsWindowVisible(hwnd)) && title_of(hwnd).rfind(found->prefix, 0) == 0)
        found->windows.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> find(const std::wstring& prefix, bool hidden_too = false)
{
    Found found{prefix, {}, hidden_too};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    return found.windows;
}

void print_utf8(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
    std::fwrite(out.data(), 1, out.size(), stdout);
}

int wait_for(const std::wstring& prefix, DWORD timeout_ms, bool present)
{
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        const std::vector<HWND> windows = find(prefix);
        if (present && !windows.empty()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(windows.front(), &pid);
            RECT r{};
            GetWindowRect(windows.front(), &r);
            print_utf8(title_of(windows.front()));
            std::printf("\npid %lu rect %ld %ld %ld %ld\n", pid, r.left, r.top, r.right, r.bottom);
            return 0;
        }
        if (!present && windows.empty())
            return 0;
        if (GetTickCount64() >= end)
            return 1;
        Sleep(20);
    }
}

// Wine's system tray shows each icon as a window of its own inside the taskbar: one line per
// visible window there, its class and screen rectangle.
BOOL CALLBACK print_icon(HWND hwnd, LPARAM)
{
    if (!IsWindowVisible(hwnd))
        return TRUE;
    RECT r{};
    GetWindowRect(hwnd, &r);
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    print_utf8(name);
    std::printf(" %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    return TRUE;
}

int tray_icons()
{
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!tray)
        return 1;
    print_icon(tray, 0);
    EnumChildWindows(tray, print_icon, 0);
    return 0;
}

struct Popup {
    DWORD pid;
    HWND found;
};

// A visible pop-up window of the process without a caption: an open menu.
BOOL CALLBACK find_popup(HWND hwnd, LPARAM param)
{
    auto* popup = reinterpret_cast<Popup*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    if ((popup->pid == 0 || pid == popup->pid) && IsWindowVisible(hwnd) && (style & WS_POPUP) &&
        (style & WS_CAPTION) != WS_CAPTION) {
        popup->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

int wait_popup(DWORD pid, DWORD timeout_ms)
{
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        Popup popup{pid, nullptr};
        EnumWindows(find_popup, reinterpret_cast<LPARAM>(&popup));
        if (popup.found) {
            RECT r{};
            GetWindowRect(popup.found, &r);
            std::printf("popup %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
            return 0;
        }
        if (GetTickCount64() >= end)
            return 1;
        Sleep(20);
    }
}

using velloria_tools::wallpaper_layer;

int wait_embedded(DWORD timeout_ms)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const HWND layer = wallpaper_layer();
        const HWND player = layer ? FindWindowExW(layer, nullptr, L"mpv", nullptr) : nullptr;
        if (player != nullptr) {
            wchar_t title[256] = {};
            GetWindowTextW(player, title, 256);
            std::printf("layer 0x%llX player 0x%llX ",
                        static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(layer)),
                        static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(player)));
            print_utf8(title);
            std::printf("\n");
            return 0;
        }
        if (GetTickCount() - start > timeout_ms) {
            std::printf("no player in the wallpaper layer (layer 0x%llX)\n",
                        static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(layer)));
            return 1;
        }
        Sleep(100);
    }
}

int wait_foreground(const std::wstring& prefix, DWORD timeout_ms)
{
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        const HWND hwnd = GetForegroundWindow();
        const std::wstring title = hwnd ? title_of(hwnd) : L"";
        const bool found = hwnd && title.rfind(prefix, 0) == 0;
        if (found || GetTickCount64() >= end) {
            DWORD pid = 0;
            if (hwnd)
                GetWindowThreadProcessId(hwnd, &pid);
            // Where the thread of the foreground window sends the keys.
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            GetGUIThreadInfo(hwnd ? GetWindowThreadProcessId(hwnd, nullptr) : 0, &info);
            std::printf("foreground 0x%llX pid %lu focus 0x%llX ",
                        static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)), pid,
                        static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(info.hwndFocus)));
            print_utf8(title);
            std::printf("\n");
            return found ? 0 : 1;
        }
        Sleep(20);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if ((command == L"window" || command == L"gone") && argc > 3)
        return wait_for(argv[2], DWORD(_wtoi(argv[3])), command == L"window");
    if (command == L"pid" && argc > 2) {
        const std::vector<HWND> windows = find(argv[2], true);
        if (windows.empty())
            return 1;
        DWORD pid = 0;
        GetWindowThreadProcessId(windows.front(), &pid);
        std::printf("%lu\n", pid);
        return 0;
    }
    if (command == L"close" && argc > 2) {
        for (HWND hwnd : find(argv[2]))
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return 0;
    }
    if ((command == L"minimize" || command == L"restore") && argc > 2) {
        for (HWND hwnd : find(argv[2]))
            ShowWindow(hwnd, command == L"minimize" ? SW_MINIMIZE : SW_RESTORE);
        return 0;
    }
    if (command == L"wallpaper") {
        wchar_t path[MAX_PATH] = {};
        if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0))
            return 1;
        print_utf8(path);
        std::printf("\n");
        return 0;
    }
    if (command == L"cred" && argc > 2) {
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(argv[2], CRED_TYPE_GENERIC, 0, &cred)) {
            std::printf("no credential (error %lu)\n", GetLastError());
            return 1;
        }
        print_utf8(cred->UserName ? cred->UserName : L"");
        std::printf("\n");
        // QtKeychain stores the secret's bytes as given.
        std::fwrite(cred->CredentialBlob, 1, cred->CredentialBlobSize, stdout);
        std::printf("\n");
        CredFree(cred);
        return 0;
    }
    if (command == L"cred-targets") {
        DWORD count = 0;
        PCREDENTIALW* creds = nullptr;
        if (!CredEnumerateW(nullptr, 0, &count, &creds))
            return 0;
        for (DWORD i = 0; i < count; ++i) {
            print_utf8(creds[i]->TargetName);
            std::printf("\n");
        }
        CredFree(creds);
        return 0;
    }
    if (command == L"popup" && argc > 3)
        return wait_popup(DWORD(_wtoi(argv[2])), DWORD(_wtoi(argv[3])));
    if (command == L"broadcast" && argc > 2) {
        const UINT message = RegisterWindowMessageW(argv[2]);
        return message != 0 && PostMessageW(HWND_BROADCAST, message, 0, 0) ? 0 : 1;
    }
    if (command == L"embedded" && argc > 2)
        return wait_embedded(DWORD(_wtoi(argv[2])));
    if (command == L"foreground" && argc > 3)
        return wait_foreground(argv[2], DWORD(_wtoi(argv[3])));
    if (command == L"tray-icons")
        return tray_icons();
    std::fprintf(stderr, "usage: win_probe window|gone|pid|close|minimize|restore|wallpaper|cred|cred-targets|popup|"
                         "broadcast|embedded|foreground|tray-icons ...\n");
    return 2;
}
