/*
 * Works out the program's folders, its helper tools and its version. The layout is computed on
 * first use from the executable's location, kept under a mutex and read by the path getters; tests
 * can replace it through set_roots. The user's collection folders hang off the home directory
 * instead and do not follow that layout. The version has its own cache and mutex, so changing the
 * roots does not refresh it.
 */
#include "core/path_utils.h"

#include "log/logging.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>

#include <mutex>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace velloria {

namespace {

#ifdef Q_OS_WIN
// A constant rather than a macro, so the branches that test it are compiled on every platform.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

QString join(const QString& dir, const QString& name)
{
    return QDir::cleanPath(dir + QLatin1Char('/') + name);
}

// The application object is asked only when the system gives no name, and only if it exists, since
// applicationDirPath() needs it. The working folder is the last resort.
QString executable_dir()
{
    const QString self = executable_file_path();
    if (!self.isEmpty())
        return QFileInfo(self).absolutePath();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

// $XDG_STATE_HOME, or its default; a relative value is invalid and ignored.
QString state_home()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return state;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

} // namespace

QString executable_file_path()
{
    // Works before the application object exists, unlike QCoreApplication::applicationFilePath().
#if defined(Q_OS_LINUX)
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
#elif defined(Q_OS_WIN)
    // Grown until the name fits: the manifest enables long paths.
    std::wstring buffer(MAX_PATH, L'\0');
    // A name that does not fit is cut and the call returns the full buffer size, so only a result
    // below the size is complete. The buffer doubles from 260 to 33280 characters; if even that is
    // too small, the answer is empty, as it is when the call fails.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(n)));
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
#else
    return {};
#endif
}

namespace {

struct Layout {
    bool bundle = false;
    QString base_dir;
    QString resource_dir;
    QString root_dir;
    QString log_dir;
};

// Derives the remaining folders, so base_dir and bundle must be set before the call. Shared by
// compute_layout and set_roots, which keeps the log folder in step with replaced roots.
void finish_layout(Layout& l)
{
    // Two levels up: "/work/build/bin" gives "/work".
    l.root_dir = QDir::cleanPath(l.base_dir + QStringLiteral("/../.."));
    l.log_dir = join(l.base_dir, QStringLiteral("logs"));
    // An installed program on Linux never writes into its install folder (a package owns it, and
    // a writable one would mix the user's log with the installed files): its log is per-user state.
    if (!kWindows && l.bundle) {
        l.log_dir = join(state_home(), QStringLiteral("Velloria/logs"));
        QDir().mkpath(l.log_dir);
    }
}

Layout compute_layout()
{
    Layout l;
    l.base_dir = executable_dir();
    // A missing marker means an installed program; only a development build has the file beside
    // its executable.
    l.bundle = !QFileInfo::exists(join(l.base_dir, QLatin1String(kDevTreeMarker)));
    // Both the development tree and the package keep the shipped data beside the executable.
    l.resource_dir = l.base_dir;
    finish_layout(l);
    return l;
}

std::mutex g_layout_mutex;
std::optional<Layout> g_layout;

// The lock covers the first computation, so threads arriving together get one layout. The
// reference points into g_layout, which set_roots overwrites, so do not keep it across that call.
const Layout& layout()
{
    std::lock_guard lock(g_layout_mutex);
    if (!g_layout)
        g_layout = compute_layout();
    return *g_layout;
}

struct Collection {
    QString collection, favs, saves, super_dir, temp, tmp_download;
};

// Built once, on first use, with the language's thread-safe static initialisation. It never
// changes afterwards, so the references handed out by the folder getters stay valid while the
// program runs.
const Collection& collection()
{
    static const Collection c = [] {
        Collection x;
        x.collection = join(QDir::homePath(), QStringLiteral("Velloria"));
        x.favs = join(x.collection, QStringLiteral("Favorites"));
        x.saves = join(x.collection, QStringLiteral("Saves"));
        x.super_dir = join(x.collection, QStringLiteral("SuperWallpapers"));
        x.temp = join(x.collection, QStringLiteral("Temps"));
        x.tmp_download = join(x.collection, QStringLiteral("download_path.tmp"));
        return x;
    }();
    return c;
}

std::mutex g_version_mutex;
// Holds the default too when no file gave a version.
std::optional<QString> g_version;

std::optional<QString> first_existing(const QStringList& candidates)
{
    for (const QString& c : candidates) {
        if (QFileInfo::exists(c))
            return c;
    }
    return std::nullopt;
}

// Candidates are in order of preference. For mpv: "bin/mpv/mpv.exe", "bin/tools/mpv.exe",
// "bin/mpv.exe", then "bin/mpv/mpv.exe" under the app root. That last one differs from the first
// only when set_roots gave two different roots.
std::optional<QString> find_tool(const QString& sub_folder, const QString& file)
{
    const QString res = get_resource_root();
    return first_existing({join(res, QStringLiteral("bin/%1/%2").arg(sub_folder, file)),
                           join(res, QStringLiteral("bin/tools/%1").arg(file)),
                           join(res, QStringLiteral("bin/%1").arg(file)),
                           join(get_app_root(), QStringLiteral("bin/%1/%2").arg(sub_folder, file))});
}

// Answers a path even when the tool is nowhere to be found, so callers learn of a missing tool
// only when they use it. On Windows the shipped path is returned unchecked.
QString fixed_tool(const QString& name)
{
    const QString shipped = join(get_resource_root(), QStringLiteral("bin/tools/%1").arg(name));
    if (kWindows)
        return shipped + QStringLiteral(".exe");
    // Linux packages use the distribution's ffmpeg when none ships beside the program.
    if (QFileInfo::exists(shipped))
        return shipped;
    const QString on_path = QStandardPaths::findExecutable(name);
    return on_path.isEmpty() ? shipped : on_path;
}

} // namespace

bool isBundle()
{
    return layout().bundle;
}
QString get_app_root()
{
    return layout().base_dir;
}
QString get_resource_root()
{
    return layout().resource_dir;
}
QString get_root_dir()
{
    return layout().root_dir;
}

const QString& COLLECTION_DIR()
{
    return collection().collection;
}
const QString& FAVS_DIR()
{
    return collection().favs;
}
const QString& SAVES_DIR()
{
    return collection().saves;
}
const QString& SUPER_WALLPAPER_DIR()
{
    return collection().super_dir;
}
const QString& TEMP_DIR()
{
    return collection().temp;
}
const QString& TMP_DOWNLOAD_FILE()
{
    return collection().tmp_download;
}

// The parent folder comes first. The first failure ends the loop, and folders made before it stay
// in place.
bool ensure_collection_folders(QString* error)
{
    for (const QString& dir : {COLLECTION_DIR(), SAVES_DIR(), FAVS_DIR(), SUPER_WALLPAPER_DIR(), TEMP_DIR()}) {
        if (QFileInfo(dir).isDir())
            continue;
        if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir()) {
            if (error)
                *error = dir;
            return false;
        }
    }
    return true;
}

