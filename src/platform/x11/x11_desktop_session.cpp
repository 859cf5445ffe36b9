/*
 * Supplies the wallpaper surface and the condition watcher for a Linux session, with the DISPLAY
 * variable deciding whether X11 is tried at all. The watcher merges two sources, window cover from
 * X11 and lock and battery state from the freedesktop watch, into a single changed() signal.
 */
#include "platform/x11/x11_desktop_session.h"

#include "platform/freedesktop/freedesktop_session_watch.h"
#include "platform/x11/x11_cover_watch.h"
#include "platform/x11/x11_wallpaper_surface.h"

namespace velloria {

namespace {

class LinuxConditionWatcher : public ConditionWatcher {
public:
    LinuxConditionWatcher()
    {
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
            // Both watches are children of this object, which deletes them; the members are plain
            // pointers for access.
            cover_ = new X11CoverWatch(this);
            connect(cover_, &X11CoverWatch::changed, this, &ConditionWatcher::changed);
        }
        session_ = new FreedesktopSessionWatch(this);
        connect(session_, &FreedesktopSessionWatch::changed, this, &ConditionWatcher::changed);
    }

    SeenConditions conditions() const override
    {
        // Without DISPLAY there is no cover watch, and covered is simply false.
        return {cover_ && cover_->covered(), session_->session_locked(), session_->on_battery()};
    }

private:
    X11CoverWatch* cover_ = nullptr;
    FreedesktopSessionWatch* session_ = nullptr;
};

} // namespace

std::unique_ptr<WallpaperSurface> X11DesktopSession::create_wallpaper_surface()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    return X11WallpaperSurface::create();
}

QString X11DesktopSession::surface_unavailable_reason() const
{
    // Meant for use after create_wallpaper_surface() returned null: with DISPLAY set, the attempt
    // was made and failed.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("the X server could not be reached");
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("a Wayland session without X11 has no desktop layer for other programs");
    return QStringLiteral("no display");
}

std::unique_ptr<ConditionWatcher> X11DesktopSession::create_condition_watcher()
{
    return std::make_unique<LinuxConditionWatcher>();
}

} // namespace velloria
