/*
 * Picks a random wallpaper, animated or static, first online and otherwise from the local
 * collection. A shuffle asks the service for an address, downloads it on a worker thread, checks
 * the file's content and applies it; failures of the request, download or checks fall back to a
 * random local file of the same kind. Guards and a serial number taken from the applier drop
 * answers that belong to an overtaken flow. current_shuffle_type carries the kind from the start
 * of a shuffle to its error handler.
 */
#include "ui/apply/shuffle_controls.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "log/logging.h"
#include "maintenance/error_reporter.h"
#include "platform/gui_wait.h"
#include "sources/image_download_thread.h"
#include "sources/media_check.h"
#include "sources/scheduler.h"
#include "sources/shuffler.h"
#include "sources/video_download_thread.h"
#include "ui/apply/wallpaper_applier.h"
#include "ui/base/custom_message_box.h"
#include "ui/button_style.h"
#include "ui/scheduler_panel/scheduler_panel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QWidget>

namespace velloria {

namespace {

// These values are compared as well as logged: they select the button to highlight and the kind of
// fallback. An empty string stands for no shuffle in progress.
const QString kAnimated = QStringLiteral("animated");
const QString kWallpaper = QStringLiteral("wallpaper");

} // namespace

ShuffleControls::ShuffleControls(Ui::MainWindow& form, Config& settings, LanguageController& language,
                                 UnifiedWallpaperScheduler& unified, SchedulerPanel& panel, WallpaperApplier& flows,
                                 QWidget* owner)
    : QObject(owner), ui(form), config(settings), language_controller(language), scheduler(unified),
      scheduler_panel(panel), applier(flows), window(owner)
{
}

ShuffleControls::~ShuffleControls() = default;

// Workers are created with this object as parent, so they are found among its direct children. One
// that has finished but is not yet deleted is skipped. The call does not wait for the threads to
// end.
void ShuffleControls::cancel_downloads()
{
    for (DownloadWorker* worker : findChildren<DownloadWorker*>(Qt::FindDirectChildrenOnly))
        if (worker->isRunning())
            worker->cancel();
}

void ShuffleControls::on_shuffle_animated()
{
    log_info(QStringLiteral("Shuffle animated triggered - trying online first"));
    start_shuffle(kAnimated);
}

void ShuffleControls::on_shuffle_wallpaper()
{
    log_info(QStringLiteral("Shuffle wallpaper triggered - trying online first"));
    start_shuffle(kWallpaper);
}

void ShuffleControls::start_shuffle(const QString& kind)
{
    const WallpaperApplier::FlowGuard guard = applier.begin_flow();
    // Kept for _on_online_download_error(), which receives a message but no kind.
    current_shuffle_type = kind;
    _set_status(language_controller.text(QStringLiteral("status.genaral.fetching_online_wallpaper")));
    _update_shuffle_button_states(kind);
    active_buttons(false);
    if (scheduler.is_active())
        scheduler_panel._stop_scheduler();

    const bool animated = kind == kAnimated;
    // The request runs here, its waits turning the event loop; a flow begun meanwhile wins.
    Shuffler shuffler(animated);
    // Both connections must be in place before run(), which does the whole request and reports
    // through them. The shuffler lives on the stack, so run() has to return before it goes.
    connect(&shuffler, &Shuffler::success, this, [this, guard, animated](const QString& url) {
        if (guard.current())
            download_and_set_online_wallpaper(url, animated);
    });
    connect(&shuffler, &Shuffler::failed, this, [this, guard, animated](const QString& message) {
        if (guard.current())
            _fallback_to_local_shuffle(animated, message);
    });
    shuffler.run();
}

// The button of the running kind is switched off and highlighted, the other one is left enabled
// and plain. An empty kind matches neither, which resets both.
void ShuffleControls::_update_shuffle_button_states(const QString& kind)
{
    const bool animated = kind == kAnimated;
    const bool wallpaper = kind == kWallpaper;
    ui.randomAnimButton->setEnabled(!animated);
    set_button_class(ui.randomAnimButton, animated ? QStringLiteral("primary") : QStringLiteral("ghost"));
    ui.randomButton->setEnabled(!wallpaper);
    set_button_class(ui.randomButton, wallpaper ? QStringLiteral("primary") : QStringLiteral("ghost"));
    // Draws at once instead of waiting for the event loop, so the new look shows before the work
    // that follows.
    window->repaint();
}

void ShuffleControls::download_and_set_online_wallpaper(const QString& url, bool animated)
{
    log_info(QStringLiteral("Downloading online wallpaper: %1").arg(url));
    try {
        // Named by the download workers' own rule, so that no name leaves the collection.
        DownloadWorker* worker = nullptr;
        if (animated) {
            // The video worker writes to the path it is given and makes no folder, so the folder
            // is made here. The image worker is given no path.
            QDir().mkpath(SAVES_DIR());
            worker = new VideoDownloadThread(url, QDir(SAVES_DIR()).filePath(applier.video_file_name(url)), this);
        } else {
            worker = new ImageDownloadThread(url, std::nullopt, this);
        }
        // The number at the start of the download is compared when a signal arrives. If it has
        // changed meanwhile, the late signal is ignored and cannot overwrite the status or
        // wallpaper of a newer action.
        const quint64 serial = applier.reset_serial();
        connect(worker, &DownloadWorker::progress, this, [this, serial](double, const QString& text) {
            if (serial == applier.reset_serial())
                _set_status(text);
        });
        connect(worker, &DownloadWorker::error, this, [this, serial](const QString& message) {
            if (serial == applier.reset_serial())
                _on_online_download_error(message);
        });
        connect(worker, &DownloadWorker::done, this, [this, animated, serial](const QString& path) {
            if (serial == applier.reset_serial())
                _on_online_download_done(path, animated);
        });
        // The worker is freed by the event loop once its thread has ended, not inside one of its
        // own signals.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        download_thread = worker;
        // Started last, so that no signal is sent before its handler is connected.
        worker->start();
        log_info(QStringLiteral("Online wallpaper download started"));
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("online download setup"),
                     {{QStringLiteral("url"), url}, {QStringLiteral("animated"), animated}});
        log_error(QStringLiteral("Online download setup failed: %1").arg(QString::fromUtf8(e.what())));
        _fallback_to_local_shuffle(animated);
    }
}

