#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace velloria {

// Follows one boolean property of a system service over D-Bus: read once without blocking,
// then kept up to date from the service's PropertiesChanged signal. Reads false while the
// service cannot be reached.
class DbusPropertyWatch : public QObject {
    Q_OBJECT

public:
    DbusPropertyWatch(const QDBusConnection& bus, QString service, QString interface, QString property,
                      QObject* parent = nullptr);

    // Starts following the property of the object at that path.
    void watch(const QString& path);
    bool value() const { return value_; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void on_properties_changed(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void fetch();
    void set_value(bool value);

    QDBusConnection bus_;
    QString service_;
    QString interface_;
    QString property_;
    QString path_;
    bool value_ = false;
};

// Calls the method without waiting and hands its reply to `done` on the receiver's thread
// (dropped if the receiver has gone by then).
void call_async(const QDBusConnection& bus, const QDBusMessage& call, QObject* receiver,
                std::function<void(const QDBusMessage& reply)> done);

// A private connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket),
// opened anew each time so a changed address takes effect; `name` must be unique per user.
QDBusConnection connect_system_bus(const QString& name);

} // namespace velloria
