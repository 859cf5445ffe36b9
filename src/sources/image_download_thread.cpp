/*
 * Decides where a downloaded image is stored and leaves the transfer to DownloadWorker. The base
 * class calls prepare_target() on the worker thread; that settles the path, makes its folder and
 * returns the path to be written. The constructor hands over the wording that sets image downloads
 * apart.
 */
#include "sources/image_download_thread.h"

#include "core/path_utils.h"
#include "core/safe_file_name.h"
#include "log/logging.h"
#include "net/loggable_url.h"
#include "sources/url_parts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace velloria {

namespace {

DownloadWorker::Texts image_texts()
{
    // The two flags keep their default of false: the first status uses the translated word, and no
    // progress of 100 comes before done.
    DownloadWorker::Texts texts;
    texts.cancel_requested = QStringLiteral("Image download cancellation requested");
    texts.cancelled = QStringLiteral("Image download cancelled by user");
    texts.failed_prefix = QStringLiteral("Image download failed: ");
    texts.empty_file = QStringLiteral("Downloaded image file is empty or missing");
    texts.completed_prefix = QStringLiteral("Image download completed successfully: ");
    texts.person_key = QStringLiteral("dialog.critical.image_download_failed");
    texts.person_fallback = QStringLiteral("The image could not be downloaded: {reason}");
    return texts;
}

QString last_path_component(const QString& url)
{
    const QString path = split_url(url).path;
    // A backslash separates too where the name will be used.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // A missing separator gives -1, so the greater index is the last one present: "/a/b\c.png"
    // gives "c.png", and "/a/" gives an empty name.
    return cut >= 0 ? path.mid(cut + 1) : path;
}

} // namespace

ImageDownloadThread::ImageDownloadThread(const QString& address, const std::optional<QString>& target_path,
                                         QObject* parent)
    : DownloadWorker(address, image_texts(), parent), download_path(target_path)
{
    log_info(QStringLiteral("Initializing ImageDownloadThread for URL: %1").arg(loggable_url(url)));
}

QString ImageDownloadThread::_get_safe_filename(const QString& filename)
{
    return safe_file_name(filename);
}

QString ImageDownloadThread::target_path() const
{
    // A path given by the caller is used as it stands, without the file-name rules below.
    if (download_path && !download_path->isEmpty())
        return *download_path;
    QString name = file_name.value_or(QString());
    if (name.isEmpty()) {
        name = last_path_component(url);
        // Only a name taken from the address must contain a dot; file_name may lack one. The
        // substitute holds the current second, so two calls can give different paths.
        if (name.isEmpty() || !name.contains(QLatin1Char('.')))
            name = QStringLiteral("image_%1.jpeg").arg(QDateTime::currentSecsSinceEpoch());
    }
    return QDir(SAVES_DIR()).filePath(_get_safe_filename(name));
}

QString ImageDownloadThread::prepare_target()
{
    const QString target = target_path();
    // The result is not looked at: if the folder is missing, opening the part file fails and
    // reports it.
    QDir().mkpath(QFileInfo(target).absolutePath());
    log_info(QStringLiteral("Starting image download: %1").arg(loggable_url(url)));
    return target;
}

} // namespace velloria
