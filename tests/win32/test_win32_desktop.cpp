// Win32-only desktop behaviour: the wallpaper layer made on request, and the types of the values
// written to the registry.

#include "win32_case_desktop.h"

#include "platform/win32/native/wide_text.h"
#include "platform/win32/native/win32_session_notifications.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wtsapi32.h>

namespace velloria::win32_tests {
namespace {

using desktop_cases::WindowSpec;

// Checks behaviour that the shared cases leave out: registry value types, a WorkerW that appears
// only after a message to Progman, the system's build number and DPI setting, and the sorting of
// session messages. Each test builds its own objects and works without a fixture. The registry
// test writes through the desktop object but reads types straight from the registry, since
// registry_get returns only text. The count of spawn requests lives outside the desktop object, so
// it must be reset before it is checked.
DWORD value_type(const wchar_t* key, const wchar_t* name)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return REG_NONE;
    DWORD type = REG_NONE;
    // With no data buffer the call reports only the type, whatever the value's length. A null name
    // means the key's default value.
    RegQueryValueExW(k, name, nullptr, &type, nullptr, nullptr);
    RegCloseKey(k);
    return type;
}

TEST(Win32Desktop, WorkerWMadeOnRequestIsFoundAfterTheIconHost)
{
    Win32CaseDesktop desktop;
    reset_progman_spawn_requests();
    const std::vector<WindowHandle> h = desktop.build(
        {{u"Progman", u"Program Manager", -1, {0, 0, 1024, 768}}, {u"SHELLDLL_DefView", u"", 0, {0, 0, 1024, 768}}});
    const WindowHandle player = desktop.create_player_window({50, 50, 690, 410});
    DesktopWindowTree& tree = desktop.tree();
    const EmbeddingLog quiet = [](EmbeddingLogLevel, const std::string&) {};

    // Before the request there is no WorkerW; the search itself asks nothing of Progman.
    EXPECT_FALSE(find_worker_w(tree, quiet).has_value());
    EXPECT_EQ(progman_spawn_requests(), 0);

    // What the weebp tool does before the engine's refresh step runs.
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(reinterpret_cast<HWND>(h[0]), 0x052C, 0, 0, SMTO_NORMAL, 1000, &answer), 0);
    EXPECT_EQ(progman_spawn_requests(), 1);

    const HWND host = GetParent(reinterpret_cast<HWND>(h[1]));
    ASSERT_NE(host, reinterpret_cast<HWND>(h[0])) << "the icons moved to a WorkerW of their own";
    const HWND empty = FindWindowExW(nullptr, host, L"WorkerW", L"");
    ASSERT_NE(empty, nullptr);

    const auto worker = find_worker_w(tree, quiet);
    EXPECT_EQ(worker, std::optional(reinterpret_cast<WindowHandle>(empty)));
    EXPECT_TRUE(attach_window_to_desktop(tree, player, quiet));
    EXPECT_EQ(desktop.parent_of(player), reinterpret_cast<WindowHandle>(empty));
    EXPECT_EQ(tree.get_window_rect(player), std::optional(ScreenRect{0, 0, 1024, 768}));
    EXPECT_EQ(progman_spawn_requests(), 1);

    desktop.destroy_window(player);
    DestroyWindow(empty);
    DestroyWindow(host);
    desktop.destroy_window(h[0]);
}

