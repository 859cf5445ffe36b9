#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;

namespace velloria {

// Windows process-creation flag that keeps a console program from opening a console window.
inline constexpr unsigned long kCreateNoWindow = 0x08000000;

// One Windows command line from a command (program first), quoted by the C runtime's rules so
// that the child's argv holds exactly the same elements.
QString join_windows_command_line(const QStringList& command_parts);

// Prepares a QProcess (program and arguments already set) so that it starts without a console
// window on Windows and with the command line of join_windows_command_line. Nothing elsewhere.
void make_process_silent(QProcess& process);

// Starts the command detached, with inherited standard streams, and returns at once with the
// child's process id; no value when it could not be started. Never throws.
std::optional<qint64> run_and_forget_silent(const QStringList& command_parts,
                                            const std::optional<QString>& cwd = std::nullopt);

struct SilentRunOptions {
    std::optional<QString> cwd;
    // The child is killed when it has not ended by then.
    int timeout_ms = 30000;
    // false: standard output and error go to the null device.
    bool capture_output = true;
    // Polled while waiting; answering true kills the child.
    std::function<bool()> should_stop;
};

struct SilentRunResult {
    bool started = false;
    bool timed_out = false;
    bool stopped = false;
    bool crashed = false;
    int exit_code = -1;
    QByteArray standard_output;
    QByteArray standard_error;
    // Why the child did not start or did not end normally; empty otherwise.
    QString error;

    bool finished() const { return started && !timed_out && !stopped && !crashed; }
    bool succeeded() const { return finished() && exit_code == 0; }
};

// Runs a command to its end (bounded by the options' time-out) without a console window on
// Windows. For short tool runs: ffprobe, taskkill, the weebp listing. Never throws.
SilentRunResult run_silent_blocking(const QStringList& command_parts, const SilentRunOptions& options = {});

namespace silent_process_testing {
// The Windows branch of run_and_forget_silent (logging and failure diagnosis) on any system,
// so its failure table can be checked where Windows is not available.
std::optional<qint64> run_windows_branch(const QStringList& command_parts, const std::optional<QString>& cwd);
} // namespace silent_process_testing

} // namespace velloria
