/*
 * Supplies the parts of a threaded download that are particular to a video: the wording of its
 * messages and the path it is written to. The base class takes the texts at construction and asks
 * for the path through prepare_target().
 */
#include "sources/video_download_thread.h"

#include "log/logging.h"
#include "net/loggable_url.h"

namespace velloria {

namespace {

DownloadWorker::Texts video_texts()
{
    DownloadWorker::Texts texts;
    texts.cancel_requested = QStringLiteral("Download cancellation requested");
    texts.cancelled = QStringLiteral("Download cancelled by user");
    texts.failed_prefix = QStringLiteral("Direct download failed: ");
    texts.empty_file = QStringLiteral("Downloaded file is empty or missing");
    texts.completed_prefix = QStringLiteral("Direct download completed successfully: ");
    texts.person_key = QStringLiteral("dialog.critical.video_download_failed");
    texts.person_fallback = QStringLiteral("The video could not be downloaded: {reason}");
    texts.fixed_english_zero_progress = true;
    texts.final_progress = true;
    return texts;
}

} // namespace

// `url` in the body is the inherited member, since the parameter is named `address`; it is set
// because the base is constructed first.
VideoDownloadThread::VideoDownloadThread(const QString& address, const QString& target_path, QObject* parent)
    : DownloadWorker(address, video_texts(), parent), file_path(target_path)
{
    log_info(QStringLiteral("Initializing VideoDownloadThread for URL: %1").arg(loggable_url(url)));
}

// Hands back the path unchanged and creates no folder, so whoever constructs the thread has to
// make the folder beforehand.
QString VideoDownloadThread::prepare_target()
{
    log_info(QStringLiteral("Starting direct download: %1 -> %2").arg(loggable_url(url), file_path));
    return file_path;
}

} // namespace velloria
