// The shared desktop cases against the real Win32 calls.

#include "win32_case_desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <initializer_list>

namespace velloria::win32_tests {
namespace {

// Runs the shared case functions through Win32CaseDesktop, one test for each function. The
// registry is the state these tests share with each other and with earlier runs, so SetUp clears
// it before every test body; the desktop member is already constructed by then.
class Win32DesktopCases : public ::testing::Test {
protected:
    // The prefix's registry outlives a run: start each case without what an earlier one wrote.
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\velloria");
        HKEY key = nullptr;
        // Only the three named values are removed, since this key also holds desktop settings that
        // do not belong to the cases. A value that is absent makes the delete fail, which is the
        // wanted state anyway, so the results are not looked at.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            for (const wchar_t* name : {L"VelloriaCaseText", L"VelloriaCaseEmpty", L"VelloriaCaseProbe"})
                RegDeleteValueW(key, name);
            RegCloseKey(key);
        }
    }

    Win32CaseDesktop desktop;
};

TEST_F(Win32DesktopCases, Wallpaper)
{
    desktop_cases::run_wallpaper_cases(desktop);
}
TEST_F(Win32DesktopCases, Registry)
{
    desktop_cases::run_registry_cases(desktop);
}
TEST_F(Win32DesktopCases, RegistryDelete)
{
    desktop_cases::run_registry_delete_cases(desktop);
}
TEST_F(Win32DesktopCases, UrlProtocol)
{
    desktop_cases::run_url_protocol_cases(desktop);
}
TEST_F(Win32DesktopCases, Monitors)
{
    desktop_cases::run_monitor_cases(desktop);
}
TEST_F(Win32DesktopCases, WindowTree)
{
    desktop_cases::run_tree_cases(desktop);
}
TEST_F(Win32DesktopCases, Embedding)
{
    desktop_cases::run_embedding_cases(desktop);
}

} // namespace
} // namespace velloria::win32_tests
