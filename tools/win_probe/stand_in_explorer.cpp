// stand_in_explorer: the part of the Windows shell the video wallpaper relies on, for the tests
// of the Windows program under Wine. It owns a "Progman" window holding the icon view
// ("SHELLDLL_DefView"); message 0x052C makes it split off the wallpaper layer as the shell does:
// the icon view moves into a top-level "WorkerW", and an empty "WorkerW" right behind it receives
// wallpaper windows. On start it broadcasts "TaskbarCreated", so a restart reads as a shell
// restart to running programs. Its windows stay hidden so that Wine's own desktop (and the
// static-wallpaper pixels the tests sample) stays visible.

#include <windows.h>

namespace {

constexpr UINT kSpawnWorker = 0x052C;

HWND g_defview = nullptr;
HWND g_icons_worker = nullptr;

LRESULT CALLBACK shell_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kSpawnWorker && g_icons_worker == nullptr) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        const int w = GetSystemMetrics(SM_CXSCREEN);
        const int h = GetSystemMetrics(SM_CYSCREEN);
        g_icons_worker = CreateWindowExW(WS_EX_TOOLWINDOW, L"WorkerW", L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, w, h,
                                         nullptr, nullptr, instance, nullptr);
        const HWND layer = CreateWindowExW(WS_EX_TOOLWINDOW, L"WorkerW", L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, w, h,
                                           nullptr, nullptr, instance, nullptr);
        SetParent(g_defview, g_icons_worker);
        // The layer follows the icons' window in the z-order: the next WorkerW after it.
        SetWindowPos(layer, g_icons_worker, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return 0;
    }
    if (message == WM_DESTROY && hwnd != nullptr && GetParent(hwnd) == nullptr) {
        wchar_t name[32] = {};
        GetClassNameW(hwnd, name, 32);
        if (lstrcmpW(name, L"Progman") == 0)
            PostQuitMessage(0);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_class(const wchar_t* name)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = shell_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    return RegisterClassW(&wc) != 0;
}

} // namespace

int wmain()
{
    if (!register_class(L"Progman") || !register_class(L"SHELLDLL_DefView") || !register_class(L"WorkerW"))
        return 1;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    const HWND progman = CreateWindowExW(WS_EX_TOOLWINDOW, L"Progman", L"Program Manager", WS_POPUP, 0, 0, w, h,
                                         nullptr, nullptr, instance, nullptr);
    if (progman == nullptr)
        return 1;
    g_defview = CreateWindowExW(0, L"SHELLDLL_DefView", L"", WS_CHILD, 0, 0, w, h, progman, nullptr, instance, nullptr);
    if (g_defview == nullptr)
        return 1;
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
