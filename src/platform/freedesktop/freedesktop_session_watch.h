#pragma once

#include "platform/freedesktop/dbus_property_watch.h"

#include <QObject>

#include <memory>

namespace velloria {

// The session's lock (logind's LockedHint of our session) and the power source (UPower's
// OnBattery), both from the system bus.
class FreedesktopSessionWatch : public QObject {
    Q_OBJECT

public:
    explicit FreedesktopSessionWatch(QObject* parent = nullptr);
    ~FreedesktopSessionWatch() override;

    bool session_locked() const { return locked_ && locked_->value(); }
    bool on_battery() const { return battery_ && battery_->value(); }

Q_SIGNALS:
    void changed();

private:
    void find_session();

    QString bus_name_;
    QDBusConnection bus_;
    std::unique_ptr<DbusPropertyWatch> locked_;
    std::unique_ptr<DbusPropertyWatch> battery_;
};

} // namespace velloria
