// The wlroots back end on a real headless sway (pixman renderer), with grim taking the
// screenshot that shows what swaybg draws.
#include "platform/linux/swaybg_wallpaper.h"
#include "platform/linux_desktop_fixture.h"
#include "support/log_capture.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace velloria::test {
namespace {

// sway refuses to run as root: under root it runs as nobody, in a runtime folder of its own.
class HeadlessSway {
public:
    // Blocks until a Wayland socket shows up in the private runtime folder, sway exits or 30
    // seconds pass. Nothing is thrown on failure: display() then stays empty and error() says why.
    explicit HeadlessSway(const QString& root)
    {
        runtime_ = root + QStringLiteral("/runtime");
        QDir().mkpath(runtime_);
        QFile::setPermissions(runtime_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString config = root + QStringLiteral("/sway.conf");
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write("output HEADLESS-1 resolution 1280x720\nxwayland disable\n");
        file.close();
        // Under root, sway reads this file as nobody, who owns neither it nor its folder, hence
        // the read bit for others. The call replaces the whole set, so write access goes too; the
        // text is already written by then.
        QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // wlroots takes its back end from the environment; the headless one makes the virtual
        // output HEADLESS-1 that the config file sizes to 1280x720.
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        QStringList command{QStringLiteral("sway"), QStringLiteral("-c"), config};
        if (getuid() == 0) {
            // Returning here leaves sway_ unstarted and display_ empty, which the fixture takes as
            // a reason to skip.
            if (chown(QFile::encodeName(runtime_).constData(), 65534, 65534) != 0) {
                error_ = QStringLiteral("cannot hand the runtime folder to nobody");
                return;
            }
            // To reach the socket and the config, nobody needs the execute bit on the folders
            // above them. The loop climbs from root and stops at a path one character long:
            // /tmp/a/b, /tmp/a and /tmp are opened, / is not touched.
            for (QString dir = root; dir.size() > 1; dir = QFileInfo(dir).path())
                QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ExeOther);
            command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                  QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                      command;
        }
        sway_.setProcessEnvironment(env);
        sway_.setProcessChannelMode(QProcess::MergedChannels);
        // start takes the list by reference and reads it after takeFirst has removed the program
        // name, so the name is not passed twice, whichever argument is evaluated first.
        sway_.start(command.takeFirst(), command);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && sway_.state() != QProcess::NotRunning) {
            // Sockets are listed under QDir::System. A socket such as wayland-1 has a
            // wayland-1.lock beside it, which is no display name.
            for (const QString& name : QDir(runtime_).entryList({QStringLiteral("wayland-*")}, QDir::System)) {
                if (!name.endsWith(QLatin1String(".lock")))
                    display_ = name;
            }
            if (!display_.isEmpty())
                break;
            // Serves as the pause between two looks at the folder, and lets QProcess notice an
            // early exit, as no event loop is running here.
            sway_.waitForFinished(50);
        }
        if (display_.isEmpty())
            error_ = QStringLiteral("sway did not start: %1").arg(QString::fromUtf8(sway_.readAll()));
    }
    ~HeadlessSway()
    {
        sway_.terminate();
        // A sway that does not act on the polite request within 5 seconds is killed. If it was not
        // started at all, waitForFinished returns false at once and kill has nothing to do.
        if (!sway_.waitForFinished(5000)) {
            sway_.kill();
            sway_.waitForFinished(5000);
        }
    }

    QString display() const { return display_; }
    QString runtime() const { return runtime_; }
    QString error() const { return error_; }

private:
    QProcess sway_;
    QString runtime_;
    QString display_;
    QString error_;
};

// Each test gets its own sway, and the process environment points at it while the test lives. The
// swaybg and grim processes inherit these variables, which is how they find the display.
class SwaybgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"sway", "swaybg", "grim"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
        dir = make_temp_dir(QStringLiteral("sway"));
        sway = std::make_unique<HeadlessSway>(dir);
        if (sway->display().isEmpty())
            GTEST_SKIP() << sway->error().toStdString();
        runtime = std::make_unique<ScopedEnvVar>("XDG_RUNTIME_DIR", sway->runtime());
        wayland = std::make_unique<ScopedEnvVar>("WAYLAND_DISPLAY", sway->display());
        backend = use_desktop(std::make_shared<SwaybgWallpaper>());
    }
    void TearDown() override
    {
        // A swaybg outlives the call that started it. This runs before the members are destroyed,
        // while the environment still names the test's display, so the listing finds the right
        // processes.
        for (const auto& running : SwaybgWallpaper::running_on_this_display())
            ::kill(pid_t(running.pid), SIGTERM);
    }

    QImage screenshot(const QString& name)
    {
        const QString out = qEnvironmentVariable("VELLORIA_SCREENSHOT_DIR", dir) + QLatin1Char('/') + name;
        QProcess grim;
        grim.start(QStringLiteral("grim"), {out});
        EXPECT_TRUE(grim.waitForFinished(30000));
        EXPECT_EQ(grim.exitCode(), 0) << grim.readAllStandardError().toStdString();
        return QImage(out);
    }

    // Members are destroyed in reverse order: the back end goes before the two variables, and
    // these before sway, so nothing is left pointing at a compositor that has gone.
    std::unique_ptr<HeadlessSway> sway;
    std::unique_ptr<ScopedEnvVar> runtime;
    std::unique_ptr<ScopedEnvVar> wayland;
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
    QString dir;
};