void ShuffleControls::_on_online_download_done(const QString& path, bool animated)
{
    log_info(QStringLiteral("Online download completed: %1").arg(path));
    // Both shuffle buttons return to normal before the checks, whatever their outcome.
    _update_shuffle_button_states({});
    active_buttons(true);
    if (!applier._validate_downloaded_file(path)) {
        log_error(QStringLiteral("Online wallpaper download validation failed"));
        _fallback_to_local_shuffle(animated);
        return;
    }
    // Checked by its content, as every download is: a page, a damaged file or the other kind
    // never stays in the collection, where later shuffles and the scheduler would pick it.
    const WallpaperApplier::FlowGuard guard = applier.flow_guard();
    // The content check runs on another thread and the result is awaited here. Another flow can
    // begin during the wait, so the guard is tested before the result is used; in that case the
    // file is left where it is.
    const bool valid = run_off_gui_thread([path, animated] {
        try {
            return animated ? is_valid_video(path).first : is_valid_image(path).first;
        } catch (...) {
            // A check that throws counts as a failed one, so the file is then removed like any
            // invalid file.
            return false;
        }
    });
    if (!guard.current())
        return;
    if (!valid) {
        log_error(QStringLiteral("Downloaded file is not a valid media file: %1").arg(path));
        // Removed before the fallback, which lists the local files straight away and could
        // otherwise pick this one.
        QFile::remove(path);
        _fallback_to_local_shuffle(animated);
        return;
    }
    try {
        applier._update_url_input(path);
        log_info(QStringLiteral("Setting online wallpaper: %1").arg(path));
        // Applying can end with this object destroyed. The pointer then reads null, and no member
        // may be touched after that.
        const QPointer<ShuffleControls> self(this);
        const bool applied = applier._apply_wallpaper_from_path(path);
        if (!self)
            return;
        // A refusal has already said so in the status line.
        if (!applied) {
            log_error(QStringLiteral("Online wallpaper was not set: %1").arg(path));
            return;
        }
        // Fills the placeholder of the translated text with the bare file name, not the whole
        // path.
        _set_status(LanguageController::format_positional(
            language_controller.text(QStringLiteral("status.genaral.online_wallpaper_set")),
            {QFileInfo(path).fileName()}));
        log_info(QStringLiteral("Online wallpaper set successfully"));
    } catch (const std::exception& e) {
        report_error(e, QStringLiteral("set online wallpaper"),
                     {{QStringLiteral("path"), path}, {QStringLiteral("animated"), animated}});
        log_error(QStringLiteral("Failed to set online wallpaper: %1").arg(QString::fromUtf8(e.what())));
        _fallback_to_local_shuffle(animated);
    }
}

void ShuffleControls::_on_online_download_error(const QString& message)
{
    log_error(QStringLiteral("Online download error: %1").arg(message));
    // The worker reports plain text, while report_error() is given an exception, so the message is
    // wrapped in one.
    report_error(std::runtime_error(message.toStdString()), QStringLiteral("online download error"));
    _fallback_to_local_shuffle(current_shuffle_type == kAnimated);
}

