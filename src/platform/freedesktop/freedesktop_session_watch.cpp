/*
 * Joins two property watches, one for the session lock and one for the power source, on a bus
 * connection of its own and merges their signals into one changed(). The power source has a fixed
 * object path and is followed at once. The lock is followed only after two chained asynchronous
 * calls have found the session's path, and reads false until then.
 */
#include "platform/freedesktop/freedesktop_session_watch.h"

#include "log/logging.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <atomic>

namespace velloria {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// Numbers the connections: Qt hands back an existing connection when a name is used twice, so two
// watches alive together need different names.
std::atomic<int> g_serial{0};

} // namespace

FreedesktopSessionWatch::FreedesktopSessionWatch(QObject* parent)
    : QObject(parent), bus_name_(QStringLiteral("velloria-session-watch-%1").arg(g_serial.fetch_add(1))),
      bus_(connect_system_bus(bus_name_))
{
    // Both pointers stay null here, and the getters then answer false.
    if (!bus_.isConnected()) {
        log_info(QStringLiteral("No system bus; the session lock and the power source are not followed"));
        return;
    }
    locked_ = std::make_unique<DbusPropertyWatch>(bus_, kLogin, kSessionInterface, QStringLiteral("LockedHint"));
    battery_ =
        std::make_unique<DbusPropertyWatch>(bus_, QStringLiteral("org.freedesktop.UPower"),
                                            QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"));
    // Both watches feed the same signal, so a listener has to read both getters to learn what
    // changed.
    connect(locked_.get(), &DbusPropertyWatch::changed, this, &FreedesktopSessionWatch::changed);
    connect(battery_.get(), &DbusPropertyWatch::changed, this, &FreedesktopSessionWatch::changed);
    battery_->watch(QStringLiteral("/org/freedesktop/UPower"));
    find_session();
}

FreedesktopSessionWatch::~FreedesktopSessionWatch()
{
    // The watches hold copies of the connection and go first. disconnectFromBus() gives up the
    // name; Qt closes the connection once the last copy, bus_ included, is gone.
    locked_.reset();
    battery_.reset();
    QDBusConnection::disconnectFromBus(bus_name_);
}

void FreedesktopSessionWatch::find_session()
{
    // "auto" stands for our own session (or the user's graphical one), but signals carry the
    // session's real object path: ask for its id, then for that path.
    QDBusMessage get =
        QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1/session/auto"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kSessionInterface << QStringLiteral("Id");
    call_async(bus_, get, this, [this](const QDBusMessage& id) {
        if (id.type() != QDBusMessage::ReplyMessage || id.arguments().isEmpty()) {
            log_info(QStringLiteral("No login session found: %1").arg(id.errorMessage()));
            return;
        }
        QDBusMessage lookup = QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1"),
                                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("GetSession"));
        // The id comes from a property read and sits in a variant, while GetSession below answers
        // with a bare object path.
        lookup << qvariant_cast<QDBusVariant>(id.arguments().first()).variant().toString();
        call_async(bus_, lookup, this, [this](const QDBusMessage& path) {
            if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty()) {
                log_info(QStringLiteral("Login session not found: %1").arg(path.errorMessage()));
                return;
            }
            // locked_ is set by now, since the constructor makes it before calling find_session().
            locked_->watch(qvariant_cast<QDBusObjectPath>(path.arguments().first()).path());
        });
    });
}

} // namespace velloria