TEST_F(SwaybgTest, OurSwaybgShowsThePictureAndIsReplacedOnChange)
{
    const QColor first[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    const QString a = quadrants(dir + QStringLiteral("/first.png"), first);
    ASSERT_TRUE(set_static_desktop_wallpaper(a));
    expect_quadrants(screenshot(QStringLiteral("sway_first.png")), first);
    const auto running = SwaybgWallpaper::running_on_this_display();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(a).canonicalFilePath());

    // No quadrant shares a colour with the first picture, so a leftover of the old one would fail
    // the comparison.
    const QColor second[4] = {Qt::cyan, Qt::magenta, Qt::white, QColor(255, 128, 0)};
    const QString b = quadrants(dir + QStringLiteral("/second.png"), second);
    ASSERT_TRUE(set_static_desktop_wallpaper(b));
    // Set means the first one is gone: what the desktop shows is read from the oldest swaybg.
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(b).canonicalFilePath());
    const auto now = SwaybgWallpaper::running_on_this_display();
    ASSERT_EQ(now.size(), 1u);
    // A new pid with a count of one proves a replacement, not a second swaybg beside the first nor
    // the old one kept.
    EXPECT_NE(now.front().pid, running.front().pid);
    expect_quadrants(screenshot(QStringLiteral("sway_second.png")), second);
}

TEST_F(SwaybgTest, APreviousSwaybgThatDoesNotEndIsEnded)
{
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    ASSERT_TRUE(set_static_desktop_wallpaper(quadrants(dir + QStringLiteral("/first.png"), colours)));
    const auto first = SwaybgWallpaper::running_on_this_display();
    ASSERT_EQ(first.size(), 1u);
    // Stopped, it cannot act on SIGTERM.
    ASSERT_EQ(::kill(pid_t(first.front().pid), SIGSTOP), 0);

    const QString b = quadrants(dir + QStringLiteral("/second.png"), colours);
    // SIGTERM stays pending on a stopped process, so to get down to one swaybg the back end must
    // use something that works on it regardless, as SIGKILL does.
    ASSERT_TRUE(set_static_desktop_wallpaper(b));
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(b).canonicalFilePath());
    const auto now = SwaybgWallpaper::running_on_this_display();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now.front().pid, first.front().pid);
    EXPECT_EQ(log.count_starting(LogLevel::Warning, QStringLiteral("The previous swaybg")), 1);
    ::kill(pid_t(first.front().pid), SIGCONT);
}

TEST_F(SwaybgTest, BadInputLeavesTheWallpaperAlone)
{
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    ASSERT_TRUE(set_static_desktop_wallpaper(quadrants(dir + QStringLiteral("/start.png"), colours)));
    // The state holds pid and arguments of each swaybg: the pid gives away a restart with the same
    // picture, the arguments a change of picture.
    check_bad_input(dir, [this] {
        QStringList state;
        for (const auto& running : SwaybgWallpaper::running_on_this_display())
            state << QString::number(running.pid) + QLatin1Char(' ') + running.arguments.join(QLatin1Char(' '));
        return state.join(QLatin1Char('\n'));
    });
}

TEST_F(SwaybgTest, ASwaybgThatCannotDrawIsNoSuccess)
{
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    const QString image = quadrants(dir + QStringLiteral("/start.png"), colours);
    ASSERT_TRUE(set_static_desktop_wallpaper(image));
    const auto before = SwaybgWallpaper::running_on_this_display();
    {
        // A display nobody serves: swaybg ends at once, and ours on the real one stays.
        ScopedEnvVar elsewhere("WAYLAND_DISPLAY", QStringLiteral("wayland-nobody"));
        EXPECT_FALSE(set_static_desktop_wallpaper(quadrants(dir + QStringLiteral("/other.png"), colours)));
    }
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("swaybg did not draw the wallpaper: ")), 1);
    const auto after = SwaybgWallpaper::running_on_this_display();
    ASSERT_EQ(after.size(), 1u);
    // Same pid: the failed attempt neither ended nor restarted the swaybg on the real display.
    EXPECT_EQ(after.front().pid, before.front().pid);
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(image).canonicalFilePath());
}

// A display name is relative to its runtime folder: a swaybg of another session that happens to
// use the same name is neither listed as ours nor ended with ours.
TEST(SwaybgDisplays, TheSameNameInAnotherRuntimeFolderIsAnotherDisplay)
{
    const QString root = make_temp_dir(QStringLiteral("displays"));
    const QString fake = root + QStringLiteral("/swaybg");
    // A copy of sleep under the name swaybg takes the place of the real program: it needs no
    // display and stays alive for 60 seconds.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), fake));
    const auto start = [&](const QString& runtime) {
        QDir().mkpath(runtime);
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-7"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        process->setProcessEnvironment(env);
        process->start(fake, {QStringLiteral("60")});
        return process;
    };
    auto mine = start(root + QStringLiteral("/mine"));
    auto other = start(root + QStringLiteral("/other"));
    // waitForStarted returns once the program has replaced the forked child, so name and
    // environment are the ones set above before the listing looks.
    ASSERT_TRUE(mine->waitForStarted(10000));
    ASSERT_TRUE(other->waitForStarted(10000));

    ScopedEnvVar display("WAYLAND_DISPLAY", QStringLiteral("wayland-7"));
    ScopedEnvVar runtime("XDG_RUNTIME_DIR", root + QStringLiteral("/mine"));
    std::vector<qint64> pids;
    for (const auto& running : SwaybgWallpaper::running_on_this_display())
        pids.push_back(running.pid);
    // Equal vectors demand exactly one entry: a second one, from the other folder or from the
    // host, fails the test as well.
    EXPECT_EQ(pids, std::vector<qint64>{mine->processId()});

    for (QProcess* p : {mine.get(), other.get()}) {
        p->kill();
        p->waitForFinished(10000);
    }
}

} // namespace
} // namespace velloria::test
