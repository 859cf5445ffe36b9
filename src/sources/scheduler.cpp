/*
 * Runs the wallpaper schedule on a loop thread and hands its choices to the GUI thread. Each cycle
 * reads the shared source: the saved collection leads to a random pick posted through the relay
 * object, an online source to a request flag that the online worker polls. Core holds the state
 * both threads use, behind a mutex or in atomics, while Run belongs to a single start and carries
 * its stop event. Every start and stop changes the generation number, and results tagged with
 * another number are dropped on arrival. Starting an online source requires the list address to be
 * set first.
 */
#include "sources/scheduler.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "net/loggable_url.h"
#include "sources/scheduler_online.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velloria {

namespace {

QString describe_range(std::optional<RangeTypes> range)
{
    return range ? range_value(*range) : QStringLiteral("None");
}

bool is_online_source(const QString& source)
{
    return source == FAVS_DIR() || source == SUPER_WALLPAPER_DIR();
}

// The suffix as a path library gives it: ".mp4" for "a.MP4", nothing for ".hidden" or "name.".
QString lower_suffix(const QString& file_name)
{
    // The last dot counts, so "a.b.PNG" gives ".png".
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == file_name.size() - 1)
        return {};
    return file_name.mid(dot).toLower();
}

} // namespace

// What the loop thread shares with the facade. The loop holds it by shared pointer, so a loop
// left behind after the 5-second join limit never reaches into a destroyed facade.
struct UnifiedWallpaperScheduler::Core {
    Core(Config& store, std::chrono::milliseconds minute_length) : config(store), minute(minute_length) {}

    // Held by reference, so the configuration must outlive even a loop that stop() has left
    // behind.
    Config& config;
    const std::chrono::milliseconds minute;
    std::atomic<bool> is_running{false};
    std::atomic<int> interval_minutes{kDefaultInterval};

    // Guards the plain members below, from source to deliver. It is not recursive, so methods that
    // lock it must not be called with it held.
    mutable std::mutex mutex;
    QString source;
    std::optional<RangeTypes> range;
    std::optional<QString> last_wallpaper;
    QSet<QString> unusable;                          // files that could not be shown in this run
    std::shared_ptr<std::atomic<bool>> request_flag; // of the running online worker
    // GUI-thread object the loop posts offline changes to; null once the facade is gone.
    QObject* relay = nullptr;
    std::function<void(const QString&, std::uint64_t)> deliver;

    QString current_source() const
    {
        std::lock_guard lock(mutex);
        return source;
    }

