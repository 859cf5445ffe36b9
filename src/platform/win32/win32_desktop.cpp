#include "platform/win32/win32_desktop.h"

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

std::optional<QString> Win32Desktop::registry_get_string(RegistryRoot root, const QString& sub_key,
                                                         const QString& name)
{
    const auto value = native_.registry_get_string(root, sub_key.toStdU16String(), name.toStdU16String());
    if (!value)
        return std::nullopt;
    return QString::fromStdU16String(*value);
}

bool Win32Desktop::register_url_protocol(const QString& executable)
{
    return native_.register_url_protocol(QDir::toNativeSeparators(executable).toStdU16String());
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

}  // namespace velloria
