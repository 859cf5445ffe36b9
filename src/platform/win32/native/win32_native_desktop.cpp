/*
 * Carries out the desktop operations by direct Win32 calls, turning handles into integers and
 * UTF-16 strings into wide ones at the boundary. Failures come back as false, 0 or an empty
 * optional rather than as exceptions raised here. The registry methods share the helpers for the
 * root key and for writing a string, and each closes the keys it opens before returning. No method
 * here keeps state between calls.
 */
#include "platform/win32/native/win32_native_desktop.h"

#include "platform/url_protocol.h"
#include "platform/win32/native/wide_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: the shell headers build on its types.
#include <windows.h>

#include <shellapi.h>
#include <shellscalingapi.h>

namespace velloria {

namespace {

using win32::wide;

HKEY root_key(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    }
    return HKEY_CURRENT_USER;
}

bool set_value(HKEY key, const std::u16string& name, const std::u16string& value)
{
    // A null name addresses the key's default value. The size is in bytes and must include the
    // terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name.empty() ? nullptr : wide(name), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// Runs once per monitor, with the address of the result vector in `data`. A monitor whose details
// cannot be read is left out, and returning TRUE lets the enumeration go on to the next.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    auto* out = reinterpret_cast<std::vector<DisplayMonitor>*>(data);
    MONITORINFO info{};
    // GetMonitorInfoW needs the structure size filled in beforehand, or it fails.
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& r = info.rcMonitor;
        out->push_back({reinterpret_cast<MonitorHandle>(monitor), ScreenRect{r.left, r.top, r.right, r.bottom}});
    }
    return TRUE;
}

} // namespace

int Win32NativeDesktop::system_parameters_info(std::uint32_t action, std::uint32_t ui_param, void* pv_param,
                                               std::uint32_t win_ini)
{
    return SystemParametersInfoW(action, ui_param, pv_param, win_ini) ? 1 : 0;
}

bool Win32NativeDesktop::registry_set_string(RegistryRoot root, const std::u16string& sub_key,
                                             const std::u16string& name, const std::u16string& value)
{
    HKEY key = nullptr;
    // Opening does not create: a missing key makes the write fail, unlike in
    // register_url_protocol.
    if (RegOpenKeyExW(root_key(root), wide(sub_key), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool written = set_value(key, name, value);
    RegCloseKey(key);
    return written;
}

std::optional<std::u16string> Win32NativeDesktop::registry_get_string(RegistryRoot root, const std::u16string& sub_key,
                                                                      const std::u16string& name)
{
    const wchar_t* value_name = name.empty() ? nullptr : wide(name);
    // The value may grow between the two calls; try again with the new size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        // With no buffer, this call only reports the size in bytes. A missing key or value, or one
        // that is not a REG_SZ, ends the read here.
        if (RegGetValueW(root_key(root), wide(sub_key), value_name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        // Turns bytes into UTF-16 units plus one spare zero: 8 bytes give 5 units. `size` stays at
        // 8, so the call cannot write into the spare one and the buffer stays terminated.
        std::u16string buffer(size / sizeof(char16_t) + 1, u'\0');
        const LONG status =
            RegGetValueW(root_key(root), wide(sub_key), value_name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        // Cuts the terminator and the spare unit off, so "abc" shrinks from 5 units to 3. Text
        // after an embedded null is dropped as well.
        buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
        return buffer;
    }
    return std::nullopt;
}

bool Win32NativeDesktop::registry_delete_value(RegistryRoot root, const std::u16string& sub_key,
                                               const std::u16string& name)
{
    const LONG status = RegDeleteKeyValueW(root_key(root), wide(sub_key), name.empty() ? nullptr : wide(name));
    // A value or key that is already absent counts as deleted, so repeating the call succeeds.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool Win32NativeDesktop::register_url_protocol(const std::u16string& executable)
{
    for (const RegistryStringValue& v : url_protocol_values(executable)) {
        HKEY key = nullptr;
        // Creates the key along with missing parents, such as those above the command key, or
        // opens it if it exists. A failure stops the loop but leaves the values written earlier in
        // place.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(v.sub_key), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        const bool written = set_value(key, v.name, v.value);
        RegCloseKey(key);
        if (!written)
            return false;
    }
    return true;
}

std::vector<DisplayMonitor> Win32NativeDesktop::enum_display_monitors()
{
    std::vector<DisplayMonitor> out;
    // The enumeration is finished when the call returns, so handing the callback the address of a
    // local vector is sound. The null arguments ask for the whole desktop, unclipped.
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

MonitorHandle Win32NativeDesktop::monitor_from_point(int x, int y, std::uint32_t flags)
{
    // The flags decide what a point outside the monitors gives: null, the primary monitor or the
    // nearest one.
    return reinterpret_cast<MonitorHandle>(MonitorFromPoint(POINT{x, y}, flags));
}

std::optional<std::pair<unsigned, unsigned>> Win32NativeDesktop::get_dpi_for_monitor(MonitorHandle monitor,
                                                                                     int dpi_type)
{
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (FAILED(GetDpiForMonitor(reinterpret_cast<HMONITOR>(monitor), MONITOR_DPI_TYPE(dpi_type), &dpi_x, &dpi_y)))
        return std::nullopt;
    return std::make_pair(unsigned(dpi_x), unsigned(dpi_y));
}

bool Win32NativeDesktop::set_process_dpi_awareness_context(std::intptr_t context, std::uint32_t* last_error)
{
    if (SetProcessDpiAwarenessContext(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)))
        return true;
    // The error code is read right after the failed call, before another API call can replace it.
    // On success the caller's variable is left untouched.
    if (last_error)
        *last_error = GetLastError();
    return false;
}

std::uint32_t Win32NativeDesktop::os_build_number()
{
    // GetVersionEx reports the version the manifest asks for; the kernel's own call does not.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is loaded in every Windows process, so its handle is only looked up and needs no
    // release.
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        OSVERSIONINFOW info{};
        // The size must be set before the call. A return of 0 is success; otherwise the method
        // answers build 0.
        info.dwOSVersionInfoSize = sizeof(info);
        if (fn && fn(&info) == 0)
            return info.dwBuildNumber;
    }
    return 0;
}

std::optional<int> Win32NativeDesktop::query_user_notification_state()
{
    QUERY_USER_NOTIFICATION_STATE state{};
    if (FAILED(SHQueryUserNotificationState(&state)))
        return std::nullopt;
    return static_cast<int>(state);
}

std::uintptr_t Win32NativeDesktop::foreground_window()
{
    // There may be no foreground window, for instance while activation changes; the result is then
    // 0.
    return reinterpret_cast<std::uintptr_t>(GetForegroundWindow());
}

std::optional<bool> Win32NativeDesktop::on_battery()
{
    SYSTEM_POWER_STATUS status{};
    // A line status of 255 means unknown and gives no value, so callers can tell it from mains
    // power. Status 0 gives true and 1 gives false.
    if (!GetSystemPowerStatus(&status) || status.ACLineStatus == 255)
        return std::nullopt;
    return status.ACLineStatus == 0;
}

} // namespace velloria
