/*
 * Sets a still image as the desktop wallpaper, reads the current one back, and stores wallpaper
 * bytes as a file. Both setting and reading ask platform_backend which way to go: Windows gets one
 * bitmap stitched for its monitors, Linux a desktop object that does the work. On Linux the
 * reading can be started early on a worker thread, whose answer waits in a mutex-guarded global
 * until one later call collects it. Failures are logged and come back as false, nullopt or an
 * empty path.
 */
#include "engine/static_wallpaper.h"

#include "core/path_utils.h"
#include "engine/decoded_image.h"
#include "engine/desktop_canvas.h"
#include "engine/stitched_canvas.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "platform/platform_backend.h"
#include "platform/system_utils.h"
#include "platform/windows_desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>

#include <array>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace velloria {

namespace {

const QString kDesktopKey = QStringLiteral("Control Panel\\Desktop");

// Wide characters on Windows, because a narrow string would pass through the code page and could
// lose characters; elsewhere the same bytes QFile uses for the name.
std::filesystem::path native_path(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Appends to the full path, as in "a.bmp.new-0012ab34", so the file stays in the same folder and a
// rename never has to cross volumes. The random part keeps leftovers of earlier runs from
// colliding.
QString sibling_name(const QString& path, const char* tag)
{
    return QStringLiteral("%1.%2-%3")
        .arg(path, QLatin1String(tag))
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Puts a new bitmap in place of the previous one while keeping the previous one aside, so that
// a wallpaper the system refuses can be undone byte for byte.
class BitmapSwap {
public:
    explicit BitmapSwap(QString target) : target_(std::move(target)) {}
    // Rolls back unless keep() was called, so an early return or an exception after install needs
    // no cleanup of its own.
    ~BitmapSwap() { undo(); }

    // Two renames: the old bitmap steps aside, then the fresh one takes its name. A first run has
    // no old bitmap, and kept_ stays empty.
    void install(const QString& fresh)
    {
        std::error_code error;
        if (QFileInfo::exists(target_)) {
            kept_ = sibling_name(target_, "previous");
            std::filesystem::rename(native_path(target_), native_path(kept_), error);
            if (error) {
                // Nothing was moved, so there must be nothing for undo to move back.
                kept_.clear();
                throw std::runtime_error("cannot set aside the previous bitmap: " + error.message());
            }
        }
        std::filesystem::rename(native_path(fresh), native_path(target_), error);
        if (error) {
            // installed_ is still false here, so undo only returns the old bitmap to its name.
            undo();
            throw std::runtime_error("cannot put the new bitmap in place: " + error.message());
        }
        installed_ = true;
    }

    // Makes the swap final. With kept_ empty and installed_ false, the destructor's undo finds
    // nothing to do.
    void keep()
    {
        if (!kept_.isEmpty())
            QFile::remove(kept_);
        kept_.clear();
        installed_ = false;
    }

    void undo()
    {
        std::error_code error;
        if (installed_) {
            // Without an earlier bitmap, going back means having none; otherwise the rename
            // replaces the new file with the old one.
            if (kept_.isEmpty())
                QFile::remove(target_);
            else
                std::filesystem::rename(native_path(kept_), native_path(target_), error);
        } else if (!kept_.isEmpty()) {
            std::filesystem::rename(native_path(kept_), native_path(target_), error);
        }
        if (error)
            log_error(QStringLiteral("Failed to restore the previous wallpaper bitmap: %1")
                          .arg(QString::fromStdString(error.message())));
        // Reset even after a failed restore, so a second call, such as the destructor's after
        // install failed, does nothing.
        installed_ = false;
        kept_.clear();
    }

private:
    QString target_;
    QString kept_;
    bool installed_ = false;
};

bool set_windows_wallpaper(WindowsDesktop& windows, const QString& path)
{
    log_info(QStringLiteral("Applying Windows multi-monitor wallpaper"));
    std::vector<MonitorArea> monitors;
    for (const MonitorInfo& m : get_monitors_info())
        monitors.push_back({m.position.first, m.position.second, m.size.first, m.size.second});
    if (monitors.empty()) {
        log_error(QStringLiteral("No monitors detected"));
        return false;
    }

    // Made beside the old bitmap; the old one stays until the system has taken the new one.
    const QString bmp = stitched_wallpaper_path();
    const QString fresh = sibling_name(bmp, "new");
    StitchedCanvas::write_bmp(path, monitors, fresh);
    BitmapSwap swap(bmp);
    try {
        swap.install(fresh);
    } catch (...) {
        // A failed install leaves the fresh bitmap under its temporary name, which the swap does
        // not track.
        QFile::remove(fresh);
        throw;
    }

    // Written before the system call below, which makes the desktop pick up the style together
    // with the picture. A failure here is only logged, and the wallpaper is still set.
    if (!windows.registry_set_string(RegistryRoot::CurrentUser, kDesktopKey, QStringLiteral("WallpaperStyle"),
                                     QStringLiteral("22")) ||
        !windows.registry_set_string(RegistryRoot::CurrentUser, kDesktopKey, QStringLiteral("TileWallpaper"),
                                     QStringLiteral("0")))
        log_warning(QStringLiteral("Failed to enforce span mode"));

    // A local copy, because the call takes a mutable pointer to the text.
    std::u16string wide = QDir::toNativeSeparators(bmp).toStdU16String();
    if (windows.system_parameters_info(win32::kSpiSetDeskWallpaper, 0, wide.data(),
                                       win32::kSpifUpdateIniFile | win32::kSpifSendChange) == 0) {
        log_error(QStringLiteral("SystemParametersInfoW failed"));
        return false; // the swap puts the previous bitmap back
    }
    swap.keep();
    log_info(QStringLiteral("Wallpaper successfully applied (Windows)"));
    return true;
}

std::optional<QString> current_windows_wallpaper(WindowsDesktop& windows)
{
    // One element longer than the size passed to the system, and the last one is set to zero
    // afterwards, so fromUtf16 finds an end even if the path fills the buffer.
    std::array<char16_t, win32::kMaxPath + 1> buffer{};
    const int result = windows.system_parameters_info(win32::kSpiGetDeskWallpaper, win32::kMaxPath, buffer.data(), 0);
    buffer.back() = u'\0';
    const QString path = QString::fromUtf16(buffer.data());
    if (result != 0 && !path.isEmpty()) {
        log_info(QStringLiteral("Current Windows wallpaper: %1").arg(path));
        return path;
    }
    log_warning(QStringLiteral("SystemParametersInfoW failed or returned empty wallpaper path"));
    return std::nullopt;
}

// Both slashes and the colon are refused on every platform, so a name cannot choose another
// folder, a drive or an NTFS stream. Names like "a..b" pass, since only a bare "." or ".." points
// to a folder.
bool is_plain_file_name(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0)
            return false;
    }
    return true;
}

} // namespace

