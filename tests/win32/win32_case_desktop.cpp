/*
 * Runs the shared desktop cases on real windows, registry values and wallpaper files. Most methods
 * forward to desktop_, while the window-making ones register the class if needed, create the
 * window and record its handle in g_made, which the destructor works through. A window of the
 * class Progman gets progman_proc, so sending it 0x052C rearranges the test's windows and adds two
 * more to g_made. g_made and g_spawn_requests are shared by the whole file, not held per object,
 * so destroying one Win32CaseDesktop destroys every window recorded so far.
 */
#include "win32_case_desktop.h"

#include "platform/win32/native/wide_text.h"

#include <set>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace velloria::win32_tests {

namespace {

using win32::wide;

int g_spawn_requests = 0;
// Every window the test desktop made, for the clean-up after a failed case.
std::vector<HWND> g_made;

// Declared ahead because progman_proc registers WorkerW through it, while its definition needs the
// address of progman_proc.
void register_class(const std::u16string& name);

// Progman answers 0x052C the way the desktop shell does: the icons' SHELLDLL_DefView moves into a
// new top-level WorkerW, and an empty WorkerW follows it, both covering Progman's area.
LRESULT CALLBACK progman_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != 0x052C)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    // Counted before the checks below, so a request that moves nothing counts too.
    ++g_spawn_requests;
    HWND view = FindWindowExW(hwnd, nullptr, L"SHELLDLL_DefView", nullptr);
    // A null parent makes FindWindowExW search the top-level windows. A second request thus finds
    // the first one's WorkerW and adds no other pair.
    if (!view || FindWindowExW(nullptr, nullptr, L"WorkerW", nullptr))
        return 0;
    register_class(u"WorkerW");
    RECT area{};
    GetWindowRect(hwnd, &area);
    const int w = area.right - area.left;
    const int h = area.bottom - area.top;
    // Created in reverse, each new one on top: the host ends up above the empty WorkerW.
    HWND empty = CreateWindowExW(0, L"WorkerW", L"", WS_POPUP, area.left, area.top, w, h, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    HWND host = CreateWindowExW(0, L"WorkerW", L"", WS_POPUP, area.left, area.top, w, h, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    g_made.push_back(empty);
    g_made.push_back(host);
    // Raising both also puts them above Progman: from the top the order is host, empty, then the
    // rest. Swapping the two calls would leave the empty one above the host.
    SetWindowPos(empty, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(host, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // From here on a search under Progman no longer finds the view; it is a child of host and is
    // destroyed with it.
    SetParent(view, host);
    return 0;
}

void register_class(const std::u16string& name)
{
    static std::set<std::u16string> registered;
    // Windows refuses to register a class name twice in one process, so each name goes through
    // once. The name is kept even if registration fails, so the failure is reported once and not
    // retried.
    if (!registered.insert(name).second)
        return;
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = name == u"Progman" ? progman_proc : DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = wide(*registered.find(name));
    if (!RegisterClassExW(&cls))
        ADD_FAILURE() << "RegisterClassExW failed: " << GetLastError();
}

HWND to_hwnd(WindowHandle h)
{
    return reinterpret_cast<HWND>(h);
}

bool write_small_bmp(const std::u16string& path)
{
    // 2 x 2 pixels, 24 bits, rows padded to 4 bytes.
    unsigned char file[70] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0,  54, 0, 0, 0, 40, 0,  0, 0, 2,
                              0,   0,   0,  2, 0, 0, 0, 1, 0, 24, 0,  0, 0, 0, 0,  16, 0, 0, 0};
    // The pixels fill bytes 54 to 69, two rows of 2 x 3 = 6 bytes padded to 8. The cast keeps the
    // low byte: the first is 54 * 13 = 702, stored as 190.
    for (int i = 54; i < 70; ++i)
        file[i] = static_cast<unsigned char>(i * 13);
    HANDLE out = CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure, even when WriteFile itself succeeds.
    const bool ok = WriteFile(out, file, sizeof file, &written, nullptr) && written == sizeof file;
    CloseHandle(out);
    return ok;
}

} // namespace

std::u16string temp_folder()
{
    static const std::u16string folder = [] {
        wchar_t base[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, base);
        // GetTempPathW's result ends in a backslash, so the name is appended directly. The spaces
        // and the non-ASCII letter put both into every path built on this folder.
        std::u16string path = win32::from_wide(base, n) + u"velloria tests " + std::u16string(u"\u00f1") + u"\\";
        // The result is ignored because the folder may remain from an earlier run. If it can't be
        // made at all, write_small_bmp fails later.
        CreateDirectoryW(wide(path), nullptr);
        return path;
    }();
    return folder;
}

int progman_spawn_requests()
{
    return g_spawn_requests;
}

// The counter outlives each Win32CaseDesktop, so a case that counts requests has to start from a
// reset.
void reset_progman_spawn_requests()
{
    g_spawn_requests = 0;
}

Win32CaseDesktop::~Win32CaseDesktop()
{
    for (auto it = g_made.rbegin(); it != g_made.rend(); ++it) {
        // A window may be gone already, through destroy_window or along with its parent, as
        // DestroyWindow takes children too. A null handle from a failed creation is also skipped
        // here.
        if (IsWindow(*it))
            DestroyWindow(*it);
    }
    g_made.clear();
}

bool Win32CaseDesktop::set_wallpaper(const std::u16string& file_name, std::u16string* full_path)
{
    *full_path = temp_folder() + file_name;
    // The file has to exist before the system is told to use it. The caller's full_path is filled
    // in even when this fails.
    if (!write_small_bmp(*full_path))
        return false;
    return desktop_.system_parameters_info(win32::kSpiSetDeskWallpaper, 0, full_path->data(),
                                           win32::kSpifUpdateIniFile | win32::kSpifSendChange) != 0;
}

// Returns nullopt only when the call fails; an empty string is a successful answer.
std::optional<std::u16string> Win32CaseDesktop::get_wallpaper()
{
    char16_t buffer[win32::kMaxPath] = {};
    if (!desktop_.system_parameters_info(win32::kSpiGetDeskWallpaper, win32::kMaxPath, buffer, 0))
        return std::nullopt;
    return std::u16string(buffer);
}

bool Win32CaseDesktop::registry_set(const std::u16string& key, const std::u16string& name, const std::u16string& value)
{
    return desktop_.registry_set_string(RegistryRoot::CurrentUser, key, name, value);
}

std::optional<std::u16string> Win32CaseDesktop::registry_get(const std::u16string& key, const std::u16string& name)
{
    return desktop_.registry_get_string(RegistryRoot::CurrentUser, key, name);
}

bool Win32CaseDesktop::registry_delete(const std::u16string& key, const std::u16string& name)
{
    return desktop_.registry_delete_value(RegistryRoot::CurrentUser, key, name);
}

bool Win32CaseDesktop::register_url_protocol(const std::u16string& executable)
{
    return desktop_.register_url_protocol(executable);
}

std::vector<DisplayMonitor> Win32CaseDesktop::monitors()
{
    return desktop_.enum_display_monitors();
}

MonitorHandle Win32CaseDesktop::monitor_from_point(int x, int y, std::uint32_t flags)
{
    return desktop_.monitor_from_point(x, y, flags);
}

std::optional<std::pair<unsigned, unsigned>> Win32CaseDesktop::dpi(MonitorHandle monitor)
{
    return desktop_.get_dpi_for_monitor(monitor, win32::kMdtEffectiveDpi);
}

// Without a parent the window is a top-level popup at screen coordinates; with one it is a child,
// placed relative to the parent's client area. Creating A and then B under the same parent leaves
// A above B.
WindowHandle Win32CaseDesktop::create_window(const desktop_cases::WindowSpec& spec, WindowHandle parent)
{
    register_class(spec.class_name);
    HWND hwnd = CreateWindowExW(0, wide(spec.class_name), wide(spec.title), parent ? WS_CHILD : WS_POPUP,
                                spec.rect.left, spec.rect.top, spec.rect.width(), spec.rect.height(), to_hwnd(parent),
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
        ADD_FAILURE() << "CreateWindowExW failed: " << GetLastError();
    g_made.push_back(hwnd);
    // A new window goes on top; the cases list windows top first.
    SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return reinterpret_cast<WindowHandle>(hwnd);
}

// The rect is the outer frame, so the caption and borders of WS_OVERLAPPEDWINDOW make the client
// area smaller than it.
WindowHandle Win32CaseDesktop::create_player_window(const ScreenRect& rect)
{
    register_class(u"mpv");
    HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, L"mpv", L"mpv_wallpaper_0", WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                                rect.width(), rect.height(), nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    g_made.push_back(hwnd);
    SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return reinterpret_cast<WindowHandle>(hwnd);
}

void Win32CaseDesktop::destroy_window(WindowHandle window)
{
    // The handle stays in g_made; the destructor's IsWindow check passes over it.
    DestroyWindow(to_hwnd(window));
}

WindowHandle Win32CaseDesktop::parent_of(WindowHandle window)
{
    // GA_PARENT gives the true parent and never the owner. For a top-level window that is the
    // desktop window, reported as 0.
    HWND parent = GetAncestor(to_hwnd(window), GA_PARENT);
    return parent == GetDesktopWindow() ? 0 : reinterpret_cast<WindowHandle>(parent);
}

} // namespace velloria::win32_tests
