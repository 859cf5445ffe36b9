#pragma once

#include "platform/windows_types.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velloria {

class DesktopWindowTree;

// What the engine needs of a Windows desktop. The real one wraps the Win32 calls; the simulated
// one lets tests run the Windows code paths anywhere and look at what they did.
class WindowsDesktop {
public:
    virtual ~WindowsDesktop() = default;

    // SystemParametersInfoW. For SPI_SETDESKWALLPAPER pv_param is a NUL-terminated UTF-16 path; for
    // SPI_GETDESKWALLPAPER a buffer of ui_param UTF-16 units that receives one. Zero means failure.
    virtual int system_parameters_info(std::uint32_t action, std::uint32_t ui_param, void* pv_param,
                                       std::uint32_t win_ini) = 0;

    // Opens the key for writing and sets one REG_SZ value; false when either step fails.
    virtual bool registry_set_string(RegistryRoot root, const QString& sub_key, const QString& name,
                                     const QString& value) = 0;
    virtual std::optional<QString> registry_get_string(RegistryRoot root, const QString& sub_key,
                                                       const QString& name) = 0;
    // Removes one value; removing a value that is not there succeeds.
    virtual bool registry_delete_value(RegistryRoot root, const QString& sub_key, const QString& name) = 0;

    // Registers the "velloria:" link scheme for the current user (Software\Classes\velloria marked
    // as a URL protocol, its shell\open\command running `executable` with the link as one quoted
    // argument; the values of url_protocol_values), creating the keys. False when a key or value
    // cannot be written.
    virtual bool register_url_protocol(const QString& executable) = 0;

    // EnumDisplayMonitors(NULL, NULL, ...), in the order the system reports them.
    virtual std::vector<DisplayMonitor> enum_display_monitors() = 0;
    // 0 when no monitor answers (MONITOR_DEFAULTTONULL away from every monitor).
    virtual MonitorHandle monitor_from_point(int x, int y, std::uint32_t flags) = 0;
    // GetDpiForMonitor; no value when the call fails.
    virtual std::optional<std::pair<unsigned, unsigned>> get_dpi_for_monitor(MonitorHandle monitor, int dpi_type) = 0;

    // SetProcessDpiAwarenessContext; on failure the answer is false and *last_error holds GetLastError().
    virtual bool set_process_dpi_awareness_context(std::intptr_t context, std::uint32_t* last_error) = 0;

    // The OS build number (22000 and later are Windows 11).
    virtual std::uint32_t os_build_number() = 0;

    // The desktop's window tree for embedding player windows; null where none is available yet.
    virtual DesktopWindowTree* window_tree() { return nullptr; }

    // SHQueryUserNotificationState (a kQuns* value); no value when the call fails.
    virtual std::optional<int> query_user_notification_state() = 0;
    // GetForegroundWindow; 0 when no window has the foreground.
    virtual std::uintptr_t foreground_window() = 0;
    // Whether the session is locked (WTS_SESSION_LOCK until WTS_SESSION_UNLOCK).
    virtual bool session_locked() = 0;
    // GetSystemPowerStatus: true while the system runs on battery; no value when it cannot tell.
    virtual std::optional<bool> on_battery() = 0;
    // Called on the GUI thread whenever the shell starts again (the registered "TaskbarCreated"
    // message); an empty handler stops the calls.
    virtual void set_shell_restart_handler(std::function<void()> handler) = 0;
};

} // namespace velloria
