/*
 * Mirrors one remote boolean in value_. watch() subscribes to the change signal and then asks for
 * the present value; the reply and later signals both end in set_value(), which emits changed()
 * when the value flips. The two free functions carry the asynchronous call and the bus connection
 * the watch is built on.
 */
#include "platform/freedesktop/dbus_property_watch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace velloria {

namespace {
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
}

void call_async(const QDBusConnection& bus, const QDBusMessage& call, QObject* receiver,
                std::function<void(const QDBusMessage& reply)> done)
{
    // Parented to the receiver, the watcher dies with it and takes `done` along, so `done` may
    // capture the receiver. After 5000 ms the call ends with an error message, which also reaches
    // `done`; callers must check the reply's type.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), receiver);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, receiver,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

QDBusConnection connect_system_bus(const QString& name)
{
    const QString address =
        qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
    return QDBusConnection::connectToBus(address, name);
}

DbusPropertyWatch::DbusPropertyWatch(const QDBusConnection& bus, QString service, QString interface, QString property,
                                     QObject* parent)
    : QObject(parent), bus_(bus), service_(std::move(service)), interface_(std::move(interface)),
      property_(std::move(property))
{
}

void DbusPropertyWatch::watch(const QString& path)
{
    // Without this, a second watch() would leave the old object's signals writing into value_ too.
    if (!path_.isEmpty())
        bus_.disconnect(service_, path_, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                        SLOT(on_properties_changed(QString, QVariantMap, QStringList)));
    path_ = path;
    // Subscribed before the read, so a change that falls between the two is not lost.
    bus_.connect(service_, path_, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                 SLOT(on_properties_changed(QString, QVariantMap, QStringList)));
    fetch();
}

void DbusPropertyWatch::fetch()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, kPropertiesInterface, QStringLiteral("Get"));
    call << interface_ << property_;
    call_async(bus_, call, this, [this](const QDBusMessage& reply) {
        // An error reply leaves value_ as it was. Get wraps its answer in a variant, hence the
        // unwrapping before toBool().
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            set_value(qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool());
    });
}

void DbusPropertyWatch::on_properties_changed(const QString& interface, const QVariantMap& changed,
                                              const QStringList& invalidated)
{
    // The signal is shared by all interfaces of the object at this path.
    if (interface != interface_)
        return;
    // A service may send the new value or just name the property as invalidated; the latter takes
    // another read.
    if (const auto it = changed.constFind(property_); it != changed.constEnd())
        set_value(it->toBool());
    else if (invalidated.contains(property_))
        fetch();
}

void DbusPropertyWatch::set_value(bool value)
{
    if (value == value_)
        return;
    value_ = value;
    Q_EMIT changed();
}

} // namespace velloria
