/*
 * Keeps a list of started processes, mirrors it in an optional JSON file and ends them on request.
 * A process is held as an identity and not as a bare id, and it is looked up again before it is
 * matched by name or taken from the file. Tracking and ending rewrite the file, so it follows the
 * list in memory. A later run can read that file through end_left_behind, which must happen before
 * new processes are tracked.
 */
#include "engine/owned_processes.h"

#include "log/logging.h"
#include "platform/gui_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <iterator>
#include <utility>

namespace velloria {

namespace {

// Decides how program names compare: "MPV.exe" matches "mpv.exe" on Windows but not elsewhere.
Qt::CaseSensitivity name_case()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

std::vector<ProcessIdentity> read_record(const QString& path)
{
    std::vector<ProcessIdentity> out;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return out;
    // Reads at most 1 MiB. Text that does not parse, or is not an array, gives an empty array and
    // so no processes.
    const QJsonArray entries = QJsonDocument::fromJson(file.read(1 << 20)).array();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const qint64 pid = entry.value(QLatin1String("pid")).toInteger(0);
        const quint64 start = entry.value(QLatin1String("start_time")).toString().toULongLong();
        const QString exe = entry.value(QLatin1String("executable")).toString();
        // Missing or malformed members read as 0 or empty, and such an entry is dropped while the
        // others are kept. A start time stored as a JSON number also reads as 0, because it is
        // expected as text.
        if (pid > 0 && start > 0 && !exe.isEmpty())
            out.push_back({pid, start, exe});
    }
    return out;
}

} // namespace

void OwnedProcesses::set_record_file(const QString& path)
{
    record_file_ = path;
}

void OwnedProcesses::track(std::optional<qint64> pid)
{
    if (!pid)
        return;
    // Pruning on each new start keeps the list and the file from growing with processes that have
    // already ended.
    forget_ended();
    if (const auto identity = inspect_process(*pid))
        tracked_.push_back(*identity);
    save();
}

void OwnedProcesses::end(const ProcessIdentity& process)
{
    if (!end_process_tree(process))
        log_warning(QStringLiteral("Process %1 did not end").arg(process.pid));
}

void OwnedProcesses::end_images_and_all(const QStringList& image_names, const QStringList& folders)
{
    // Taken out first: the event loop turns during the end, and whatever starts meanwhile is
    // recorded afresh.
    const std::vector<ProcessIdentity> ours = std::exchange(tracked_, {});
    // The list is empty at this point, so this removes the record file.
    save();
    // The locals are captured by reference, so this relies on the call not returning before the
    // work is done.
    run_off_gui_thread([&ours, &image_names, &folders] {
        std::vector<ProcessIdentity> rest = ours;
        for (const QString& image : image_names) {
            log_debug(QStringLiteral("Killing process %1").arg(image));
            for (const ProcessIdentity& p : ours) {
                // Read again: a launcher may have turned into the program it starts since it was recorded.
                const auto now = inspect_process(p.pid);
                // The comparison with the recorded identity rules out a stranger that was given
                // the same id after ours ended.
                if (now && *now == p && QFileInfo(now->executable).fileName().compare(image, name_case()) == 0)
                    end(p);
            }
            for (const ProcessIdentity& p : find_processes_by_image(image, folders))
                end(p);
        }
        // What was started under another name (a player a launcher turned into) goes as well.
        for (const ProcessIdentity& p : rest)
            end(p);
    });
}

void OwnedProcesses::end_all()
{
    const std::vector<ProcessIdentity> ours = std::exchange(tracked_, {});
    save();
    // Nothing left running means no work to hand off; the list and the file have already been
    // cleared.
    if (std::none_of(ours.begin(), ours.end(), is_process_running))
        return;
    run_off_gui_thread([&ours] {
        for (const ProcessIdentity& p : ours)
            end(p);
    });
}

int OwnedProcesses::end_left_behind(const QStringList& image_names, const QStringList& folders)
{
    std::vector<ProcessIdentity> left;
    for (const QString& image : image_names) {
        for (const ProcessIdentity& p : find_processes_by_image(image, folders))
            left.push_back(p);
    }
    for (const ProcessIdentity& recorded : read_record(record_file_)) {
        // The same id and start time: the process we started (it may have turned into the program
        // it launches since), never a stranger that got the id. Another user's shows no program.
        const auto now = inspect_process(recorded.pid);
        // The search in `left` keeps a process found both by name and in the record from being
        // ended and counted twice.
        if (now && *now == recorded && !now->executable.isEmpty() && is_process_running(*now) &&
            std::find(left.begin(), left.end(), *now) == left.end())
            left.push_back(*now);
    }
    for (const ProcessIdentity& p : left)
        log_warning(
            QStringLiteral("Ending a player an earlier start left running: %1 (%2)").arg(p.pid).arg(p.executable));
    for (const ProcessIdentity& p : left)
        end(p);
    // Has to come after the record was read: with nothing tracked yet, it deletes the file.
    save();
    // Counts the processes found, including any that did not end.
    return static_cast<int>(left.size());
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

void OwnedProcesses::save() const
{
    if (record_file_.isEmpty())
        return;
    // No file stands for an empty list; read_record answers both the same way.
    if (tracked_.empty()) {
        QFile::remove(record_file_);
        return;
    }
    QJsonArray entries;
    for (const ProcessIdentity& p : tracked_) {
        // The start time in text: JSON numbers lose the low digits of large values.
        entries.append(QJsonObject{{QStringLiteral("pid"), p.pid},
                                   {QStringLiteral("start_time"), QString::number(p.start_time)},
                                   {QStringLiteral("executable"), p.executable}});
    }
    QDir().mkpath(QFileInfo(record_file_).absolutePath());
    // QSaveFile replaces the target only on commit, so a crash or failed write leaves the previous
    // record whole.
    QSaveFile out(record_file_);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0 ||
        !out.commit())
        log_warning(
            QStringLiteral("Could not record the player processes in %1: %2").arg(record_file_, out.errorString()));
}

} // namespace velloria
