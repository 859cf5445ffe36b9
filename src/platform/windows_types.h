#pragma once

// Plain types of the Windows platform interfaces. No Qt here: the Windows-facing code is also
// built on its own with a Windows compiler that has no Qt.

#include <cstdint>
#include <string>

namespace velloria {

// The Win32 values passed through the interfaces (named apart from the windows.h macros).
namespace win32 {
inline constexpr std::uint32_t kSpiSetDeskWallpaper = 20;
inline constexpr std::uint32_t kSpiGetDeskWallpaper = 115;
inline constexpr std::uint32_t kSpifUpdateIniFile = 0x1;
inline constexpr std::uint32_t kSpifSendChange = 0x2;
inline constexpr std::uint32_t kMaxPath = 260;
inline constexpr std::uint32_t kMonitorDefaultToNull = 0;
inline constexpr std::uint32_t kMonitorDefaultToPrimary = 1;
inline constexpr std::uint32_t kMonitorDefaultToNearest = 2;
inline constexpr int kMdtEffectiveDpi = 0;
inline constexpr std::intptr_t kDpiAwarenessContextPerMonitorAwareV2 = -4;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
// QUERY_USER_NOTIFICATION_STATE
inline constexpr int kQunsNotPresent = 1;
inline constexpr int kQunsBusy = 2;
inline constexpr int kQunsRunningD3dFullScreen = 3;
inline constexpr int kQunsPresentationMode = 4;
inline constexpr int kQunsAcceptsNotifications = 5;
} // namespace win32

enum class RegistryRoot { CurrentUser };

// A rectangle in virtual-screen pixels, as RECT holds it.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

using MonitorHandle = std::uintptr_t;
using WindowHandle = std::uintptr_t;

struct DisplayMonitor {
    MonitorHandle handle = 0;
    ScreenRect rect; // rcMonitor
};

// One REG_SZ value; an empty name is the key's default value.
struct RegistryStringValue {
    std::u16string sub_key;
    std::u16string name;
    std::u16string value;
};

} // namespace velloria
