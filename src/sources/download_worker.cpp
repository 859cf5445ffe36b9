/*
 * Fetches one file over HTTP on the worker's own thread and puts it in place only when it is
 * whole. run() gets the target from the subclass, and download_to() streams the reply through
 * handlers: the head is checked and opens a PartFile, blocks are written to it, chunks are counted
 * and reported. The handlers leave their findings in local variables, which are judged in a fixed
 * order once the transfer is over. Other threads share the atomic cancel flag and, under a mutex,
 * the message for the person.
 */
#include "sources/download_worker.h"

#include "core/language_controller.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "net/http_client.h"
#include "net/loggable_url.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>

namespace velloria {

namespace {

// One decimal, correctly rounded; called twice for every chunk, so without QString::arg.
void append_fixed1(QString& out, double value)
{
    // 32 characters hold any percentage or size that 64-bit byte counts can give. to_chars ignores
    // the locale, so the decimal mark is a point everywhere.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    out.append(QLatin1StringView(buffer, result.ptr - buffer));
}

double megabytes(qint64 bytes)
{
    return static_cast<double>(bytes) / 1048576.0;
}

// The body goes to a file beside the target and replaces it only once complete, so a failed
// or cancelled download never destroys an older file of that name.
class PartFile {
public:
    explicit PartFile(QString target) : target_(std::move(target)) {}
    ~PartFile() { discard(); }

    bool open(QString* error)
    {
        // NewOnly refuses a name already taken, so two downloads to one target never share a part
        // file. A clash draws another random name, up to eight tries; any other cause, such as a
        // missing folder, would only repeat itself and ends the loop at once.
        for (int attempt = 0; attempt < 8; ++attempt) {
            file_.setFileName(QStringLiteral("%1.%2.part")
                                  .arg(target_)
                                  .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            // Unbuffered, because pending_ already gathers the small pieces and a second buffer
            // would copy them again.
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                opened_ = true;
                return true;
            }
            if (file_.error() != QFileDevice::OpenError || !QFileInfo::exists(file_.fileName()))
                break;
        }
        *error = QStringLiteral("Cannot open %1 for writing: %2").arg(target_, file_.errorString());
        return false;
    }

    bool opened() const { return opened_; }
    // The last write failed because the disk (or the user's quota) is full.
    bool disk_full() const { return disk_full_; }

    // Small pieces are gathered into fewer, larger writes; the buffer is the only body data
    // held. A large one, with nothing gathered before it, goes straight to the file.
    bool write(const char* data, qint64 size, QString* error)
    {
        // True only means the piece was taken: gathered bytes reach the file at 256 KiB or in
        // commit(), so a full disk may show up several calls later. A piece of 128 KiB or more
        // skips the copy, but only while pending_ is empty, or it would land ahead of older bytes.
        if (pending_.isEmpty() && size >= kWriteBuffer / 2)
            return write_all(data, size, error);
        if (pending_.capacity() < kWriteBuffer)
            pending_.reserve(kWriteBuffer);
        pending_.append(data, size);
        return pending_.size() < kWriteBuffer || flush_pending(error);
    }

    bool commit(QString* error)
    {
        // The gathered rest must be written before the file is closed, and the file closed before
        // it is renamed, as Windows generally refuses to rename an open file. On failure opened_
        // stays true, so discard() still removes the part file.
        if (!flush_pending(error))
            return false;
        if (!file_.flush()) {
            set_write_error(error);
            return false;
        }
        file_.close();
        std::error_code ec;
        // Unlike QFile::rename, this replaces an existing target. The part file lies in the same
        // folder, so the rename needs no copy between disks.
        std::filesystem::rename(std::filesystem::path(QFile::encodeName(file_.fileName()).toStdString()),
                                std::filesystem::path(QFile::encodeName(target_).toStdString()), ec);
        if (ec) {
            *error = QStringLiteral("Cannot replace %1: %2").arg(target_, QString::fromStdString(ec.message()));
            return false;
        }
        // The part file now bears the target's name; with the flag cleared, the destructor leaves
        // it alone.
        opened_ = false;
        return true;
    }

