#include "engine/static_wallpaper.h"

#include "log/error_hook.h"
#include "log/logging.h"
#include "core/path_utils.h"
#include "engine/decoded_image.h"
#include "engine/stitched_canvas.h"
#include "platform/gnome_settings.h"
#include "platform/platform_backend.h"
#include "platform/system_utils.h"
#include "platform/windows_desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velloria {

namespace {

constexpr int kGsettingsTimeoutMs = 10000;
const QString kBackgroundSchema = QStringLiteral("org.gnome.desktop.background");
const QString kDesktopKey = QStringLiteral("Control Panel\\Desktop");

std::filesystem::path native_path(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString sibling_name(const QString& path, const char* tag)
{
    return QStringLiteral("%1.%2-%3").arg(path, QLatin1String(tag)).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                        QLatin1Char('0'));
}

// Puts a new bitmap in place of the previous one while keeping the previous one aside, so that
// a wallpaper the system refuses can be undone byte for byte.
class BitmapSwap {
public:
    explicit BitmapSwap(QString target) : target_(std::move(target)) {}
    ~BitmapSwap() { undo(); }

    void install(const QString& fresh)
    {
        std::error_code error;
        if (QFileInfo::exists(target_)) {
            kept_ = sibling_name(target_, "previous");
            std::filesystem::rename(native_path(target_), native_path(kept_), error);
            if (error) {
                kept_.clear();
                throw std::runtime_error("cannot set aside the previous bitmap: " + error.message());
            }
        }
        std::filesystem::rename(native_path(fresh), native_path(target_), error);
        if (error) {
            undo();
            throw std::runtime_error("cannot put the new bitmap in place: " + error.message());
        }
        installed_ = true;
    }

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
        QFile::remove(fresh);
        throw;
    }

    if (!windows.registry_set_string(RegistryRoot::CurrentUser, kDesktopKey, QStringLiteral("WallpaperStyle"),
                                     QStringLiteral("22")) ||
        !windows.registry_set_string(RegistryRoot::CurrentUser, kDesktopKey, QStringLiteral("TileWallpaper"),
                                     QStringLiteral("0")))
        log_warning(QStringLiteral("Failed to enforce span mode"));

    std::u16string wide = QDir::toNativeSeparators(bmp).toStdU16String();
    if (windows.system_parameters_info(win32::kSpiSetDeskWallpaper, 0, wide.data(),
                                       win32::kSpifUpdateIniFile | win32::kSpifSendChange) == 0) {
        log_error(QStringLiteral("SystemParametersInfoW failed"));
        return false;  // the swap puts the previous bitmap back
    }
    swap.keep();
    log_info(QStringLiteral("Wallpaper successfully applied (Windows)"));
    return true;
}

bool set_gnome_wallpaper(GnomeSettings& gnome, const QString& path)
{
    log_info(QStringLiteral("Applying GNOME wallpaper"));
    // GNOME shows nothing for a file it cannot read as an image; refuse it before touching the settings.
    DecodedImage::read_header(path);
    // Encoded, so that "#", "%", "?" or a blank in the path survive as part of it.
    const QString uri =
        QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()).toString(QUrl::FullyEncoded);
    const std::array<std::pair<QString, QString>, 3> settings{{
        {QStringLiteral("picture-uri"), uri},
        {QStringLiteral("picture-uri-dark"), uri},
        {QStringLiteral("picture-options"), QStringLiteral("zoom")},
    }};
    for (const auto& [key, value] : settings) {
        const SettingsToolRun run = gnome.run({QStringLiteral("set"), kBackgroundSchema, key, value}, kGsettingsTimeoutMs);
        if (run.status == SettingsToolRun::Status::NotFound)
            throw std::runtime_error(run.error_text.toStdString());
        if (!run.succeeded()) {
            const QString why = run.status == SettingsToolRun::Status::Exited ? run.error_output.trimmed() : run.error_text;
            log_error(QStringLiteral("gsettings error: %1").arg(why));
            return false;
        }
    }
    log_info(QStringLiteral("Wallpaper successfully applied (Linux GNOME)"));
    return true;
}

