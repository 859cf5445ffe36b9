#pragma once

#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace velloria {

// Waits on the GUI thread that keep the window alive: a local event loop turns meanwhile, so
// the window repaints and timers, sockets and queued results are served, while user input is
// held back until the wait ends (nothing can be clicked twice). Off the GUI thread the same
// calls simply block, as a worker may.

bool on_gui_thread();

// Waits `ms` milliseconds. False when the wait was cut short because the application is
// quitting; the caller then ends what it was doing.
bool wait_turning(int ms);

enum class WaitEnd { Signalled, TimedOut, Quitting };

// Runs a local loop on the GUI thread until `signal` of `sender`, the time-out or the
// application's quit. Only for the GUI thread: elsewhere use the object's own blocking wait.
template <typename Object, typename Signal>
WaitEnd wait_for_signal_turning(const Object* sender, Signal signal, int timeout_ms)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&loop] { loop.exit(1); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(2); });
    timer.start(std::max(0, timeout_ms));
    switch (loop.exec(QEventLoop::ExcludeUserInputEvents)) {
    case 1: return WaitEnd::Signalled;
    case 2: return WaitEnd::TimedOut;
    default: return WaitEnd::Quitting;
    }
}

// Runs `work` on a thread of its own while the GUI thread turns, and answers its result. Off
// the GUI thread `work` runs in place. `work` must not touch widgets.
template <typename Work> auto run_off_gui_thread(Work&& work) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    if (!on_gui_thread())
        return work();
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    QEventLoop loop;
    QThread* thread = QThread::create([&] {
        if constexpr (std::is_void_v<Result>) {
            work();
            result = true;
        } else {
            result.emplace(work());
        }
    });
    QObject::connect(
        thread, &QThread::finished, &loop, [&] { loop.exit(1); }, Qt::QueuedConnection);
    thread->start();
    if (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A quit ends the loop early; the work still holds references into this frame.
    thread->wait();
    delete thread;
    if constexpr (!std::is_void_v<Result>)
        return std::move(*result);
}

} // namespace velloria
