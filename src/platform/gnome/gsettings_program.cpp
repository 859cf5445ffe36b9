/*
 * Runs the settings tool once, blocking the calling thread, and sorts the outcome into a status
 * with its texts. Output is filled in once the process has ended, so a tool that is missing or
 * timed out leaves it empty.
 */
#include "platform/gnome/gsettings_program.h"

#include <QProcess>
#include <QStandardPaths>

namespace velloria {

SettingsToolRun GSettingsProgram::run(const QStringList& arguments, int timeout_ms)
{
    SettingsToolRun result;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) {
        result.status = SettingsToolRun::Status::NotFound;
        result.error_text = QStringLiteral("gsettings is not on the search path");
        return result;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(timeout_ms)) {
        result.status = SettingsToolRun::Status::NotFound;
        result.error_text = process.errorString();
        return result;
    }
    // A child that reads its input meets the end of it instead of waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        // The limits add up: with 10000 ms, starting and finishing may take 10 s each and the kill
        // another 1 s, about 21 s in all.
        process.kill();
        process.waitForFinished(1000);
        result.status = SettingsToolRun::Status::TimedOut;
        result.error_text = QStringLiteral("gsettings did not end within %1 ms").arg(timeout_ms);
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.error_output = QString::fromUtf8(process.readAllStandardError());
    // The captured output is kept after a crash, but exit_code stays -1.
    if (process.exitStatus() != QProcess::NormalExit) {
        result.status = SettingsToolRun::Status::Crashed;
        result.error_text = process.errorString();
        return result;
    }
    result.status = SettingsToolRun::Status::Exited;
    result.exit_code = process.exitCode();
    return result;
}

} // namespace velloria
