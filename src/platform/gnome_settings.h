#pragma once

#include <QString>
#include <QStringList>

namespace velloria {

// One run of the desktop settings tool (`gsettings` on GNOME), waited for with its output captured.
struct SettingsToolRun {
    enum class Status {
        Exited,   // it ran to its end; see exit_code
        NotFound, // the program is not installed
        TimedOut, // killed after the time-out
        Crashed,  // it started but did not end normally
    };
    Status status = Status::NotFound;
    int exit_code = -1;
    QString output;
    QString error_output;
    // Why the program could not be run, when it was not.
    QString error_text;

    bool succeeded() const { return status == Status::Exited && exit_code == 0; }
};

class GnomeSettings {
public:
    virtual ~GnomeSettings() = default;
    // Runs the tool with these arguments ("set", schema, key, value / "get", schema, key).
    virtual SettingsToolRun run(const QStringList& arguments, int timeout_ms) = 0;
};

} // namespace velloria
