#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <mutex>

namespace velloria {

// Makes thumbnails on a few threads of its own: the engine's shared-cache thumbnail, fitted to
// the size the grid shows. The most recent requests go first (what is on screen now), and only
// the latest few hundred are kept, so a fast scroll does not queue the whole collection.
class ThumbnailLoader : public QObject {
    Q_OBJECT

public:
    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    void request(const QString& path, bool video, qint64 mtime_ms, QSize shown_size);
    // Forgets the requests not yet started.
    void clear_pending();
    // Waits for the running ones (tests and benchmarks).
    bool wait_idle(int timeout_ms);

Q_SIGNALS:
    // On the GUI thread. A null image with failed set: show the placeholder.
    void thumbnail_ready(const QString& path, qint64 mtime_ms, const QImage& image, bool failed);

private:
    struct Job {
        QString path;
        bool video;
        qint64 mtime_ms;
        QSize shown;
    };
    void run_jobs();

    QThreadPool pool_;
    std::mutex mutex_;
    std::deque<Job> pending_;
    int runners_ = 0;
    int max_runners_ = 1;
    std::atomic_bool stop_{false};
};

} // namespace velloria
