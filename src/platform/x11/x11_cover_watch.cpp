/*
 * Follows window manager properties to decide whether the desktop is hidden behind full-screen
 * windows. Events from the root and from known clients do not carry the answer; they only restart
 * a short timer. When it fires, evaluate() reads the whole state afresh, selects events on clients
 * it has not seen, and emits changed() only if the answer flipped. Without an X server nothing is
 * set up and covered() stays false.
 */
#include "platform/x11/x11_cover_watch.h"

#include "log/logging.h"

#include <algorithm>

namespace velloria {

X11CoverWatch::X11CoverWatch(QObject* parent) : QObject(parent)
{
    if (!x_.is_open())
        return;
    // Several properties change at once when a window goes full screen; look once they settle.
    settle_.setSingleShot(true);
    settle_.setInterval(50);
    connect(&settle_, &QTimer::timeout, this, &X11CoverWatch::evaluate);
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(x_.raw(), x_.root(), XCB_CW_EVENT_MASK, mask);
    x_.watch_monitor_changes();
    x_.set_event_handler([this](const xcb_generic_event_t& event) { on_event(event); });
    // The first answer is computed before a receiver can connect to changed(), so the owner has to
    // read covered() for it.
    evaluate();
}

void X11CoverWatch::on_event(const xcb_generic_event_t& event)
{
    const int type = event.response_type & 0x7f;
    // The server may reuse the id of a destroyed window. Were it kept here, evaluate() would take
    // the new window for a watched one and never select its events.
    if (type == XCB_DESTROY_NOTIFY)
        watched_.remove(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
    if (type == XCB_PROPERTY_NOTIFY || type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY ||
        type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY || x_.is_monitor_change(event))
        settle_.start();
}

bool X11CoverWatch::is_covering(xcb_window_t client, std::uint32_t current_desktop)
{
    const auto state = x_.cardinals(client, x_.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
    const auto has = [&](const char* name) {
        return std::find(state.begin(), state.end(), x_.atom(name)) != state.end();
    };
    if (!has("_NET_WM_STATE_FULLSCREEN") || has("_NET_WM_STATE_HIDDEN"))
        return false;
    const auto desktop = x_.cardinal(client, x_.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    // 0xFFFFFFFF means the window is on all desktops. A window without the property is treated as
    // being on the current one.
    if (desktop && *desktop != 0xFFFFFFFF && *desktop != current_desktop)
        return false;
    return x_.is_viewable(client);
}

void X11CoverWatch::evaluate()
{
    if (!x_.is_open())
        return;
    const xcb_window_t root = x_.root();
    auto clients = x_.cardinals(root, x_.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    // The active window first: it is where a window usually turns full screen.
    if (const auto active = x_.cardinal(root, x_.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW); active && *active)
        clients.insert(clients.begin(), *active);
    const std::uint32_t current_desktop =
        x_.cardinal(root, x_.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL).value_or(0);

    std::vector<QRect> covering;
    for (const xcb_window_t client : clients) {
        if (!watched_.contains(client)) {
            // Each client's own state and geometry changes reach us from now on.
            const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            xcb_change_window_attributes(x_.raw(), client, XCB_CW_EVENT_MASK, mask);
            watched_.insert(client);
        }
        if (is_covering(client, current_desktop)) {
            if (const auto rect = x_.root_rect(client))
                covering.push_back(*rect);
        }
    }
    const std::vector<QRect> monitors = x_.monitors();
    // all_of is true for an empty list, hence the separate test. Each monitor must lie inside one
    // single window: with two 1920x1080 monitors side by side, a full-screen window on the left
    // one alone gives false, and two windows sharing one monitor do not add up.
    const bool now = !monitors.empty() && std::all_of(monitors.begin(), monitors.end(), [&](const QRect& m) {
        return std::any_of(covering.begin(), covering.end(), [&](const QRect& r) { return r.contains(m); });
    });
    x_.flush();
    x_.schedule_dispatch();
    if (now == covered_)
        return;
    // Stored before the signal, so receivers that call covered() get the new answer.
    covered_ = now;
    log_info(now ? QStringLiteral("Full-screen windows cover every monitor")
                 : QStringLiteral("The desktop is no longer covered by full-screen windows"));
    Q_EMIT changed();
}

} // namespace velloria
