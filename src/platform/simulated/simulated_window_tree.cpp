/*
 * Keeps a window tree in memory and answers the window calls of DesktopWindowTree from it. Two
 * members hold the state together: windows_ maps a handle to its data, and order_ gives the
 * sequence from which children() derives all sibling and search order. Both must hold the same
 * handles, since children() looks up each entry of order_ with at(), which throws on a missing
 * one. Failures queued with fail_call are used up by the style, position and rectangle calls, and
 * successful position calls are recorded for reading back.
 */
#include "platform/simulated/simulated_window_tree.h"

#include <algorithm>

namespace velloria {

WindowHandle SimulatedWindowTree::add_window(const QString& class_name, const QString& title, WindowHandle parent,
                                             const ScreenRect& rect, WindowHandle handle)
{
    // Handles picked here go up in steps of 0x10 from 0x00010010 and skip those a caller has
    // chosen: if 0x00010020 is taken, the second pick is 0x00010030. The counter never goes back,
    // so a picked handle is not picked again after its window is destroyed.
    if (handle == 0) {
        while (windows_.count(next_handle_))
            next_handle_ += 0x10;
        handle = next_handle_;
        next_handle_ += 0x10;
    } else if (windows_.count(handle)) {
        return 0;
    }
    Window w;
    w.class_name = class_name;
    w.title = title;
    w.parent = parent;
    // For a child window the rectangle is relative to the parent; get_window_rect adds the
    // parents' positions later.
    w.x = rect.left;
    w.y = rect.top;
    w.width = rect.width();
    w.height = rect.height();
    windows_.emplace(handle, w);
    order_.push_back(handle);
    return handle;
}

void SimulatedWindowTree::destroy_window(WindowHandle window)
{
    // Children go with their parent, as they do on Windows.
    for (const WindowHandle child : children(window))
        destroy_window(child);
    windows_.erase(window);
    order_.erase(std::remove(order_.begin(), order_.end(), window), order_.end());
}

WindowHandle SimulatedWindowTree::add_wallpaper_layer(const ScreenRect& worker_rect, WallpaperLayer layout)
{
    // Created first but moved to the end in the first layout, where the order becomes icon host,
    // worker, Progman.
    const WindowHandle progman =
        add_window(QStringLiteral("Progman"), QStringLiteral("Program Manager"), 0, worker_rect);
    switch (layout) {
    case WallpaperLayer::IconHostThenWorker: {
        // The host must come before the empty WorkerW, so that a search for the next WorkerW after
        // the host finds the worker.
        const WindowHandle host = add_window(QStringLiteral("WorkerW"), {}, 0, worker_rect);
        // A child's position counts from its parent, so 0, 0 with the full size covers the host
        // exactly.
        add_window(QStringLiteral("SHELLDLL_DefView"), {}, host, {0, 0, worker_rect.width(), worker_rect.height()});
        const WindowHandle worker = add_window(QStringLiteral("WorkerW"), {}, 0, worker_rect);
        // Progman comes last among the top-level windows, behind everything else.
        order_.erase(std::remove(order_.begin(), order_.end(), progman), order_.end());
        order_.push_back(progman);
        return worker;
    }
    case WallpaperLayer::WorkerUnderProgman:
        add_window(QStringLiteral("SHELLDLL_DefView"), {}, progman, {0, 0, worker_rect.width(), worker_rect.height()});
        return add_window(QStringLiteral("WorkerW"), {}, progman, worker_rect);
    }
    return 0;
}

void SimulatedWindowTree::fail_call(Call call, WindowHandle window, int times)
{
    failures_.push_back({call, window, times});
}

// Uses up one queued failure, the oldest that fits both call and window. An entry with times 2
// fails two calls: the count goes to 1, then to 0, and the entry is removed.
bool SimulatedWindowTree::take_failure(Call call, WindowHandle window)
{
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->call == call && (it->window == 0 || it->window == window)) {
            if (--it->times <= 0)
                failures_.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<SimulatedWindowTree::Window> SimulatedWindowTree::window(WindowHandle handle) const
{
    const auto it = windows_.find(handle);
    if (it == windows_.end())
        return std::nullopt;
    // A copy, so later changes to the tree do not show in it.
    return it->second;
}

std::vector<WindowHandle> SimulatedWindowTree::children(WindowHandle parent) const
{
    std::vector<WindowHandle> out;
    for (const WindowHandle h : order_) {
        if (windows_.at(h).parent == parent)
            out.push_back(h);
    }
    return out;
}

// A text that is not given matches every window; an empty text that is given matches only an empty
// name.
bool SimulatedWindowTree::matches(const Window& w, const Text& class_name, const Text& window_name)
{
    if (class_name && w.class_name.compare(QString::fromStdU16String(*class_name), Qt::CaseInsensitive) != 0)
        return false;
    if (window_name && w.title.compare(QString::fromStdU16String(*window_name), Qt::CaseInsensitive) != 0)
        return false;
    return true;
}

std::vector<WindowHandle> SimulatedWindowTree::enum_windows()
{
    // Top-level windows are those whose parent is 0.
    return children(0);
}

WindowHandle SimulatedWindowTree::find_window(const Text& class_name, const Text& window_name)
{
    return find_window_ex(0, 0, class_name, window_name);
}

WindowHandle SimulatedWindowTree::find_window_ex(WindowHandle parent, WindowHandle child_after, const Text& class_name,
                                                 const Text& window_name)
{
    if (parent != 0 && !windows_.count(parent))
        return 0;
    const std::vector<WindowHandle> siblings = children(parent);
    auto it = siblings.begin();
    // The search starts behind child_after: among A, B, C with child_after A, it looks at B and C.
    // A handle that is not a child of this parent ends the search with 0.
    if (child_after != 0) {
        it = std::find(siblings.begin(), siblings.end(), child_after);
        if (it == siblings.end())
            return 0;
        ++it;
    }
    for (; it != siblings.end(); ++it) {
        if (matches(windows_.at(*it), class_name, window_name))
            return *it;
    }
    return 0;
}

bool SimulatedWindowTree::is_window(WindowHandle window)
{
    return window != 0 && windows_.count(window) > 0;
}

WindowHandle SimulatedWindowTree::set_parent(WindowHandle child, WindowHandle new_parent)
{
    const auto it = windows_.find(child);
    // A window cannot become its own parent, as the walk up the parents in get_window_rect would
    // then never end. A new parent of 0 is allowed and makes the window top-level.
    if (it == windows_.end() || (new_parent != 0 && !windows_.count(new_parent)) || child == new_parent)
        return 0;
    const WindowHandle previous = it->second.parent;
    // The stored position stays as it is and now counts from the new parent: x = 100 under a
    // parent at 1920 means 2020 on the screen.
    it->second.parent = new_parent;
    // The window comes first among its new siblings, as SetParent puts it at the top.
    order_.erase(std::remove(order_.begin(), order_.end(), child), order_.end());
    order_.insert(order_.begin(), child);
    // On Windows the answer for a former top-level window is the desktop window; any non-zero value serves.
    return previous != 0 ? previous : WindowHandle{0x00010000};
}

std::optional<std::intptr_t> SimulatedWindowTree::get_window_long(WindowHandle window, int index)
{
    const auto it = windows_.find(window);
    // The window is checked first, so a call on an unknown handle does not use up a queued
    // failure.
    if (it == windows_.end() || take_failure(Call::GetWindowLong, window))
        return std::nullopt;
    if (index == win32::GWL_STYLE)
        return it->second.style;
    if (index == win32::GWL_EXSTYLE)
        return it->second.ex_style;
    return std::nullopt;
}

std::optional<std::intptr_t> SimulatedWindowTree::set_window_long(WindowHandle window, int index, std::intptr_t value)
{
    const auto it = windows_.find(window);
    if (it == windows_.end() || take_failure(Call::SetWindowLong, window))
        return std::nullopt;
    // Only the two style slots exist; any other index is answered as a failed call.
    std::intptr_t* slot = index == win32::GWL_STYLE     ? &it->second.style
                          : index == win32::GWL_EXSTYLE ? &it->second.ex_style
                                                        : nullptr;
    if (!slot)
        return std::nullopt;
    const std::intptr_t previous = *slot;
    *slot = value;
    // The former value may rightly be 0, which is why failure is an empty optional and not 0.
    return previous;
}

bool SimulatedWindowTree::set_window_pos(WindowHandle window, WindowHandle insert_after, int x, int y, int cx, int cy,
                                         std::uint32_t flags)
{
    const auto it = windows_.find(window);
    if (it == windows_.end() || take_failure(Call::SetWindowPos, window))
        return false;
    // Recorded as passed, before the flags decide what is applied; calls that failed above are not
    // recorded. insert_after is only kept here and does not change order_.
    position_calls_.push_back({window, insert_after, x, y, cx, cy, flags});
    if (!(flags & win32::SWP_NOMOVE)) {
        it->second.x = x;
        it->second.y = y;
    }
    if (!(flags & win32::SWP_NOSIZE)) {
        it->second.width = cx;
        it->second.height = cy;
    }
    return true;
}

std::optional<ScreenRect> SimulatedWindowTree::get_window_rect(WindowHandle window)
{
    if (!windows_.count(window) || take_failure(Call::GetWindowRect, window))
        return std::nullopt;
    const Window& w = windows_.at(window);
    int left = w.x;
    int top = w.y;
    // Adds the position of each parent up to the top: a child at x = 10 in a window at x = 100 has
    // its left edge at 110. The walk also stops at a parent that is not in the tree.
    for (WindowHandle p = w.parent; p != 0 && windows_.count(p); p = windows_.at(p).parent) {
        left += windows_.at(p).x;
        top += windows_.at(p).y;
    }
    return ScreenRect{left, top, left + w.width, top + w.height};
}

} // namespace velloria
