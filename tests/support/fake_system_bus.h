#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

namespace velloria::test {

// A private message bus of its own (dbus-daemon with a session-style configuration) standing
// in for the system bus, with stand-ins for the login manager's session and the power daemon.
// Point DBUS_SYSTEM_BUS_ADDRESS at address() for the code under test.
class FakeSystemBus {
public:
    FakeSystemBus();
    ~FakeSystemBus();
    FakeSystemBus(const FakeSystemBus&) = delete;
    FakeSystemBus& operator=(const FakeSystemBus&) = delete;

    // Empty when the bus or the services could not be set up (see error()).
    QString address() const { return address_; }
    QString error() const { return error_; }

    // The session's LockedHint and UPower's OnBattery; each change is announced with
    // PropertiesChanged, as the real services do.
    void set_locked(bool locked);
    void set_on_battery(bool on_battery);

    class Session;
    class Manager;
    class Power;

private:
    QProcess daemon_;
    QString address_;
    QString error_;
    QString connection_name_;
    std::unique_ptr<QObject> session_object_;
    std::unique_ptr<QObject> manager_object_;
    std::unique_ptr<QObject> power_object_;
    Session* session_ = nullptr;
    Power* power_ = nullptr;
};

} // namespace velloria::test
