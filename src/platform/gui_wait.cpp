#include "platform/gui_wait.h"

#include <QCoreApplication>

namespace velloria {

bool on_gui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool wait_turning(int ms)
{
    if (ms <= 0)
        return true;
    if (!on_gui_thread()) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return true;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, [&loop] { loop.exit(1); });
    // exec answers -1 at once, or 0 from QCoreApplication::exit, once the application quits.
    return loop.exec(QEventLoop::ExcludeUserInputEvents) == 1;
}

} // namespace velloria
