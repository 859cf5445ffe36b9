// Folder layout and tool locations, on private roots and the test's private home.
#include "core/path_utils.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using namespace velloria;
using namespace velloria::test;

namespace {

// Creates missing parent folders first, so a test can name a deep path such as
// <res>/bin/mpv/mpv.exe directly. WriteOnly truncates, so a second call replaces the old content;
// the version tests depend on that. A failed ASSERT_TRUE returns only from this helper, and the
// calling test goes on.
void write_file(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Builds on write_file, then replaces the permissions with owner read, write and execute. Without
// the execute bit a search of PATH would pass the script over.
void write_script(const QString& path, const QByteArray& body)
{
    write_file(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Replaces the whole of PATH instead of adding to it, so tools installed on the machine stay out
// of reach unless their folder is listed. The old value is saved by the initialiser, before the
// body overwrites it, and comes back when the object goes out of scope.
class ScopedPath {
public:
    explicit ScopedPath(const QString& dirs) : old_(qgetenv("PATH")) { qputenv("PATH", dirs.toUtf8()); }
    ~ScopedPath() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

// Roots of their own: <top>/a/b is the application root, so that <top> is ROOT_DIR.
class Layout : public ::testing::Test {
protected:
    // Starts each test in packaged mode with empty application and resource folders. The version
    // cache lives as long as the process, so it is cleared here and again in TearDown; otherwise a
    // version read in one test would answer in the next.
    void SetUp() override
    {
        top = make_temp_dir(QStringLiteral("tree"));
        app = top + QStringLiteral("/a/b");
        res = top + QStringLiteral("/share/velloria");
        QDir().mkpath(app);
        QDir().mkpath(res);
        path_testing::set_roots(app, res, true);
        path_testing::reset_version_cache();
    }
    void TearDown() override { path_testing::reset_version_cache(); }

    QString top, app, res;
};

TEST(Collection, FoldersUnderTheHomeDirectory)
{
    const QString root = QDir::homePath() + QStringLiteral("/Velloria");
    EXPECT_EQ(COLLECTION_DIR(), root);
    EXPECT_EQ(FAVS_DIR(), root + QStringLiteral("/Favorites"));
    EXPECT_EQ(SAVES_DIR(), root + QStringLiteral("/Saves"));
    EXPECT_EQ(SUPER_WALLPAPER_DIR(), root + QStringLiteral("/SuperWallpapers"));
    EXPECT_EQ(TEMP_DIR(), root + QStringLiteral("/Temps"));
    EXPECT_EQ(TMP_DOWNLOAD_FILE(), root + QStringLiteral("/download_path.tmp"));

    // Removed first, so that the folder found two lines on must have been made by
    // get_collections_folder itself.
    QDir(root).removeRecursively();
    EXPECT_EQ(get_collections_folder(), root);
    EXPECT_TRUE(QFileInfo(root).isDir());

    QString failed;
    ASSERT_TRUE(ensure_collection_folders(&failed));
    for (const QString& dir : {SAVES_DIR(), FAVS_DIR(), SUPER_WALLPAPER_DIR(), TEMP_DIR()})
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    // This path names a file, so setting up the folders must not create anything there.
    EXPECT_FALSE(QFileInfo::exists(TMP_DOWNLOAD_FILE()));
    // Running again over existing folders is fine.
    EXPECT_TRUE(ensure_collection_folders(&failed));
}

TEST(Collection, CreationStopsAtTheFirstFolderThatCannotBeMade)
{
    // The home directory is shared by the tests in this process, so folders left by an earlier one
    // are cleared before the obstacle is placed.
    QDir(COLLECTION_DIR()).removeRecursively();
    QDir().mkpath(COLLECTION_DIR());
    write_file(SAVES_DIR()); // a file where the folder should be

    QString failed;
    EXPECT_FALSE(ensure_collection_folders(&failed));
    EXPECT_EQ(failed, SAVES_DIR());
    // Saves comes before Favorites.
    EXPECT_FALSE(QFileInfo::exists(FAVS_DIR()));

    // The failure leaves nothing behind that blocks a retry: once the obstacle is gone, the same
    // call succeeds.
    QFile::remove(SAVES_DIR());
    EXPECT_TRUE(ensure_collection_folders(&failed));
}

TEST(Collection, FolderForSourceAndRange)
{
    // Keys are matched exactly and with regard to case. Anything unknown, such as "favorites",
    // "FRVT" or the empty string, falls back to the collection root.
    const std::pair<const char*, QString> sources[] = {
        {"frvt", FAVS_DIR()},   {"added", SAVES_DIR()},     {"super", SUPER_WALLPAPER_DIR()},
        {"all", SAVES_DIR()},   {"save", SAVES_DIR()},      {"favorites", COLLECTION_DIR()},
        {"", COLLECTION_DIR()}, {"FRVT", COLLECTION_DIR()},
    };
    for (const auto& [key, folder] : sources)
        EXPECT_EQ(get_folder_for_source(QString::fromLatin1(key)), folder) << key;

    for (RangeTypes r : {RangeTypes::ALL, RangeTypes::STATIC, RangeTypes::ANIMATED})
        EXPECT_EQ(get_folder_for_range(r), SAVES_DIR());
    for (const char* value : {"all", "wallpaper", "mp4"})
        EXPECT_EQ(get_folder_for_range(QString::fromLatin1(value)), SAVES_DIR()) << value;
    // The string overload has the same fallback: "all" gives Saves, while "ALL" matches nothing
    // and gives the collection root.
    for (const char* value : {"ALL", "video", ""})
        EXPECT_EQ(get_folder_for_range(QString::fromLatin1(value)), COLLECTION_DIR()) << value;
}

TEST_F(Layout, ToolsAreFoundInTheirCandidateOrder)
{
    // Pairs a finder with the subfolder and file name it looks for, so that both tools run through
    // the same steps.
    struct Tool {
        std::optional<QString> (*find)();
        QString sub, file;
    };
    const Tool tools[] = {{get_mpv_path, QStringLiteral("mpv"), QStringLiteral("mpv.exe")},
                          {get_weebp_path, QStringLiteral("weebp"), QStringLiteral("wp.exe")}};
    for (const Tool& t : tools) {
        // In order of preference. For mpv these are <res>/bin/mpv/mpv.exe,
        // <res>/bin/tools/mpv.exe, <res>/bin/mpv.exe and, last, <app>/bin/mpv/mpv.exe.
        const QString candidates[] = {
            res + QStringLiteral("/bin/%1/%2").arg(t.sub, t.file), res + QStringLiteral("/bin/tools/%1").arg(t.file),
            res + QStringLiteral("/bin/%1").arg(t.file), app + QStringLiteral("/bin/%1/%2").arg(t.sub, t.file)};
        EXPECT_EQ(t.find(), std::nullopt) << t.file.toStdString();
        // Added from the last candidate to the first: each new one takes over.
        for (int i = 3; i >= 0; --i) {
            // At i = 1, for example, candidates 3, 2 and 1 exist and 1 must win. Asking again
            // after each new file also shows that an earlier answer is not kept.
            write_file(candidates[i]);
            EXPECT_EQ(t.find(), candidates[i]) << t.file.toStdString() << " candidate " << i;
        }
        // With only a later candidate left, that one is found.
        for (int i = 0; i < 3; ++i) {
            // Stops at i = 2, when only candidate 3 is left, because each round expects a next
            // candidate to take over.
            QFile::remove(candidates[i]);
            EXPECT_EQ(t.find(), candidates[i + 1]) << t.file.toStdString() << " after removing " << i;
        }
    }
}

TEST_F(Layout, FfmpegPathsWithoutExistenceCheck)
{
    // Nothing shipped and nothing on the search path: the fixed shipped path all the same.
    {
        // An empty folder as the whole PATH, so that an ffmpeg installed on the machine cannot
        // change the answer.
        ScopedPath path(make_temp_dir(QStringLiteral("no-tools")));
        EXPECT_EQ(get_ffmpeg_path(), res + QStringLiteral("/bin/tools/ffmpeg"));
        EXPECT_EQ(get_ffprobe_path(), res + QStringLiteral("/bin/tools/ffprobe"));
    }
    // On Linux the distribution's tool stands in for a missing shipped one.
    const QString bin = make_temp_dir(QStringLiteral("system-bin"));
    write_script(bin + QStringLiteral("/ffmpeg"), "exit 0\n");
    {
        ScopedPath path(bin);
        EXPECT_EQ(get_ffmpeg_path(), bin + QStringLiteral("/ffmpeg"));
        // Written without the execute bit, yet it wins over the runnable script on PATH: for the
        // shipped tool, being there is enough.
        write_file(res + QStringLiteral("/bin/tools/ffmpeg"));
        EXPECT_EQ(get_ffmpeg_path(), res + QStringLiteral("/bin/tools/ffmpeg"));
    }
}

TEST_F(Layout, DataFilesOfPackagedAndDevelopmentModes)
{
    EXPECT_TRUE(isBundle());
    EXPECT_EQ(get_app_root(), app);
    EXPECT_EQ(get_resource_root(), res);
    // Two levels above the application root: <top>/a/b gives <top>.
    EXPECT_EQ(get_root_dir(), top);
    EXPECT_EQ(get_style_path(), res + QStringLiteral("/ui/style/style.qss"));
    EXPECT_EQ(playback_setting(), res + QStringLiteral("/bin/playback_settings.toml"));
    EXPECT_EQ(resource_path(QStringLiteral("bin/media/icon.ico")), res + QStringLiteral("/bin/media/icon.ico"));

    // Development mode, with one folder serving as both roots. Logs then go beside the application
    // instead of to the per-user state folder.
    path_testing::set_roots(app, app, false);
    EXPECT_FALSE(isBundle());
    EXPECT_EQ(get_log_path(), app + QStringLiteral("/logs"));
    EXPECT_EQ(get_style_path(), app + QStringLiteral("/ui/style/style.qss"));
    // Beside the executable, whatever the working folder.
    EXPECT_EQ(resource_path(QStringLiteral("bin/media/icon.ico")), app + QStringLiteral("/bin/media/icon.ico"));
}

TEST_F(Layout, PackagedLogIsPerUserStateNeverTheInstallFolder)
{
    // Kept so that the last line can put it back, since the loop overwrites the variable in each
    // round.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const QString state = make_temp_dir(QStringLiteral("state"));
    // The application root here is writable, as a ~/.local install is: the log still goes to the state folder.
    const struct {
        QByteArray xdg_state_home;
        QString expected;
    } cases[] = {
        {state.toUtf8(), state + QStringLiteral("/Velloria/logs")},
        {QByteArray(), QDir::homePath() + QStringLiteral("/.local/state/Velloria/logs")},
        {"relative/state", QDir::homePath() + QStringLiteral("/.local/state/Velloria/logs")},
    };
    // An empty value counts as unset, and a relative one is ignored as the XDG base directory
    // rules demand. Both therefore end in ~/.local/state.
    for (const auto& c : cases) {
        qputenv("XDG_STATE_HOME", c.xdg_state_home);
        path_testing::set_roots(app, res, true);
        EXPECT_EQ(get_log_path(), c.expected) << c.xdg_state_home.constData();
        EXPECT_TRUE(QFileInfo(c.expected).isDir()) << "made for the log set-up, which makes no folder";
        EXPECT_FALSE(get_log_path().startsWith(app));
    }
    qputenv("XDG_STATE_HOME", saved);
}

TEST_F(Layout, VersionFromTheFirstUsableCandidate)
{
    LogCapture log;
    // The candidates are tried in the order resource root, application root, top folder. This one
    // is the last resort and is reached only at the end of the test.
    write_file(top + QStringLiteral("/version.txt"), "0.9.0\n");
    // A byte order mark, blanks and a Windows line end surround the number; all of them must be
    // stripped to leave "2.1.0".
    write_file(app + QStringLiteral("/version.txt"), "\xEF\xBB\xBF 2.1.0 \r\n");
    write_file(res + QStringLiteral("/version.txt"), " \n\t "); // only white space: skipped
    EXPECT_EQ(get_app_version(), QStringLiteral("2.1.0"));

    // Kept for the life of the process: a changed file is not read again.
    write_file(res + QStringLiteral("/version.txt"), "3.0.0");
    EXPECT_EQ(get_app_version(), QStringLiteral("2.1.0"));

    path_testing::reset_version_cache();
    EXPECT_EQ(get_app_version(), QStringLiteral("3.0.0"));

    // Not UTF-8: cannot be read as text, so the next candidate counts.
    path_testing::reset_version_cache();
    // The literal is split because a hex escape takes in every hex digit that follows: "\xfe1.0"
    // would be read as the escape \xfe1. The bytes FF and FE never occur in UTF-8.
    write_file(res + QStringLiteral("/version.txt"), "\xff\xfe"
                                                     "1.0");
    // With the resource file unreadable and this one gone, only <top>/version.txt is left.
    QFile::remove(app + QStringLiteral("/version.txt"));
    EXPECT_EQ(get_app_version(), QStringLiteral("0.9.0"));
    // Passing over a blank or undecodable candidate is no cause for a warning as long as a later
    // one serves.
    EXPECT_TRUE(log.messages(LogLevel::Warning).isEmpty());
}

TEST_F(Layout, DefaultVersionIsKeptToo)
{
    LogCapture log;
    EXPECT_EQ(get_app_version(QStringLiteral("1.2.3")), QStringLiteral("1.2.3"));
    EXPECT_TRUE(
        log.has(LogLevel::Warning, QStringLiteral("version.txt not found in any expected location; using default.")));
    // The default was cached by the first call, so a file that turns up later is not looked at
    // until the cache is reset.
    write_file(res + QStringLiteral("/version.txt"), "4.0.0");
    EXPECT_EQ(get_app_version(), QStringLiteral("1.2.3"));
}

TEST(OpenFolder, HandsTheFolderToTheOpenerWithoutWaitingForIt)
{
    const QString bin = make_temp_dir(QStringLiteral("opener"));
    // The script writes to a .part file and renames it, so once this name exists its content is
    // complete.
    const QString record = bin + QStringLiteral("/args.txt");
    // Holds the shell's process id. The script ends with exec, which keeps that id, so the signal
    // at the end of the test reaches the sleep itself.
    const QString pid_file = bin + QStringLiteral("/pid");
    // An opener that, like xdg-open without a desktop environment, stays until its window closes.
    write_script(
        bin + QStringLiteral("/xdg-open"),
        QStringLiteral("echo $$ > '%1'\nprintf '%s\\n' \"$#\" \"$1\" > '%2.part'\nmv '%2.part' '%2'\nexec sleep 60\n")
            .arg(pid_file, record)
            .toUtf8());
    // The blank and the # show that the path arrives as one unaltered argument: the record must
    // read "1", then the folder, each on its own line.
    const QString folder = make_temp_dir(QStringLiteral("my folder #1"));
    // The fake opener comes first and hides a real xdg-open. The system folders are still needed,
    // because the script calls mv and sleep.
    ScopedPath path(bin + QStringLiteral(":/usr/bin:/bin"));

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(open_folder_in_explorer(folder));
    // The opener stays for 60 seconds, so a call that waited for it would go past this 20-second
    // limit.
    EXPECT_LT(timer.elapsed(), 20000);

    // The call may return before the script has run, so the record is polled for.
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(record) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("1\n%1\n").arg(folder));
    QFile pid(pid_file);
    // Ends the opener now instead of leaving it asleep for the rest of its minute.
    if (pid.open(QIODevice::ReadOnly))
        ::kill(pid.readAll().trimmed().toInt(), SIGTERM);
}

TEST(OpenFolder, MissingOpenerAnswersFalse)
{
    LogCapture log;
    ScopedPath path(make_temp_dir(QStringLiteral("no-opener")));
    const QString folder = make_temp_dir(QStringLiteral("somewhere"));

    EXPECT_FALSE(open_folder_in_explorer(folder));

    // Only the start is compared, since the reason after the colon depends on the system. The
    // count demands exactly one such message.
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Failed to open folder %1: ").arg(folder)), 1);
}

} // namespace
