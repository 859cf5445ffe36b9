/*
 * Turns requests into pictures cut to the shown size, on a small pool. One mutex guards the queue
 * and the count of runners; a runner is a pool task that takes jobs until the queue is empty.
 * Results leave by signal from the worker thread, so a receiver needs a queued connection.
 */
#include "ui/library/thumbnail_loader.h"

#include "engine/row_workers.h"
#include "engine/thumbnails.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace velloria {

namespace {

constexpr std::size_t kMaxPending = 256;

} // namespace

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent)
{
    // One to four threads: a machine with 16 usable CPUs still gets 4.
    max_runners_ = std::clamp(usable_cpu_count(), 1, 4);
    pool_.setMaxThreadCount(max_runners_);
    // Idle threads end, so a collection seen once costs nothing afterwards.
    pool_.setExpiryTimeout(5000);
}

ThumbnailLoader::~ThumbnailLoader()
{
    // The flag goes first, so runners leave at their next check. Waiting here is needed: mutex_
    // and pending_ are destroyed before pool_, and a late runner would touch them.
    stop_ = true;
    clear_pending();
    pool_.waitForDone();
}

void ThumbnailLoader::request(const QString& path, bool video, qint64 mtime_ms, QSize shown_size)
{
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        // A repeated request moves to the back with its new time and size: a, b, c and then a
        // again gives b, c, a, and a is made next.
        const auto same = std::find_if(pending_.begin(), pending_.end(), [&](const Job& j) { return j.path == path; });
        if (same != pending_.end())
            pending_.erase(same);
        pending_.push_back({path, video, mtime_ms, shown_size});
        // What scrolled away long ago is asked for again should it come back.
        while (pending_.size() > kMaxPending)
            pending_.pop_front();
        // Counted under the lock that a runner also holds when it finds the queue empty and
        // leaves. So a new job is either seen by a runner or starts one.
        if (runners_ < max_runners_) {
            ++runners_;
            start = true;
        }
    }
    if (start)
        pool_.start([this] { run_jobs(); });
}

void ThumbnailLoader::clear_pending()
{
    std::lock_guard lock(mutex_);
    pending_.clear();
}

bool ThumbnailLoader::wait_idle(int timeout_ms)
{
    // Polls every 2 ms. Signals already emitted may still wait in the receiver's event queue when
    // this returns true.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        {
            std::lock_guard lock(mutex_);
            if (runners_ == 0)
                return true;
        }
        QThread::msleep(2);
    }
    return false;
}

void ThumbnailLoader::run_jobs()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty() || stop_) {
                --runners_;
                return;
            }
            job = std::move(pending_.back());
            pending_.pop_back();
        }
        // Runs without the lock, so requests are not held up meanwhile.
        Thumbnail made = load_or_make_thumbnail(job.path, job.video, ThumbnailSize::Large, &stop_);
        // Back to the top, where the runner count is lowered before leaving.
        if (stop_)
            continue;
        QImage shown;
        if (!made.failed && !made.image.isNull()) {
            // Covers the shown cell (aspect kept, the middle cut out), so the cache holds what is
            // painted and painting only copies.
            const QImage cover = made.image.scaled(job.shown, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            // A 256 by 256 source shown at 166 by 93 is scaled to 166 by 166, then cut from y =
            // (166 - 93) / 2 = 36.
            shown = cover
                        .copy((cover.width() - job.shown.width()) / 2, (cover.height() - job.shown.height()) / 2,
                              job.shown.width(), job.shown.height())
                        .convertToFormat(QImage::Format_RGB32);
        }
        Q_EMIT thumbnail_ready(job.path, job.mtime_ms, shown, made.failed || shown.isNull());
    }
}

} // namespace velloria
