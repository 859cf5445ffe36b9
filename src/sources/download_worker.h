#pragma once

#include "net/http_reply.h"

#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <mutex>

namespace velloria {

class LanguageController;

// What the image and the video download threads share: one file fetched over HTTP(S) on the
// worker's own thread, written to disk chunk by chunk, with progress, cancel and exactly one
// of done/error unless cancelled.
class DownloadWorker : public QThread {
    Q_OBJECT

public:
    static constexpr double kDefaultTimeoutSeconds = 30.0;
    static constexpr qint64 kChunkSize = 8192;

    // The texts in which the two workers differ.
    struct Texts {
        QString cancel_requested; // logged by cancel()
        QString cancelled;        // logged when the loop sees the cancel
        QString failed_prefix;    // "Direct download failed: "
        QString empty_file;       // "Downloaded file is empty or missing"
        QString completed_prefix; // "Direct download completed successfully: "
        bool fixed_english_zero_progress = false;
        bool final_progress = false; // percent 100 with an empty text before done
        // The box a person reads: "The image could not be downloaded: {reason}".
        QString person_key;
        QString person_fallback;
    };

    // A worker destroyed while it runs is stopped first rather than torn down under its thread.
    ~DownloadWorker() override;

    // Stops the download at its next chunk (or while it still waits for the server).
    void cancel();
    bool is_cancelled() const { return _cancelled.load(); }

    QString get_url() const { return url; }
    // The last failure worded for a person, set before `error` is emitted: "The image could not
    // be downloaded: the server answered 404 Not Found".
    QString person_message() const;
    // Connect time-out and time-out of each wait for data.
    void set_network_timeout(double seconds) { timeout_seconds_ = seconds; }

Q_SIGNALS:
    void progress(double percent, const QString& status);
    void done(const QString& path);
    void error(const QString& message);

protected:
    DownloadWorker(const QString& url, Texts texts, QObject* parent);

    // The whole download on the worker thread; nothing escapes it but the signals.
    void run() final;
    // The file to write, ready to be opened (folders made); logs the start line.
    virtual QString prepare_target() = 0;

    // Steps 1 to 7 of a download into `target`; emits the signals.
    void download_to(const QString& target);
    QString translate(const QString& key, const QString& fallback) const;

    QString url;
    std::atomic<bool> _cancelled{false};
    LanguageController& translator;

private:
    void fail(const QString& reason, const QString& person_reason, const QString& details = {});
    QString person_reason_key(const QString& key, const QString& fallback, const QVariantMap& args = {}) const;
    QString network_reason(HttpError error) const;

    Texts texts_;
    mutable std::mutex person_mutex_;
    QString person_message_;
    double timeout_seconds_ = kDefaultTimeoutSeconds;
};

} // namespace velloria
