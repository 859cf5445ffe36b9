/*
 * Gives a test process its own X display by running Xvfb and, on request, trayer as child
 * processes. start() claims a display number, then sets the environment, then launches trayer,
 * which inherits DISPLAY from it. Qt reads both variables when the application object is made, so
 * start() has to come before that and wait_for_tray(), which asks Qt, after it.
 */
#include "window/private_display.h"

#include "support/event_wait.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>

namespace velloria::test {

PrivateDisplay::~PrivateDisplay()
{
    // The tray host goes first, as it is a client of the X server and would lose its connection if
    // Xvfb ended before it.
    for (auto* process : {trayer_.get(), xvfb_.get()}) {
        if (!process || process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        // Collects the process after kill(); it returns at once if terminate() was enough.
        process->waitForFinished(3000);
    }
}

bool PrivateDisplay::start(bool with_tray)
{
    // Checked before anything starts, so a missing tool leaves no process behind and the
    // environment unchanged.
    for (const char* tool : {"Xvfb", "trayer"}) {
        if (!with_tray && QByteArray(tool) == "trayer")
            continue;
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            error_ = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return false;
        }
    }
    // Tries displays 160 to 259 and stops at the first one claimed. A number with a socket or a
    // lock file is passed over, even if its server is gone.
    for (int n = 160; n < 260 && display_.isEmpty(); ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFileInfo::exists(socket) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        xvfb_ = std::make_unique<QProcess>();
        xvfb_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb_->setStandardOutputFile(QProcess::nullDevice());
        xvfb_->start(QStringLiteral("Xvfb"),
                     {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        xvfb_->waitForStarted(5000);
        // The display is ours only when our server holds its lock: two tests starting at once
        // may pick the same number, and the loser sees the winner's socket before it exits.
        const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(n);
        // An X server writes its process id into the lock file, padded with blanks, hence
        // trimmed(). The socket must exist as well, since clients connect through it.
        const auto ours = [&] {
            QFile file(lock);
            return file.open(QIODevice::ReadOnly) && file.readAll().trimmed().toLongLong() == xvfb_->processId() &&
                   QFileInfo::exists(socket);
        };
        // Waits up to 100 x 50 ms = 5 s for each number.
        for (int i = 0; i < 100 && xvfb_->state() == QProcess::Running && !ours(); ++i)
            QThread::msleep(50);
        // Asked again because the loop also ends on a timeout. On failure reset() ends this server
        // and the next number is tried.
        if (xvfb_->state() == QProcess::Running && ours())
            display_ = QStringLiteral(":%1").arg(n);
        else
            xvfb_.reset();
    }
    if (display_.isEmpty()) {
        error_ = QStringLiteral("no Xvfb display came up");
        return false;
    }
    qputenv("DISPLAY", display_.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (!with_tray)
        return true;
    trayer_ = std::make_unique<QProcess>();
    trayer_->setStandardOutputFile(QProcess::nullDevice());
    trayer_->setStandardErrorFile(QProcess::nullDevice());
    trayer_->start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("request")});
    // This only shows that the process runs; wait_for_tray() tells when the tray is usable. On
    // failure Xvfb keeps running until the destructor.
    if (!trayer_->waitForStarted(5000)) {
        error_ = QStringLiteral("trayer did not start");
        return false;
    }
    return true;
}

bool PrivateDisplay::wait_for_tray(int timeout_ms) const
{
    return wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, timeout_ms);
}

} // namespace velloria::test
