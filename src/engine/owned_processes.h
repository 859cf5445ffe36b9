#pragma once

#include "platform/process_table.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velloria {

// The child processes the wallpaper engine started, so that stopping the wallpaper ends those
// and never a player or encoder the user runs for themselves. Ending runs off the GUI thread
// (the caller's event loop turns meanwhile), since a player may take its time or never answer.
class OwnedProcesses {
public:
    // Where the recorded processes are kept, so that a later instance can end the players an
    // instance that died left running. Empty: kept in memory only.
    void set_record_file(const QString& path);

    // Records the process started with that id; nothing for no value or a process already gone.
    void track(std::optional<qint64> pid);

    // Ends the recorded processes whose program is named one of `image_names`, and the processes
    // that run a program of such a name from inside one of `folders` (the tools shipped with the
    // program), then every other recorded process.
    void end_images_and_all(const QStringList& image_names, const QStringList& folders);
    // Ends every recorded process that still runs.
    void end_all();
    // Ends what an earlier instance left running: what the record file names that still runs as
    // the very process recorded (same id and start time, run by this user), and the programs named
    // one of `image_names` inside `folders`. Waits for them in place: meant for start-up, before
    // any player of ours exists. Answers how many were found.
    int end_left_behind(const QStringList& image_names = {}, const QStringList& folders = {});

    bool any_running() const;
    std::vector<ProcessIdentity> running() const;

private:
    static void end(const ProcessIdentity& process);
    void forget_ended();
    void save() const;

    std::vector<ProcessIdentity> tracked_;
    QString record_file_;
};

} // namespace velloria
