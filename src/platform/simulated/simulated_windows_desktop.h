#pragma once

#include "platform/platform_backend.h"
#include "platform/simulated/simulated_window_tree.h"
#include "platform/windows_desktop.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace velloria {

// An in-memory Windows desktop: monitors, a registry, a wallpaper slot and a build number that
// a test sets up, with a record of what the code asked of it.
class SimulatedWindowsDesktop : public WindowsDesktop {
public:
    struct Monitor {
        ScreenRect rect;
        unsigned dpi_x = 96;
        unsigned dpi_y = 96;
    };

    // One SystemParametersInfoW call as it was made; `text` is the path handed in (set) or
    // handed back (get).
    struct SpiCall {
        std::uint32_t action = 0;
        std::uint32_t ui_param = 0;
        QString text;
        std::uint32_t win_ini = 0;
        int result = 0;
    };

    // Set-up.
    void set_monitors(std::vector<Monitor> monitors);
    // A convenience: monitors at (x, y) of w × h, in enumeration order, 96 DPI.
    void set_monitor_rects(const std::vector<ScreenRect>& rects);
    void set_build_number(std::uint32_t build);
    void set_wallpaper(const QString& path);
    // While set, setting the wallpaper answers 0 and leaves it as it was.
    void set_wallpaper_fails(bool fails);
    // Registry keys exist only once added (those of a fresh user profile from the start);
    // a value can be set only in an existing key, as RegOpenKeyExW needs it.
    void add_registry_key(const QString& sub_key);
    // While set, every registry write fails.
    void set_registry_fails(bool fails);
    // While set, every DPI query fails.
    void set_dpi_query_fails(bool fails);
    // While set, the process DPI awareness cannot be changed (as when a manifest fixed it).
    void set_dpi_awareness_locked(bool locked);

    // The session as the shell reports it: notification state (a kQuns* value; no value makes
    // the query fail), the foreground window, the lock, and the power source.
    void set_notification_state(std::optional<int> state);
    void set_foreground_window(WindowHandle window);
    void set_session_locked(bool locked);
    void set_on_battery(std::optional<bool> on_battery);
    // The shell ends and starts again: windows it did not own that sat in its wallpaper layer
    // become free top-level windows again, its own windows are made anew around a fresh WorkerW
    // (answered), and "TaskbarCreated" is broadcast.
    WindowHandle restart_shell(const ScreenRect& worker_rect, SimulatedWindowTree::WallpaperLayer layout);

    // What happened.
    QString wallpaper() const;
    std::vector<SpiCall> spi_calls() const;
    std::optional<QString> registry_value(const QString& sub_key, const QString& name) const;
    bool registry_key_exists(const QString& sub_key) const;
    std::optional<std::intptr_t> dpi_awareness_context() const;
    int dpi_awareness_calls() const;

    // WindowsDesktop.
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
    DesktopWindowTree* window_tree() override { return &windows_; }
    std::optional<int> query_user_notification_state() override;
    std::uintptr_t foreground_window() override;
    bool session_locked() override;
    std::optional<bool> on_battery() override;
    void set_shell_restart_handler(std::function<void()> handler) override;

    // The desktop's windows, for tests to build and inspect.
    SimulatedWindowTree& windows() { return windows_; }

private:
    static QString registry_key(const QString& sub_key, const QString& name);
    // The keys of a fresh user profile that the program writes into.
    static QSet<QString> default_registry_keys();

    mutable std::mutex mutex_;
    std::vector<Monitor> monitors_;
    std::uint32_t build_ = 19045;
    QString wallpaper_;
    bool wallpaper_fails_ = false;
    bool registry_fails_ = false;
    bool dpi_query_fails_ = false;
    bool dpi_awareness_locked_ = false;
    std::optional<std::intptr_t> dpi_awareness_;
    int dpi_awareness_calls_ = 0;
    QHash<QString, QString> registry_;
    QSet<QString> registry_keys_ = default_registry_keys();
    std::vector<SpiCall> spi_calls_;
    SimulatedWindowTree windows_;
    std::optional<int> notification_state_ = win32::kQunsAcceptsNotifications;
    WindowHandle foreground_ = 0;
    bool session_locked_ = false;
    std::optional<bool> on_battery_ = false;
    std::function<void()> shell_restart_handler_;
};

namespace platform_testing {
// A Windows backend around the simulated desktop.
PlatformBackend simulated_windows(std::shared_ptr<SimulatedWindowsDesktop> desktop);
} // namespace platform_testing

} // namespace velloria