QString get_collections_folder()
{
    QDir().mkpath(COLLECTION_DIR());
    return COLLECTION_DIR();
}

std::optional<QString> get_mpv_path()
{
    return find_tool(QStringLiteral("mpv"), QStringLiteral("mpv.exe"));
}

std::optional<QString> get_weebp_path()
{
    return find_tool(QStringLiteral("weebp"), QStringLiteral("wp.exe"));
}

QString get_ffmpeg_path()
{
    return fixed_tool(QStringLiteral("ffmpeg"));
}
QString get_ffprobe_path()
{
    return fixed_tool(QStringLiteral("ffprobe"));
}

QString get_style_path()
{
    const QString root = isBundle() ? get_resource_root() : get_app_root();
    return join(root, QStringLiteral("ui/style/style.qss"));
}

QString get_log_path()
{
    return layout().log_dir;
}

QString playback_setting()
{
    return join(get_resource_root(), QStringLiteral("bin/playback_settings.toml"));
}

// The first usable file wins, in the order resource root, app root, development root. The result
// is cached even when it is the default: after a fruitless call with "0.0.0", a later call with
// "1.0.0" still answers "0.0.0".
QString get_app_version(const QString& default_version)
{
    std::lock_guard lock(g_version_mutex);
    if (g_version)
        return *g_version;
    for (const QString& dir : {get_resource_root(), get_app_root(), get_root_dir()}) {
        QFile f(join(dir, QStringLiteral("version.txt")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // A file that is not UTF-8 cannot be read as such; a byte-order mark is not part of the version.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(f.readAll());
        if (utf8.hasError())
            continue;
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        text = text.trimmed();
        // A blank file counts as absent, and the search goes on to the next folder.
        if (!text.isEmpty()) {
            g_version = text;
            return text;
        }
    }
    // Logged with g_version_mutex held, so a log output must not call get_app_version or it would
    // block on itself. Caching the default keeps the warning from repeating.
    log_warning(QStringLiteral("version.txt not found in any expected location; using default."));
    g_version = default_version;
    return default_version;
}

// An unknown source type is no error; it gives the collection's top folder.
QString get_folder_for_source(const QString& source_type)
{
    if (source_type == QLatin1String("frvt"))
        return FAVS_DIR();
    if (source_type == QLatin1String("added") || source_type == QLatin1String("all") ||
        source_type == QLatin1String("save"))
        return SAVES_DIR();
    if (source_type == QLatin1String("super"))
        return SUPER_WALLPAPER_DIR();
    return COLLECTION_DIR();
}

QString get_folder_for_range(RangeTypes range_type)
{
    return get_folder_for_range(range_value(range_type));
}

// Any value that range_from_value recognises means the saves folder, whichever range it is; other
// text gives the top folder.
QString get_folder_for_range(const QString& range_value)
{
    if (range_from_value(range_value))
        return SAVES_DIR();
    return COLLECTION_DIR();
}

// True means the opener was started, not that a window appeared. Failures are thrown so that one
// handler logs them all.
bool open_folder_in_explorer(const QString& folder_path)
{
    try {
#if defined(Q_OS_WIN)
        // The shell's default verb on a folder opens Explorer and does not wait.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder_path)))
            throw std::runtime_error("the shell could not open the folder");
#else
#if defined(Q_OS_MACOS)
        const QString opener = QStringLiteral("open");
#else
        const QString opener = QStringLiteral("xdg-open");
#endif
        // Detached: with no desktop environment detected, xdg-open runs the file manager itself and
        // only returns when its window closes, which must not hold the window up.
        QProcess p;
        p.setProgram(opener);
        // Passed as a separate argument with no shell between, so blanks and quotes in the path
        // need no escaping.
        p.setArguments({folder_path});
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        if (!p.startDetached())
            throw std::runtime_error(p.errorString().toStdString());
#endif
        return true;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("Failed to open folder %1: %2").arg(folder_path, QString::fromUtf8(e.what())));
        return false;
    }
}

QString resource_path(const QString& relative_path)
{
    // A development build runs from anywhere; its data lies beside the executable, not in the
    // working folder.
    return join(isBundle() ? get_resource_root() : get_app_root(), relative_path);
}

namespace path_testing {

// With bundle set, finish_layout also creates the per-user log folder outside Windows. Call
// reset_version_cache as well if a version was already read.
void set_roots(const QString& app_root, const QString& resource_root, bool bundle)
{
    std::lock_guard lock(g_layout_mutex);
    Layout l;
    l.bundle = bundle;
    l.base_dir = QDir::cleanPath(app_root);
    l.resource_dir = QDir::cleanPath(resource_root);
    finish_layout(l);
    g_layout = l;
}

void reset_version_cache()
{
    std::lock_guard lock(g_version_mutex);
    g_version.reset();
}

} // namespace path_testing

} // namespace velloria
