#pragma once

#include "platform/desktop_wallpaper.h"

#include <memory>

namespace velloria {

struct PlatformBackend;

// The Linux desktop back end to use: the backend's own, or GNOME's settings when a backend
// only names the settings tool. Null when neither is there.
std::shared_ptr<DesktopWallpaper> linux_desktop_wallpaper(const PlatformBackend& backend);

// Why the running desktop's wallpaper cannot be set at all (no known way), for the user to
// read; no value where it can.
std::optional<QString> desktop_wallpaper_problem();

// The same stitched canvas the Windows path writes, composed in memory for a back end that
// draws the picture itself (the X11 root window).
CanvasComposer stitched_canvas_composer(const QString& image_path);

} // namespace velloria
