/*
 * Keeps a small stock of downloaded wallpapers ready on a thread of its own. Each pass answers a
 * pending request from the queue, downloads at most one image if the queue is short, refills the
 * address list if that is short, and then pauses. The queue has a lock because it is also served
 * from the GUI thread, while the address list has none and belongs to the worker's thread. Failed
 * fetches and downloads are logged and the passes go on.
 */
#include "sources/scheduler_online.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "net/http_client.h"
#include "net/loggable_url.h"
#include "sources/json_member_order.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <chrono>
#include <stdexcept>

namespace velloria {

namespace {

// Only addresses the download could fetch are worth a place in the list.
bool is_web_address(const QString& text)
{
    // Refuses other schemes, relative text such as "a.jpg" and addresses without a host.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool ends_with_any(const QString& text, const QStringList& suffixes)
{
    const QString lower = text.toLower();
    for (const QString& suffix : suffixes) {
        // An empty suffix would match every text, so it is skipped. The whole address is compared:
        // "a.JPG" matches ".jpg", "a.jpg?w=1" does not.
        if (!suffix.isEmpty() && lower.endsWith(suffix.toLower()))
            return true;
    }
    return false;
}

} // namespace

OnlineWallpaperScheduler::OnlineWallpaperScheduler(const QString& list_url, Config& config,
                                                   LanguageController& translator, double wait_interval,
                                                   QObject* parent)
    : QThread(parent), api_url(list_url), config_(config), translator_(translator), wait_interval_(wait_interval)
{
    setObjectName(QStringLiteral("OnlineWallpaperScheduler"));
}

OnlineWallpaperScheduler::~OnlineWallpaperScheduler()
{
    // A QThread must not be destroyed while it runs.
    stop();
}

void OnlineWallpaperScheduler::request_image()
{
    request_flag_->store(true);
}

// Called by the worker for a pending request and by the facade for the first image. With an empty
// queue it returns without a signal.
void OnlineWallpaperScheduler::_serve_requested_image()
{
    {
        // Emitting under the lock keeps the announced lengths in the order the queue changed;
        // the receivers are queued, so nothing runs here while the lock is held.
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty())
            return;
        PrefetchedWallpaper wallpaper = std::move(queue_.front());
        queue_.pop_front();
        Q_EMIT image_ready(wallpaper);
        Q_EMIT queue_updated(static_cast<int>(queue_.size()));
    }
    log_info(QStringLiteral("Serving image from schedueler qeueu"));
}

void OnlineWallpaperScheduler::stop()
{
    {
        // Changing running_ under the pause mutex keeps pause() from missing the wake-up between
        // its test and its sleep.
        std::lock_guard lock(pause_mutex_);
        running_.store(false);
        wait_interval_.store(0.0);
    }
    pause_cv_.notify_all();
    // A thread cannot wait for its own end, so a call from the worker itself just sets the flags.
    if (QThread::currentThread() != this)
        wait();
}

int OnlineWallpaperScheduler::queue_length() const
{
    std::lock_guard lock(queue_mutex_);
    return static_cast<int>(queue_.size());
}

void OnlineWallpaperScheduler::run()
{
    // The session lives and dies on this thread; every request of the worker goes through it.
    HttpSession session;
    // Points at a local of run(), so it is cleared before run() returns, also after an exception.
    session_ = &session;
    try {
        _fetch_json_urls();
        while (running_.load()) {
            // The flag holds one request: several made before a pass lead to one delivery, and one
            // that finds the queue empty is cleared too.
            if (request_flag_->load()) {
                _serve_requested_image();
                request_flag_->store(false);
            }
            // running_ is read again before each network step, so a stop takes effect after the
            // request in progress instead of at the end of the pass.
            if (running_.load() && queue_length() < min_queue)
                _download_next_image();
            if (running_.load() && url_list_.size() < min_queue)
                _fetch_json_urls();
            pause();
        }
    } catch (...) {
        // The pieces catch their own failures; this is the last guard of the thread.
        const std::optional<ErrorInfo> error = ErrorInfo::current();
        log_error(QStringLiteral("Online scheduler loop failed"), error ? error->details() : QString());
        report_error(error);
    }
    session_ = nullptr;
}

void OnlineWallpaperScheduler::pause()
{
    std::unique_lock lock(pause_mutex_);
    // The interval is in seconds, and a negative one counts as 0.
    const auto pause_for = std::chrono::duration<double>(std::max(0.0, wait_interval_.load()));
    pause_cv_.wait_for(lock, pause_for, [this] { return !running_.load(); });
}

HttpReply OnlineWallpaperScheduler::session_get(const QString& url, qint64 max_body_bytes)
{
    HttpRequest request = HttpRequest::get(QUrl(url));
    request.with_timeout(kRequestTimeoutSeconds);
    request.max_body_bytes = max_body_bytes;
    // Outside run() there is no session, so the request is sent on its own.
    return session_ ? session_->send_blocking(request) : send_blocking(request);
}

void OnlineWallpaperScheduler::_fetch_json_urls()
{
    log_info(QStringLiteral("Fetching images from api"));
    Q_EMIT setStatus(translator_.text(QStringLiteral("status.genaral.fetching_online_wallpaper")));
    try {
        // Caps the list reply at 32 MiB, which is 33,554,432 bytes.
        const HttpReply reply = session_get(api_url, 32LL * 1024 * 1024);
        const QString failure = reply.describe();
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());

        QJsonParseError parse_error;
        const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse_error);
        if (parse_error.error != QJsonParseError::NoError)
            throw std::runtime_error(QStringLiteral("not JSON (%1 at offset %2)")
                                         .arg(parse_error.errorString())
                                         .arg(parse_error.offset)
                                         .toStdString());
        if (!document.isObject())
            throw std::runtime_error("the reply is not a JSON object");
        const QJsonValue wall = document.object().value(QLatin1String("wall"));
        // A missing "wall" counts as an empty list, while one of another type is an error.
        if (!wall.isUndefined() && !wall.isObject())
            throw std::runtime_error("member \"wall\" is not an object");