// Embedding runs while the user works in another window (a shell restart, a start from the
// tray): it must not hand the foreground, and the keyboard, to the player's window.
TEST(Win32Desktop, AttachingLeavesTheForegroundAlone)
{
    Win32CaseDesktop desktop;
    const std::vector<WindowHandle> h = desktop.build({{u"WorkerW", u"", -1, {0, 0, 1024, 768}},
                                                       {u"SHELLDLL_DefView", u"", 0, {0, 0, 1024, 768}},
                                                       {u"WorkerW", u"", -1, {0, 0, 1024, 768}},
                                                       {u"Progman", u"Program Manager", -1, {0, 0, 1024, 768}}});
    const HWND user = CreateWindowExW(0, L"STATIC", L"the user's window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                                      200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(user, nullptr);
    SetForegroundWindow(user);
    ASSERT_EQ(GetForegroundWindow(), user);
    const WindowHandle player = desktop.create_player_window({100, 100, 740, 580});
    const EmbeddingLog quiet = [](EmbeddingLogLevel, const std::string&) {};

    ASSERT_TRUE(attach_window_to_desktop(desktop.tree(), player, quiet));
    EXPECT_EQ(desktop.parent_of(player), h[2]);
    EXPECT_EQ(desktop.tree().get_window_rect(player), std::optional(ScreenRect{0, 0, 1024, 768}));
    EXPECT_EQ(GetForegroundWindow(), user);
    EXPECT_EQ(GetActiveWindow(), user);
    EXPECT_EQ(GetFocus(), user);
    DestroyWindow(user);
}

TEST(Win32Desktop, RegistryValuesAreStrings)
{
    Win32CaseDesktop desktop;
    ASSERT_TRUE(desktop.registry_set(u"Control Panel\\Desktop", u"WallpaperStyle", u"22"));
    ASSERT_TRUE(desktop.registry_set(u"Control Panel\\Desktop", u"TileWallpaper", u"0"));
    ASSERT_TRUE(desktop.register_url_protocol(u"C:\\Program Files\\Velloria\\velloria.exe"));
    EXPECT_EQ(value_type(L"Control Panel\\Desktop", L"WallpaperStyle"), DWORD(REG_SZ));
    EXPECT_EQ(value_type(L"Control Panel\\Desktop", L"TileWallpaper"), DWORD(REG_SZ));
    EXPECT_EQ(value_type(L"Software\\Classes\\velloria", nullptr), DWORD(REG_SZ));
    EXPECT_EQ(value_type(L"Software\\Classes\\velloria", L"URL Protocol"), DWORD(REG_SZ));
    EXPECT_EQ(value_type(L"Software\\Classes\\velloria\\shell\\open\\command", nullptr), DWORD(REG_SZ));
}

TEST(Win32Desktop, BuildNumberAndDpiAwareness)
{
    Win32NativeDesktop desktop;
    EXPECT_GT(desktop.os_build_number(), 0u);
    // Starts at 0, so a nonzero value after a failure must come from the call.
    std::uint32_t error = 0;
    // Wine refuses the per-monitor setting; either way a failure must carry the system's reason.
    if (!desktop.set_process_dpi_awareness_context(win32::kDpiAwarenessContextPerMonitorAwareV2, &error)) {
        EXPECT_NE(error, 0u);
    }
}

} // namespace
} // namespace velloria::win32_tests

namespace velloria::win32_tests {
namespace {

// The shell's "TaskbarCreated" is posted to every top-level window, and a Qt program has several
// (its widgets, the tray icon's, the clipboard's...) whose messages all pass the one filter: a
// restart must still read as one.
TEST(Win32Desktop, ShellRestartBroadcastIsRecognisedOncePerBroadcast)
{
    Win32SessionNotifications notifications;
    std::vector<HWND> others;
    for (int i = 0; i < 3; ++i)
        others.push_back(CreateWindowExW(0, L"STATIC", L"another window of the program", WS_POPUP, 0, 0, 10, 10,
                                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_NE(taskbar_created, 0u);
    const auto restarts_seen = [&] {
        int restarts = 0;
        int copies = 0;
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            copies += msg.message == taskbar_created;
            restarts += notifications.classify(&msg) == Win32SessionNotifications::Event::ShellRestarted;
        }
        EXPECT_GE(copies, 3) << "the broadcast reaches every top-level window of the thread";
        return restarts;
    };
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, taskbar_created, 0, 0));
    EXPECT_EQ(restarts_seen(), 1);
    // The next restart of the shell counts again.
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, taskbar_created, 0, 0));
    EXPECT_EQ(restarts_seen(), 1);
    for (HWND window : others)
        DestroyWindow(window);

    // A session change counts only when it is addressed to the notifications' own window.
    MSG foreign{};
    foreign.message = WM_WTSSESSION_CHANGE;
    foreign.wParam = WTS_SESSION_LOCK;
    EXPECT_EQ(notifications.classify(&foreign), Win32SessionNotifications::Event::None);
}

} // namespace
} // namespace velloria::win32_tests
