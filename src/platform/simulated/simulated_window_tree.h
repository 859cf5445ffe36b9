#pragma once

#include "platform/desktop_window_tree.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velloria {

// An in-memory window tree with the Win32 semantics the embedding relies on: classes and titles
// matched without case, top-level windows in creation order, child windows placed relative to
// their parent. Tests build a desktop with it, make single calls fail, and read back what was done.
class SimulatedWindowTree : public DesktopWindowTree {
public:
    static constexpr std::intptr_t kOverlappedWindow = 0x00CF0000; // caption, frame, system menu
    static constexpr std::intptr_t kVisible = 0x10000000;
    static constexpr std::intptr_t kExAppWindow = 0x00040000;
    static constexpr std::intptr_t kExWindowEdge = 0x00000100;

    struct Window {
        QString class_name;
        QString title;
        WindowHandle parent = 0;
        // Position inside the parent (screen position for a top-level window) and size.
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        std::intptr_t style = kOverlappedWindow | kVisible;
        std::intptr_t ex_style = kExAppWindow | kExWindowEdge;
    };

    struct PositionCall {
        WindowHandle window;
        WindowHandle insert_after;
        int x, y, cx, cy;
        std::uint32_t flags;
    };

    enum class WallpaperLayer {
        // A top-level WorkerW holding the icons' SHELLDLL_DefView, followed by the empty WorkerW.
        IconHostThenWorker,
        // SHELLDLL_DefView under Progman and the WorkerW as Progman's child.
        WorkerUnderProgman,
    };

    enum class Call { GetWindowLong, SetWindowLong, SetWindowPos, GetWindowRect };

    // handle 0 picks the next free one. Answers the handle, or 0 when it is taken.
    WindowHandle add_window(const QString& class_name, const QString& title = {}, WindowHandle parent = 0,
                            const ScreenRect& rect = {}, WindowHandle handle = 0);
    void destroy_window(WindowHandle window);
    // Progman and the WorkerW windows of the given layout; answers the WorkerW that receives players.
    WindowHandle add_wallpaper_layer(const ScreenRect& worker_rect, WallpaperLayer layout);

    // The next call of that kind on the window fails (window 0: on any window), `times` times.
    void fail_call(Call call, WindowHandle window = 0, int times = 1);

    std::optional<Window> window(WindowHandle handle) const;
    const std::vector<PositionCall>& position_calls() const { return position_calls_; }
    std::vector<WindowHandle> children(WindowHandle parent) const;

    std::vector<WindowHandle> enum_windows() override;
    WindowHandle find_window(const Text& class_name, const Text& window_name) override;
    WindowHandle find_window_ex(WindowHandle parent, WindowHandle child_after, const Text& class_name,
                                const Text& window_name) override;
    bool is_window(WindowHandle window) override;
    WindowHandle set_parent(WindowHandle child, WindowHandle new_parent) override;
    std::optional<std::intptr_t> get_window_long(WindowHandle window, int index) override;
    std::optional<std::intptr_t> set_window_long(WindowHandle window, int index, std::intptr_t value) override;
    bool set_window_pos(WindowHandle window, WindowHandle insert_after, int x, int y, int cx, int cy,
                        std::uint32_t flags) override;
    std::optional<ScreenRect> get_window_rect(WindowHandle window) override;

private:
    bool take_failure(Call call, WindowHandle window);
    static bool matches(const Window& w, const Text& class_name, const Text& window_name);

    std::map<WindowHandle, Window> windows_;
    // Creation order, which is also the order of siblings.
    std::vector<WindowHandle> order_;
    struct Failure {
        Call call;
        WindowHandle window;
        int times;
    };
    std::vector<Failure> failures_;
    std::vector<PositionCall> position_calls_;
    WindowHandle next_handle_ = 0x00010010;
};

} // namespace velloria
