// The Xfce back end against the real xfconfd, started on demand on a private session bus, with
// the backdrop tree xfdesktop keeps for two monitors and two workspaces; and against the real
// xfdesktop on Xvfb with openbox, where the screen shows the picture.
#include "platform/linux/xfce_wallpaper.h"
#include "platform/linux_desktop_fixture.h"
#include "platform/private_session_bus.h"
#include "support/log_capture.h"
#include "support/x_session.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace velloria::test {
namespace {

const QStringList kMonitors{QStringLiteral("monitorVirtual-1"), QStringLiteral("monitorHDMI-2")};

QString xfconf(const QStringList& args)
{
    QProcess p;
    // The query runs as a separate process, so it sees what reached xfconfd and not what the back
    // end holds in memory.
    p.start(QStringLiteral("xfconf-query"), QStringList{QStringLiteral("-c"), QStringLiteral("xfce4-desktop")} + args);
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << args.join(QLatin1Char(' ')).toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Just one line end is removed, the one the tool adds.
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

// For example /backdrop/screen0/monitorHDMI-2/workspace1/last-image for the second monitor and
// workspace 1.
QString image_property(const QString& monitor, int workspace)
{
    return QStringLiteral("/backdrop/screen0/%1/workspace%2/last-image").arg(monitor).arg(workspace);
}

class XfceWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xfconf-query")).isEmpty())
            GTEST_SKIP() << "xfconf is not installed";
        dir = make_temp_dir(QStringLiteral("xfce"));
        // xfconfd, started by the bus, keeps its channels here: each test starts empty.
        config = std::make_unique<ScopedEnvVar>("XDG_CONFIG_HOME", dir + QStringLiteral("/config"));
        // Must follow the change of XDG_CONFIG_HOME: a daemon started by the bus gets the
        // environment the bus was started with.
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus->address().isEmpty());
        backend = use_desktop(std::make_shared<XfceWallpaper>());
    }

    void seed_backdrops()
    {
        for (const QString& monitor : kMonitors) {
            // Two monitors by two workspaces give four backdrops. The image name depends on the
            // workspace alone, so workspace 0 reads old-0 whichever monitor is listed first.
            for (int ws = 0; ws < 2; ++ws) {
                // -n creates the property, and a new one needs its type named with -t.
                xfconf({QStringLiteral("-p"), image_property(monitor, ws), QStringLiteral("-n"), QStringLiteral("-t"),
                        QStringLiteral("string"), QStringLiteral("-s"),
                        QStringLiteral("/usr/share/old-%1.png").arg(ws)});
                // The style starts at 1 so that the 5 expected later can come from the back end
                // alone.
                xfconf({QStringLiteral("-p"),
                        QStringLiteral("/backdrop/screen0/%1/workspace%2/image-style").arg(monitor).arg(ws),
                        QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("int"), QStringLiteral("-s"),
                        QStringLiteral("1")});
            }
        }
        // Not a backdrop image: must be left alone.
        xfconf({QStringLiteral("-p"), QStringLiteral("/backdrop/screen0/monitorHDMI-2/workspace0/last-image-note"),
                QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"), QStringLiteral("-s"),
                QStringLiteral("keep")});
    }

    QString state()
    {
        QString out;
        // The fixed order and the separator make two results comparable as plain text.
        for (const QString& monitor : kMonitors)
            for (int ws = 0; ws < 2; ++ws)
                out += xfconf({QStringLiteral("-p"), image_property(monitor, ws)}) + QLatin1Char('|');
        return out;
    }

    // Destroyed in reverse: the back end goes while the bus still runs, and the config folder is
    // reset last.
    std::unique_ptr<ScopedEnvVar> config;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
    QString dir;
};

TEST_F(XfceWallpaperTest, EveryMonitorAndWorkspaceGetsThePicture)
{
    seed_backdrops();
    EXPECT_EQ(get_current_desktop_wallpaper(), QStringLiteral("/usr/share/old-0.png"));

    // A folder with a space and a file name that begins like the -s option of xfconf-query: the
    // path has to arrive as one value.
    const QString image = picture(dir + QStringLiteral("/Holiday pics"), QStringLiteral("-s beach.png"), 60, 40);
    ASSERT_TRUE(set_static_desktop_wallpaper(image));
    const QString path = QFileInfo(image).canonicalFilePath();
    for (const QString& monitor : kMonitors) {
        for (int ws = 0; ws < 2; ++ws) {
            EXPECT_EQ(xfconf({QStringLiteral("-p"), image_property(monitor, ws)}), path);
            EXPECT_EQ(xfconf({QStringLiteral("-p"),
                              QStringLiteral("/backdrop/screen0/%1/workspace%2/image-style").arg(monitor).arg(ws)}),
                      QStringLiteral("5"));
        }
    }
    // This property begins with last-image but is not one, so matching by prefix would overwrite
    // it.
    EXPECT_EQ(
        xfconf({QStringLiteral("-p"), QStringLiteral("/backdrop/screen0/monitorHDMI-2/workspace0/last-image-note")}),
        QStringLiteral("keep"));
    EXPECT_EQ(get_current_desktop_wallpaper(), path);
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux Xfce, 4 backdrops)")));

    // Runs after the success, so bad input has a real picture to spoil.
    check_bad_input(dir, [this] { return state(); });
}

TEST_F(XfceWallpaperTest, WithoutBackdropsNothingIsClaimed)
{
    // Neither xfdesktop nor seed_backdrops has filled the channel, so there is no property to set
    // and the call has to fail.
    EXPECT_FALSE(set_static_desktop_wallpaper(picture(dir, QStringLiteral("a.png"), 20, 20)));
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Xfce keeps no backdrop in xfconf: is xfdesktop running?")));
    EXPECT_EQ(get_current_desktop_wallpaper(), std::nullopt);
}

TEST_F(XfceWallpaperTest, TheDesktopShowsThePicture)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xfdesktop")).isEmpty())
        GTEST_SKIP() << "xfdesktop is not installed";
    XSession session(XSession::Options{1280, 720, true});
    if (session.display().isEmpty())
        GTEST_SKIP() << session.error().toStdString();
    ScopedEnvVar display("DISPLAY", session.display());
    QProcess desktop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Tells GTK not to look for an accessibility bus.
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    desktop.setProcessEnvironment(env);
    desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    desktop.start(QStringLiteral("xfdesktop"), {});
    ASSERT_TRUE(desktop.waitForStarted(10000));
    // xfdesktop makes the backdrop tree of the monitor it finds once it runs.
    QElapsedTimer clock;
    clock.start();
    // Ends on the first backdrop, after 30 seconds or when xfdesktop exits; waitForFinished
    // doubles as a 50 ms pause. The assertion below sorts out which it was.
    while (XfceWallpaper::image_properties().isEmpty() && clock.elapsed() < 30000 &&
           desktop.state() == QProcess::Running)
        desktop.waitForFinished(50);
    ASSERT_FALSE(XfceWallpaper::image_properties().isEmpty());

    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    ASSERT_TRUE(set_static_desktop_wallpaper(quadrants(dir + QStringLiteral("/quadrants.png"), colours)));
    // xfdesktop hears of the change through xfconf and draws in its own process, so the picture
    // may come after the call has returned. The helper therefore gets the colours to look for.
    expect_quadrants(root_screenshot_showing(session.display(), dir, QStringLiteral("xfce_desktop.png"), colours),
                     colours);
    // Ended while its X server and bus are still there.
    end_program(desktop);
}

} // namespace
} // namespace velloria::test
