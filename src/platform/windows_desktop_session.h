#pragma once

#include "platform/desktop_session.h"
#include "platform/windows_desktop.h"

#include <memory>

namespace velloria {

// Windows: players are embedded by the desktop embedding, so there is no surface of our own;
// the conditions are read from the desktop every poll interval, since the shell announces
// neither a full-screen program nor a change of power source to a process without a window.
class WindowsDesktopSession : public DesktopSession {
public:
    explicit WindowsDesktopSession(std::shared_ptr<WindowsDesktop> desktop, int poll_ms = 1000);

    std::unique_ptr<WallpaperSurface> create_wallpaper_surface() override { return nullptr; }
    QString surface_unavailable_reason() const override;
    std::unique_ptr<ConditionWatcher> create_condition_watcher() override;

    // What the desktop says now.
    static SeenConditions read_conditions(WindowsDesktop& desktop);

private:
    std::shared_ptr<WindowsDesktop> desktop_;
    int poll_ms_;
};

} // namespace velloria
