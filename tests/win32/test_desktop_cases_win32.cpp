// The shared desktop cases against the real Win32 calls.

#include "win32_case_desktop.h"

namespace velloria::win32_tests {
namespace {

class Win32DesktopCases : public ::testing::Test {
protected:
    Win32CaseDesktop desktop;
};

TEST_F(Win32DesktopCases, Wallpaper) { desktop_cases::run_wallpaper_cases(desktop); }
TEST_F(Win32DesktopCases, Registry) { desktop_cases::run_registry_cases(desktop); }
TEST_F(Win32DesktopCases, UrlProtocol) { desktop_cases::run_url_protocol_cases(desktop); }
TEST_F(Win32DesktopCases, Monitors) { desktop_cases::run_monitor_cases(desktop); }
TEST_F(Win32DesktopCases, WindowTree) { desktop_cases::run_tree_cases(desktop); }
TEST_F(Win32DesktopCases, Embedding) { desktop_cases::run_embedding_cases(desktop); }

}  // namespace
}  // namespace velloria::win32_tests
