#pragma once

#include "platform/desktop_session.h"

namespace velloria {

// Linux: the wallpaper layer on X11 (Xwayland included), the full-screen state from the window
// manager, the lock and the power source from the system bus.
class X11DesktopSession : public DesktopSession {
public:
    std::unique_ptr<WallpaperSurface> create_wallpaper_surface() override;
    QString surface_unavailable_reason() const override;
    std::unique_ptr<ConditionWatcher> create_condition_watcher() override;
};

} // namespace velloria
