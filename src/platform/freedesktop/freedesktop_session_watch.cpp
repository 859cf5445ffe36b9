#include "platform/freedesktop/freedesktop_session_watch.h"

#include "core/log/logging.h"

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

std::atomic<int> g_serial{0};

}  // namespace

FreedesktopSessionWatch::FreedesktopSessionWatch(QObject* parent)
    : QObject(parent),
      bus_name_(QStringLiteral("velloria-session-watch-%1").arg(g_serial.fetch_add(1))),
      bus_(connect_system_bus(bus_name_))
{
    if (!bus_.isConnected()) {
        log_info(QStringLiteral("No system bus; the session lock and the power source are not followed"));
        return;
    }
    locked_ = std::make_unique<DbusPropertyWatch>(bus_, kLogin, kSessionInterface, QStringLiteral("LockedHint"));
    battery_ = std::make_unique<DbusPropertyWatch>(bus_, QStringLiteral("org.freedesktop.UPower"),
                                                   QStringLiteral("org.freedesktop.UPower"),
                                                   QStringLiteral("OnBattery"));
    connect(locked_.get(), &DbusPropertyWatch::changed, this, &FreedesktopSessionWatch::changed);
    connect(battery_.get(), &DbusPropertyWatch::changed, this, &FreedesktopSessionWatch::changed);
    battery_->watch(QStringLiteral("/org/freedesktop/UPower"));
    find_session();
}

FreedesktopSessionWatch::~FreedesktopSessionWatch()
{
    locked_.reset();
    battery_.reset();
    QDBusConnection::disconnectFromBus(bus_name_);
}

void FreedesktopSessionWatch::find_session()
{
    // "auto" stands for our own session (or the user's graphical one), but signals carry the
    // session's real object path: ask for its id, then for that path.
    QDBusMessage get = QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1/session/auto"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kSessionInterface << QStringLiteral("Id");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> id = *done;
        if (id.isError()) {
            log_info(QStringLiteral("No login session found: %1").arg(id.error().message()));
            return;
        }
        QDBusMessage lookup = QDBusMessage::createMethodCall(kLogin, QStringLiteral("/org/freedesktop/login1"),
                                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("GetSession"));
        lookup << id.value().variant().toString();
        auto* path_call = new QDBusPendingCallWatcher(bus_.asyncCall(lookup, 5000), this);
        connect(path_call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* found) {
            found->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> path = *found;
            if (path.isError()) {
                log_info(QStringLiteral("Login session not found: %1").arg(path.error().message()));
                return;
            }
            locked_->watch(path.value().path());
        });
    });
}

}  // namespace velloria
