#pragma once

#include "platform/system_utils.h"

#include <optional>
#include <utility>
#include <vector>

namespace velloria {

// Monitors as Qt lists them, in device pixels; the first is marked primary. Empty without a
// GUI application object.
std::vector<MonitorInfo> qscreen_monitors();

// The DPI of the monitor that holds the point, else of the nearest one.
std::optional<std::pair<int, int>> qscreen_dpi_at(int x, int y);

} // namespace velloria