// Tells the user, then runs the local shuffle of the same kind. `reason` is just logged; callers
// that have already logged their own error leave it out. The buttons are given back by
// local_shuffle().
void ShuffleControls::_fallback_to_local_shuffle(bool animated, const std::optional<QString>& reason)
{
    if (reason)
        log_warning(*reason);
    log_warning(
        QStringLiteral("Falling back to local shuffle for %1").arg(animated ? kAnimated : QStringLiteral("static")));
    customMessageBox->warning(window, language_controller.text(QStringLiteral("dialog.warning.offile_shuffle_title")),
                              language_controller.text(QStringLiteral("dialog.warning.offile_shuffle_message")));
    if (animated)
        _perform_local_animated_shuffle();
    else
        _perform_local_static_shuffle();
}

void ShuffleControls::_perform_local_animated_shuffle()
{
    log_info(QStringLiteral("Performing local animated shuffle"));
    local_shuffle(RangeTypes::ANIMATED);
}

void ShuffleControls::_perform_local_static_shuffle()
{
    log_info(QStringLiteral("Performing local static shuffle"));
    local_shuffle(RangeTypes::STATIC);
}

// Called with ANIMATED or STATIC; the messages know these two kinds. Both the empty and the normal
// outcome give the buttons back, since after a failed request they are still switched off.
void ShuffleControls::local_shuffle(RangeTypes range)
{
    const bool animated = range == RangeTypes::ANIMATED;
    const QStringList files = _get_media_files(range);
    if (files.isEmpty()) {
        const QString prefix = animated ? QStringLiteral("dialog.info.no_video_found_in_local_")
                                        : QStringLiteral("dialog.info.no_wallpaper_found_in_local_");
        const QString message = language_controller.text(prefix + QStringLiteral("message"));
        _set_status(message);
        log_warning(animated ? QStringLiteral("No local animated wallpapers found")
                             : QStringLiteral("No local static wallpapers found"));
        customMessageBox->information(window, language_controller.text(prefix + QStringLiteral("title")), message);
        _update_shuffle_button_states({});
        current_shuffle_type.clear();
        active_buttons(true);
        return;
    }
    // bounded(n) yields 0 to n - 1, so three files give index 0, 1 or 2. The list must not be
    // empty, which the return above ensures.
    const QString pick = files.at(QRandomGenerator::global()->bounded(qsizetype(files.size())));
    log_info((animated ? QStringLiteral("Selected local animated wallpaper: %1")
                       : QStringLiteral("Selected local static wallpaper: %1"))
                 .arg(QFileInfo(pick).fileName()));
    const QPointer<ShuffleControls> self(this);
    // The result is not used: the address field and the buttons are updated whether or not the
    // wallpaper was accepted.
    applier._apply_wallpaper_from_path(pick);
    if (!self)
        return;
    applier._update_url_input(pick);
    _update_shuffle_button_states({});
    active_buttons(true);
}

QStringList ShuffleControls::_get_media_files(RangeTypes range) const
{
    log_debug(
        QStringLiteral("Getting media files - type: %1, range: %2")
            .arg(range == RangeTypes::ALL ? QStringLiteral("all") : QStringLiteral("filtered"), range_value(range)));
    // The favourites are searched when they are the scheduler's current source; any other source
    // means the saved wallpapers.
    const QString folder = scheduler.source() == FAVS_DIR() ? FAVS_DIR() : SAVES_DIR();
    QStringList extensions;
    // The two tests exclude instead of include: ANIMATED leaves the video extensions, STATIC the
    // image ones, and ALL passes both and gets the two lists together.
    if (range != RangeTypes::STATIC)
        extensions += config.get_valid_video_extensions();
    if (range != RangeTypes::ANIMATED)
        extensions += config.get_valid_image_extensions();
    QStringList files;
    // Subfolders are not searched. A folder that does not exist gives an empty list, which
    // local_shuffle() reports as nothing found.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // suffix() is what follows the last dot, so "clip.final.MP4" becomes ".mp4". The
        // comparison is case-sensitive, so the settings' entries must be lower case and begin with
        // the dot.
        const QString suffix = QLatin1Char('.') + entry.suffix().toLower();
        if (entry.isFile() && extensions.contains(suffix))
            files.append(entry.absoluteFilePath());
    }
    log_debug(
        QStringLiteral("Found %1 media files in %2 (%3 entries)").arg(files.size()).arg(folder).arg(entries.size()));
    return files;
}

} // namespace velloria
