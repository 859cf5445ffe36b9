/*
 * Streams an installer to a temporary file on its own thread and hashes the bytes as they arrive.
 * run() hands session_get() two callbacks: on_head creates the file, on_chunk writes, hashes and
 * reports progress. The callbacks leave their error text in a local variable, which run() turns
 * into an exception once the transfer has returned, so failures meet in one catch block. cancel()
 * only sets an atomic flag that the transfer and on_chunk look at.
 */
#include "maintenance/download_thread.h"

#include "log/error_hook.h"
#include "log/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace velloria {

_DownloadThread::_DownloadThread(const QString& address, const std::optional<QString>& checksum, QObject* parent)
    : QThread(parent), url(address), expected_checksum(checksum)
{
    setObjectName(QStringLiteral("UpdateDownload"));
}

_DownloadThread::~_DownloadThread()
{
    // Cancelling first keeps wait() from lasting the whole download; the thread must have ended
    // before the members it uses are destroyed.
    cancel();
    wait();
}

void _DownloadThread::cancel()
{
    cancelled_.store(true);
}

HttpReply _DownloadThread::session_get(const QString& address, const StreamHandlers& handlers) const
{
    HttpRequest request = HttpRequest::get(QUrl(address));
    request.connect_timeout_ms = kTimeoutMs;
    request.wait_timeout_ms = kTimeoutMs;
    return send_streamed(request, handlers);
}

void _DownloadThread::run()
{
    std::unique_ptr<QTemporaryFile> file;
    // Auto-removal is off, so an unwanted file has to be deleted here. Does nothing when no file
    // was created.
    const auto discard = [&file] {
        if (!file)
            return;
        file->close();
        file->remove();
        file.reset();
    };

    try {
        QCryptographicHash digest(QCryptographicHash::Sha256);
        qint64 expected_size = 0;
        qint64 received = 0;
        QString failure;

        StreamHandlers handlers;
        handlers.chunk_size = kChunkSize;
        handlers.cancel = &cancelled_;
        handlers.on_head = [&](const HttpReply& head) {
            if (head.status >= 400) {
                failure = head.status_error();
                return false;
            }
            bool ok = false;
            const qint64 length = head.header("content-length").trimmed().toLongLong(&ok);
            // A missing, unreadable or non-positive length becomes 0, which on_chunk takes as
            // unknown and then emits no percentages.
            expected_size = ok && length > 0 ? length : 0;
            // Created exclusively: an existing file of that name is never reused.
            file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/VelloriaUpdate_XXXXXX.exe"));
            // After success the file must outlast this object, because the receiver of done() gets
            // only its path.
            file->setAutoRemove(false);
            if (!file->open()) {
                failure = QStringLiteral("Could not create the installer file: %1").arg(file->errorString());
                file.reset();
                return false;
            }
            // Qt may hold the file unnamed until asked; give it its name now, as a file on disk.
            log_debug(QStringLiteral("[UpdateChecker] Downloading to %1").arg(file->fileName()));
            return true;
        };
        handlers.on_chunk = [&](const char* data, qint64 size) {
            if (cancelled_.load())
                return false;
            if (file->write(data, size) != size) {
                failure = QStringLiteral("Could not write the installer file: %1").arg(file->errorString());
                return false;
            }
            // Hashed after the write succeeded, so the digest covers the same bytes as the file.
            digest.addData(QByteArrayView(data, size));
            received += size;
            // With 4096 of 8192 bytes received this emits 50. The cap holds the value at 100 if
            // more arrives than the header announced.
            if (expected_size > 0)
                Q_EMIT progress(static_cast<int>(std::min<qint64>(100, received * 100 / expected_size)));
            return true;
        };

        const HttpReply reply = session_get(url, handlers);
        // Tested before failure, so a transfer cut short by cancel() is not reported as an error.
        if (cancelled_.load()) {
            log_info(QStringLiteral("[UpdateChecker] Download cancelled"));
            discard();
            Q_EMIT done(QString(), false);
            return;
        }
        if (failure.isEmpty() && !reply.ok())
            failure = reply.error_string;
        if (failure.isEmpty() && !file)
            failure = QStringLiteral("No reply");
        if (!failure.isEmpty())
            throw std::runtime_error(failure.toStdString());
        // Buffered bytes may reach the disk only now, so a full disk can still show up here.
        if (!file->flush())
            throw std::runtime_error(
                QStringLiteral("Could not write the installer file: %1").arg(file->errorString()).toStdString());
        Q_EMIT progress(100);

        const QString actual = QString::fromLatin1(digest.result().toHex());
        // Stays false when no checksum was given; the path is still passed on, and the receiver
        // has to look at both values.
        bool verified = false;
        if (expected_checksum) {
            // toHex() yields lower-case digits, so the expected text is trimmed and lowered before
            // the comparison.
            const QString expected = expected_checksum->trimmed().toLower();
            verified = expected == actual;
            if (!verified)
                log_error(QStringLiteral("[UpdateChecker] Checksum mismatch: expected=%1, actual=%2")
                              .arg(*expected_checksum, actual));
        }
        const QString path = file->fileName();
        // Closed before done() goes out, so the receiver does not meet a handle still open here.
        file->close();
        file.reset();
        Q_EMIT done(path, verified);
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("update download"), {{QStringLiteral("url"), url}});
        log_error(QStringLiteral("[UpdateChecker] Download failed: %1").arg(QString::fromUtf8(e.what())));
        discard();
        Q_EMIT done(QString(), false);
    }
}

} // namespace velloria