// One fixed name, so each new wallpaper replaces the bitmap of the last one.
QString stitched_wallpaper_path()
{
    return TEMP_DIR() + QStringLiteral("/wallpaper_stitched.bmp");
}

bool set_static_desktop_wallpaper(const QString& path)
{
    try {
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            log_error(QStringLiteral("Wallpaper file not found: %1").arg(path));
            return false;
        }
        const PlatformBackend backend = platform_backend();
        if (backend.os == OsKind::Windows && backend.windows)
            return set_windows_wallpaper(*backend.windows, path);
        if (backend.os == OsKind::Linux) {
            if (const auto desktop = linux_desktop_wallpaper(backend)) {
                // A desktop shows nothing for a file it cannot read as an image: refuse it first.
                DecodedImage::read_header(path);
                return desktop->set_wallpaper(path, stitched_canvas_composer(path));
            }
        }
        log_warning(QStringLiteral("Unsupported OS: %1").arg(backend.name));
        return false;
    } catch (const ImageTooLarge& e) {
        log_error(QStringLiteral("Image too large to use as a wallpaper: %1 x %2 pixels, the limit is %3 pixels: %4")
                      .arg(e.width)
                      .arg(e.height)
                      .arg(kMaxImagePixels)
                      .arg(path));
        return false;
    } catch (const ImageFileError& e) {
        // An unreadable image is the user's file, not a fault of the program: logged, not reported.
        log_error(QStringLiteral("Unexpected wallpaper error"), ErrorInfo::from(e).details().trimmed());
        return false;
    } catch (const std::exception& e) {
        // Takes what the handlers above leave, for example the rename failures BitmapSwap throws.
        log_error(QStringLiteral("Unexpected wallpaper error"), ErrorInfo::from(e).details());
        report_error(e, QStringLiteral("static wallpaper"), {{QStringLiteral("path"), path}});
        return false;
    }
}

