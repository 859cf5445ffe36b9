#pragma once

#include "engine/owned_processes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velloria {

class WallpaperSurface;

// The video player of Linux and other systems: one mpv, idle until told what to load over its
// control socket, drawing into a desktop-layer window of ours (or full screen when the session
// has none). It starts and switches the player and says how that went; the controller that owns
// it tells the window.
class LinuxVideoPlayer {
public:
    // What the player shares with the controller that owns it.
    struct Host {
        OwnedProcesses& owned;
        // The control channels of the running players, which the pauser and the watch use too.
        QStringList& pipes;
        std::function<int()> ready_timeout_ms;
        std::function<void(const QString& text)> status;
    };
    // False once the start or switch under way is no longer wanted: superseded, stopped, or its
    // controller gone. Nothing of this player is touched after that.
    using Wanted = std::function<bool()>;

    struct Outcome {
        enum class Kind {
            Playing,      // the video plays
            Dropped,      // no longer wanted; whatever came since decides
            Failed,       // nothing plays; `status` says why
            PlayerGone,   // a switch found no player to answer
            KeptPrevious, // a switch failed and the previous video plays on; `status` says why
        };
        Kind kind;
        QString status;
    };

    explicit LinuxVideoPlayer(Host host);
    ~LinuxVideoPlayer();

    // Launches `mpv` on the video and waits, within one time budget, until it plays.
    Outcome start(const QString& mpv, const QString& video_path, const Wanted& wanted);
    // Loads another video in the running player; on failure it goes back to the previous one.
    Outcome switch_to(const QString& video_path, const Wanted& wanted);

    static QStringList build_command(const QString& mpv, std::optional<quint64> window = std::nullopt);

    WallpaperSurface* surface() const { return surface_.get(); }
    void drop_surface();
    // Forgets the file played and the surface.
    void forget();
    void forget_file() { playing_file_.reset(); }

private:
    void ensure_surface();
    // Asks the player which video output it took: only outputs that draw into a window we give it
    // count. False, with the reason, for anything else.
    bool confirm_video_output(const QString& pipe, QString& why) const;

    Host host_;
    std::unique_ptr<WallpaperSurface> surface_;
    bool surface_fallback_told_ = false;
    // The file the player plays, so a failed switch can go back to it.
    std::optional<QString> playing_file_;
};

} // namespace velloria