    // Copies source, range and exclusions under the lock and scans the folder without it, so a
    // slow disk does not block the GUI thread's setters.
    QStringList media_files()
    {
        QString folder_text;
        std::optional<RangeTypes> wanted;
        QSet<QString> left_out;
        {
            std::lock_guard lock(mutex);
            folder_text = source == FAVS_DIR() ? FAVS_DIR() : source == SAVES_DIR() ? SAVES_DIR() : source;
            wanted = range;
            left_out = unusable;
        }
        // An empty text names no folder (QDir would read it as the working directory).
        if (!wanted || folder_text.isEmpty())
            return {};

        QStringList extensions;
        switch (*wanted) {
        case RangeTypes::ANIMATED: extensions = config.get_valid_video_extensions(); break;
        case RangeTypes::STATIC: extensions = config.get_valid_image_extensions(); break;
        case RangeTypes::ALL:
            extensions = config.get_valid_image_extensions() + config.get_valid_video_extensions();
            break;
        default:
            // A value outside the enumeration is replaced in the shared state as well, so the next
            // cycle does not warn again.
            log_warning(QStringLiteral("Invalid range type found: %1. Switching to all range").arg(int(*wanted)));
            {
                std::lock_guard lock(mutex);
                range = RangeTypes::ALL;
            }
            extensions = config.get_valid_image_extensions() + config.get_valid_video_extensions();
            break;
        }
        // Suffixes from the folder are lowered too, so a configured ".JPG" matches "photo.jpg".
        for (QString& extension : extensions)
            extension = extension.toLower();

        const QDir folder(folder_text);
        if (!folder.exists())
            return {};
        QStringList files;
        const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            if (!entry.isFile())
                continue;
            const QString suffix = lower_suffix(entry.fileName());
            // The exclusion compares path texts exactly, so set_unusable must receive the path in
            // the form listed here.
            if (!suffix.isEmpty() && extensions.contains(suffix) && !left_out.contains(entry.filePath()))
                files.append(entry.filePath());
        }
        return files;
    }

    // Avoids repeating the last delivery where there is a choice. With a, b and c and a delivered
    // last, b is drawn directly in 1/3 of cases and after a first draw of a in another 1/6, so b
    // and c each get 1/2. A single candidate is returned even if it is the last one, and
    // offline_cycle then skips it.
    std::optional<QString> random_wallpaper()
    {
        const QStringList candidates = media_files();
        if (candidates.isEmpty())
            return std::nullopt;
        QString pick = candidates.at(QRandomGenerator::global()->bounded(candidates.size()));
        const std::optional<QString> last = last_delivered();
        // Before the first delivery last is empty and differs from every pick, so this returns and
        // *last below is not reached without a value.
        if (candidates.size() < 2 || pick != last)
            return pick;
        // A fresh look at the folder, then a uniform pick among the others: the same result as
        // drawing again until the pick differs, without an unbounded loop.
        QStringList others = media_files();
        // Files may have gone since the first scan, so the count is tested again before anything
        // is removed.
        if (others.size() < 2)
            return others.isEmpty() ? std::nullopt : std::optional<QString>(others.first());
        others.removeAll(*last);
        if (others.isEmpty())
            return last;
        return others.at(QRandomGenerator::global()->bounded(others.size()));
    }

    std::optional<QString> last_delivered() const
    {
        std::lock_guard lock(mutex);
        return last_wallpaper;
    }

    void offline_cycle(std::uint64_t generation)
    {
        // Chosen before the lock is taken, because random_wallpaper locks the same mutex itself.
        const std::optional<QString> chosen = random_wallpaper();
        std::lock_guard lock(mutex);
        if (!chosen || chosen == last_wallpaper)
            return;
        // Recorded when the change is posted, not when it is shown. A file that then fails to show
        // still counts as the last one.
        last_wallpaper = chosen;
        // The destructor clears relay under this same lock before deleting the object, so the post
        // cannot target a deleted relay. The callback is copied into the event because the member
        // may be cleared before the event runs.
        if (relay) {
            QMetaObject::invokeMethod(
                relay, [deliver = deliver, path = *chosen, generation] { deliver(path, generation); },
                Qt::QueuedConnection);
        }
    }

    void request_online_image()
    {
        // The copied pointer keeps the flag alive, so the store stays valid even if the worker is
        // destroyed in between.
        std::shared_ptr<std::atomic<bool>> flag;
        {
            std::lock_guard lock(mutex);
            flag = request_flag;
        }
        if (flag)
            flag->store(true);
    }
};

// One start of the loop: its own stop event, so a loop left behind by an earlier stop can
// never be woken into running again by a later start.
struct UnifiedWallpaperScheduler::Run {
    explicit Run(std::uint64_t number) : generation(number) {}

    const std::uint64_t generation;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool finished = false;
    std::thread thread;

    void set()
    {
        {
            // Written under the mutex so that a waiter which has just tested the predicate cannot
            // miss the notification and sleep out its full interval.
            std::lock_guard lock(mutex);
            stop = true;
        }
        cv.notify_all();
    }
    bool is_set()
    {
        std::lock_guard lock(mutex);
        return stop;
    }
    void wait(std::chrono::milliseconds duration)
    {
        std::unique_lock lock(mutex);
        // The predicate ends the wait at once if stop is already set and ignores spurious
        // wake-ups.
        cv.wait_for(lock, duration, [this] { return stop; });
    }
    void mark_finished()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
    }
    // std::thread has no join with a time limit, so stop() waits for this flag first. Returns
    // false when the limit passes.
    bool wait_finished(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [this] { return finished; });
    }
};

