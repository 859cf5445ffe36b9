/*
 * Puts the Win32 calls behind the WindowsDesktop interface, so its users work with QString and the
 * plain platform types. The object holds its native layer by value and owns a separate helper for
 * session events, whose type stays hidden from includers. Both live exactly as long as the desktop
 * object.
 */
#pragma once

#include "platform/win32/native/win32_native_desktop.h"
#include "platform/windows_desktop.h"

#include <memory>

namespace velloria {

// The Windows desktop for the Qt side: texts converted, every call forwarded to the Win32 layer.
class Win32Desktop : public WindowsDesktop {
public:
    Win32Desktop();
    ~Win32Desktop() override;

    int system_parameters_info(std::uint32_t action, std::uint32_t ui_param, void* pv_param,
                               std::uint32_t win_ini) override;
    bool registry_set_string(RegistryRoot root, const QString& sub_key, const QString& name,
                             const QString& value) override;
    std::optional<QString> registry_get_string(RegistryRoot root, const QString& sub_key, const QString& name) override;
    bool registry_delete_value(RegistryRoot root, const QString& sub_key, const QString& name) override;
    bool register_url_protocol(const QString& executable) override;
    std::vector<DisplayMonitor> enum_display_monitors() override;
    MonitorHandle monitor_from_point(int x, int y, std::uint32_t flags) override;
    std::optional<std::pair<unsigned, unsigned>> get_dpi_for_monitor(MonitorHandle monitor, int dpi_type) override;
    bool set_process_dpi_awareness_context(std::intptr_t context, std::uint32_t* last_error) override;
    std::uint32_t os_build_number() override;
    // The address of an object that native_ hands out by reference, so unlike the base default it
    // is never null. The caller borrows it and must not delete it.
    DesktopWindowTree* window_tree() override { return &native_.window_tree(); }
    std::optional<int> query_user_notification_state() override;
    std::uintptr_t foreground_window() override;
    bool session_locked() override;
    std::optional<bool> on_battery() override;
    void set_shell_restart_handler(std::function<void()> handler) override;

private:
    // Only declared here, so the destructor has to be defined where this type is complete, or
    // unique_ptr could not delete it.
    class SessionEvents;
    SessionEvents* session_events();

    Win32NativeDesktop native_;
    // Declared after native_, so it is destroyed first, while native_ still exists.
    std::unique_ptr<SessionEvents> session_events_;
};

} // namespace velloria
