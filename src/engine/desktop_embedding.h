#pragma once

#include "platform/desktop_window_tree.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velloria {

// Puts a player window into the desktop's wallpaper layer, behind the icons. Stateless.

// The WorkerW window behind the desktop icons: the top-level WorkerW that follows the window
// holding SHELLDLL_DefView, or else Progman's own WorkerW child.
std::optional<WindowHandle> find_worker_w(DesktopWindowTree& tree);

// Re-parents the window into the WorkerW window, removes its frame and places it over the WorkerW
// window's area. False (with the reason logged) when any step fails.
bool attach_window_to_desktop(DesktopWindowTree& tree, WindowHandle hwnd);

// The view ids (8 hexadecimal digits) of the player windows in a weebp "ls" listing, in order.
QStringList parse_view_ids(const QString& listing);

} // namespace velloria
