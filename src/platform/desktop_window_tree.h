#pragma once

#include "platform/windows_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velloria {

// These share their names with windows.h macros: include this header before windows.h.
namespace win32 {
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;
inline constexpr std::uint32_t SWP_FRAMECHANGED = 0x0020;
} // namespace win32

// The window calls that embed a player window in the desktop's wallpaper layer. A class or
// title of no value stands for NULL in the Win32 call; an empty text is an empty string.
// Plain C++ (UTF-16 texts), so the real Win32 tree builds without Qt.
class DesktopWindowTree {
public:
    using Text = std::optional<std::u16string>;

    virtual ~DesktopWindowTree() = default;

    // Top-level windows in the order EnumWindows reports them.
    virtual std::vector<WindowHandle> enum_windows() = 0;
    virtual WindowHandle find_window(const Text& class_name, const Text& window_name) = 0;
    virtual WindowHandle find_window_ex(WindowHandle parent, WindowHandle child_after, const Text& class_name,
                                        const Text& window_name) = 0;
    virtual bool is_window(WindowHandle window) = 0;
    // The previous parent, 0 on failure.
    virtual WindowHandle set_parent(WindowHandle child, WindowHandle new_parent) = 0;
    // GetWindowLongPtrW / SetWindowLongPtrW; no value on failure.
    virtual std::optional<std::intptr_t> get_window_long(WindowHandle window, int index) = 0;
    virtual std::optional<std::intptr_t> set_window_long(WindowHandle window, int index, std::intptr_t value) = 0;
    virtual bool set_window_pos(WindowHandle window, WindowHandle insert_after, int x, int y, int cx, int cy,
                                std::uint32_t flags) = 0;
    // GetWindowRect, in screen coordinates.
    virtual std::optional<ScreenRect> get_window_rect(WindowHandle window) = 0;
};

} // namespace velloria
