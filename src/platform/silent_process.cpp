/*
 * Starts child programs without a console window, either detached or waited for. The detached way
 * logs the command, starts it and returns only the process id; when that fails, the Windows branch
 * looks at the file system to choose which error to log, while the other branch logs the error
 * text alone. The blocking way runs the child in a QProcess and waits in short slices, so that a
 * normal end, a time-out and a stop request leave through one loop and fill one result. On Windows
 * the detached start goes through start_silent_process and the blocking one through
 * make_process_silent.
 */
#include "platform/silent_process.h"

#include "platform/gui_wait.h"

#include "log/logging.h"
#include "platform/windows_command_line.h"

#ifdef Q_OS_WIN
#include "platform/win32/native/win32_native_process.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <string>

namespace velloria {

namespace {

// Makes a list such as ['ffprobe', 'my file.mp4'], where the borders between arguments stay
// visible even if they hold spaces. Nothing is escaped, so the text serves the log and not a
// shell.
QString format_command_list(const QStringList& parts)
{
    QStringList quoted;
    quoted.reserve(parts.size());
    for (const QString& part : parts)
        quoted << QLatin1Char('\'') + part + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

enum class StartFailure { NotFound, PermissionDenied, Other };

// Why a start failed, found from the file system, since the process error does not tell.
StartFailure diagnose_start_failure(const QString& program)
{
    // A name with a separator is taken as a path and checked as it stands; a bare name is looked
    // up in PATH. Since findExecutable answers only executable files, a bare name that has no
    // executable match ends as NotFound, and PermissionDenied comes from names given with a
    // directory.
    const bool has_dir = program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'));
    const QString resolved = has_dir ? program : QStandardPaths::findExecutable(program);
    if (resolved.isEmpty())
        return StartFailure::NotFound;
    const QFileInfo info(resolved);
    if (!info.exists())
        return StartFailure::NotFound;
    if (info.isDir() || !info.isExecutable())
        return StartFailure::PermissionDenied;
    return StartFailure::Other;
}

// The detached start itself; answers the error text on failure.
std::optional<qint64> start_detached(const QStringList& parts, const std::optional<QString>& cwd, QString* error)
{
    // Keeps parts.first() below from being called on an empty list. The callers rely on the error
    // being filled whenever no value is returned.
    if (parts.isEmpty() || parts.first().isEmpty()) {
        *error = QStringLiteral("empty command");
        return std::nullopt;
    }
#ifdef Q_OS_WIN
    std::vector<std::u16string> native_parts;
    for (const QString& part : parts)
        native_parts.push_back(part.toStdU16String());
    const std::optional<std::u16string> native_cwd =
        cwd ? std::optional(QDir::toNativeSeparators(*cwd).toStdU16String()) : std::nullopt;
    const Win32StartResult started = start_silent_process(native_parts, native_cwd);
    if (!started.process) {
        *error = QStringLiteral("CreateProcessW failed with error %1").arg(started.error);
        return std::nullopt;
    }
    return static_cast<qint64>(started.process->pid);
#else
    QProcess process;
    process.setProgram(parts.first());
    process.setArguments(parts.mid(1));
    if (cwd)
        process.setWorkingDirectory(*cwd);
    qint64 pid = 0;
    // The child is detached, so it goes on running after the local QProcess is destroyed at the
    // end of this function.
    if (!process.startDetached(&pid)) {
        *error = process.errorString();
        return std::nullopt;
    }
    return pid;
#endif
}

std::optional<qint64> start_windows_style(const QStringList& parts, const std::optional<QString>& cwd)
{
    log_warning(QStringLiteral("Starting Windows non-blocking command: %1").arg(parts.join(QLatin1Char(' '))));
    QString error;
    const auto pid = start_detached(parts, cwd, &error);
    if (pid) {
        log_debug(QStringLiteral("Background process started successfully - PID: %1").arg(*pid));
        return pid;
    }
    // value(0) gives an empty string for an empty list, where first() would not be allowed.
    const QString program = parts.value(0);
    // An empty command has no file to look for, so it goes straight to Other, whose message
    // carries the error text.
    switch (parts.isEmpty() ? StartFailure::Other : diagnose_start_failure(program)) {
    case StartFailure::NotFound:
        log_error(QStringLiteral("Executable not found for background command: %1").arg(program), error);
        log_error(QStringLiteral("Full background command: %1").arg(format_command_list(parts)));
        break;
    case StartFailure::PermissionDenied:
        log_error(QStringLiteral("Permission denied executing background command: %1").arg(program), error);
        log_error(QStringLiteral("Full background command: %1").arg(format_command_list(parts)));
        break;
    case StartFailure::Other:
        log_error(QStringLiteral("Unexpected error starting background command: %1").arg(error), error);
        log_error(QStringLiteral("Command that failed: %1").arg(parts.join(QLatin1Char(' '))));
        break;
    }
    return std::nullopt;
}

// On Windows nothing calls this function, hence the attribute that keeps the build free of a
// warning.
[[maybe_unused]] std::optional<qint64> start_posix_style(const QStringList& parts, const std::optional<QString>& cwd)
{
    QString error;
    const auto pid = start_detached(parts, cwd, &error);
    if (!pid) {
        log_error(QStringLiteral("Non-Windows background process failed: %1").arg(error));
        return std::nullopt;
    }
    log_info(QStringLiteral("Non-Windows background process started - PID: %1").arg(*pid));
    return pid;
}

void log_start(const QStringList& parts, const std::optional<QString>& cwd)
{
    log_debug(QStringLiteral("Starting non-blocking silent command: %1").arg(format_command_list(parts)));
    // Without a cwd the child inherits the current directory of this process, so that is the one
    // logged.
    log_debug(QStringLiteral("Working directory: %1").arg(cwd ? *cwd : QDir::currentPath()));
}

} // namespace

QString join_windows_command_line(const QStringList& command_parts)
{
    std::vector<std::u16string> parts;
    parts.reserve(command_parts.size());
    for (const QString& part : command_parts)
        parts.push_back(part.toStdU16String());
    return QString::fromStdU16String(windows_command_line(parts));
}

void make_process_silent(QProcess& process)
{
#ifdef Q_OS_WIN
    // Program and arguments are read here, once; changes made to the process after this call do
    // not reach the command line built below.
    QStringList parts{process.program()};
    parts += process.arguments();
    // Shared, because CreateProcessW writes into the buffer and the modifier may be copied.
    auto line = std::make_shared<std::wstring>(join_windows_command_line(parts).toStdWString());
    auto buffer = std::make_shared<std::wstring>();
    // The modifier runs at each start. It refills the buffer from the untouched line, because an
    // earlier start may have altered it, and the captured pointer keeps the buffer alive after the
    // lambda returns, while CreateProcessW still uses it.
    process.setCreateProcessArgumentsModifier([line, buffer](QProcess::CreateProcessArguments* args) {
        *buffer = *line;
        // Added to the flags rather than assigned, so that those Qt has already set are kept.
        args->flags |= kCreateNoWindow;
        args->arguments = buffer->data();
    });
#else
    Q_UNUSED(process);
#endif
}

std::optional<qint64> run_and_forget_silent(const QStringList& command_parts, const std::optional<QString>& cwd)
{
    log_start(command_parts, cwd);
#ifdef Q_OS_WIN
    return start_windows_style(command_parts, cwd);
#else
    return start_posix_style(command_parts, cwd);
#endif
}

SilentRunResult run_silent_blocking(const QStringList& command_parts, const SilentRunOptions& options)
{
    SilentRunResult result;
    if (command_parts.isEmpty() || command_parts.first().isEmpty()) {
        result.error = QStringLiteral("empty command");
        return result;
    }
    QProcess process;
    process.setProgram(command_parts.first());
    process.setArguments(command_parts.mid(1));
    if (options.cwd)
        process.setWorkingDirectory(*options.cwd);
    // A child that reads standard input meets its end at once instead of waiting for input that
    // never comes.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!options.capture_output) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    // Has to follow setProgram and setArguments, from which the command line is built.
    make_process_silent(process);

    // A negative time-out counts as 0. The clock starts before the process does, so the time spent
    // on starting is taken from the same budget.
    const int timeout = std::max(0, options.timeout_ms);
    QElapsedTimer clock;
    clock.start();
    process.start();
    // The start gets at least 1 ms, even with a time-out of 0.
    if (!process.waitForStarted(std::max(timeout, 1))) {
        result.error = process.errorString();
        // The wait can run out while the child is still starting; it is then killed so that it
        // does not outlive this call.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        return result;
    }
    result.started = true;

    // Short slices so a stop request is seen quickly; waitForFinished drains the pipes meanwhile.
    // On the GUI thread the event loop turns instead, and the process's own signals drain them.
    const bool turning = on_gui_thread();
    // With a stop callback the wait is cut every 50 ms to poll it; without one, longer slices do.
    const int slice = options.should_stop ? 50 : 1000;
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = timeout - clock.elapsed();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        // The last slice is cut to the time left: with a time-out of 120 ms and slices of 50 the
        // waits are about 50, 50 and 20 ms.
        const int ms = static_cast<int>(std::min<qint64>(slice, left));
        // Once the application is quitting the event loop can no longer be turned, so the wait
        // falls through to the blocking waitForFinished even on the GUI thread.
        if (turning && wait_for_signal_turning(&process, &QProcess::finished, ms) != WaitEnd::Quitting) {
            if (process.state() == QProcess::NotRunning)
                break;
        } else if (process.waitForFinished(ms)) {
            break;
        }
        if (options.should_stop && options.should_stop()) {
            result.stopped = true;
            break;
        }
    }
    // Tested before the exit status, because a child killed here also reports CrashExit and would
    // otherwise be marked as crashed.
    if (result.timed_out || result.stopped) {
        process.kill();
        // Lets the killed child be collected before its output is read, but for 5 seconds at most.
        process.waitForFinished(5000);
        result.error = result.timed_out ? QStringLiteral("timed out after %1 ms").arg(timeout)
                                        : QStringLiteral("stopped before it ended");
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.crashed = true;
        result.error = process.errorString();
    }
    // Read after a kill or crash too, where the number means little; succeeded() therefore asks
    // finished() first.
    result.exit_code = process.exitCode();
    if (options.capture_output) {
        result.standard_output = process.readAllStandardOutput();
        result.standard_error = process.readAllStandardError();
    }
    return result;
}

namespace silent_process_testing {

std::optional<qint64> run_windows_branch(const QStringList& command_parts, const std::optional<QString>& cwd)
{
    // Logs the same opening lines as run_and_forget_silent, so the whole log of the branch can be
    // compared.
    log_start(command_parts, cwd);
    return start_windows_style(command_parts, cwd);
}

} // namespace silent_process_testing

} // namespace velloria
