#pragma once

#include "desktop_cases.h"

#include "platform/win32/native/win32_native_desktop.h"

#include <string>

namespace velloria::win32_tests {

// A folder of its own under the system's temporary folder, made on first use.
std::u16string temp_folder();

// The shared cases' desktop on the real Win32 calls: real windows of registered classes, the
// real registry of the Wine prefix, real files for the wallpaper.
class Win32CaseDesktop : public desktop_cases::CaseDesktop {
public:
    // Destroys what is left of the windows it made.
    ~Win32CaseDesktop() override;
    bool set_wallpaper(const std::u16string& file_name, std::u16string* full_path) override;
    std::optional<std::u16string> get_wallpaper() override;
    bool registry_set(const std::u16string& key, const std::u16string& name, const std::u16string& value) override;
    std::optional<std::u16string> registry_get(const std::u16string& key, const std::u16string& name) override;
    bool registry_delete(const std::u16string& key, const std::u16string& name) override;
    bool register_url_protocol(const std::u16string& executable) override;
    std::vector<DisplayMonitor> monitors() override;
    MonitorHandle monitor_from_point(int x, int y, std::uint32_t flags) override;
    std::optional<std::pair<unsigned, unsigned>> dpi(MonitorHandle monitor) override;
    DesktopWindowTree& tree() override { return desktop_.window_tree(); }
    WindowHandle create_window(const desktop_cases::WindowSpec& spec, WindowHandle parent) override;
    WindowHandle create_player_window(const ScreenRect& rect) override;
    void destroy_window(WindowHandle window) override;
    WindowHandle parent_of(WindowHandle window) override;

private:
    Win32NativeDesktop desktop_;
};

// How many times windows of the class "Progman" received 0x052C.
int progman_spawn_requests();
void reset_progman_spawn_requests();

} // namespace velloria::win32_tests