        QStringList fetched;
        const QJsonObject entries = wall.toObject();
        // QJsonObject sorts its keys, which puts "10" before "9", so the service's order is read
        // from the raw body. If the counts disagree, the sorted keys are used instead.
        QStringList ids = json_member_order(reply.body, QStringLiteral("wall"));
        if (ids.size() != entries.size())
            ids = entries.keys();
        for (const QString& id : ids) {
            // A missing or non-text "url" turns into an empty string and is skipped.
            const QString url = entries.value(id).toObject().value(QLatin1String("url")).toString();
            if (url.isEmpty())
                continue;
            if (!is_web_address(url)) {
                log_warning(QStringLiteral("Skipping list entry %1: not a web address").arg(id));
                continue;
            }
            fetched.append(url);
        }
        url_list_.append(fetched);

        // The filter covers the whole list, including addresses left from earlier fetches, so a
        // changed preference applies to those too.
        const RangeTypes preference = config_.get_range_preference(RangeTypes::ALL);
        switch (preference) {
        case RangeTypes::ANIMATED: {
            const QStringList videos = config_.get_valid_video_extensions();
            url_list_.removeIf([&](const QString& url) { return !ends_with_any(url, videos); });
            break;
        }
        case RangeTypes::STATIC: {
            const QStringList images = config_.get_valid_image_extensions();
            url_list_.removeIf([&](const QString& url) { return !ends_with_any(url, images); });
            break;
        }
        case RangeTypes::ALL: break;
        default:
            log_warning(QStringLiteral("Invalid range type found: %1. No filtering applied").arg(int(preference)));
            break;
        }

        // Reached after a reply that could be read. A network or parse error jumps to the handler
        // and leaves the list as it was, without a stop signal.
        if (url_list_.isEmpty())
            Q_EMIT sendStopSignal(translator_.text(QStringLiteral("status.genaral.empty_frvt_collection")));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("[ERROR] Could not fetch JSON: %1").arg(QString::fromUtf8(e.what())));
    }
}

void OnlineWallpaperScheduler::_download_next_image()
{
    log_info(QStringLiteral("Downloading wallpaper to add in schedueler qeueu"));
    if (url_list_.isEmpty())
        return;
    // Removed before the download, so a failing address does not block those behind it. A later
    // list fetch may bring it back.
    const QString url = url_list_.takeFirst();
    try {
        const HttpReply reply = session_get(url, kMaxWallpaperBytes);
        const QString failure = reply.describe();
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        // Locked after the transfer, so a slow download does not hold up serving.
        std::lock_guard lock(queue_mutex_);
        // At capacity the oldest image makes room for the new one.
        if (static_cast<int>(queue_.size()) >= kQueueCapacity)
            queue_.pop_front();
        queue_.push_back(PrefetchedWallpaper{url, reply.body});
        Q_EMIT queue_updated(static_cast<int>(queue_.size()));
    } catch (const std::exception& e) {
        log_error(
            QStringLiteral("[ERROR] Failed to download %1: %2").arg(loggable_url(url), QString::fromUtf8(e.what())));
    }
}

} // namespace velloria