namespace {

// Turns every std::exception into nullopt. The prefetch worker relies on this: an exception
// leaving its lambda would skip set_value and escape the thread.
std::optional<QString> query_current_desktop_wallpaper()
{
    try {
        const PlatformBackend backend = platform_backend();
        if (backend.os == OsKind::Windows && backend.windows)
            return current_windows_wallpaper(*backend.windows);
        if (backend.os == OsKind::Linux) {
            if (const auto desktop = linux_desktop_wallpaper(backend))
                return desktop->current_wallpaper();
        }
        log_warning(QStringLiteral("Unsupported platform for wallpaper retrieval: %1").arg(backend.name));
        return std::nullopt;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Failed to read the current wallpaper"), ErrorInfo::from(e).details());
        report_error(e, QStringLiteral("current wallpaper"));
        return std::nullopt;
    }
}

// Guards g_prefetch, which is set from the start of a prefetch until its answer is collected,
// whether or not the query has finished.
std::mutex g_prefetch_mutex;
std::optional<std::future<std::optional<QString>>> g_prefetch;

} // namespace

void prefetch_current_desktop_wallpaper()
{
#ifdef Q_OS_LINUX
    // Shared with the worker's lambda, so the promise outlives this function.
    auto answer = std::make_shared<std::promise<std::optional<QString>>>();
    {
        std::lock_guard lock(g_prefetch_mutex);
        // An answer still waiting to be collected is enough; no second query starts.
        if (g_prefetch)
            return;
        g_prefetch = answer->get_future();
    }
    // A QThread: the query may run a settings tool, and a process needs an event dispatcher.
    QThread* worker = QThread::create([answer] { answer->set_value(query_current_desktop_wallpaper()); });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
#endif
}

// Uses a prefetched answer once, waiting for it if the worker is still busy. Later calls query the
// system afresh.
std::optional<QString> get_current_desktop_wallpaper()
{
    std::optional<std::future<std::optional<QString>>> prefetched;
    {
        std::lock_guard lock(g_prefetch_mutex);
        // Only the swap happens under the lock; waiting in get() while holding it would block
        // other callers for the whole query.
        prefetched.swap(g_prefetch);
    }
    return prefetched ? prefetched->get() : query_current_desktop_wallpaper();
}

// Returns the path written, or an empty string on failure. A ".jpg" keeps the given filename,
// ".mp4" keeps it only if it ends that way ("clip.webm" becomes "current_wallpaper.mp4"), and
// ".png" gives "current_wallpaper.png".
QString conver_bytes_to_tmp_path(const QByteArray& img_bytes, const QString& filename, const QString& ext)
{
    QString name;
    if (ext == QLatin1String(".jpg"))
        name = filename;
    else if (ext == QLatin1String(".mp4"))
        name = filename.endsWith(ext) ? filename : QStringLiteral("current_wallpaper.mp4");
    else
        name = QStringLiteral("current_wallpaper") + ext;
    // The extension comes from a web address: it must not lead the file out of the folder.
    if (!is_plain_file_name(name)) {
        log_error(QStringLiteral("Refusing to write wallpaper bytes to the file name '%1'").arg(name));
        return {};
    }
    const QString path = FAVS_DIR() + QLatin1Char('/') + name;
    QDir().mkpath(FAVS_DIR());
    // QSaveFile writes to a temporary file and commit() renames it, so a short or failed write
    // leaves an earlier file of this name as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(img_bytes) != img_bytes.size() || !file.commit()) {
        log_error(QStringLiteral("Failed to write wallpaper bytes to %1: %2").arg(path, file.errorString()));
        return {};
    }
    return path;
}

} // namespace velloria