// Works before it waits: with an interval of 30 the first cycle runs at once and the second after
// 30 minutes. Both conditions are needed, since a later start sets is_running again while this
// run's own stop event stays set.
void UnifiedWallpaperScheduler::_main_loop(const std::shared_ptr<Core>& core, const std::shared_ptr<Run>& run)
{
    log_info(QStringLiteral("Unified scheduler loop started"));
    while (core->is_running.load() && !run->is_set()) {
        try {
            const QString source = core->current_source();
            if (source == SAVES_DIR())
                core->offline_cycle(run->generation);
            else if (is_online_source(source))
                core->request_online_image();
        } catch (...) {
            // One failed cycle (an unreadable folder) must not end the schedule.
            const std::optional<ErrorInfo> error = ErrorInfo::current();
            log_error(QStringLiteral("Scheduler cycle failed"), error ? error->details() : QString());
            report_error(error);
        }
        // set_interval_minutes stores its value unchecked, so 0 or -5 becomes 1 here. Without the
        // floor the wait would return immediately and the loop would spin.
        const int minutes = std::max(1, core->interval_minutes.load());
        run->wait(core->minute * minutes);
    }
    log_info(QStringLiteral("Unified scheduler loop ended"));
    // Kept as the last step: once stop() sees the flag it joins without a limit, so lengthy work
    // after it would block the GUI thread.
    run->mark_finished();
}

UnifiedWallpaperScheduler::UnifiedWallpaperScheduler()
    : UnifiedWallpaperScheduler(get_config(), get_language_controller())
{
}

UnifiedWallpaperScheduler::UnifiedWallpaperScheduler(Config& config, LanguageController& translator)
    : UnifiedWallpaperScheduler(config, translator, Timing())
{
}

UnifiedWallpaperScheduler::UnifiedWallpaperScheduler(Config& config, LanguageController& translator, Timing timing)
    : core_(std::make_shared<Core>(config, timing.minute)), relay_(std::make_unique<QObject>()), timing_(timing),
      translator_(translator)
{
    core_->source = SAVES_DIR();
    core_->relay = relay_.get();
    // Captures the facade itself, which is sound because posted calls run in the relay's context
    // and the destructor deletes the relay.
    core_->deliver = [this](const QString& path, std::uint64_t generation) { deliver_offline(path, generation); };
}

UnifiedWallpaperScheduler::~UnifiedWallpaperScheduler()
{
    try {
        // A joinable std::thread must not be destroyed, so the thread is checked as well as the
        // running state. An exception must not leave a destructor, hence the catch.
        if (is_active() || online_worker_ || (run_ && run_->thread.joinable()))
            stop();
    } catch (...) {
    }
    {
        // Cuts off a loop that outlived stop(). It still shares Core, but finds no relay and posts
        // nothing. Deleting the relay afterwards discards the calls already queued for it.
        std::lock_guard lock(core_->mutex);
        core_->relay = nullptr;
        core_->deliver = nullptr;
    }
    relay_.reset();
}

void UnifiedWallpaperScheduler::set_change_callback(ChangeCallback callback)
{
    change_callback_ = std::move(callback);
}

// The address is handed to the online worker when it is created, so a change takes effect with the
// next online start.
void UnifiedWallpaperScheduler::set_api_url(const QString& api_url)
{
    api_url_ = api_url;
    log_info(QStringLiteral("Online scheduler api set to %1").arg(loggable_url(api_url)));
}

QString UnifiedWallpaperScheduler::api_url() const
{
    return api_url_;
}

void UnifiedWallpaperScheduler::set_range(std::optional<RangeTypes> range)
{
    std::optional<RangeTypes> old;
    {
        std::lock_guard lock(core_->mutex);
        old = core_->range;
        core_->range = range;
    }
    log_info(QStringLiteral("Range change to %1 -> %2").arg(describe_range(old), describe_range(range)));
}

