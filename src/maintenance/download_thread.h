#pragma once

#include "net/http_client.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

namespace velloria {

// Downloads the installer into a new temporary file and checks it against the manifest's
// SHA-256 while the chunks stream by. `done` carries the file's path (empty on failure or
// cancel, when no file is left behind) and whether the digest matched.
class _DownloadThread : public QThread {
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 30000;
    static constexpr qint64 kChunkSize = 8192;

    _DownloadThread(const QString& url, const std::optional<QString>& expected_checksum, QObject* parent = nullptr);
    ~_DownloadThread() override;

    const QString url;
    const std::optional<QString> expected_checksum;

    // Seen before the next chunk is written; safe from any thread.
    void cancel();
    bool cancel_requested() const { return cancelled_.load(); }

    // The streamed GET of the installer.
    HttpReply session_get(const QString& address, const StreamHandlers& handlers) const;

Q_SIGNALS:
    void progress(int percent);
    void done(const QString& path, bool verified);

protected:
    void run() override;

private:
    std::atomic<bool> cancelled_{false};
};

} // namespace velloria