// A value this program writes is percent-encoded; older ones (and other writers) may hold the
// path as it is, which shows in characters an encoded URI cannot contain.
bool is_hex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QString path_from_file_uri(const QString& value)
{
    const QString rest = value.mid(7);
    static const QString kNeverInUri = QStringLiteral(" \"<>\\^`{|}#?");
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || kNeverInUri.contains(c))
            return rest;
        if (c == QLatin1Char('%') && (i + 2 >= rest.size() || !is_hex(rest.at(i + 1)) || !is_hex(rest.at(i + 2))))
            return rest;
    }
    const QUrl url(value, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile())
        return url.toLocalFile();
    return rest;
}

std::optional<QString> current_gnome_wallpaper(GnomeSettings& gnome)
{
    const SettingsToolRun run =
        gnome.run({QStringLiteral("get"), kBackgroundSchema, QStringLiteral("picture-uri")}, kGsettingsTimeoutMs);
    switch (run.status) {
    case SettingsToolRun::Status::NotFound:
        log_warning(QStringLiteral("gsettings command not found - likely not running on GNOME desktop"));
        return std::nullopt;
    case SettingsToolRun::Status::TimedOut:
        log_error(QStringLiteral("gsettings command timed out while retrieving wallpaper"));
        return std::nullopt;
    case SettingsToolRun::Status::Crashed:
    case SettingsToolRun::Status::Exited:
        break;
    }
    if (!run.succeeded()) {
        log_error(QStringLiteral("gsettings command failed - returncode: %1, stderr: %2")
                      .arg(run.exit_code)
                      .arg(run.error_output.trimmed()));
        return std::nullopt;
    }
    QString value = run.output.trimmed();
    const auto is_quote = [](QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"'); };
    while (!value.isEmpty() && is_quote(value.front()))
        value.remove(0, 1);
    while (!value.isEmpty() && is_quote(value.back()))
        value.chop(1);
    if (value.startsWith(QLatin1String("file://")))
        return path_from_file_uri(value);
    if (!value.isEmpty()) {
        log_info(QStringLiteral("Current Linux wallpaper (non-file URI): %1").arg(value));
        return value;
    }
    log_warning(QStringLiteral("gsettings returned empty wallpaper URI"));
    return std::nullopt;
}

std::optional<QString> current_windows_wallpaper(WindowsDesktop& windows)
{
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

}  // namespace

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
        if (backend.os == OsKind::Linux && backend.gnome)
            return set_gnome_wallpaper(*backend.gnome, path);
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
        log_error(QStringLiteral("Unexpected wallpaper error"), ErrorInfo::from(e).details());
        report_error(e, QStringLiteral("static wallpaper"), {{QStringLiteral("path"), path}});
        return false;
    }
}

std::optional<QString> get_current_desktop_wallpaper()
{
    try {
        const PlatformBackend backend = platform_backend();
        if (backend.os == OsKind::Windows && backend.windows)
            return current_windows_wallpaper(*backend.windows);
        if (backend.os == OsKind::Linux && backend.gnome)
            return current_gnome_wallpaper(*backend.gnome);
        log_warning(QStringLiteral("Unsupported platform for wallpaper retrieval: %1").arg(backend.name));
        return std::nullopt;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Failed to read the current wallpaper"), ErrorInfo::from(e).details());
        report_error(e, QStringLiteral("current wallpaper"));
        return std::nullopt;
    }
}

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(img_bytes) != img_bytes.size() || !file.commit()) {
        log_error(QStringLiteral("Failed to write wallpaper bytes to %1: %2").arg(path, file.errorString()));
        return {};
    }
    return path;
}

}  // namespace velloria
