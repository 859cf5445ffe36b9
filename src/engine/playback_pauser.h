#pragma once

#include "platform/desktop_session.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velloria {

// Which conditions pause the video wallpaper, as the user chose them.
struct PauseChoices {
    bool when_covered = true;
    bool when_locked = true;
    bool on_battery = false;

    bool operator==(const PauseChoices&) const = default;
};

// Pauses the players while nobody can see them and resumes them when that ends. It follows the
// session's conditions only while a video plays, and tells the players through `apply`.
class PlaybackPauser : public QObject {
    Q_OBJECT

public:
    using Apply = std::function<void(bool paused)>;

    explicit PlaybackPauser(Apply apply, QObject* parent = nullptr);
    ~PlaybackPauser() override;

    PauseChoices choices() const { return choices_; }
    // Decides again at once.
    void set_choices(const PauseChoices& choices);

    // Follows these conditions from now on (null: none to follow, the players stay running).
    void follow(std::unique_ptr<ConditionWatcher> watcher);
    bool is_following() const { return watcher_ != nullptr; }
    // No video any more: drops the conditions and the paused state.
    void stop_following();
    // Tells a new player (or one that just loaded a file) the current decision.
    void reapply();

    bool paused() const { return paused_; }
    SeenConditions conditions() const;

    // Why the players should pause now, or empty text when they should run.
    static QString pause_reason(const PauseChoices& choices, const SeenConditions& seen);

private:
    void decide(bool force);

    Apply apply_;
    PauseChoices choices_;
    std::unique_ptr<ConditionWatcher> watcher_;
    bool paused_ = false;
};

} // namespace velloria
