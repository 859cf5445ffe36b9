#include "engine/desktop_embedding_steps.h"

#include <cstdio>

namespace velloria {

namespace {

constexpr std::intptr_t kCaption = 0x00C00000;
constexpr std::intptr_t kThickFrame = 0x00040000;
constexpr std::intptr_t kChild = 0x40000000;
constexpr std::intptr_t kPopup = 0x80000000;
// Same bit as kThickFrame, but it applies to the extended style, so the two are not
// interchangeable.
constexpr std::intptr_t kExAppWindow = 0x00040000;
constexpr std::intptr_t kExToolWindow = 0x00000080;

std::string hex(WindowHandle handle)
{
    // The longest result is "0x", 16 digits and the terminator, 19 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(handle));
    return text;
}

// The new styles: no caption or sizing frame, no taskbar button, and a child window rather than
// a pop-up or overlapped one. Set before SetParent, as the system asks for a window that moves
// into another window: a window without WS_CHILD is activated on being re-parented (Wine) or
// placed, which hands the foreground and the keyboard from the user's window to the player's.
bool set_child_styles(DesktopWindowTree& tree, WindowHandle hwnd)
{
    const auto style = tree.get_window_long(hwnd, win32::GWL_STYLE);
    const auto ex_style = tree.get_window_long(hwnd, win32::GWL_EXSTYLE);
    if (!style || !ex_style)
        return false;
    const std::intptr_t new_style = (*style & ~(kCaption | kThickFrame | kPopup)) | kChild;
    const std::intptr_t new_ex_style = (*ex_style & ~kExAppWindow) | kExToolWindow;
    return tree.set_window_long(hwnd, win32::GWL_STYLE, new_style) &&
           tree.set_window_long(hwnd, win32::GWL_EXSTYLE, new_ex_style);
}

// Makes the frame change take effect, without activating the window.
bool apply_frame_change(DesktopWindowTree& tree, WindowHandle hwnd)
{
    return tree.set_window_pos(hwnd, 0, 0, 0, 0, 0,
                               win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_FRAMECHANGED |
                                   win32::SWP_NOACTIVATE);
}

bool place_over(DesktopWindowTree& tree, WindowHandle hwnd, WindowHandle worker)
{
    const auto rect = tree.get_window_rect(worker);
    if (!rect)
        return false;
    // Screen coordinates used as positions inside the new parent, as the layer expects.
    return tree.set_window_pos(hwnd, 0, rect->left, rect->top, rect->width(), rect->height(),
                               win32::SWP_NOZORDER | win32::SWP_NOACTIVATE);
}

} // namespace

std::optional<WindowHandle> find_worker_w(DesktopWindowTree& tree, const EmbeddingLog& log)
{
    const std::u16string empty;
    for (const WindowHandle window : tree.enum_windows()) {
        if (tree.find_window_ex(window, 0, u"SHELLDLL_DefView", empty) == 0)
            continue;
        // Parent 0 searches top-level windows, starting just after this one in Z order.
        const WindowHandle worker = tree.find_window_ex(0, window, u"WorkerW", empty);
        if (worker != 0) {
            log(EmbeddingLogLevel::Info, "WorkerW found: " + hex(worker));
            return worker;
        }
    }
    const WindowHandle progman = tree.find_window(u"Progman", std::nullopt);
    if (progman != 0) {
        const WindowHandle worker = tree.find_window_ex(progman, 0, u"WorkerW", empty);
        if (worker != 0) {
            log(EmbeddingLogLevel::Info, "WorkerW found via Progman fallback: " + hex(worker));
            return worker;
        }
    }
    log(EmbeddingLogLevel::Error, "WorkerW window not found");
    return std::nullopt;
}

bool attach_window_to_desktop(DesktopWindowTree& tree, WindowHandle hwnd, const EmbeddingLog& log)
{
    log(EmbeddingLogLevel::Info, "Attaching hwnd=" + hex(hwnd) + " to desktop");
    if (hwnd == 0) {
        log(EmbeddingLogLevel::Error, "Invalid hwnd: 0");
        return false;
    }
    if (!tree.is_window(hwnd)) {
        log(EmbeddingLogLevel::Error, "Invalid or inaccessible window handle: " + hex(hwnd));
        return false;
    }
    const auto worker = find_worker_w(tree, log);
    if (!worker) {
        log(EmbeddingLogLevel::Error, "Cannot attach window \u2014 WorkerW not found");
        return false;
    }
    const bool styled = set_child_styles(tree, hwnd);
    tree.set_parent(hwnd, *worker);

    bool failed = false;
    if (!styled || !apply_frame_change(tree, hwnd)) {
        log(EmbeddingLogLevel::Error, "Failed to remove window borders for hwnd=" + hex(hwnd));
        failed = true;
    }
    if (!place_over(tree, hwnd, *worker)) {
        log(EmbeddingLogLevel::Error, "Failed to resize/move hwnd=" + hex(hwnd) + " to WorkerW");
        failed = true;
    }
    if (failed) {
        log(EmbeddingLogLevel::Error, "Failed during post-parent configuration for hwnd=" + hex(hwnd));
        return false;
    }
    log(EmbeddingLogLevel::Info, "Window " + hex(hwnd) + " successfully attached to desktop");
    return true;
}

} // namespace velloria
