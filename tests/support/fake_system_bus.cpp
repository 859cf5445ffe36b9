/*
 * Starts a dbus-daemon on a socket in a temporary folder, connects to it and exports three small
 * adaptors there. Set-up runs wholly in the constructor and stops at the first failure with error_
 * filled in; address_ is set last, so a non-empty address means that everything is registered. A
 * setter stores the new value in its adaptor before it sends PropertiesChanged, so a client that
 * reads the property on hearing the signal finds the new value. Calls are answered on the thread
 * that built the object, which therefore has to run its event loop.
 */
#include "support/fake_system_bus.h"

#include "support/test_env.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QVariantMap>

namespace velloria::test {

namespace {

// The session id "1" as logind escapes it in object paths: a leading digit becomes an underscore
// and its hex code, 0x31.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

void announce(QDBusConnection bus, const QString& path, const QString& interface, const QString& name, bool value)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The signal carries the interface, the changed values and the names of invalidated
    // properties. The last list is empty but must be sent, or the signature would not be sa{sv}as.
    signal << interface << QVariantMap{{name, value}} << QStringList();
    bus.send(signal);
}

} // namespace

class FakeSystemBus::Session : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(bool LockedHint READ locked_hint)

public:
    explicit Session(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    QString id() const { return QStringLiteral("1"); }
    bool locked_hint() const { return locked; }
    bool locked = false;
};

class FakeSystemBus::Manager : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit Manager(QObject* parent) : QDBusAbstractAdaptor(parent) {}

public Q_SLOTS:
    QDBusObjectPath GetSession(const QString& id)
    {
        // Every id leads to the one session, so it does not matter which one the code under test
        // asks for.
        Q_UNUSED(id);
        return QDBusObjectPath(kSessionPath);
    }
};

class FakeSystemBus::Power : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ on_battery)

public:
    explicit Power(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool on_battery() const { return battery; }
    bool battery = false;
};

FakeSystemBus::FakeSystemBus()
{
    // The session policy lets an ordinary user own the org.freedesktop names, which the system
    // policy reserves.
    const QString config = QStringLiteral("/usr/share/dbus-1/session.conf");
    if (!QFileInfo::exists(config)) {
        error_ = QStringLiteral("dbus-daemon's session configuration is not installed");
        return;
    }
    const QString socket = make_temp_dir(QStringLiteral("system-bus")) + QStringLiteral("/bus");
    const QString address = QStringLiteral("unix:path=") + socket;
    // --nofork keeps the daemon a direct child that the destructor can end. --address replaces the
    // address in the configuration, and the printed line is used just as the sign that the daemon
    // is listening.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--address=") + address,
                   QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    QElapsedTimer clock;
    clock.start();
    QByteArray printed;
    while (!printed.contains('\n') && clock.elapsed() < 10000 && daemon_.state() != QProcess::NotRunning) {
        daemon_.waitForReadyRead(200);
        printed += daemon_.readAllStandardOutput();
    }
    if (!printed.contains('\n')) {
        error_ = QStringLiteral("dbus-daemon did not start");
        return;
    }

    // Set before connecting, so the destructor also closes the connection when a later step fails.
    connection_name_ = QStringLiteral("fake-system-services");
    QDBusConnection bus = QDBusConnection::connectToBus(address, connection_name_);
    if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.login1")) ||
        !bus.registerService(QStringLiteral("org.freedesktop.UPower"))) {
        error_ = QStringLiteral("the stand-in services could not take their names");
        return;
    }
    session_object_ = std::make_unique<QObject>();
    session_ = new Session(session_object_.get());
    manager_object_ = std::make_unique<QObject>();
    new Manager(manager_object_.get());
    power_object_ = std::make_unique<QObject>();
    power_ = new Power(power_object_.get());
    const auto flags = QDBusConnection::ExportAdaptors;
    // The session object sits under two paths that share one locked value, but its change signals
    // come from kSessionPath alone.
    if (!bus.registerObject(kSessionPath, session_object_.get(), flags) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/login1/session/auto"), session_object_.get(), flags) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), manager_object_.get(), flags) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/UPower"), power_object_.get(), flags)) {
        error_ = QStringLiteral("the stand-in services could not be registered");
        return;
    }
    address_ = address;
}

FakeSystemBus::~FakeSystemBus()
{
    // Runs before the members are destroyed, so the connection is closed while the daemon and the
    // exported objects still exist.
    if (!connection_name_.isEmpty())
        QDBusConnection::disconnectFromBus(connection_name_);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000)) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }
}

void FakeSystemBus::set_locked(bool locked)
{
    // Needs a set-up that succeeded: session_ is null until the bus has its names.
    session_->locked = locked;
    announce(QDBusConnection(connection_name_), kSessionPath, QStringLiteral("org.freedesktop.login1.Session"),
             QStringLiteral("LockedHint"), locked);
}

void FakeSystemBus::set_on_battery(bool on_battery)
{
    power_->battery = on_battery;
    announce(QDBusConnection(connection_name_), QStringLiteral("/org/freedesktop/UPower"),
             QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"), on_battery);
}

} // namespace velloria::test

#include "fake_system_bus.moc"
