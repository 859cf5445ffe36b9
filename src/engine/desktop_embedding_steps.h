#pragma once

#include "platform/desktop_window_tree.h"

#include <functional>
#include <optional>
#include <string>

namespace velloria {

// The Win32 steps of putting a player window into the wallpaper layer, in plain C++ so that the
// Windows test build runs exactly these steps against real windows. Log lines go to `log` (UTF-8).
enum class EmbeddingLogLevel { Info, Error };
using EmbeddingLog = std::function<void(EmbeddingLogLevel, const std::string&)>;

std::optional<WindowHandle> find_worker_w(DesktopWindowTree& tree, const EmbeddingLog& log);
bool attach_window_to_desktop(DesktopWindowTree& tree, WindowHandle hwnd, const EmbeddingLog& log);

} // namespace velloria
