// The shared desktop cases against the simulated Windows desktop.

#include "desktop_cases.h"

#include "platform/simulated/simulated_windows_desktop.h"

namespace velloria {
namespace {

using desktop_cases::CaseDesktop;
using desktop_cases::WindowSpec;

// Runs the shared case functions against SimulatedWindowsDesktop by wrapping it in the CaseDesktop
// interface. Strings cross between the cases' UTF-16 and the desktop's QString in the overrides,
// so a case sees the same types whichever desktop is under test. Googletest builds a new fixture
// for each test, so each one starts from a newly constructed desktop_ with just the monitor layout
// set.
QString q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

class SimulatedCaseDesktop : public CaseDesktop {
public:
    SimulatedCaseDesktop() { desktop_.set_monitor_rects({desktop_cases::kMonitorLayout}); }

    bool set_wallpaper(const std::u16string& file_name, std::u16string* full_path) override
    {
        *full_path = u"C:\\Users\\Case\\AppData\\Local\\Temp\\" + file_name;
        // full_path is filled before the call, so it holds a path even when false is returned. A
        // file name of "a.bmp" gives C:\Users\Case\AppData\Local\Temp\a.bmp; no file is created
        // there by this method.
        return desktop_.system_parameters_info(win32::kSpiSetDeskWallpaper, 0, full_path->data(),
                                               win32::kSpifUpdateIniFile | win32::kSpifSendChange) != 0;
    }
    std::optional<std::u16string> get_wallpaper() override
    {
        char16_t buffer[win32::kMaxPath] = {};
        // The size argument counts characters, not bytes. A failed call answers nullopt, while an
        // empty wallpaper path answers an empty string, because the copy below stops at the first
        // NUL.
        if (!desktop_.system_parameters_info(win32::kSpiGetDeskWallpaper, win32::kMaxPath, buffer, 0))
            return std::nullopt;
        return std::u16string(buffer);
    }
    bool registry_set(const std::u16string& key, const std::u16string& name, const std::u16string& value) override
    {
        return desktop_.registry_set_string(RegistryRoot::CurrentUser, q(key), q(name), q(value));
    }
    std::optional<std::u16string> registry_get(const std::u16string& key, const std::u16string& name) override
    {
        const auto value = desktop_.registry_get_string(RegistryRoot::CurrentUser, q(key), q(name));
        // A missing value stays nullopt and a stored empty text becomes an empty string, so the
        // cases can tell the two apart.
        return value ? std::optional(value->toStdU16String()) : std::nullopt;
    }
    bool registry_delete(const std::u16string& key, const std::u16string& name) override
    {
        return desktop_.registry_delete_value(RegistryRoot::CurrentUser, q(key), q(name));
    }
    bool register_url_protocol(const std::u16string& executable) override
    {
        return desktop_.register_url_protocol(q(executable));
    }
    std::vector<DisplayMonitor> monitors() override { return desktop_.enum_display_monitors(); }
    MonitorHandle monitor_from_point(int x, int y, std::uint32_t flags) override
    {
        return desktop_.monitor_from_point(x, y, flags);
    }
    std::optional<std::pair<unsigned, unsigned>> dpi(MonitorHandle monitor) override
    {
        return desktop_.get_dpi_for_monitor(monitor, win32::kMdtEffectiveDpi);
    }
    DesktopWindowTree& tree() override { return desktop_.windows(); }
    WindowHandle create_window(const WindowSpec& spec, WindowHandle parent) override
    {
        return desktop_.windows().add_window(q(spec.class_name), q(spec.title), parent, spec.rect);
    }
    WindowHandle create_player_window(const ScreenRect& rect) override
    {
        return desktop_.windows().add_window(QStringLiteral("mpv"), QStringLiteral("mpv_wallpaper_0"), 0, rect);
    }
    void destroy_window(WindowHandle window) override { desktop_.windows().destroy_window(window); }
    WindowHandle parent_of(WindowHandle window) override
    {
        const auto w = desktop_.windows().window(window);
        // 0 answers both for a handle the tree does not know and for a window whose stored parent
        // is 0.
        return w ? w->parent : 0;
    }

private:
    SimulatedWindowsDesktop desktop_;
};

class SimulatedDesktopCases : public ::testing::Test {
protected:
    SimulatedCaseDesktop desktop;
};

TEST_F(SimulatedDesktopCases, Wallpaper)
{
    desktop_cases::run_wallpaper_cases(desktop);
}
TEST_F(SimulatedDesktopCases, Registry)
{
    desktop_cases::run_registry_cases(desktop);
}
TEST_F(SimulatedDesktopCases, RegistryDelete)
{
    desktop_cases::run_registry_delete_cases(desktop);
}
TEST_F(SimulatedDesktopCases, UrlProtocol)
{
    desktop_cases::run_url_protocol_cases(desktop);
}
TEST_F(SimulatedDesktopCases, Monitors)
{
    desktop_cases::run_monitor_cases(desktop);
}
TEST_F(SimulatedDesktopCases, WindowTree)
{
    desktop_cases::run_tree_cases(desktop);
}
TEST_F(SimulatedDesktopCases, Embedding)
{
    desktop_cases::run_embedding_cases(desktop);
}

} // namespace
} // namespace velloria
