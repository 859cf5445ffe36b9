#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace velloria::test {

// Spins the calling thread's event loop, where queued signals and callbacks arrive, until
// `done` holds or the time is up. Sleeps in a real event loop rather than in short naps, so
// transfers and timers on this thread run at full speed.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets queued events arrive for a while, for checks that something does not happen.
inline void pump_for(int ms)
{
    wait_until([] { return false; }, ms);
}

} // namespace velloria::test
