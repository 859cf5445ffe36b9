/*
 * Turns the user's pause choices and the session's conditions into one paused-or-running state,
 * and passes it on through a callback. A change of choices, a new watcher, the watcher's own
 * signal and reapply all end in decide, which compares the answer with paused_ and stays silent
 * when nothing is new.
 */
#include "engine/playback_pauser.h"

#include "log/logging.h"

#include <QStringList>

namespace velloria {

PlaybackPauser::PlaybackPauser(Apply apply, QObject* parent) : QObject(parent), apply_(std::move(apply)) {}

PlaybackPauser::~PlaybackPauser() = default;

void PlaybackPauser::set_choices(const PauseChoices& choices)
{
    choices_ = choices;
    decide(false);
}

void PlaybackPauser::follow(std::unique_ptr<ConditionWatcher> watcher)
{
    watcher_ = std::move(watcher);
    if (watcher_)
        connect(watcher_.get(), &ConditionWatcher::changed, this, [this] { decide(false); });
    // Forced, so that a pause is told even if paused_ was already true under the watcher just
    // replaced.
    decide(true);
}

void PlaybackPauser::stop_following()
{
    watcher_.reset();
    // Cleared without calling apply_, so the next follow starts from the running state.
    paused_ = false;
}

void PlaybackPauser::reapply()
{
    decide(true);
}

SeenConditions PlaybackPauser::conditions() const
{
    return watcher_ ? watcher_->conditions() : SeenConditions{};
}

QString PlaybackPauser::pause_reason(const PauseChoices& choices, const SeenConditions& seen)
{
    QStringList reasons;
    if (choices.when_covered && seen.covered)
        reasons << QStringLiteral("a full-screen window covers the desktop");
    if (choices.when_locked && seen.session_locked)
        reasons << QStringLiteral("the session is locked");
    if (choices.on_battery && seen.on_battery)
        reasons << QStringLiteral("the computer runs on battery");
    return reasons.join(QLatin1String(", "));
}

void PlaybackPauser::decide(bool force)
{
    if (!watcher_)
        return;
    const QString reason = pause_reason(choices_, watcher_->conditions());
    const bool pause = !reason.isEmpty();
    // A running player already runs; only a pause needs telling again.
    if (pause == paused_ && !(force && pause))
        return;
    if (pause != paused_)
        log_info(pause ? QStringLiteral("Video wallpaper paused: %1").arg(reason)
                       : QStringLiteral("Video wallpaper resumed"));
    // Stored before the call, so a callback that asks paused() already gets the new state.
    paused_ = pause;
    if (apply_)
        apply_(pause);
}

} // namespace velloria