std::optional<RangeTypes> UnifiedWallpaperScheduler::get_range() const
{
    std::lock_guard lock(core_->mutex);
    return core_->range;
}

void UnifiedWallpaperScheduler::set_source(const QString& source)
{
    std::lock_guard lock(core_->mutex);
    core_->source = source;
}

QString UnifiedWallpaperScheduler::source() const
{
    return core_->current_source();
}

void UnifiedWallpaperScheduler::set_interval_minutes(int minutes)
{
    core_->interval_minutes.store(minutes);
}

int UnifiedWallpaperScheduler::interval_minutes() const
{
    return core_->interval_minutes.load();
}

std::optional<QString> UnifiedWallpaperScheduler::last_wallpaper() const
{
    return core_->last_delivered();
}

bool UnifiedWallpaperScheduler::is_active() const
{
    return core_->is_running.load();
}

// Stops a running schedule, stores the new settings, then creates a fresh Run and, for an online
// source, a worker. An interval of 0 or less becomes 1.
void UnifiedWallpaperScheduler::start(const QString& source, std::optional<RangeTypes> range, int interval_minutes)
{
    log_info(QStringLiteral("Starting UnifiedWallpaperScheduler with source=%1").arg(core_->current_source()));
    {
        std::lock_guard lock(core_->mutex);
        core_->range = range;
    }
    if (interval_minutes <= 0)
        interval_minutes = 1;
    if (is_active())
        stop();

    {
        std::lock_guard lock(core_->mutex);
        core_->source = source;
    }
    core_->interval_minutes.store(interval_minutes);

    const bool online = is_online_source(source);
    // Thrown after the old run has been stopped and before a new one exists, so is_active() is
    // false. The new source, range and interval are already stored by then.
    if (online && api_url_.isEmpty()) {
        const QString message = QStringLiteral("API URL must be set before starting online mode");
        log_error(message);
        throw std::invalid_argument(message.toStdString());
    }

    // From a fresh object, start gives 1, stop makes it 2 and the next start 3, so a delivery
    // tagged 1 no longer matches.
    ++generation_;
    run_ = std::make_shared<Run>(generation_);
    // Set before the thread exists, as the loop would otherwise fail its first test and end.
    core_->is_running.store(true);

    if (online) {
        online_worker_ = std::make_unique<OnlineWallpaperScheduler>(api_url_, core_->config, translator_,
                                                                    timing_.worker_pause_seconds);
        // Connected before the worker starts, so its first signals are not lost. The request flag
        // is likewise stored before the loop thread begins, so the first cycle finds it.
        connect_worker(online_worker_.get(), generation_);
        {
            std::lock_guard lock(core_->mutex);
            core_->request_flag = online_worker_->request_flag_handle();
        }
        online_worker_->start();
    }

    log_info(QStringLiteral("Starting UnifiedWallpaperScheduler mainloop thread"));
    run_->thread = std::thread(&UnifiedWallpaperScheduler::_main_loop, core_, run_);
}

