#include "platform/win32/win32_desktop.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <wtsapi32.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <QDir>

#include <string>

namespace velloria {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

HKEY root_key(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    }
    return HKEY_CURRENT_USER;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    auto* out = reinterpret_cast<std::vector<DisplayMonitor>*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& r = info.rcMonitor;
        out->push_back({reinterpret_cast<MonitorHandle>(monitor), ScreenRect{r.left, r.top, r.right, r.bottom}});
    }
    return TRUE;
}

}  // namespace

int Win32Desktop::system_parameters_info(std::uint32_t action, std::uint32_t ui_param, void* pv_param,
                                         std::uint32_t win_ini)
{
    return SystemParametersInfoW(action, ui_param, pv_param, win_ini) ? 1 : 0;
}

bool Win32Desktop::registry_set_string(RegistryRoot root, const QString& sub_key, const QString& name,
                                       const QString& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_key(root), wide(sub_key).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring data = wide(value);
    const LONG status = RegSetValueExW(key, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::optional<QString> Win32Desktop::registry_get_string(RegistryRoot root, const QString& sub_key,
                                                         const QString& name)
{
    DWORD size = 0;
    const std::wstring key = wide(sub_key);
    const std::wstring value_name = wide(name);
    if (RegGetValueW(root_key(root), key.c_str(), value_name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root_key(root), key.c_str(), value_name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(buffer.c_str());
}

bool Win32Desktop::registry_delete_value(RegistryRoot root, const QString& sub_key, const QString& name)
{
    const LONG status = RegDeleteKeyValueW(root_key(root), wide(sub_key).c_str(), wide(name).c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

namespace {

bool create_and_set(HKEY root, const std::wstring& sub_key, const std::wstring& name, const std::wstring& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG status = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(value.c_str()),
                                       DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace

bool Win32Desktop::register_url_protocol(const QString& executable)
{
    const std::wstring key = L"Software\\Classes\\velloria";
    const std::wstring command = L"\"" + wide(QDir::toNativeSeparators(executable)) + L"\" \"%1\"";
    return create_and_set(HKEY_CURRENT_USER, key, L"", L"URL:Velloria Protocol") &&
           create_and_set(HKEY_CURRENT_USER, key, L"URL Protocol", L"") &&
           create_and_set(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", L"", command);
}

std::vector<DisplayMonitor> Win32Desktop::enum_display_monitors()
{
    std::vector<DisplayMonitor> out;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

MonitorHandle Win32Desktop::monitor_from_point(int x, int y, std::uint32_t flags)
{
    return reinterpret_cast<MonitorHandle>(MonitorFromPoint(POINT{x, y}, flags));
}

std::optional<std::pair<unsigned, unsigned>> Win32Desktop::get_dpi_for_monitor(MonitorHandle monitor, int dpi_type)
{
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (FAILED(GetDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), MONITOR_DPI_TYPE(dpi_type), &dpi_x, &dpi_y)))
        return std::nullopt;
    return std::make_pair(unsigned(dpi_x), unsigned(dpi_y));
}

bool Win32Desktop::set_process_dpi_awareness_context(std::intptr_t context, std::uint32_t* last_error)
{
    if (SetProcessDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)))
        return true;
    if (last_error)
        *last_error = GetLastError();
    return false;
}

std::uint32_t Win32Desktop::os_build_number()
{
    // GetVersionEx reports the version the manifest asks for; the kernel's own call does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (fn && fn(&info) == 0)
            return info.dwBuildNumber;
    }
    return 0;
}

// Messages of the session that reach the program's message loop: the shell's registered
// "TaskbarCreated" broadcast when it starts again, and WM_WTSSESSION_CHANGE for the lock, sent
// to a message-only window of our own.
class Win32Desktop::SessionEvents : public QAbstractNativeEventFilter {
public:
    SessionEvents() : taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated"))
    {
        window_ = CreateWindowExW(0, L"STATIC", L"velloria-session", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        if (window_)
            WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~SessionEvents() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
        if (window_) {
            WTSUnRegisterSessionNotification(window_);
            DestroyWindow(window_);
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (taskbar_created_ != 0 && msg->message == taskbar_created_ && handler_)
            handler_();
        if (msg->message == WM_WTSSESSION_CHANGE && msg->hwnd == window_) {
            if (msg->wParam == WTS_SESSION_LOCK)
                locked_ = true;
            else if (msg->wParam == WTS_SESSION_UNLOCK)
                locked_ = false;
        }
        return false;
    }

    bool locked() const { return locked_; }
    void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }

private:
    UINT taskbar_created_;
    HWND window_ = nullptr;
    bool locked_ = false;
    std::function<void()> handler_;
};

Win32Desktop::Win32Desktop() = default;

Win32Desktop::~Win32Desktop() = default;

Win32Desktop::SessionEvents* Win32Desktop::session_events()
{
    // Needs the application's message loop, which may not exist yet when the desktop is made.
    if (!session_events_ && QCoreApplication::instance())
        session_events_ = std::make_unique<SessionEvents>();
    return session_events_.get();
}

std::optional<int> Win32Desktop::query_user_notification_state()
{
    QUERY_USER_NOTIFICATION_STATE state{};
    if (FAILED(SHQueryUserNotificationState(&state)))
        return std::nullopt;
    return static_cast<int>(state);
}

std::uintptr_t Win32Desktop::foreground_window()
{
    return reinterpret_cast<std::uintptr_t>(GetForegroundWindow());
}

bool Win32Desktop::session_locked()
{
    SessionEvents* events = session_events();
    return events && events->locked();
}

std::optional<bool> Win32Desktop::on_battery()
{
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status) || status.ACLineStatus == 255)
        return std::nullopt;
    return status.ACLineStatus == 0;
}

void Win32Desktop::set_shell_restart_handler(std::function<void()> handler)
{
    if (SessionEvents* events = session_events())
        events->set_handler(std::move(handler));
}

}  // namespace velloria
