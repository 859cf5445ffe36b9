/*
 * Opens an xcb connection, passes its events to a single handler and answers questions about
 * atoms, properties, monitors and window geometry. A socket notifier starts dispatch_pending()
 * when data arrives. The reads block until their reply comes, and events arriving meanwhile wait
 * in xcb's queue, which is why callers follow such reads with schedule_dispatch(). When opening
 * fails connection_ stays null; atom(), the property reads and the window queries do not test for
 * that, so check is_open() first.
 */
#include "platform/x11/x11_connection.h"

#include "log/logging.h"

#include <xcb/randr.h>

#include <cstdlib>

namespace velloria {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they need free() rather than
// unique_ptr's default delete.
template <typename Reply> struct Freed {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, Freed<Reply>>;

} // namespace

X11Connection::X11Connection()
{
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) {
        // A failed xcb_connect normally still returns an object, which has to be released with
        // xcb_disconnect.
        if (c)
            xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen that DISPLAY selects: for :0.1 the number is 1, so one step. If the
    // server has fewer screens, rem reaches 0 and the connection is given up.
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return;
    }
    // Set only after every check has passed, so is_open() is false after each early return.
    connection_ = c;
    root_ = it.data->root;
    root_visual_ = it.data->root_visual;
    black_pixel_ = it.data->black_pixel;
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { dispatch_pending(); });
}

X11Connection::~X11Connection()
{
    // The notifier must go before xcb_disconnect closes the descriptor it watches.
    notifier_.reset();
    if (connection_)
        xcb_disconnect(connection_);
}

bool X11Connection::watch_monitor_changes()
{
    if (!connection_)
        return false;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (!randr || !randr->present)
        return false;
    // The server assigns extension event numbers at run time. With a first_event of 89, a screen
    // change arrives as type 89 and the general RandR notification as 90. Until this is set, the
    // base of -1 makes is_monitor_change() answer false.
    randr_event_base_ = randr->first_event;
    xcb_randr_select_input(connection_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    flush();
    return true;
}

bool X11Connection::is_monitor_change(const xcb_generic_event_t& event) const
{
    // The top bit only marks events sent by another client through SendEvent, so it is masked off
    // before comparing.
    const int type = event.response_type & 0x7f;
    return randr_event_base_ >= 0 &&
           (type == randr_event_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randr_event_base_ + XCB_RANDR_NOTIFY);
}

xcb_atom_t X11Connection::atom(const char* name)
{
    const QByteArray key(name);
    if (const auto it = atoms_.constFind(key); it != atoms_.constEnd())
        return *it;
    // The 0 lets the server create an unknown name, so a successful reply carries a real atom. The
    // cache spares later calls this round trip.
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), name), nullptr));
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    atoms_.insert(key, value);
    return value;
}

std::vector<std::uint32_t> X11Connection::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // The length of 1024 counts 32-bit units, so at most 1024 values are returned and a longer
    // property is cut there.
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes give 3 values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

std::optional<std::uint32_t> X11Connection::cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const auto values = cardinals(window, property, type);
    if (values.empty())
        return std::nullopt;
    return values.front();
}

std::vector<QRect> X11Connection::monitors()
{
    std::vector<QRect> out;
    if (!connection_)
        return out;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (randr && randr->present) {
        // The last argument, 1, asks for active monitors only.
        ReplyPtr<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                out.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
        }
    }
    if (out.empty()) {
        if (const auto whole = root_rect(root_))
            out.push_back(*whole);
    }
    return out;
}

std::optional<QRect> X11Connection::root_rect(xcb_window_t window)
{
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry)
        return std::nullopt;
    if (window == root_)
        return QRect(0, 0, geometry->width, geometry->height);
    // Geometry positions are relative to the parent, which is often a window manager's frame, so
    // the window's own 0,0 is translated to root coordinates instead.
    ReplyPtr<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!origin)
        return std::nullopt;
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

// Viewable means that the window and all its ancestors are mapped; a mapped window inside an
// unmapped parent does not count, nor does one that is gone.
bool X11Connection::is_viewable(xcb_window_t window)
{
    ReplyPtr<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

void X11Connection::flush()
{
    if (connection_)
        xcb_flush(connection_);
}

void X11Connection::schedule_dispatch()
{
    // Queued rather than called directly, so a handler can request it while dispatch_pending() is
    // still in its loop.
    QMetaObject::invokeMethod(this, &X11Connection::dispatch_pending, Qt::QueuedConnection);
}

void X11Connection::dispatch_pending()
{
    if (!connection_)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // Type 0 is an error reply, not an event, for example from a request on a window that has
        // just closed. Events are freed right after the handler returns, so it must copy whatever
        // it wants to keep.
        if (handler_ && event->response_type != 0)
            handler_(*event);
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        log_warning(QStringLiteral("The connection to the X server was lost"));
        notifier_.reset();
    }
}

} // namespace velloria