// The relay is the context of every connection, so the handlers run on its thread and end with it.
// The captured generation is compared on arrival, not when the signal is sent.
void UnifiedWallpaperScheduler::connect_worker(OnlineWallpaperScheduler* worker, std::uint64_t generation)
{
    // Queued even when the worker emits from the GUI thread (the first delivery does): every
    // callback then reaches the window in the order the worker produced it, never re-entrantly.
    QObject* relay = relay_.get();
    QObject::connect(
        worker, &OnlineWallpaperScheduler::image_ready, relay,
        [this, generation](const PrefetchedWallpaper& wallpaper) {
            if (generation == generation_)
                _on_online_image_ready(wallpaper);
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &OnlineWallpaperScheduler::queue_updated, relay,
        [this, generation](int length) {
            if (generation == generation_)
                get_queue_upadate(length);
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &OnlineWallpaperScheduler::setStatus, relay,
        [this, generation](const QString& text) {
            if (generation == generation_ && status_callback)
                status_callback(text);
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &OnlineWallpaperScheduler::sendStopSignal, relay,
        [this, generation](const QString& text) {
            if (generation == generation_ && stop_signal_callback)
                stop_signal_callback(text);
        },
        Qt::QueuedConnection);
}

// May be called when nothing runs. The run is told to stop first, then the loop is awaited, and
// the worker is ended last.
void UnifiedWallpaperScheduler::stop()
{
    log_info(QStringLiteral("Stopping Scheduler"));
    core_->is_running.store(false);
    {
        std::lock_guard lock(core_->mutex);
        core_->unusable.clear();
    }
    first_serverd_ = false;
    // Whatever the old run still has in flight towards the window is dropped on arrival.
    ++generation_;
    if (run_) {
        run_->set();
        if (run_->thread.joinable()) {
            if (run_->wait_finished(kLoopJoinTimeout)) {
                run_->thread.join();
            } else {
                log_warning(QStringLiteral("Scheduler loop did not end within 5 s; leaving it behind"));
                // Destroying the Run with a joinable thread would terminate the program. The
                // detached loop keeps Core and Run alive through its own shared pointers.
                run_->thread.detach();
            }
        }
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->request_flag.reset();
    }
    if (online_worker_) {
        // Returns once the worker's thread has ended, so the object is deleted with no code of its
        // own still running.
        online_worker_->stop();
        online_worker_.reset();
    }
}

// Interval, list address and excluded files keep their values in memory. With the range and source
// empty, media_files() returns no candidates.
void UnifiedWallpaperScheduler::reset()
{
    log_info(QStringLiteral("Resetting scheduler state"));
    {
        std::lock_guard lock(core_->mutex);
        core_->last_wallpaper.reset();
        core_->range.reset();
        core_->source.clear();
    }
    core_->config.set_scheduler_settings(false, std::nullopt, kDefaultInterval, std::nullopt);
}

void UnifiedWallpaperScheduler::set_unusable(const QString& path)
{
    std::lock_guard lock(core_->mutex);
    core_->unusable.insert(path);
}

QStringList UnifiedWallpaperScheduler::_get_media_files() const
{
    return core_->media_files();
}

std::optional<QString> UnifiedWallpaperScheduler::_get_random_wallpaper() const
{
    return core_->random_wallpaper();
}

// Runs one cycle on the caller's thread. The change still arrives through the relay's queue, so
// the callback runs when the event loop next gets to it.
void UnifiedWallpaperScheduler::_run_offline_cycle()
{
    core_->offline_cycle(generation_);
}

void UnifiedWallpaperScheduler::deliver_offline(const QString& path, std::uint64_t generation)
{
    if (generation != generation_) {
        log_debug(QStringLiteral("Dropping a scheduled change of an earlier run: %1").arg(path));
        return;
    }
    if (change_callback_)
        change_callback_(ScheduledChange(path));
}

// Shows the first image as soon as it is downloaded instead of an interval later. The length goes
// 0 to 1, this serves the image, and later ones wait for the loop's request. first_serverd_ keeps
// this to once per run, and stop() clears it.
void UnifiedWallpaperScheduler::get_queue_upadate(int queue_lenght)
{
    log_debug(QStringLiteral("Queue lenght:%1").arg(queue_lenght));
    if (queue_lenght == 1 && !first_serverd_) {
        first_serverd_ = true;
        log_info(QStringLiteral("First image serverd"));
        if (online_worker_)
            online_worker_->_serve_requested_image();
    }
}

void UnifiedWallpaperScheduler::_on_online_image_ready(const PrefetchedWallpaper& wallpaper)
{
    log_info(QStringLiteral("Online wallpaper ready: %1 (%2 bytes)")
                 .arg(loggable_url(wallpaper.url))
                 .arg(wallpaper.data.size()));
    if (change_callback_)
        change_callback_(ScheduledChange(wallpaper));
}

} // namespace velloria
