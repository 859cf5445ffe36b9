#include "engine/owned_processes.h"

#include "log/logging.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace velloria {

namespace {

Qt::CaseSensitivity name_case()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

}  // namespace

void OwnedProcesses::track(std::optional<qint64> pid)
{
    if (!pid)
        return;
    forget_ended();
    if (const auto identity = inspect_process(*pid))
        tracked_.push_back(*identity);
}

void OwnedProcesses::end(const ProcessIdentity& process)
{
    if (!end_process_tree(process))
        log_warning(QStringLiteral("Process %1 did not end").arg(process.pid));
}

void OwnedProcesses::end_image(const QString& image_name, const QStringList& folders)
{
    for (const ProcessIdentity& p : tracked_) {
        // Read again: a launcher may have turned into the program it starts since it was recorded.
        const auto now = inspect_process(p.pid);
        if (now && *now == p && QFileInfo(now->executable).fileName().compare(image_name, name_case()) == 0)
            end(p);
    }
    for (const ProcessIdentity& p : find_processes_by_image(image_name, folders))
        end(p);
    forget_ended();
}

void OwnedProcesses::end_all()
{
    for (const ProcessIdentity& p : tracked_)
        end(p);
    forget_ended();
}

bool OwnedProcesses::any_running() const
{
    return std::any_of(tracked_.begin(), tracked_.end(), is_process_running);
}

std::vector<ProcessIdentity> OwnedProcesses::running() const
{
    std::vector<ProcessIdentity> out;
    std::copy_if(tracked_.begin(), tracked_.end(), std::back_inserter(out), is_process_running);
    return out;
}

void OwnedProcesses::forget_ended()
{
    tracked_.erase(std::remove_if(tracked_.begin(), tracked_.end(),
                                  [](const ProcessIdentity& p) { return !is_process_running(p); }),
                   tracked_.end());
}

}  // namespace velloria
