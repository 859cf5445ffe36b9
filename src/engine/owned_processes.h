#pragma once

#include "platform/process_table.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velloria {

// The child processes the wallpaper engine started, so that stopping the wallpaper ends those
// and never a player or encoder the user runs for themselves.
class OwnedProcesses {
public:
    // Records the process started with that id; nothing for no value or a process already gone.
    void track(std::optional<qint64> pid);

    // Ends the recorded processes whose program is named `image_name`, and the processes that
    // run a program of that name from inside one of `folders` (the tools shipped with the program).
    void end_image(const QString& image_name, const QStringList& folders);
    // Ends every recorded process that still runs.
    void end_all();

    bool any_running() const;
    std::vector<ProcessIdentity> running() const;

private:
    void end(const ProcessIdentity& process);
    void forget_ended();

    std::vector<ProcessIdentity> tracked_;
};

}  // namespace velloria
