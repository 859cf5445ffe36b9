// The LXDE back end against the real pcmanfm desktop on Xvfb with openbox: told through
// `pcmanfm --set-wallpaper`, confirmed in the profile it saves, seen on the screen.
#include "platform/linux/pcmanfm_wallpaper.h"
#include "platform/linux_desktop_fixture.h"
#include "platform/private_session_bus.h"
#include "support/log_capture.h"
#include "support/x_session.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

namespace velloria::test {
namespace {

class PcmanfmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pcmanfm")).isEmpty())
            GTEST_SKIP() << "pcmanfm is not installed";
        session = std::make_unique<XSession>(XSession::Options{1280, 720, true});
        if (session->display().isEmpty())
            GTEST_SKIP() << session->error().toStdString();
        display = std::make_unique<ScopedEnvVar>("DISPLAY", session->display());
        dir = make_temp_dir(QStringLiteral("lxde"));
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus->address().isEmpty());
        const QColor start[4] = {Qt::darkRed, Qt::darkGreen, Qt::darkBlue, Qt::darkYellow};
        initial = quadrants(dir + QStringLiteral("/initial.png"), start);
        write_profile(initial);
        desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        desktop.start(QStringLiteral("pcmanfm"),
                      {QStringLiteral("--desktop"), QStringLiteral("--profile"), QStringLiteral("LXDE")});
        ASSERT_TRUE(desktop.waitForStarted(10000));
        ASSERT_TRUE(wait_for_desktop_window());
        backend = use_desktop(std::make_shared<PcmanfmWallpaper>(PcmanfmWallpaper::Flavour::Gtk));
    }
    void TearDown() override
    {
        if (desktop.state() != QProcess::NotRunning) {
            desktop.terminate();
            if (!desktop.waitForFinished(5000)) {
                desktop.kill();
                desktop.waitForFinished(5000);
            }
        }
    }

    QString profile_file() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/pcmanfm/LXDE/desktop-items-0.conf");
    }
    void write_profile(const QString& wallpaper)
    {
        QDir().mkpath(QFileInfo(profile_file()).path());
        QFile f(profile_file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper=" + wallpaper.toUtf8() + "\n");
    }
    QString profile_text()
    {
        QFile f(profile_file());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    bool wait_for_desktop_window()
    {
        XClient x(session->display());
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && desktop.state() == QProcess::Running) {
            for (xcb_window_t w : x.windows("_NET_CLIENT_LIST")) {
                for (const QString& type : x.atom_names(w, "_NET_WM_WINDOW_TYPE"))
                    if (type == QLatin1String("_NET_WM_WINDOW_TYPE_DESKTOP"))
                        return true;
            }
            desktop.waitForFinished(50);
        }
        return false;
    }

    QImage screenshot(const QString& name) { return root_screenshot(session->display(), dir, name); }

    // The desktop repaints on its own time: wait for the colours, not a fixed time.
    QImage screenshot_showing(const QString& name, const QColor (&colours)[4])
    {
        QElapsedTimer clock;
        clock.start();
        QImage shot;
        do {
            shot = screenshot(name);
            const QColor got = shot.pixelColor(320, 200);
            if (std::abs(got.red() - colours[0].red()) + std::abs(got.green() - colours[0].green()) +
                    std::abs(got.blue() - colours[0].blue()) <=
                12)
                break;
            desktop.waitForFinished(100);
        } while (clock.elapsed() < 20000);
        return shot;
    }

    std::unique_ptr<XSession> session;
    std::unique_ptr<ScopedEnvVar> display;
    std::unique_ptr<PrivateSessionBus> bus;
    QProcess desktop;
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
    QString dir, initial;
};

TEST_F(PcmanfmTest, TheDesktopShowsThePictureAndItsProfileNamesIt)
{
    EXPECT_EQ(get_current_desktop_wallpaper(), initial);
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/my pics")));
    const QString image = quadrants(dir + QStringLiteral("/my pics/new one.png"), colours);
    ASSERT_TRUE(set_static_desktop_wallpaper(image));
    expect_quadrants(screenshot_showing(QStringLiteral("lxde_desktop.png"), colours), colours);
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(image).canonicalFilePath());
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux LXDE)")));
}

TEST_F(PcmanfmTest, BadInputLeavesTheWallpaperAlone)
{
    check_bad_input(
        dir, [this] { return profile_text(); }, AwkwardPath::Refused);
}

} // namespace
} // namespace velloria::test
