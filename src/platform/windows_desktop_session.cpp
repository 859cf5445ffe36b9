/*
 * Turns what the Windows desktop reports into the three conditions: covered, locked and on
 * battery. read_conditions() takes one fresh snapshot, and the watcher repeats it on a timer,
 * keeps the latest result and signals only when it differs. The session and each watcher share
 * ownership of the desktop, so a watcher can outlive the session that made it.
 */
#include "platform/windows_desktop_session.h"

#include "platform/desktop_window_tree.h"

#include <QTimer>

#include <algorithm>

namespace velloria {

namespace {

bool contains(const ScreenRect& outer, const ScreenRect& inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

class PolledConditions : public ConditionWatcher {
public:
    PolledConditions(std::shared_ptr<WindowsDesktop> desktop, int poll_ms) : desktop_(std::move(desktop))
    {
        // Read once before the timer starts, so conditions() has a real answer at once and the
        // first tick has something to compare with.
        last_ = WindowsDesktopSession::read_conditions(*desktop_);
        // An interval below 10 ms, zero and negative values included, is raised to 10.
        timer_.setInterval(std::max(poll_ms, 10));
        connect(&timer_, &QTimer::timeout, this, [this] {
            const SeenConditions now = WindowsDesktopSession::read_conditions(*desktop_);
            if (now == last_)
                return;
            // Stored before the signal, so a slot that calls conditions() sees the new state.
            last_ = now;
            Q_EMIT changed();
        });
        timer_.start();
    }

    SeenConditions conditions() const override { return last_; }

private:
    std::shared_ptr<WindowsDesktop> desktop_;
    QTimer timer_;
    SeenConditions last_;
};

} // namespace

WindowsDesktopSession::WindowsDesktopSession(std::shared_ptr<WindowsDesktop> desktop, int poll_ms)
    : desktop_(std::move(desktop)), poll_ms_(poll_ms)
{
}

QString WindowsDesktopSession::surface_unavailable_reason() const
{
    return QStringLiteral("players are embedded in the Windows desktop");
}

std::unique_ptr<ConditionWatcher> WindowsDesktopSession::create_condition_watcher()
{
    return std::make_unique<PolledConditions>(desktop_, poll_ms_);
}

SeenConditions WindowsDesktopSession::read_conditions(WindowsDesktop& desktop)
{
    SeenConditions seen;
    // The notification state says a full-screen program runs, not where: it counts only when
    // the foreground window also spans every monitor.
    const auto state = desktop.query_user_notification_state();
    if (state && (*state == win32::kQunsBusy || *state == win32::kQunsRunningD3dFullScreen ||
                  *state == win32::kQunsPresentationMode)) {
        const WindowHandle foreground = desktop.foreground_window();
        DesktopWindowTree* tree = desktop.window_tree();
        // No rectangle when nothing has the foreground, there is no window tree or the window has
        // just gone; covered then stays false.
        const auto rect = foreground && tree ? tree->get_window_rect(foreground) : std::nullopt;
        const std::vector<DisplayMonitor> monitors = desktop.enum_display_monitors();
        // The empty check matters because all_of is true for an empty list. With monitors at
        // 0..1920 and 1920..3840, a window spanning 0..1920 fails on the second one.
        seen.covered = rect && !monitors.empty() &&
                       std::all_of(monitors.begin(), monitors.end(),
                                   [&](const DisplayMonitor& m) { return contains(*rect, m.rect); });
    }
    seen.session_locked = desktop.session_locked();
    seen.on_battery = desktop.on_battery().value_or(false);
    return seen;
}

} // namespace velloria
