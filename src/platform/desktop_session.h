#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace velloria {

// A window of our own in the desktop's wallpaper layer, for a player to draw into. It covers
// every monitor and follows them as they come and go; it goes away with the object.
class WallpaperSurface {
public:
    virtual ~WallpaperSurface() = default;
    // The native window id a player is told to draw into.
    virtual quint64 window_id() const = 0;
};

// What decides whether anyone can see the wallpaper.
struct SeenConditions {
    // A full-screen window covers every monitor.
    bool covered = false;
    bool session_locked = false;
    bool on_battery = false;

    bool operator==(const SeenConditions&) const = default;
};

// Follows the conditions and says when they change. Lives on the GUI thread.
class ConditionWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual SeenConditions conditions() const = 0;

Q_SIGNALS:
    void changed();
};

// The parts of the user's session the video engine needs beyond the Windows window calls.
class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    // Null where the session has no wallpaper layer of its own (a Wayland session without X11,
    // no display at all, or a system whose players are embedded by other means).
    virtual std::unique_ptr<WallpaperSurface> create_wallpaper_surface() = 0;
    // Why create_wallpaper_surface gives nothing, in words for the log and the status line.
    virtual QString surface_unavailable_reason() const = 0;
    virtual std::unique_ptr<ConditionWatcher> create_condition_watcher() = 0;
};

} // namespace velloria
