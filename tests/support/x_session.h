#pragma once

#include <QProcess>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

namespace velloria::test {

// A private X server (Xvfb, on a display it picks itself) with, when asked, a real window
// manager (openbox) on it. Nothing of the user's own display is touched.
class XSession {
public:
    struct Options {
        int width = 1280;
        int height = 720;
        bool window_manager = true;
        // RandR monitors to split the screen into; none: the whole screen is one monitor.
        std::vector<QRect> monitors;
    };

    explicit XSession(const Options& options);
    XSession() : XSession(Options{}) {}
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Empty when the server or the window manager did not come up (see error()).
    QString display() const { return display_; }
    QString error() const { return error_; }

private:
    QProcess server_;
    QProcess manager_;
    QString display_;
    QString error_;
};

// Test-side windows and reads of what the window manager did, over a connection of its own.
class XClient {
public:
    explicit XClient(const QString& display);
    ~XClient();

    bool is_open() const { return c_ != nullptr; }
    xcb_window_t root() const { return root_; }

    // A plain application window, mapped; full screen from the start when asked.
    xcb_window_t open_window(const QString& title, bool fullscreen = false, QRect rect = {100, 100, 400, 300});
    void close_window(xcb_window_t window);

    std::vector<xcb_window_t> windows(const char* root_property); // _NET_CLIENT_LIST(_STACKING)
    std::vector<QString> atom_names(xcb_window_t window, const char* property);
    std::optional<xcb_window_t> active_window();
    std::optional<std::uint32_t> cardinal(xcb_window_t window, const char* property);
    std::optional<QRect> geometry(xcb_window_t window);
    // WM_HINTS input field; no value when the window sets no input hint.
    std::optional<bool> accepts_input(xcb_window_t window);

private:
    xcb_atom_t atom(const char* name);
    QString atom_name(xcb_atom_t atom);

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_screen_t* screen_ = nullptr;
};

} // namespace velloria::test
