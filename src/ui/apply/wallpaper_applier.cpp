/*
 * Brings a local file, a remote address or a scheduler delivery to the desktop as wallpaper.
 * Downloads run in worker threads; a finished file is checked, named after its content and then
 * routed by suffix to the same video and image steps that saved files use. An image is settled
 * within its call, while a video's outcome comes back through wallpaper_set_success, during the
 * start call or later. Serials and flow guards drop results that a reset or a newer flow has
 * overtaken. Paths remembered as unattended choose the status line over a message box, and
 * remembered delivery paths decide when temporary files are deleted.
 */
#include "ui/apply/wallpaper_applier.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "core/safe_file_name.h"
#include "engine/desktop_canvas.h"
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_controller.h"
#include "engine/wallpaper_maker.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "maintenance/error_reporter.h"
#include "net/loggable_url.h"
#include "platform/gui_wait.h"
#include "platform/system_utils.h"
#include "sources/cleanup_temp_marker.h"
#include "sources/image_download_thread.h"
#include "sources/media_check.h"
#include "sources/scheduler.h"
#include "sources/video_download_thread.h"
#include "ui/base/custom_message_box.h"
#include "ui/scheduler_panel/scheduler_panel.h"
#include "ui/shown_path.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

namespace velloria {

namespace {

// Gives the suffix in the form the extension lists are compared in, lower case and with its dot:
// "Rain.MP4" gives ".mp4", "a.tar.gz" gives ".gz". A name without a suffix gives an empty string,
// not a lone dot.
QString lower_suffix(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

// The exceptions thrown here are built with toStdString, which writes UTF-8, so reading what() as
// UTF-8 keeps non-ASCII paths intact.
QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// For catch (...) blocks, which have no exception object to ask; fixed words stand in when no
// error details can be had.
QString current_error_text()
{
    const std::optional<ErrorInfo> error = ErrorInfo::current();
    return error ? error->message : QStringLiteral("unknown error");
}

// The build reports "...45.3%" while ffmpeg runs and plain words before and after.
std::optional<double> build_percent(const QString& text)
{
    // The percentage has to end the text, with only white space after it: "pass 45.3%" gives 45.3,
    // while "45% done" does not match. The pattern is static, so it is compiled once and not on
    // each progress report.
    static const QRegularExpression pattern(QStringLiteral(R"(([0-9]+(?:\.[0-9]+)?)%\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

} // namespace

// The owner serves twice: as QObject parent, which deletes this object with the window, and as the
// window that message boxes are opened for.
WallpaperApplier::WallpaperApplier(Ui::MainWindow& form, Config& settings, LanguageController& language,
                                   WallpaperController& engine, UnifiedWallpaperScheduler& unified,
                                   SchedulerPanel& panel, QWidget* owner)
    : QObject(owner), ui(form), config(settings), language_controller(language), controller(engine), scheduler(unified),
      scheduler_panel(panel), window(owner)
{
}

WallpaperApplier::~WallpaperApplier() = default;

void WallpaperApplier::_stop_scheduler(const std::optional<QString>& message)
{
    scheduler_panel._stop_scheduler(message);
}

// ---- Local files ----

void WallpaperApplier::_handle_local_file(const QString& file_path)
{
    const QString suffix = lower_suffix(file_path);
    // Videos are tested first, so a suffix found in both lists counts as video. The buttons are
    // not touched on these two branches because the apply methods switch them themselves.
    if (config.get_valid_video_extensions().contains(suffix)) {
        _apply_video(file_path);
        return;
    }
    if (config.get_valid_image_extensions().contains(suffix)) {
        _apply_image(file_path);
        return;
    }
    log_warning(QStringLiteral("Unsupported local file type: %1").arg(suffix));
    customMessageBox->warning(window, language_controller.text(QStringLiteral("dialog.warning.unsupported_file_title")),
                              language_controller.text(QStringLiteral("dialog.warning.unsupported_file_message")));
    active_buttons(true);
}

// ---- Downloads ----

void WallpaperApplier::start_worker(DownloadWorker* worker, void (WallpaperApplier::*done)(const QString&))
{
    // The serial at the start is kept by value in the handlers below. If a download starts at
    // serial 4 and a reset moves it to 5, its progress, error and result no longer match and are
    // dropped.
    const quint64 serial = reset_serial_;
    // Passing this as the context makes the handlers run in this object's thread, where widgets
    // may be touched, and disconnects them when the object is destroyed.
    connect(worker, &DownloadWorker::progress, this, [this, serial](double percent, const QString& status) {
        if (serial != reset_serial_)
            return;
        _set_status(status);
        // Without a percentage in the text the size is unknown (or the server not reached yet);
        // the empty text is the video worker's final 100 %.
        _show_progress(percent, status.isEmpty() || status.contains(QLatin1Char('%')));
    });
    // The worker is captured because its own wording for the user is preferred to the raw message.
    connect(worker, &DownloadWorker::error, this, [this, worker, serial](const QString& message) {
        if (serial == reset_serial_)
            report_download_error(worker, message);
    });
    connect(worker, &DownloadWorker::done, this, [this, done, serial](const QString& path) {
        if (serial != reset_serial_) {
            // The file is left where it is; only the step that would apply it is skipped.
            log_info(QStringLiteral("Download ended after a reset; not applied: %1").arg(path));
            return;
        }
        (this->*done)(path);
    });
    // Deliberately free of the serial test: each started worker was counted, so each must be taken
    // off again, cancelled and dropped ones included, or the progress bar would never hide.
    // deleteLater leaves the deletion to the event loop, after this handler has returned.
    connect(worker, &QThread::finished, this, [this, worker] {
        --running_downloads;
        _update_progress_visibility();
        worker->deleteLater();
    });
    // The count goes up and all connections stand before the thread runs, so no signal of a very
    // short download is missed.
    ++running_downloads;
    worker->start();
}

void WallpaperApplier::_handle_remote_image(const QString& url, const std::optional<QString>& file_name)
{
    try {
        log_info(QStringLiteral("Downloading remote image: %1").arg(loggable_url(url)));
        // The parent matters beyond ownership: cancel_downloads finds the running workers among
        // the direct children.
        auto* worker = new ImageDownloadThread(url, std::nullopt, this);
        if (file_name)
            worker->file_name = *file_name;
        image_download_thread = worker;
        // The file name has to be set before this call, since the thread runs from here on.
        start_worker(worker, &WallpaperApplier::_on_image_download_done);
        log_info(QStringLiteral("Image download thread started"));
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("image download setup"), {{QStringLiteral("url"), loggable_url(url)}});
        // Covers failures while setting up only. Once the thread runs, failures arrive through the
        // worker's error signal instead.
        customMessageBox->critical(window, QStringLiteral("Error"),
                                   QStringLiteral("Image download setup failed: %1").arg(error_text(e)));
        active_buttons(true);
    }
}

void WallpaperApplier::_handle_remote_video(const QString& url, const std::optional<QString>& file_name)
{
    // Declared outside the try so that the error report can include it; it is still empty when the
    // failure came before a name was chosen.
    QString name;
    try {
        log_info(QStringLiteral("Downloading remote video: %1").arg(loggable_url(url)));
        cleanup_temp_marker();
        log_info(QStringLiteral("Starting direct video download: %1").arg(loggable_url(url)));

        // A given name passes unchanged unless it could leave the folder.
        name = file_name ? _get_safe_filename(*file_name) : video_file_name(url);
        const QString target = QDir(SAVES_DIR()).filePath(name);
        log_info(QStringLiteral("Downloading to: %1").arg(target));
        // Creates missing parent folders as well and leaves an existing folder as it is. It has to
        // come before the worker starts, which is given a target inside it.
        QDir().mkpath(SAVES_DIR());

        auto* worker = new VideoDownloadThread(url, target, this);
        direct_download_thread = worker;
        start_worker(worker, &WallpaperApplier::_on_direct_video_download_done);
        log_info(QStringLiteral("Direct download thread started"));
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("video download setup"),
                     {{QStringLiteral("url"), loggable_url(url)}, {QStringLiteral("file_name"), name}});
        customMessageBox->critical(window, QStringLiteral("Error"),
                                   QStringLiteral("Download setup failed: %1").arg(error_text(e)));
        active_buttons(true);
    }
}

// Takes what follows the last slash and makes sure it ends in a known video extension: an address
// ending in "/clips/rain=1" yields "rain_1.mp4", as "=" becomes "_" and no extension is found.
// Without any slash lastIndexOf gives -1, so the whole text is used.
QString WallpaperApplier::video_file_name(const QString& url)
{
    QString name = _get_safe_filename(url.mid(url.lastIndexOf(QLatin1Char('/')) + 1));
    const QString lowered = name.toLower();
    bool has_video_extension = false;
    // An empty entry in the list has to be passed over: endsWith is true for an empty string, so
    // it would make any name count as a video.
    for (const QString& extension : config.get_valid_video_extensions())
        has_video_extension = has_video_extension || (!extension.isEmpty() && lowered.endsWith(extension));
    if (!has_video_extension)
        name = safe_file_name(name + QStringLiteral(".mp4"));
    return name;
}

QString WallpaperApplier::_get_safe_filename(const QString& filename)
{
    log_debug(QStringLiteral("Original filename: %1").arg(filename));
    QString replaced = filename;
    replaced.replace(QLatin1Char('='), QLatin1Char('_'));
    // The shared rule covers the other characters and the names that would leave the folder.
    const QString safe = safe_file_name(replaced);
    log_debug(QStringLiteral("Safe filename: %1").arg(safe));
    return safe;
}

void WallpaperApplier::_on_image_download_done(const QString& file_path)
{
    log_info(QStringLiteral("Image download completed: %1").arg(file_path));
    _safe_process_file(file_path);
}

void WallpaperApplier::_on_direct_video_download_done(const QString& file_path)
{
    log_info(QStringLiteral("Direct video download completed: %1").arg(file_path));
    _safe_process_file(file_path);
}

// Slot form of the error handling. sender() is set only while a signal is being delivered; on a
// direct call, or with another kind of sender, the cast gives null and the raw message is shown.
void WallpaperApplier::_on_download_error(const QString& message)
{
    report_download_error(qobject_cast<const DownloadWorker*>(sender()), message);
}

void WallpaperApplier::report_download_error(const DownloadWorker* worker, const QString& message)
{
    // The log gets the raw message in every case, even when the box shows the worker's friendlier
    // text.
    log_error(QStringLiteral("Download error: %1").arg(message));
    // The window is itself again before the box holds the user's attention.
    _set_status(language_controller.text(QStringLiteral("status.genaral.download_failed")));
    active_buttons(true);
    const QString person = worker ? worker->person_message() : QString();
    customMessageBox->critical(window, QStringLiteral("Download Error"), person.isEmpty() ? message : person);
}

// Asks each running worker to stop and leaves the rest to its finished handler, which lowers the
// count, updates the bar and deletes the worker. reset_serial_ is not changed here.
void WallpaperApplier::cancel_downloads()
{
    for (DownloadWorker* worker : findChildren<DownloadWorker*>(Qt::FindDirectChildrenOnly))
        if (worker->isRunning())
            worker->cancel();
}

void WallpaperApplier::_safe_process_file(const QString& file_path)
{
    try {
        // The file may have been moved or deleted between the worker's signal and this call.
        if (!QFileInfo::exists(file_path)) {
            log_error(QStringLiteral("File disappeared during destination selection"));
            customMessageBox->critical(window, QStringLiteral("File Error"),
                                       QStringLiteral("The file is no longer available. Operation cancelled."));
            active_buttons(true);
            return;
        }
        // Taken before the wait, because the event loop keeps running during it and the user can
        // reset or start something else meanwhile.
        const FlowGuard guard = flow_guard();
        // Decoding a large file takes a while: it runs beside the event loop.
        const bool valid = run_off_gui_thread([file_path] {
            // A check that throws counts as "not valid", so no exception has to cross from the
            // other thread. The path is captured by value and does not depend on this call's
            // reference.
            try {
                return check_media_file(file_path);
            } catch (...) {
                return false;
            }
        });
        // Another flow has taken over: status, buttons and box now belong to it, so this one ends
        // without a word.
        if (!guard.current())
            return;
        if (!valid) {
            log_error(QStringLiteral("Downloaded file is not a valid media file"));
            customMessageBox->critical(
                window, QStringLiteral("File Error"),
                QStringLiteral("The downloaded file is not a valid wallpaper file. Operation cancelled."));
            // Removes the rejected file so it does not stay in the collection. One that is already
            // gone is fine; one that cannot be deleted throws into the catch below, which logs,
            // reports and shows it.
            QFile file(file_path);
            if (file.exists() && !file.remove())
                throw std::runtime_error(
                    QStringLiteral("cannot delete %1: %2").arg(file_path, file.errorString()).toStdString());
            _set_status(language_controller.text(QStringLiteral("status.genaral.invalid_media_file")));
            active_buttons(true);
            return;
        }
    } catch (...) {
        const QString error = current_error_text();
        log_error(QStringLiteral("Error processing destination: %1").arg(error));
        report_error(std::nullopt, QStringLiteral("safe process file"), {{QStringLiteral("path"), file_path}});
        customMessageBox->critical(window, QStringLiteral("Error"),
                                   QStringLiteral("Failed to process file: %1").arg(error));
        active_buttons(true);
        return;
    }
    // Named by what it is: a video saved under an image's name (or the other way round) would
    // be routed to the wrong engine operation and stay misnamed in the collection.
    const QString path = name_by_content(file_path);
    // The result is not looked at because the apply methods report their own failures; this catch
    // is for what still escapes them.
    try {
        _apply_wallpaper_from_path(path);
        log_info(QStringLiteral("Downloaded file saved to %1: %2").arg(SAVES_DIR(), path));
    } catch (...) {
        report_error(std::nullopt, QStringLiteral("process download file"), {{QStringLiteral("path"), file_path}});
        log_error(QStringLiteral("Failed to process downloaded file: %1").arg(current_error_text()));
        active_buttons(true);
    }
}

// Returns the path to go on with, whatever happens: the old one when the type is unknown, the
// suffix already fits the kind, or renaming fails. Only the kind is compared, so a JPEG named
// "a.png" keeps its name, while a PNG named "a.mp4" becomes "a.png". A video under a foreign
// suffix becomes ".mp4" whatever its container.
QString WallpaperApplier::name_by_content(const QString& file_path)
{
    const std::optional<QString> mime = detect_mime_type(file_path);
    if (!mime)
        return file_path;
    const QString suffix = lower_suffix(file_path);
    QString wanted;
    if (mime->startsWith(QLatin1String("video/")) && !config.get_valid_video_extensions().contains(suffix))
        wanted = QStringLiteral(".mp4");
    else if (mime->startsWith(QLatin1String("image/")) && !config.get_valid_image_extensions().contains(suffix))
        wanted = *mime == QLatin1String("image/png")    ? QStringLiteral(".png")
                 : *mime == QLatin1String("image/webp") ? QStringLiteral(".webp")
                                                        : QStringLiteral(".jpg");
    if (wanted.isEmpty())
        return file_path;
    const QFileInfo info(file_path);
    // completeBaseName drops only the last suffix, so "sea.v2.mp4" turns into "sea.v2.png" and not
    // "sea.png".
    const QString renamed = info.dir().filePath(info.completeBaseName() + wanted);
    // QFile::rename does not overwrite, so a file that already has the new name is removed first
    // and thereby replaced.
    QFile::remove(renamed);
    if (!QFile::rename(file_path, renamed)) {
        log_warning(QStringLiteral("Could not rename %1 to %2").arg(file_path, renamed));
        return file_path;
    }
    log_info(QStringLiteral("Downloaded file is a %1, renamed to %2").arg(*mime, renamed));
    return renamed;
}

// ---- Applying ----

bool WallpaperApplier::_apply_wallpaper_from_path(const QString& file_path)
{
    log_info(QStringLiteral("Applying wallpaper from path: %1").arg(file_path));
    if (config.get_valid_video_extensions().contains(lower_suffix(file_path)))
        return _apply_video(file_path);
    // Unlike _handle_local_file, an unknown suffix is not refused here: it is tried as an image,
    // and the decoding check decides.
    return _apply_image(file_path);
}

// A true result means "started and not known to have failed", not "playing": the final outcome may
// reach wallpaper_set_success after this method has returned.
bool WallpaperApplier::_apply_video(const QString& file_path)
{
    try {
        active_buttons(false);
        log_info(QStringLiteral("Applying video wallpaper: %1").arg(file_path));
        // This object may be destroyed while start_video runs. The pointer then turns null, and no
        // member may be touched after that.
        const QPointer<WallpaperApplier> self(this);
        // Cleared first, so that an earlier outcome for the same path is not taken for the result
        // of this start.
        last_video_outcome_.reset();
        // Kept separately because unattended_apply_ is cleared as soon as the scheduler's call
        // ends, while a video can still fail after that.
        if (unattended(file_path))
            unattended_video_ = file_path;
        controller.start_video(file_path);
        if (!self)
            return false;
        _watch_panoramic_build();
        // False only if an outcome for this very path came in during the start call and was a
        // failure. With no outcome yet, or one for another path, the start counts as good.
        return !(last_video_outcome_ && last_video_outcome_->first == file_path && !last_video_outcome_->second);
    } catch (...) {
        const QString error = current_error_text();
        active_buttons(true);
        report_error(std::nullopt, QStringLiteral("apply video"), {{QStringLiteral("path"), file_path}});
        log_error(QStringLiteral("Failed to play video: %1").arg(error));
        if (unattended(file_path))
            _set_status(language_controller.text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
        else
            customMessageBox->critical(window, QStringLiteral("Error"),
                                       QStringLiteral("Failed to play video: %1").arg(error));
        return false;
    }
}

// Receives the outcome of a video start, possibly while start_video is still on the stack. A
// missing path is treated as an empty one.
void WallpaperApplier::wallpaper_set_success(const std::optional<QString>& video_path, bool success)
{
    const QString path = video_path.value_or(QString());
    // Stored before anything else, as _apply_video reads it once start_video returns.
    last_video_outcome_ = std::pair{path, success};
    // A video of the scheduler's that fails later than its start call is skipped as well.
    const bool unattended_video = unattended_video_ == path;
    if (unattended_video)
        unattended_video_.reset();
    _update_progress_visibility();
    // A scheduled online delivery is no wallpaper of the user's own: it is not remembered.
    const bool scheduled = pending_delivery_ && *pending_delivery_ == path;
    // Settles the delivery's temporary files before the status is set: on failure the new file is
    // deleted, on success it becomes the one shown.
    if (scheduled)
        _on_delivery_result(path, success);
    if (success) {
        if (!scheduled)
            config.set_last_video(path);
        const QString name = QFileInfo(path).fileName();
        _set_status(LanguageController::format_positional(
            language_controller.text(QStringLiteral("status.genaral.playing_video")), {name}));
        _update_url_input(path);
        log_info(QStringLiteral("Video wallpaper applied successfully: %1").arg(name));
    } else {
        _set_status(language_controller.text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
    }
    active_buttons(true);
    Q_EMIT video_outcome(path, success);
    // Skips here only when the failure comes late. While the scheduler's own call is still under
    // way, unattended(path) holds and _apply_video returns false, so
    // _apply_wallpaper_from_scheduler does the skipping; without this test the file would be
    // skipped twice.
    if (unattended_video && !success && !unattended(path))
        _skip_scheduled_file(path);
}

// Makes up to two attempts. The first lets the image library decode the file before it is handed
// over; the second, for files the user chose, hands it over without that check, so the system may
// still take a file the library rejects. True means the system accepted the image.
bool WallpaperApplier::_apply_image(const QString& file_path)
{
    // Shared by both attempts and run only after start_image has succeeded. Despite its name,
    // set_last_video stores image paths here too.
    const auto applied = [this, &file_path] {
        config.set_last_video(file_path);
        _set_status(LanguageController::format_positional(
            language_controller.text(QStringLiteral("status.genaral.image_applied")),
            {QFileInfo(file_path).fileName()}));
        _update_url_input(file_path);
    };
    // The system's refusal counts as a failure: nothing is stored and the previous wallpaper stays.
    const auto refused = [&file_path] {
        // Made into an exception so that a refusal takes the same route through the catch blocks
        // as a missing or undecodable file.
        return std::runtime_error(
            QStringLiteral("The system did not accept the wallpaper: %1").arg(file_path).toStdString());
    };

    try {
        active_buttons(false);
        log_info(QStringLiteral("Applying image wallpaper: %1").arg(file_path));
        if (!QFileInfo::exists(file_path))
            throw std::runtime_error(QStringLiteral("Image file not found: %1").arg(file_path).toStdString());
        const FlowGuard guard = flow_guard();
        // Read by the image library the engine uses, so that every image kind it shows (WebP
        // among them) passes.
        const bool decodes = run_off_gui_thread([file_path] {
            // As in _safe_process_file, an exception during decoding is reduced to "does not
            // decode" inside the other thread.
            try {
                return is_valid_image(file_path).first;
            } catch (...) {
                return false;
            }
        });
        // Overtaken during the decoding: returns without touching the desktop, the status or the
        // buttons, which the newer flow now controls.
        if (!guard.current())
            return false;
        if (!decodes)
            throw std::runtime_error(QStringLiteral("Invalid image file: %1").arg(file_path).toStdString());
        if (!controller.start_image(file_path))
            throw refused();
        applied();
        log_info(QStringLiteral("Image wallpaper applied: %1").arg(QFileInfo(file_path).fileName()));
        active_buttons(true);
        return true;
    } catch (...) {
        report_error(std::nullopt, QStringLiteral("apply image"), {{QStringLiteral("path"), file_path}});
        log_error(QStringLiteral("Failed to apply image: %1").arg(current_error_text()));
    }

    // A file the scheduler picked on its own is not forced on the desktop: it is skipped.
    if (unattended(file_path)) {
        active_buttons(true);
        _set_status(language_controller.text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
        return false;
    }
    try {
        // Released before the second attempt, so the buttons are usable again whichever way it
        // ends.
        active_buttons(true);
        if (!controller.start_image(file_path))
            throw refused();
        applied();
        return true;
    } catch (...) {
        const QString error = current_error_text();
        report_error(std::nullopt, QStringLiteral("apply image fallback"), {{QStringLiteral("path"), file_path}});
        log_error(QStringLiteral("Fallback image application also failed: %1").arg(error));
        QString status = language_controller.text(QStringLiteral("status.genaral.failed_to_change_wallpaper"));
        // A desktop with no known way to set a wallpaper says so, rather than a bare failure.
        if (const auto problem = desktop_wallpaper_problem())
            status += QStringLiteral(": ") + *problem;
        _set_status(status);
        if (!unattended(file_path))
            customMessageBox->critical(window, QStringLiteral("Error"),
                                       QStringLiteral("Failed to apply image: %1").arg(error));
        return false;
    }
}

// Tests the file from the outside, without decoding it: path given, present, not empty, can be
// opened. The cheap tests come first, and any failure or exception gives false with a log entry
// but no message box.
bool WallpaperApplier::_validate_downloaded_file(const QString& file_path)
{
    try {
        if (file_path.isEmpty()) {
            log_error(QStringLiteral("Invalid path provided"));
            return false;
        }
        const QFileInfo info(file_path);
        if (!info.exists()) {
            log_error(QStringLiteral("Downloaded file does not exist: %1").arg(file_path));
            return false;
        }
        const qint64 size = info.size();
        if (size == 0) {
            log_error(QStringLiteral("Downloaded file is empty: %1").arg(file_path));
            return false;
        }
        QFile file(file_path);
        if (!file.open(QIODevice::ReadOnly)) {
            log_error(QStringLiteral("Downloaded file is not readable: %1").arg(file_path));
            return false;
        }
        // A fixed list, separate from the configured extensions. It serves a warning only: a
        // ".mp4" of 1023 bytes is logged as suspiciously small, one of 1024 is not, and both pass.
        static const QStringList video_suffixes{QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".webm"),
                                                QStringLiteral(".avi"), QStringLiteral(".mov")};
        if (video_suffixes.contains(lower_suffix(file_path)) && size < 1024)
            log_warning(QStringLiteral("Video file seems too small: %1 bytes").arg(size));
        log_info(QStringLiteral("File validation passed: %1 (%2 bytes)").arg(info.fileName()).arg(size));
        return true;
    } catch (...) {
        report_error(std::nullopt, QStringLiteral("file validation"), {{QStringLiteral("path"), file_path}});
        log_error(QStringLiteral("File validation error: %1").arg(current_error_text()));
        return false;
    }
}

void WallpaperApplier::_update_url_input(const QString& text)
{
    // Read back by Load, which takes either separator; the flows store and compare the path
    // they were given, never the field's text.
    ui.urlInput->setText(shown_path(text));
    log_debug(QStringLiteral("URL input updated: %1").arg(text));
}

// ---- Progress bar ----

void WallpaperApplier::_show_progress(double percent, bool known_total)
{
    QProgressBar* bar = ui.progressBar;
    if (known_total) {
        bar->setRange(0, 100);
        // Clamped before the cast, which cuts off decimals: 45.9 shows as 45 and 120.0 as 100.
        bar->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
    } else {
        bar->setRange(0, 0); // busy: the size is not known
    }
    ui.bottomFrame->show();
    bar->show();
}

void WallpaperApplier::_update_progress_visibility()
{
    // Downloads and the panoramic build share one bar, so it stays until both are done; a finished
    // download must not hide the progress of a build.
    const bool building = watched_build && !watched_build->isFinished();
    if (running_downloads > 0 || building)
        return;
    ui.progressBar->hide();
    // Leaves the busy range of 0 to 0 behind, so the next use starts as an ordinary empty bar.
    ui.progressBar->setRange(0, 100);
    ui.progressBar->setValue(0);
}

void WallpaperApplier::_watch_panoramic_build()
{
    WallpaperMaker* maker = controller.running_build();
    // Nothing to do without a build, and a build already watched must not be connected again, or
    // each report would be handled twice.
    if (!maker || maker == watched_build)
        return;
    watched_build = maker;
    // The handler holds a guarded pointer rather than the raw one, so a maker that has been
    // deleted reads as null and cannot be mistaken for the watched build.
    const QPointer<WallpaperMaker> guard(maker);
    connect(maker, &WallpaperMaker::progress, this, [this, guard](const QString& text) {
        // A superseded build may still report before it ends.
        if (!guard || guard != watched_build)
            return;
        const std::optional<double> percent = build_percent(text);
        // Text without a percentage switches the bar to busy; the 0.0 is then not used.
        _show_progress(percent.value_or(0.0), percent.has_value());
    });
    connect(maker, &QThread::finished, this, &WallpaperApplier::_update_progress_visibility);
    // Looked at after connecting: a build that ended earlier sent its finished signal before
    // anyone listened, and the bar would otherwise stay busy for good.
    if (maker->isFinished())
        _update_progress_visibility();
    else
        _show_progress(0.0, false);
}

// ---- Deliveries ----

void WallpaperApplier::_apply_wallpaper_from_scheduler(const ScheduledChange& change)
{
    log_info(QStringLiteral("Wallpaper change callback called from scheduler"));
    // The source decides which form of change is accepted: the saved collection takes a file path,
    // the two online sources take prefetched data. A change of the other form was queued under an
    // earlier source, or carries no data, and is dropped.
    const QString source = scheduler.source();
    if (source == SAVES_DIR()) {
        if (const QString* path = std::get_if<QString>(&change)) {
            // Nobody may be at the desk: a file that cannot be shown says so in the status line
            // and the log, not in a box, and is skipped for the rest of the run.
            unattended_apply_ = *path;
            const QPointer<WallpaperApplier> self(this);
            const bool applied = _apply_wallpaper_from_path(*path);
            if (!self)
                return;
            // Ends the unattended state before the skip below, so that later failures are no
            // longer treated as part of this call.
            unattended_apply_.reset();
            if (!applied)
                _skip_scheduled_file(*path);
        } else
            log_info(QStringLiteral("Online delivery dropped: the saved collection is the source now"));
        return;
    }
    if (source != FAVS_DIR() && source != SUPER_WALLPAPER_DIR()) {
        log_error(QStringLiteral("Unknown source selected for sheduler!!"));
        return;
    }
    const auto* wallpaper = std::get_if<PrefetchedWallpaper>(&change);
    if (!wallpaper) {
        log_warning(QStringLiteral("No Image data recevied from scheduler"));
        return;
    }
    // The type is taken from the address, not from the data, and decides between player and image;
    // anything but these two extensions is refused.
    const QString ext = get_file_extension_from_url(wallpaper->url);
    if (ext != QLatin1String(".mp4") && ext != QLatin1String(".jpg")) {
        log_critical(QStringLiteral("Invalide file type recived from sheduler. Wallpaper cannot be started"));
        return;
    }
    // Each delivery gets a file of its own: the running player keeps reading the previous one
    // until it has moved on, and Windows would refuse to replace a file the player holds open.
    const QString name = QStringLiteral("current_wallpaper-%1-%2%3")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                             .arg(++delivery_sequence_)
                             .arg(ext);
    // The time goes down to the millisecond, and the running number keeps two deliveries within
    // the same millisecond apart, as in "-7.mp4" and "-8.mp4". An empty path means there is no
    // file to show, so the current wallpaper and the delivery records stay as they are.
    const QString path = conver_bytes_to_tmp_path(wallpaper->data, name, ext);
    if (path.isEmpty())
        return;
    if (ext == QLatin1String(".mp4")) {
        // Set before the start because the outcome can arrive inside start_video, and
        // wallpaper_set_success knows a delivery only by this path.
        pending_delivery_ = path;
        const QPointer<WallpaperApplier> self(this);
        controller.start_video(path);
        if (!self)
            return;
    } else {
        const bool applied = controller.start_image(path);
        // An image's outcome is known at once, so it is settled here directly and never becomes
        // pending.
        _on_delivery_result(path, applied);
        if (!applied) {
            _set_status(language_controller.text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
            return;
        }
    }
    _set_status(LanguageController::format_positional(
        language_controller.text(QStringLiteral("status.genaral.image_applied")), {gen_name_from_url(wallpaper->url)}));
    _update_url_input(wallpaper->url);
}

void WallpaperApplier::_skip_scheduled_file(const QString& path)
{
    log_warning(QStringLiteral("Scheduler skips a file that cannot be shown: %1").arg(path));
    // Marked before the remaining files are asked for below, since that test is meant to find out
    // whether anything usable is left. The mark is made even when the scheduler is no longer
    // active.
    scheduler.set_unusable(path);
    if (!scheduler.is_active())
        return;
    _set_status(LanguageController::format_positional(
        language_controller.text(QStringLiteral("status.genaral.scheduler_skipped_file")),
        {QFileInfo(path).fileName()}));
    if (!scheduler._get_media_files().isEmpty())
        return;
    // Said once: the run ends, since nothing is left to show.
    log_warning(QStringLiteral("No usable wallpaper is left for the scheduler; stopping it"));
    const QString text = language_controller.text(QStringLiteral("dialog.warning.scheduler_nothing_usable_message"));
    // The run is stopped before the box opens, so it does not go on behind a box that may wait a
    // long time for an answer.
    _stop_scheduler(text);
    customMessageBox->warning(
        window, language_controller.text(QStringLiteral("dialog.warning.scheduler_nothing_usable_title")), text);
}

// Keeps track of the temporary files of online deliveries. On failure the new file goes and the
// one shown before stays on record, as it may still be on the desktop.
void WallpaperApplier::_on_delivery_result(const QString& path, bool success)
{
    // Compared by path, so the outcome of one delivery does not clear another that is still
    // pending.
    if (pending_delivery_ == path)
        pending_delivery_.reset();
    if (!success) {
        QFile::remove(path);
        return;
    }
    // With A shown and B arriving, A joins the list and is deleted below. If A is still held open
    // it stays listed, and when C arrives both A and B are tried. The same path again is not
    // listed, or the file on display would be deleted.
    if (shown_delivery_ && *shown_delivery_ != path)
        superseded_deliveries_.append(*shown_delivery_);
    shown_delivery_ = path;
    // A file still held open by a player that is closing is tried again after the next delivery.
    QStringList left;
    for (const QString& old : std::as_const(superseded_deliveries_))
        if (QFile::exists(old) && !QFile::remove(old))
            left.append(old);
    // Keeps only files that exist and resisted deletion; those already gone drop off the list.
    superseded_deliveries_ = left;
}

} // namespace velloria
