#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

namespace velloria {

// An event filter made from a function, owned by the watched object: answers true to swallow
// the event. Used for the window's double clicks and for labels that act on a press.
class EventHook : public QObject {
public:
    using Handler = std::function<bool(QObject* watched, QEvent* event)>;

    static EventHook* install(QObject* watched, Handler handler)
    {
        auto* hook = new EventHook(watched, std::move(handler));
        watched->installEventFilter(hook);
        return hook;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return handler_(watched, event); }

private:
    EventHook(QObject* parent, Handler handler) : QObject(parent), handler_(std::move(handler)) {}

    Handler handler_;
};

} // namespace velloria