    // Closes and deletes the partial file; a failure to delete is ignored.
    void discard()
    {
        if (!opened_)
            return;
        file_.close();
        QFile::remove(file_.fileName());
        opened_ = false;
    }

private:
    static constexpr qsizetype kWriteBuffer = 256 * 1024;

    bool flush_pending(QString* error)
    {
        if (pending_.isEmpty())
            return true;
        const bool ok = write_all(pending_.constData(), pending_.size(), error);
        // resize(0) keeps the capacity, so the next pieces need no new allocation.
        pending_.resize(0);
        return ok;
    }

    // A short write sets no error of its own; writing the rest brings out the cause (ENOSPC).
    bool write_all(const char* data, qint64 size, QString* error)
    {
        while (size > 0) {
            const qint64 written = file_.write(data, size);
            if (written <= 0) {
                set_write_error(error);
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }

    void set_write_error(QString* error)
    {
        // errno is taken before another call can change it. disk_full_ outlives discard(), because
        // download_to() may choose the wording for the person only after the file is gone.
        const int saved_errno = errno;
        disk_full_ = file_.error() == QFileDevice::ResourceError || saved_errno == ENOSPC;
#ifdef EDQUOT // no quota errno on Windows: a full quota there is ENOSPC
        disk_full_ = disk_full_ || saved_errno == EDQUOT;
#endif
        const QString cause = disk_full_ ? QStringLiteral("the disk is full") : file_.errorString();
        *error = QStringLiteral("Cannot write %1: %2").arg(target_, cause);
    }

    QString target_;
    QFile file_;
    QByteArray pending_;
    bool opened_ = false;
    bool disk_full_ = false;
};

} // namespace

DownloadWorker::DownloadWorker(const QString& address, Texts texts, QObject* parent)
    : QThread(parent), url(address), translator(get_language_controller()), texts_(std::move(texts))
{
}

DownloadWorker::~DownloadWorker()
{
    // Destroying a QThread that still runs ends the program, so the flag is raised and wait()
    // blocks until run() has returned.
    if (isRunning()) {
        _cancelled.store(true);
        wait();
    }
}

void DownloadWorker::cancel()
{
    // Raises the flag and returns without waiting; the worker thread notices it later. A cancel
    // seen in time is followed by neither done nor error.
    _cancelled.store(true);
    log_info(texts_.cancel_requested);
}

QString DownloadWorker::translate(const QString& key, const QString& fallback) const
{
    return translator.text(key, fallback);
}

void DownloadWorker::run()
{
    // An exception leaving the thread would end the program. When it is caught here, unwinding has
    // already destroyed the PartFile and so removed the partial file.
    try {
        download_to(prepare_target());
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("download worker"));
        fail(QString::fromUtf8(e.what()),
             person_reason_key(QStringLiteral("other"), QStringLiteral("the download failed")), exception_type_name(e));
    } catch (...) {
        report_error();
        fail(QStringLiteral("unknown error"),
             person_reason_key(QStringLiteral("other"), QStringLiteral("the download failed")));
    }
}

QString DownloadWorker::person_message() const
{
    // The worker thread writes this text while another may ask for it, so a copy is made under the
    // lock.
    std::lock_guard lock(person_mutex_);
    return person_message_;
}

namespace {

// A translated text with its named values filled in, the English fallback as well.
QString translate_named(const LanguageController& translator, const QString& key, const QString& fallback,
                        const QVariantMap& args)
{
    const QString text = translator.text(key, fallback, args);
    // Getting the fallback back unchanged means its placeholders may still be unfilled, so they
    // are filled here: "the server answered {status}" becomes "the server answered 404 Not Found".
    // If that fails too, the raw fallback is returned.
    if (text != fallback)
        return text;
    QString filled;
    return LanguageController::format_named(fallback, args, &filled) ? filled : fallback;
}

} // namespace

QString DownloadWorker::person_reason_key(const QString& key, const QString& fallback, const QVariantMap& args) const
{
    return translate_named(translator, QStringLiteral("dialog.critical.download_reason.") + key, fallback, args);
}

void DownloadWorker::fail(const QString& reason, const QString& person_reason, const QString& details)
{
    const QString message = texts_.failed_prefix + reason;
    log_error(message, details);
    {
        // The text is set before the signal, so a slot that calls person_message() finds this
        // failure. The lock ends with the block, since a directly connected slot making that call
        // would otherwise wait for it forever.
        std::lock_guard lock(person_mutex_);
        person_message_ = translate_named(translator, texts_.person_key, texts_.person_fallback,
                                          {{QStringLiteral("reason"), person_reason}});
    }
    Q_EMIT error(message);
}

void DownloadWorker::download_to(const QString& target)
{
    Q_EMIT progress(0.0, translate(QStringLiteral("status.genaral.connecting_to_server"),
                                   QStringLiteral("Connecting to server...")));
    const QString word =
        translate(QStringLiteral("status.genaral.downloading_wallpaper"), QStringLiteral("Downloading wallpaper"));

    // Local on purpose: any early return or exception removes the partial file through the
    // destructor. The explicit discard() calls below only make sure it is gone before a signal
    // goes out.
    PartFile part(target);
    // 0 stands for an unknown size, which is also how a content-length of 0 is treated.
    qint64 total = 0;
    qint64 downloaded = 0;
    QString failure;
    QString person;
    QString details;

    StreamHandlers handlers;
    handlers.chunk_size = kChunkSize;
    handlers.cancel = &_cancelled;
    handlers.on_head = [&](const HttpReply& head) {
        // A refused reply ends before part.open(), so it never creates a file. Setting `person`
        // here keeps the server's answer from being worded as a file error later.
        if (head.status >= 400) {
            failure = head.status_error();
            details = QStringLiteral("HTTP status %1 for %2").arg(head.status).arg(loggable_url(head.url));
            const QString answer = head.reason.isEmpty() ? QString::number(head.status)
                                                         : QStringLiteral("%1 %2").arg(head.status).arg(head.reason);
            person = person_reason_key(QStringLiteral("http_status"), QStringLiteral("the server answered {status}"),
                                       {{QStringLiteral("status"), answer}});
            return false;
        }
        if (head.has_header("content-length")) {
            const QByteArray raw = head.header("content-length").trimmed();
            bool ok = false;
            // "12a" and "-5" both end the download here; a negative total would make the
            // percentages meaningless.
            total = raw.toLongLong(&ok);
            if (!ok || total < 0) {
                failure = QStringLiteral("invalid content-length header: '%1'").arg(QString::fromLatin1(raw));
                person = person_reason_key(QStringLiteral("bad_reply"),
                                           QStringLiteral("the server's answer was not understood"));
                return false;
            }
        }
        Q_EMIT progress(0.0, texts_.fixed_english_zero_progress ? QStringLiteral("Downloading... (0%)")
                                                                : word + QStringLiteral("... (0%)"));
        return part.open(&failure);
    };
    // Each chunk is counted and reported as it is taken; its block is stored whole after its
    // chunks, one write instead of a copy per chunk.
    handlers.on_block = [&](const char* data, qint64 size) { return part.write(data, size, &failure); };
    handlers.on_chunk = [&](const char*, qint64 size) {
        // Tested for each chunk, so no further progress is reported once a cancel is seen.
        if (_cancelled.load())
            return false;
        if (size <= 0)
            return true;
        downloaded += size;
        QString status;
        status.reserve(word.size() + 32);
        status += word;
        if (total > 0) {
            // With 524288 of 2097152 bytes the status ends in "25.0% (0.5/2.0 MB)".
            const double percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
            status += QLatin1Char(' ');
            append_fixed1(status, percent);
            status += QLatin1String("% (");
            append_fixed1(status, megabytes(downloaded));
            status += QLatin1Char('/');
            append_fixed1(status, megabytes(total));
            status += QLatin1String(" MB)");
            Q_EMIT progress(percent, status);
        } else {
            status += QLatin1Char('(');
            append_fixed1(status, megabytes(downloaded));
            status += QLatin1String("MB)");
            // Without a total there is nothing to divide by, so the percentage is held at 50 while
            // the text counts up: 1572864 bytes give "(1.5MB)".
            Q_EMIT progress(50.0, status);
        }
        return true;
    };

    const HttpReply reply = send_streamed(HttpRequest::get(QUrl(url)).with_timeout(timeout_seconds_), handlers);

    // Comes before the failure tests, so that a transfer broken off by the user is not reported as
    // an error. A cancel arriving after this point no longer stops the download.
    if (_cancelled.load()) {
        log_info(texts_.cancelled);
        part.discard();
        return;
    }
    const auto write_reason = [&] {
        return part.disk_full()
                   ? person_reason_key(QStringLiteral("disk_full"), QStringLiteral("the disk is full"))
                   : person_reason_key(QStringLiteral("cannot_save"), QStringLiteral("the file could not be saved"));
    };
    // Asked before reply.ok(), because the handlers know more exactly why they stopped the
    // transfer.
    if (!failure.isEmpty()) {
        // Without a reason of the server's, the file could not be opened or written.
        const QString reason = person.isEmpty() ? write_reason() : person;
        part.discard();
        fail(failure, reason, details);
        return;
    }
    if (!reply.ok()) {
        part.discard();
        fail(reply.error_string, network_reason(reply.error),
             QStringLiteral("while fetching %1").arg(loggable_url(url)));
        return;
    }
    // The transfer ended without an error, yet no head was accepted, so no file was opened and
    // there is nothing to commit.
    if (!part.opened()) {
        fail(QStringLiteral("no reply from the server"),
             person_reason_key(QStringLiteral("no_reply"), QStringLiteral("the server did not answer")));
        return;
    }
    // An empty reply never reaches the collection, where the scheduler and the shuffles would
    // pick it; an older file of that name stays as it was.
    if (downloaded == 0) {
        part.discard();
        // fail() is passed over because it would put failed_prefix in front of this text; the
        // message for the person is still set before the signal.
        log_error(texts_.empty_file);
        {
            std::lock_guard lock(person_mutex_);
            person_message_ = translate_named(
                translator, texts_.person_key, texts_.person_fallback,
                {{QStringLiteral("reason"),
                  person_reason_key(QStringLiteral("empty"), QStringLiteral("the server sent an empty file"))}});
        }
        Q_EMIT error(texts_.empty_file);
        return;
    }
    if (!part.commit(&failure)) {
        part.discard();
        fail(failure, write_reason());
        return;
    }

    const QFileInfo written(target);
    // The byte count only tells what was received, so the file on disk is asked once more before
    // done names its path. One that is missing or empty by now is removed and reported like an
    // empty download.
    if (written.exists() && written.size() > 0) {
        if (texts_.final_progress)
            Q_EMIT progress(100.0, QString());
        log_info(texts_.completed_prefix + target);
        Q_EMIT done(target);
        return;
    }
    QFile::remove(target);
    log_error(texts_.empty_file);
    {
        std::lock_guard lock(person_mutex_);
        person_message_ = translate_named(translator, texts_.person_key, texts_.person_fallback,
                                          {{QStringLiteral("reason"), write_reason()}});
    }
    Q_EMIT error(texts_.empty_file);
}

QString DownloadWorker::network_reason(HttpError error) const
{
    // Both redirect errors share one wording, and errors without a case of their own get the
    // general one.
    switch (error) {
    case HttpError::Timeout:
        return person_reason_key(QStringLiteral("timeout"), QStringLiteral("the server did not answer in time"));
    case HttpError::Connection:
        return person_reason_key(QStringLiteral("connection"), QStringLiteral("the connection to the server failed"));
    case HttpError::Tls:
        return person_reason_key(QStringLiteral("tls"), QStringLiteral("a secure connection could not be made"));
    case HttpError::InvalidUrl:
        return person_reason_key(QStringLiteral("invalid_address"), QStringLiteral("the address is not valid"));
    case HttpError::TooManyRedirects:
    case HttpError::InsecureRedirect:
        return person_reason_key(QStringLiteral("redirects"), QStringLiteral("the server sent it on to no file"));
    default: return person_reason_key(QStringLiteral("other"), QStringLiteral("the download failed"));
    }
}

} // namespace velloria
