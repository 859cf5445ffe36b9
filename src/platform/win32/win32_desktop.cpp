#include "platform/win32/win32_desktop.h"

#include "platform/win32/native/win32_session_notifications.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>

namespace velloria {

int Win32Desktop::system_parameters_info(std::uint32_t action, std::uint32_t ui_param, void* pv_param,
                                         std::uint32_t win_ini)
{
    return native_.system_parameters_info(action, ui_param, pv_param, win_ini);
}

bool Win32Desktop::registry_set_string(RegistryRoot root, const QString& sub_key, const QString& name,
                                       const QString& value)
{
    return native_.registry_set_string(root, sub_key.toStdU16String(), name.toStdU16String(), value.toStdU16String());
}

std::optional<QString> Win32Desktop::registry_get_string(RegistryRoot root, const QString& sub_key, const QString& name)
{
    const auto value = native_.registry_get_string(root, sub_key.toStdU16String(), name.toStdU16String());
    if (!value)
        return std::nullopt;
    return QString::fromStdU16String(*value);
}

bool Win32Desktop::register_url_protocol(const QString& executable)
{
    // Qt paths use forward slashes; C:/a/b.exe is passed on as C:\a\b.exe.
    return native_.register_url_protocol(QDir::toNativeSeparators(executable).toStdU16String());
}

bool Win32Desktop::registry_delete_value(RegistryRoot root, const QString& sub_key, const QString& name)
{
    return native_.registry_delete_value(root, sub_key.toStdU16String(), name.toStdU16String());
}

std::vector<DisplayMonitor> Win32Desktop::enum_display_monitors()
{
    return native_.enum_display_monitors();
}

MonitorHandle Win32Desktop::monitor_from_point(int x, int y, std::uint32_t flags)
{
    return native_.monitor_from_point(x, y, flags);
}

std::optional<std::pair<unsigned, unsigned>> Win32Desktop::get_dpi_for_monitor(MonitorHandle monitor, int dpi_type)
{
    return native_.get_dpi_for_monitor(monitor, dpi_type);
}

bool Win32Desktop::set_process_dpi_awareness_context(std::intptr_t context, std::uint32_t* last_error)
{
    return native_.set_process_dpi_awareness_context(context, last_error);
}

std::uint32_t Win32Desktop::os_build_number()
{
    return native_.os_build_number();
}

std::optional<int> Win32Desktop::query_user_notification_state()
{
    return native_.query_user_notification_state();
}

std::uintptr_t Win32Desktop::foreground_window()
{
    return native_.foreground_window();
}

std::optional<bool> Win32Desktop::on_battery()
{
    return native_.on_battery();
}

// Hands the messages of the application's loop to the session notifications.
class Win32Desktop::SessionEvents : public QAbstractNativeEventFilter {
public:
    // The members are built before this body runs, so notifications_ is ready when the first
    // message comes. The application must exist.
    SessionEvents() { QCoreApplication::instance()->installNativeEventFilter(this); }

    ~SessionEvents() override
    {
        // The application may be gone before the desktop is, and then there is nothing to remove
        // the filter from.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        // Only for this type is message known to be a MSG, which classify casts it to.
        if (type != "windows_generic_MSG")
            return false;
        switch (notifications_.classify(message)) {
        case Win32SessionNotifications::Event::ShellRestarted:
            // Runs inside the message loop, so a slow handler holds up the messages behind it.
            if (handler_)
                handler_();
            break;
        case Win32SessionNotifications::Event::Locked: locked_ = true; break;
        case Win32SessionNotifications::Event::Unlocked: locked_ = false; break;
        case Win32SessionNotifications::Event::None: break;
        }
        // False lets the message go on to its window; this filter only watches.
        return false;
    }

    bool locked() const { return locked_; }
    void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }

private:
    Win32SessionNotifications notifications_;
    bool locked_ = false;
    std::function<void()> handler_;
};

Win32Desktop::Win32Desktop() = default;

// Defined here, where SessionEvents is complete, as the smart pointer needs that to delete it.
Win32Desktop::~Win32Desktop() = default;

Win32Desktop::SessionEvents* Win32Desktop::session_events()
{
    // Needs the application's message loop, which may not exist yet when the desktop is made.
    if (!session_events_ && QCoreApplication::instance())
        session_events_ = std::make_unique<SessionEvents>();
    return session_events_.get();
}

// Tracking starts when session_events first makes the filter. Before that, and until a lock
// message arrives, the answer is false.
bool Win32Desktop::session_locked()
{
    SessionEvents* events = session_events();
    return events && events->locked();
}

// Without an application the handler is dropped, not kept for later. A later call replaces the
// earlier handler, and an empty one turns the report off.
void Win32Desktop::set_shell_restart_handler(std::function<void()> handler)
{
    if (SessionEvents* events = session_events())
        events->set_handler(std::move(handler));
}

} // namespace velloria
