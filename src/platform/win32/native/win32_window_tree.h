#pragma once

#include "platform/desktop_window_tree.h"

namespace velloria {

// The window tree of the real Windows desktop.
class Win32WindowTree : public DesktopWindowTree {
public:
    std::vector<WindowHandle> enum_windows() override;
    WindowHandle find_window(const Text& class_name, const Text& window_name) override;
    WindowHandle find_window_ex(WindowHandle parent, WindowHandle child_after, const Text& class_name,
                                const Text& window_name) override;
    bool is_window(WindowHandle window) override;
    WindowHandle set_parent(WindowHandle child, WindowHandle new_parent) override;
    // No value means failure; a stored 0 comes back as 0.
    std::optional<std::intptr_t> get_window_long(WindowHandle window, int index) override;
    // Gives the value that was there before, which a caller can keep to restore it.
    std::optional<std::intptr_t> set_window_long(WindowHandle window, int index, std::intptr_t value) override;
    bool set_window_pos(WindowHandle window, WindowHandle insert_after, int x, int y, int cx, int cy,
                        std::uint32_t flags) override;
    // No value when the rectangle cannot be read, for instance because the window is gone.
    std::optional<ScreenRect> get_window_rect(WindowHandle window) override;
};

} // namespace velloria
