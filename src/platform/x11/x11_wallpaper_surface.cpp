/*
 * Creates one desktop-layer window as large as the bounding box of all monitors and keeps it that
 * size. create() opens the surface completely or returns null. open() sets the window manager
 * properties, installs the event handler and only then maps the window. From then on RandR events
 * and size changes of the root lead to fit_to_monitors(), which compares against geometry_ and
 * resizes only on a real difference. The destructor removes the window.
 */
#include "platform/x11/x11_wallpaper_surface.h"

#include "log/logging.h"

#include <cstring>

namespace velloria {

namespace {

// A null rectangle does not affect united(), so the first monitor sets the start. 1920x1080 at 0,0
// and 1280x1024 at 1920,0 give 3200x1080 at 0,0; gaps between uneven monitors are included.
QRect bounding(const std::vector<QRect>& rects)
{
    QRect all;
    for (const QRect& r : rects)
        all = all.united(r);
    return all;
}

} // namespace

std::unique_ptr<X11WallpaperSurface> X11WallpaperSurface::create()
{
    // The constructor is private, which rules out make_unique. If open() fails, the destructor
    // runs on the partly built object.
    std::unique_ptr<X11WallpaperSurface> surface(new X11WallpaperSurface);
    if (!surface->open())
        return nullptr;
    return surface;
}

bool X11WallpaperSurface::open()
{
    if (!x_.is_open())
        return false;
    xcb_connection_t* c = x_.raw();
    geometry_ = bounding(x_.monitors());
    // X refuses windows of zero width or height. window_ is still 0 here, so the destructor has
    // nothing to destroy.
    if (geometry_.isEmpty())
        return false;

    window_ = xcb_generate_id(c);
    // xcb takes the values in ascending order of their mask bits: the background pixel before the
    // event mask.
    const std::uint32_t values[] = {x_.black_pixel(), XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x_.root(), static_cast<std::int16_t>(geometry_.x()),
                      static_cast<std::int16_t>(geometry_.y()), static_cast<std::uint16_t>(geometry_.width()),
                      static_cast<std::uint16_t>(geometry_.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x_.root_visual(), XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    const auto set_atoms = [&](const char* property, std::initializer_list<const char*> names) {
        std::vector<xcb_atom_t> atoms;
        for (const char* name : names)
            atoms.push_back(x_.atom(name));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, x_.atom(property), XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
    };
    // Type and state are written before the window is mapped because the window manager reads them
    // at that moment; afterwards a state change would have to be requested from it by a message.
    set_atoms("_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    set_atoms("_NET_WM_STATE", {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                "_NET_WM_STATE_SKIP_PAGER"});
    const std::uint32_t all_desktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, x_.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &all_desktops);
    // WM_HINTS with the input field false: the window manager never gives it the focus.
    const std::uint32_t hints[9] = {1 /* InputHint */, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    // WM_CLASS holds two strings, instance and class, each ended by a NUL. sizeof counts both
    // terminators, 18 + 1 + 8 + 1 = 28, where strlen would stop after the first 18.
    static const char wm_class[] = "velloria-wallpaper\0Velloria";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wm_class),
                        wm_class);
    static const char title[] = "Velloria wallpaper";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(title),
                        title);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, x_.atom("_NET_WM_NAME"), x_.atom("UTF8_STRING"), 8,
                        std::strlen(title), title);

    const std::uint32_t root_mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // Selecting on the root adds to what other clients chose; it does not replace it.
    xcb_change_window_attributes(c, x_.root(), XCB_CW_EVENT_MASK, root_mask);
    x_.watch_monitor_changes();
    x_.set_event_handler([this](const xcb_generic_event_t& event) {
        const int type = event.response_type & 0x7f;
        // A resized root also arrives as its own configure event, which covers servers without
        // RandR. Configure events of the wallpaper window are ignored.
        if (x_.is_monitor_change(event) ||
            (type == XCB_CONFIGURE_NOTIFY &&
             reinterpret_cast<const xcb_configure_notify_event_t&>(event).window == x_.root()))
            fit_to_monitors();
    });
    xcb_map_window(c, window_);
    x_.flush();
    log_info(QStringLiteral("Wallpaper window 0x%1 on the desktop layer at %2,%3 %4x%5")
                 .arg(window_, 0, 16)
                 .arg(geometry_.x())
                 .arg(geometry_.y())
                 .arg(geometry_.width())
                 .arg(geometry_.height()));
    return true;
}

// One monitor change can raise several events; the comparison with geometry_ lets all but the
// first effective one end without a resize.
void X11WallpaperSurface::fit_to_monitors()
{
    const QRect wanted = bounding(x_.monitors());
    if (wanted.isEmpty() || wanted == geometry_) {
        // Needed on this path as well, since monitors() has already waited for replies and may
        // have queued events. An empty result keeps the last size.
        x_.schedule_dispatch();
        return;
    }
    geometry_ = wanted;
    // The order again follows the mask bits. A monitor left of the origin gives a negative x; the
    // cast keeps its bits, so -1920 is sent as 0xFFFFF880 and read back as -1920.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(wanted.x()), static_cast<std::uint32_t>(wanted.y()),
                                    static_cast<std::uint32_t>(wanted.width()),
                                    static_cast<std::uint32_t>(wanted.height())};
    xcb_configure_window(x_.raw(), window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    x_.flush();
    x_.schedule_dispatch();
    log_info(QStringLiteral("Monitors changed; the wallpaper window now covers %1,%2 %3x%4")
                 .arg(wanted.x())
                 .arg(wanted.y())
                 .arg(wanted.width())
                 .arg(wanted.height()));
}

X11WallpaperSurface::~X11WallpaperSurface()
{
    // x_ is a member and is destroyed after this body, so the connection is still there to send
    // the request. window_ is 0 when open() gave up early.
    if (window_ && x_.is_open()) {
        xcb_destroy_window(x_.raw(), window_);
        x_.flush();
    }
}

} // namespace velloria
