/*
 * Plays the part of a Windows desktop in memory: monitors, DPI, wallpaper, registry, session state
 * and a window tree. Setters choose what the system will answer or which calls fail, the system
 * calls read that state under mutex_, and some of them leave a record to be read back. Methods
 * that call other locking methods do so without holding the lock. restart_shell replaces the
 * shell's windows and then tells the registered handler, and simulated_windows wraps one shared
 * desktop as a PlatformBackend.
 */
#include "platform/simulated/simulated_windows_desktop.h"

#include "platform/url_protocol.h"

#include "platform/windows_desktop_session.h"
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velloria {

namespace {

// Right and bottom edges lie outside: with a monitor from 0 to 1920, x = 1919 is inside and x =
// 1920 belongs to a neighbour starting there.
bool contains(const ScreenRect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

double distance_to(const ScreenRect& r, int x, int y)
{
    // The last pixel inside is right - 1, so for a monitor from 0 to 1920, x = 1930 is 11 away and
    // x = -5 is 5 away. Inside the range the distance is 0.
    const double dx = x < r.left ? r.left - x : (x >= r.right ? x - (r.right - 1) : 0);
    const double dy = y < r.top ? r.top - y : (y >= r.bottom ? y - (r.bottom - 1) : 0);
    return std::hypot(dx, dy);
}

// Reads up to the terminating zero, which the caller's buffer must have; a null pointer gives an
// empty string.
QString read_utf16(const void* p)
{
    if (!p)
        return {};
    return QString::fromUtf16(static_cast<const char16_t*>(p));
}

} // namespace

// Handles are positions in this list plus one, so a new list also changes which monitor a handle
// means.
void SimulatedWindowsDesktop::set_monitors(std::vector<Monitor> monitors)
{
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

void SimulatedWindowsDesktop::set_monitor_rects(const std::vector<ScreenRect>& rects)
{
    std::vector<Monitor> monitors;
    for (const ScreenRect& r : rects)
        monitors.push_back({r, 96, 96});
    // No lock is held here, because set_monitors takes it.
    set_monitors(std::move(monitors));
}

void SimulatedWindowsDesktop::set_build_number(std::uint32_t build)
{
    std::lock_guard lock(mutex_);
    build_ = build;
}

void SimulatedWindowsDesktop::set_wallpaper(const QString& path)
{
    std::lock_guard lock(mutex_);
    wallpaper_ = path;
}

void SimulatedWindowsDesktop::set_wallpaper_fails(bool fails)
{
    std::lock_guard lock(mutex_);
    wallpaper_fails_ = fails;
}

void SimulatedWindowsDesktop::set_registry_fails(bool fails)
{
    std::lock_guard lock(mutex_);
    registry_fails_ = fails;
}

void SimulatedWindowsDesktop::set_dpi_query_fails(bool fails)
{
    std::lock_guard lock(mutex_);
    dpi_query_fails_ = fails;
}

void SimulatedWindowsDesktop::set_dpi_awareness_locked(bool locked)
{
    std::lock_guard lock(mutex_);
    dpi_awareness_locked_ = locked;
}

QString SimulatedWindowsDesktop::wallpaper() const
{
    std::lock_guard lock(mutex_);
    return wallpaper_;
}

std::vector<SimulatedWindowsDesktop::SpiCall> SimulatedWindowsDesktop::spi_calls() const
{
    std::lock_guard lock(mutex_);
    return spi_calls_;
}

std::optional<QString> SimulatedWindowsDesktop::registry_value(const QString& sub_key, const QString& name) const
{
    std::lock_guard lock(mutex_);
    // The key is built the same way as on writing, so the case of the names does not matter.
    const auto it = registry_.constFind(registry_key(sub_key, name));
    if (it == registry_.constEnd())
        return std::nullopt;
    return *it;
}

// Empty until a call to set_process_dpi_awareness_context has succeeded.
std::optional<std::intptr_t> SimulatedWindowsDesktop::dpi_awareness_context() const
{
    std::lock_guard lock(mutex_);
    return dpi_awareness_;
}

int SimulatedWindowsDesktop::dpi_awareness_calls() const
{
    std::lock_guard lock(mutex_);
    return dpi_awareness_calls_;
}

int SimulatedWindowsDesktop::system_parameters_info(std::uint32_t action, std::uint32_t ui_param, void* pv_param,
                                                    std::uint32_t win_ini)
{
    std::lock_guard lock(mutex_);
    // Result 0 means failure. It stays for unknown actions and unusable buffers, and the call is
    // recorded in those cases too.
    SpiCall call{action, ui_param, {}, win_ini, 0};
    if (action == win32::kSpiSetDeskWallpaper) {
        call.text = read_utf16(pv_param);
        // A refused change leaves the wallpaper as it was, while the record still shows the path
        // that was asked for.
        if (!wallpaper_fails_) {
            wallpaper_ = call.text;
            call.result = 1;
        }
    } else if (action == win32::kSpiGetDeskWallpaper && pv_param && ui_param > 0) {
        auto* out = static_cast<char16_t*>(pv_param);
        // ui_param counts UTF-16 units including the terminator: with 5, a longer path is cut to 4
        // units plus the zero. The test for ui_param > 0 above keeps this from becoming negative.
        const qsizetype n = std::min<qsizetype>(wallpaper_.size(), qsizetype(ui_param) - 1);
        std::copy_n(reinterpret_cast<const char16_t*>(wallpaper_.utf16()), n, out);
        out[n] = u'\0';
        call.text = QString::fromUtf16(out, n);
        call.result = 1;
    }
    spi_calls_.push_back(call);
    return call.result;
}

QString SimulatedWindowsDesktop::registry_key(const QString& sub_key, const QString& name)
{
    // Registry keys and value names are case-insensitive.
    return sub_key.toLower() + QLatin1Char('|') + name.toLower();
}

// Each path is entered with all its parents: "Software\Classes" gives "software" and
// "software\classes". The set keeps shared parents such as "software" once.
QSet<QString> SimulatedWindowsDesktop::default_registry_keys()
{
    QSet<QString> keys;
    for (const char* key :
         {"Control Panel\\Desktop", "Software\\Classes", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}) {
        const QStringList parts = QString::fromLatin1(key).toLower().split(QLatin1Char('\\'));
        // Starts at 1, as a prefix of no parts would enter an empty key.
        for (qsizetype i = 1; i <= parts.size(); ++i)
            keys.insert(parts.first(i).join(QLatin1Char('\\')));
    }
    return keys;
}

void SimulatedWindowsDesktop::add_registry_key(const QString& sub_key)
{
    std::lock_guard lock(mutex_);
    // Creating a key creates its missing parents.
    const QStringList parts = sub_key.toLower().split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i <= parts.size(); ++i)
        registry_keys_.insert(parts.first(i).join(QLatin1Char('\\')));
}

bool SimulatedWindowsDesktop::registry_key_exists(const QString& sub_key) const
{
    std::lock_guard lock(mutex_);
    // Keys are stored in lower case, so the question is put in lower case too.
    return registry_keys_.contains(sub_key.toLower());
}

bool SimulatedWindowsDesktop::register_url_protocol(const QString& executable)
{
    {
        // The lock is held only for this check, since add_registry_key and registry_set_string
        // below take it themselves. Checking first also means that no keys are created when the
        // registry is set to fail.
        std::lock_guard lock(mutex_);
        if (registry_fails_)
            return false;
    }
    for (const RegistryStringValue& v : url_protocol_values(executable.toStdU16String())) {
        const QString key = QString::fromStdU16String(v.sub_key);
        // registry_set_string refuses a key that does not exist, so the key has to be created
        // before its value is written.
        add_registry_key(key);
        // The first failed write ends the registration; keys and values written before it stay.
        if (!registry_set_string(RegistryRoot::CurrentUser, key, QString::fromStdU16String(v.name),
                                 QString::fromStdU16String(v.value)))
            return false;
    }
    return true;
}

bool SimulatedWindowsDesktop::registry_set_string(RegistryRoot, const QString& sub_key, const QString& name,
                                                  const QString& value)
{
    std::lock_guard lock(mutex_);
    // As the root is not looked at, all roots share one store. A value can only be written under a
    // key that exists, either by default or through add_registry_key.
    if (registry_fails_ || !registry_keys_.contains(sub_key.toLower()))
        return false;
    registry_.insert(registry_key(sub_key, name), value);
    return true;
}

std::optional<QString> SimulatedWindowsDesktop::registry_get_string(RegistryRoot, const QString& sub_key,
                                                                    const QString& name)
{
    // registry_value takes the lock. The failure switch is not asked here: it governs writing and
    // deleting only.
    return registry_value(sub_key, name);
}

bool SimulatedWindowsDesktop::registry_delete_value(RegistryRoot, const QString& sub_key, const QString& name)
{
    std::lock_guard lock(mutex_);
    if (registry_fails_)
        return false;
    // Deleting a value that is not there also counts as success.
    registry_.remove(registry_key(sub_key, name));
    return true;
}

std::vector<DisplayMonitor> SimulatedWindowsDesktop::enum_display_monitors()
{
    std::lock_guard lock(mutex_);
    std::vector<DisplayMonitor> out;
    for (std::size_t i = 0; i < monitors_.size(); ++i)
        out.push_back({MonitorHandle(i + 1), monitors_[i].rect});
    return out;
}

MonitorHandle SimulatedWindowsDesktop::monitor_from_point(int x, int y, std::uint32_t flags)
{
    std::lock_guard lock(mutex_);
    // A monitor that contains the point wins whatever the flags say; they matter only for a point
    // outside all monitors.
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        if (contains(monitors_[i].rect, x, y))
            return MonitorHandle(i + 1);
    }
    if (monitors_.empty() || flags == win32::kMonitorDefaultToNull)
        return 0;
    if (flags == win32::kMonitorDefaultToPrimary) {
        // The primary monitor is the one containing the origin; if none does, the first in the
        // list takes its place.
        for (std::size_t i = 0; i < monitors_.size(); ++i) {
            if (contains(monitors_[i].rect, 0, 0))
                return MonitorHandle(i + 1);
        }
        return 1;
    }
    // Any other flag means the nearest monitor. With two 1920 by 1080 monitors side by side from
    // 0, 0, the point 1925, 1100 is 21 from the second and about 21.8 from the first, so handle 2
    // is answered.
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        const double d = distance_to(monitors_[i].rect, x, y);
        // Strictly less, so of two equally near monitors the earlier in the list wins.
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return MonitorHandle(best + 1);
}

std::optional<std::pair<unsigned, unsigned>> SimulatedWindowsDesktop::get_dpi_for_monitor(MonitorHandle monitor,
                                                                                          int dpi_type)
{
    std::lock_guard lock(mutex_);
    // The range is checked before the handle is turned into an index, as handle 0 would otherwise
    // wrap around to a huge one.
    if (dpi_query_fails_ || dpi_type != win32::kMdtEffectiveDpi || monitor == 0 || monitor > monitors_.size())
        return std::nullopt;
    const Monitor& m = monitors_[monitor - 1];
    return std::make_pair(m.dpi_x, m.dpi_y);
}

bool SimulatedWindowsDesktop::set_process_dpi_awareness_context(std::intptr_t context, std::uint32_t* last_error)
{
    std::lock_guard lock(mutex_);
    // Refused attempts are counted too, so a caller that tries again can be noticed.
    ++dpi_awareness_calls_;
    // Windows lets a process choose its awareness once; later attempts are refused.
    if (dpi_awareness_locked_ || dpi_awareness_) {
        // The error is written only on refusal and only if the caller asked for it; on success the
        // variable keeps its old content.
        if (last_error)
            *last_error = win32::kErrorAccessDenied;
        return false;
    }
    dpi_awareness_ = context;
    return true;
}

std::uint32_t SimulatedWindowsDesktop::os_build_number()
{
    std::lock_guard lock(mutex_);
    return build_;
}

// An empty state makes the query answer nothing, as opposed to answering some particular state.
void SimulatedWindowsDesktop::set_notification_state(std::optional<int> state)
{
    std::lock_guard lock(mutex_);
    notification_state_ = state;
}

void SimulatedWindowsDesktop::set_foreground_window(WindowHandle window)
{
    std::lock_guard lock(mutex_);
    // Stored without a check, since foreground_window tests the handle each time it is asked.
    foreground_ = window;
}

void SimulatedWindowsDesktop::set_session_locked(bool locked)
{
    std::lock_guard lock(mutex_);
    session_locked_ = locked;
}

void SimulatedWindowsDesktop::set_on_battery(std::optional<bool> on_battery)
{
    std::lock_guard lock(mutex_);
    on_battery_ = on_battery;
}

std::optional<int> SimulatedWindowsDesktop::query_user_notification_state()
{
    std::lock_guard lock(mutex_);
    return notification_state_;
}

std::uintptr_t SimulatedWindowsDesktop::foreground_window()
{
    std::lock_guard lock(mutex_);
    // A window destroyed after it was put in the foreground is answered as 0, not as a stale
    // handle.
    return windows_.is_window(foreground_) ? foreground_ : 0;
}

bool SimulatedWindowsDesktop::session_locked()
{
    std::lock_guard lock(mutex_);
    return session_locked_;
}

std::optional<bool> SimulatedWindowsDesktop::on_battery()
{
    std::lock_guard lock(mutex_);
    return on_battery_;
}

// There is one handler; setting another replaces it, and an empty one turns the notice off.
void SimulatedWindowsDesktop::set_shell_restart_handler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    shell_restart_handler_ = std::move(handler);
}

