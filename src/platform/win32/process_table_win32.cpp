#include "platform/process_table.h"

#include "platform/win32/native/win32_native_process.h"

#include <QDir>
#include <QFileInfo>

namespace velloria {

namespace {

ProcessIdentity to_identity(const Win32Process& p)
{
    return ProcessIdentity{static_cast<qint64>(p.pid), p.creation_time,
                           QDir::fromNativeSeparators(QString::fromStdU16String(p.image))};
}

// The image is left out, since the native checks compare only id and creation time.
Win32Process to_native(const ProcessIdentity& p)
{
    return Win32Process{static_cast<std::uint32_t>(p.pid), p.start_time, {}};
}

} // namespace

std::optional<ProcessIdentity> inspect_process(qint64 pid)
{
    // Keeps the cast below from cutting the id: 4294967296 would become 0.
    if (pid <= 0 || pid > 0xFFFFFFFFll)
        return std::nullopt;
    const auto found = identify_process(static_cast<std::uint32_t>(pid));
    if (!found)
        return std::nullopt;
    return to_identity(*found);
}

bool is_process_running(const ProcessIdentity& process)
{
    // The converted argument picks the native overload, so this does not call itself.
    return process.pid > 0 && is_process_running(to_native(process));
}

std::vector<ProcessIdentity> find_processes_by_image(const QString& file_name, const QStringList& folders)
{
    const QStringList prefixes = process_table_detail::folder_prefixes(folders);
    std::vector<ProcessIdentity> found;
    // Without folders nothing is found, rather than processes from everywhere.
    if (prefixes.isEmpty() || file_name.isEmpty())
        return found;
    for (const Win32Process& p : processes_with_image_name(file_name.toStdU16String())) {
        ProcessIdentity identity = to_identity(p);
        if (process_table_detail::inside_any(identity.executable, prefixes, Qt::CaseInsensitive))
            found.push_back(std::move(identity));
    }
    return found;
}

bool end_process_tree(const ProcessIdentity& process, int timeout_ms)
{
    // An identity without a valid id has nothing to end, which counts as success.
    if (process.pid <= 0)
        return true;
    return end_process_tree(to_native(process), timeout_ms);
}

} // namespace velloria
