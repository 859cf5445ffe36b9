#include "platform/win32/native/win32_window_tree.h"

#include "platform/win32/native/wide_text.h"

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace velloria {

namespace {

HWND to_hwnd(WindowHandle handle)
{
    return reinterpret_cast<HWND>(handle);
}

WindowHandle from_hwnd(HWND hwnd)
{
    return reinterpret_cast<WindowHandle>(hwnd);
}

// No value stands for a NULL argument.
LPCWSTR text_arg(const DesktopWindowTree::Text& text)
{
    return text ? win32::wide(*text) : nullptr;
}

// EnumWindows calls this once per top-level window; param is the address of the vector in
// enum_windows. TRUE keeps the enumeration going.
BOOL CALLBACK collect_window(HWND hwnd, LPARAM param)
{
    reinterpret_cast<std::vector<WindowHandle>*>(param)->push_back(from_hwnd(hwnd));
    return TRUE;
}

} // namespace

std::vector<WindowHandle> Win32WindowTree::enum_windows()
{
    std::vector<WindowHandle> windows;
    // Returns only after the last callback, so the local vector outlives its use.
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

WindowHandle Win32WindowTree::find_window(const Text& class_name, const Text& window_name)
{
    return from_hwnd(FindWindowW(text_arg(class_name), text_arg(window_name)));
}

// Looks only among direct children. A zero parent stands for the desktop, and a zero child_after
// starts at the first child.
WindowHandle Win32WindowTree::find_window_ex(WindowHandle parent, WindowHandle child_after, const Text& class_name,
                                             const Text& window_name)
{
    return from_hwnd(FindWindowExW(to_hwnd(parent), to_hwnd(child_after), text_arg(class_name), text_arg(window_name)));
}

bool Win32WindowTree::is_window(WindowHandle window)
{
    return IsWindow(to_hwnd(window)) != FALSE;
}

// Gives the previous parent, not the new one; a failed call gives zero.
WindowHandle Win32WindowTree::set_parent(WindowHandle child, WindowHandle new_parent)
{
    return from_hwnd(SetParent(to_hwnd(child), to_hwnd(new_parent)));
}

std::optional<std::intptr_t> Win32WindowTree::get_window_long(WindowHandle window, int index)
{
    // Zero is also a valid value; only the last error tells a failure.
    SetLastError(0);
    const LONG_PTR value = GetWindowLongPtrW(to_hwnd(window), index);
    if (value == 0 && GetLastError() != 0)
        return std::nullopt;
    return static_cast<std::intptr_t>(value);
}

std::optional<std::intptr_t> Win32WindowTree::set_window_long(WindowHandle window, int index, std::intptr_t value)
{
    // Cleared first, since a success may leave an older error in place and the previous value may
    // well be 0.
    SetLastError(0);
    const LONG_PTR previous = SetWindowLongPtrW(to_hwnd(window), index, static_cast<LONG_PTR>(value));
    if (previous == 0 && GetLastError() != 0)
        return std::nullopt;
    return static_cast<std::intptr_t>(previous);
}

bool Win32WindowTree::set_window_pos(WindowHandle window, WindowHandle insert_after, int x, int y, int cx, int cy,
                                     std::uint32_t flags)
{
    return SetWindowPos(to_hwnd(window), to_hwnd(insert_after), x, y, cx, cy, static_cast<UINT>(flags)) != FALSE;
}

std::optional<ScreenRect> Win32WindowTree::get_window_rect(WindowHandle window)
{
    RECT rect{};
    if (!GetWindowRect(to_hwnd(window), &rect))
        return std::nullopt;
    // Screen coordinates; right and bottom lie just outside the window.
    return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
}

} // namespace velloria
