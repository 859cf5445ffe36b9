#pragma once

#include "net/http_reply.h"
#include "sources/scheduler_types.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace velloria {

class Config;
class HttpSession;
class LanguageController;

// The online half of the scheduler: fetches the service's list of wallpaper addresses and keeps
// a few of them downloaded ahead, so a change at the interval costs no wait. Runs its loop on
// its own thread; signals reach the window through queued connections.
class OnlineWallpaperScheduler : public QThread {
    Q_OBJECT

public:
    static constexpr int kQueueCapacity = 20;
    static constexpr int min_queue = 3;
    static constexpr int kRequestTimeoutSeconds = 10;
    // A single wallpaper larger than this is refused rather than held in memory.
    static constexpr qint64 kMaxWallpaperBytes = 512LL * 1024 * 1024;

    OnlineWallpaperScheduler(const QString& api_url, Config& config, LanguageController& translator,
                             double wait_interval = 1.0, QObject* parent = nullptr);
    ~OnlineWallpaperScheduler() override;

    const QString api_url;

    // Asks the next pass of the loop to deliver the oldest queued wallpaper.
    void request_image();
    // Delivers the oldest queued wallpaper, if any. Safe from any thread.
    void _serve_requested_image();
    // Ends the loop and waits for the thread; a request under way finishes first.
    void stop();

    int queue_length() const;
    // The flag request_image() sets, for a caller that may outlive this object.
    std::shared_ptr<std::atomic<bool>> request_flag_handle() const { return request_flag_; }

Q_SIGNALS:
    void image_ready(const velloria::PrefetchedWallpaper& wallpaper);
    void queue_updated(int length);
    void setStatus(const QString& text);
    void sendStopSignal(const QString& text);

protected:
    void run() override;

private:
    void _fetch_json_urls();
    void _download_next_image();
    void pause();
    // Every request of this worker goes through here.
    HttpReply session_get(const QString& url, qint64 max_body_bytes);

    HttpSession* session_ = nullptr; // worker thread only, while run() lasts
    Config& config_;
    LanguageController& translator_;
    std::atomic<bool> running_{true};
    std::atomic<double> wait_interval_;
    std::shared_ptr<std::atomic<bool>> request_flag_ = std::make_shared<std::atomic<bool>>(false);

    QStringList url_list_; // worker thread only

    mutable std::mutex queue_mutex_;
    std::deque<PrefetchedWallpaper> queue_;

    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
};

} // namespace velloria
