/*
 * Carries out the window tree operations with direct Win32 calls, turning integer handles into
 * HWNDs on the way in and back on the way out. No state is kept between calls, so a handle is only
 * as good as the window behind it at that moment. Failures come back as a zero handle, false or no
 * value, depending on the return type.
 */
#include "platform/win32/win32_window_tree.h"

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

// Keeps the wide text alive for the call; no value stands for a NULL argument.
class WideArg {
public:
    explicit WideArg(const std::optional<QString>& text)
    {
        // An absent text and an empty one differ: the first becomes NULL, which the find functions
        // take as "match any", the second a pointer to an empty string.
        if (text) {
            text_ = text->toStdWString();
            set_ = true;
        }
    }
    LPCWSTR get() const { return set_ ? text_.c_str() : nullptr; }

private:
    std::wstring text_;
    bool set_ = false;
};

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param)
{
    reinterpret_cast<std::vector<WindowHandle>*>(param)->push_back(from_hwnd(hwnd));
    // TRUE asks for the next window; FALSE would end the enumeration early.
    return TRUE;
}

}  // namespace

std::vector<WindowHandle> Win32WindowTree::enum_windows()
{
    std::vector<WindowHandle> windows;
    // EnumWindows returns only after the last callback, so passing the address of a local vector
    // is valid.
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

WindowHandle Win32WindowTree::find_window(const std::optional<QString>& class_name,
                                          const std::optional<QString>& window_name)
{
    // Named locals, so that both buffers outlive the call that reads them.
    const WideArg cls(class_name);
    const WideArg name(window_name);
    return from_hwnd(FindWindowW(cls.get(), name.get()));
}

WindowHandle Win32WindowTree::find_window_ex(WindowHandle parent, WindowHandle child_after,
                                             const std::optional<QString>& class_name,
                                             const std::optional<QString>& window_name)
{
    const WideArg cls(class_name);
    const WideArg name(window_name);
    return from_hwnd(FindWindowExW(to_hwnd(parent), to_hwnd(child_after), cls.get(), name.get()));
}

bool Win32WindowTree::is_window(WindowHandle window)
{
    return IsWindow(to_hwnd(window)) != FALSE;
}

WindowHandle Win32WindowTree::set_parent(WindowHandle child, WindowHandle new_parent)
{
    // The result is the former parent, not the new one. A zero new_parent makes the desktop the
    // parent.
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
    // A successful call may leave an older error code in place, so without this reset a previous
    // value of 0 could be mistaken for a failure.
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
    return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
}

}  // namespace velloria
