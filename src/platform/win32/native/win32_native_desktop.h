#pragma once

#include "platform/win32/native/win32_window_tree.h"
#include "platform/windows_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velloria {

// The Windows desktop through the real Win32 calls, in plain C++ with UTF-16 texts. The Qt side
// (Win32Desktop) converts its texts and forwards here; the Windows test build uses it directly.
class Win32NativeDesktop {
public:
    int system_parameters_info(std::uint32_t action, std::uint32_t ui_param, void* pv_param, std::uint32_t win_ini);
    // RegOpenKeyExW then RegSetValueExW (REG_SZ); the key must exist.
    bool registry_set_string(RegistryRoot root, const std::u16string& sub_key, const std::u16string& name,
                             const std::u16string& value);
    std::optional<std::u16string> registry_get_string(RegistryRoot root, const std::u16string& sub_key,
                                                      const std::u16string& name);
    // RegDeleteKeyValueW; a value that is not there counts as removed.
    bool registry_delete_value(RegistryRoot root, const std::u16string& sub_key, const std::u16string& name);
    // Creates the keys as needed and writes url_protocol_values(executable).
    bool register_url_protocol(const std::u16string& executable);
    std::vector<DisplayMonitor> enum_display_monitors();
    MonitorHandle monitor_from_point(int x, int y, std::uint32_t flags);
    std::optional<std::pair<unsigned, unsigned>> get_dpi_for_monitor(MonitorHandle monitor, int dpi_type);
    bool set_process_dpi_awareness_context(std::intptr_t context, std::uint32_t* last_error);
    std::uint32_t os_build_number();
    // SHQueryUserNotificationState; no value when the call fails.
    std::optional<int> query_user_notification_state();
    std::uintptr_t foreground_window();
    // GetSystemPowerStatus: true on battery; no value when the system cannot tell.
    std::optional<bool> on_battery();
    Win32WindowTree& window_tree() { return windows_; }

private:
    Win32WindowTree windows_;
};

} // namespace velloria
