#pragma once

#include <QHash>
#include <QObject>
#include <QRect>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velloria {

// One connection of our own to the X server named by DISPLAY, its events delivered on the
// thread that made it, with the few property and geometry reads the desktop code needs.
class X11Connection : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;

    X11Connection();
    ~X11Connection() override;

    bool is_open() const { return connection_ != nullptr; }
    xcb_connection_t* raw() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_visualid_t root_visual() const { return root_visual_; }
    std::uint32_t black_pixel() const { return black_pixel_; }

    void set_event_handler(EventHandler handler) { handler_ = std::move(handler); }
    // Also reports monitors that come, go or change through the handler (as a RandR event).
    bool watch_monitor_changes();
    bool is_monitor_change(const xcb_generic_event_t& event) const;

    xcb_atom_t atom(const char* name);
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // Monitors in root coordinates; the whole root window when RandR gives none.
    std::vector<QRect> monitors();
    // The window's rectangle in root coordinates; no value when it is gone.
    std::optional<QRect> root_rect(xcb_window_t window);
    bool is_viewable(xcb_window_t window);

    void flush();
    // Handles what has arrived without waiting for the event loop.
    void dispatch_pending();
    // Reads that wait for a reply may queue events without the socket waking us again.
    void schedule_dispatch();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_visualid_t root_visual_ = 0;
    std::uint32_t black_pixel_ = 0;
    int randr_event_base_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    EventHandler handler_;
    QHash<QByteArray, xcb_atom_t> atoms_;
};

} // namespace velloria
