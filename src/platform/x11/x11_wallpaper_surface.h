#pragma once

#include "platform/desktop_session.h"
#include "platform/x11/x11_connection.h"

#include <QRect>

namespace velloria {

// A desktop-type window (below every other, on all workspaces, out of the task bar and the
// pager, never focused) spanning every monitor, resized when the monitors change.
class X11WallpaperSurface : public WallpaperSurface {
public:
    // Null without an X server to talk to.
    static std::unique_ptr<X11WallpaperSurface> create();
    ~X11WallpaperSurface() override;

    quint64 window_id() const override { return window_; }
    QRect geometry() const { return geometry_; }

private:
    X11WallpaperSurface() = default;
    bool open();
    void fit_to_monitors();

    X11Connection x_;
    xcb_window_t window_ = 0;
    QRect geometry_;
};

} // namespace velloria