// Acts out the end and new start of the shell: collects its top-level windows, releases their
// direct children that are not shell windows, destroys the rest, builds the new layer and calls
// the handler. Answers the new worker.
WindowHandle SimulatedWindowsDesktop::restart_shell(const ScreenRect& worker_rect,
                                                    SimulatedWindowTree::WallpaperLayer layout)
{
    static const QStringList shell_classes{QStringLiteral("Progman"), QStringLiteral("WorkerW"),
                                           QStringLiteral("SHELLDLL_DefView")};
    const auto is_shell = [&](WindowHandle h) {
        const auto w = windows_.window(h);
        return w && shell_classes.contains(w->class_name, Qt::CaseInsensitive);
    };
    std::vector<WindowHandle> shell;
    // The list is a copy, so windows that become top-level inside the loop are not visited by it.
    for (const WindowHandle top : windows_.enum_windows()) {
        if (!is_shell(top))
            continue;
        shell.push_back(top);
        for (const WindowHandle child : windows_.children(top)) {
            if (is_shell(child))
                continue;
            // A window of another program survives its parent's end, left where it was.
            const auto rect = windows_.get_window_rect(child);
            // The rectangle was read before this step because it depends on the old parent: a
            // child at x = 0 in a worker at 1920 is at 1920 on the screen, but would be at 0 once
            // it is top-level.
            windows_.set_parent(child, 0);
            // Writes the screen position back as the window's own. This goes through the ordinary
            // call, so it also appears among the tree's position calls.
            if (rect)
                windows_.set_window_pos(child, 0, rect->left, rect->top, rect->width(), rect->height(),
                                        win32::SWP_NOZORDER);
        }
    }
    // Destroyed only now, because destroy_window takes all remaining children along.
    for (const WindowHandle h : shell)
        windows_.destroy_window(h);
    const WindowHandle worker = windows_.add_wallpaper_layer(worker_rect, layout);
    std::function<void()> handler;
    {
        // The handler is copied under the lock and called without it, so it may call methods of
        // this desktop that lock. By then the new layer exists and can be found.
        std::lock_guard lock(mutex_);
        handler = shell_restart_handler_;
    }
    if (handler)
        handler();
    return worker;
}

namespace platform_testing {

PlatformBackend simulated_windows(std::shared_ptr<SimulatedWindowsDesktop> desktop)
{
    PlatformBackend b;
    b.os = OsKind::Windows;
    b.name = QStringLiteral("Windows");
    // Copied here and moved only below, so that the backend and its session look at the same
    // desktop, which the caller can go on changing through its own pointer.
    b.windows = desktop;
    // A short poll keeps the tests of the conditions quick.
    b.session = std::make_shared<WindowsDesktopSession>(std::move(desktop), 50);
    return b;
}

} // namespace platform_testing

} // namespace velloria
