/*
 * Looks at the windows of an X display from outside the program that owns them. The constructor
 * connects and looks up the atoms the other methods use, so ok() has to be checked before the rest
 * is called. visible_windows_of() picks windows by process id and map state, and request_close()
 * can then be given one of them. Requests that need an answer wait for it one at a time.
 */
#pragma once

// Just enough of the X protocol to find a process's windows and ask them to close, as a window
// manager's close button does. Header-only: a test that includes it links xcb.
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velloria::test {

class XDisplay {
public:
    explicit XDisplay(const QString& name) : connection_(xcb_connect(name.toLocal8Bit().constData(), nullptr))
    {
        // xcb_connect() returns an object even on failure, so the error state is tested rather
        // than null; root_ stays 0 and the destructor still has to release the connection.
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        pid_atom_ = atom("_NET_WM_PID");
        protocols_atom_ = atom("WM_PROTOCOLS");
        delete_atom_ = atom("WM_DELETE_WINDOW");
    }
    ~XDisplay() { xcb_disconnect(connection_); }

    bool ok() const { return !xcb_connection_has_error(connection_) && root_ != 0; }

    // Top-level windows on screen that belong to the process.
    std::vector<xcb_window_t> visible_windows_of(qint64 pid)
    {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree)
            return out;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // Looks at the root's direct children only, so a window that a manager has put inside its
        // own frame is not listed.
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            if (window_pid(children[i]) == pid && viewable(children[i]))
                out.push_back(children[i]);
        }
        std::free(tree);
        return out;
    }

    void request_close(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols_atom_;
        event.data.data32[0] = delete_atom_;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever that client selected; the program then decides whether to close.
        xcb_send_event(connection_, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    qint64 window_pid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        // A window without the property gives length 0 and keeps -1, which matches no real
        // process.
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return pid;
    }

    bool viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        // Viewable means that the window and its ancestors are all mapped.
        const bool v = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return v;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
    xcb_atom_t protocols_atom_ = XCB_ATOM_NONE;
    xcb_atom_t delete_atom_ = XCB_ATOM_NONE;
};

} // namespace velloria::test
