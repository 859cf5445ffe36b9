#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velloria {

// Makes the image the desktop wallpaper: on Windows one bitmap over every monitor in span
// mode, on Linux through the running desktop's own means (see platform/linux). True when the system accepted it; on any
// failure the current wallpaper and the previous bitmap stay as they were.
bool set_static_desktop_wallpaper(const QString& path);

// The current wallpaper's path; on GNOME a URI that is not a local file is given as it is.
std::optional<QString> get_current_desktop_wallpaper();
// Starts the current wallpaper's query (with the desktop back end's set-up) on a worker thread;
// the next get_current_desktop_wallpaper() takes its answer, waiting for it if need be. Called
// by a primary once its application object exists, so that the query runs while the window is
// built; the window's engine asks before anything can change the wallpaper. Linux only.
void prefetch_current_desktop_wallpaper();

// Writes wallpaper bytes to the fixed "current wallpaper" file of the favourites folder and
// answers its path (empty when it could not be written). ".jpg" uses filename, ".mp4" the
// filename when it ends ".mp4" and "current_wallpaper.mp4" otherwise, anything else
// "current_wallpaper" + ext.
QString conver_bytes_to_tmp_path(const QByteArray& img_bytes,
                                 const QString& filename = QStringLiteral("current_wallpaper.jpg"),
                                 const QString& ext = QStringLiteral(".jpg"));

// The path of the stitched bitmap handed to Windows.
QString stitched_wallpaper_path();

} // namespace velloria
