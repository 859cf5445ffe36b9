#pragma once

// A session bus of the test's own (dbus-daemon with the standard session configuration, so
// services such as xfconfd start on demand), named in DBUS_SESSION_BUS_ADDRESS while it lives.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

namespace velloria::test {

class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        old_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        had_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                       QStringLiteral("--print-address=1")});
        QByteArray printed;
        QElapsedTimer clock;
        clock.start();
        while (!printed.contains('\n') && clock.elapsed() < 20000 && daemon_.state() != QProcess::NotRunning) {
            daemon_.waitForReadyRead(200);
            printed += daemon_.readAllStandardOutput();
        }
        address_ = QString::fromUtf8(printed).trimmed();
        if (!address_.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }
    ~PrivateSessionBus()
    {
        if (had_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", old_);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not come up.
    QString address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
    QByteArray old_;
    bool had_ = false;
};

} // namespace velloria::test
