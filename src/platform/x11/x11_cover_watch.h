#pragma once

#include "platform/x11/x11_connection.h"

#include <QObject>
#include <QSet>
#include <QTimer>

namespace velloria {

// Tells whether full-screen windows on the current workspace cover every monitor, following
// the active window, the client list and each client's state and geometry.
class X11CoverWatch : public QObject {
    Q_OBJECT

public:
    explicit X11CoverWatch(QObject* parent = nullptr);

    bool is_open() const { return x_.is_open(); }
    bool covered() const { return covered_; }
    // Looks again at once (also done by itself after every change it hears of).
    void evaluate();

Q_SIGNALS:
    void changed();

private:
    void on_event(const xcb_generic_event_t& event);
    bool is_covering(xcb_window_t client, std::uint32_t current_desktop);

    X11Connection x_;
    QTimer settle_;
    QSet<xcb_window_t> watched_;
    bool covered_ = false;
};

} // namespace velloria
