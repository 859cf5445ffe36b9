// The LXDE and LXQt back ends against the real pcmanfm and pcmanfm-qt desktops on Xvfb with
// openbox: told through `--set-wallpaper`, confirmed in the profile they save, seen on the screen.
#include "platform/linux/pcmanfm_wallpaper.h"
#include "platform/linux_desktop_fixture.h"
#include "platform/private_session_bus.h"
#include "support/log_capture.h"
#include "support/x_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

namespace velloria::test {
namespace {

using Flavour = PcmanfmWallpaper::Flavour;

// Runs each test twice, once with pcmanfm and once with pcmanfm-qt, each drawing the desktop of
// its own X session. SetUp works in a fixed order: display, bus, a profile naming a first picture,
// the desktop program, and the back end last. The tests then set a picture through the back end
// and check three places: the screen, the picture the back end reads back, and the log. The
// flavour decides the program, the profile path, the profile format and whether an awkward path is
// accepted.
class PcmanfmTest : public ::testing::TestWithParam<Flavour> {
protected:
    bool qt() const { return GetParam() == Flavour::Qt; }
    QString program() const { return qt() ? QStringLiteral("pcmanfm-qt") : QStringLiteral("pcmanfm"); }

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(program()).isEmpty())
            GTEST_SKIP() << program().toStdString() << " is not installed";
        session = std::make_unique<XSession>(XSession::Options{1280, 720, true});
        if (session->display().isEmpty())
            GTEST_SKIP() << session->error().toStdString();
        // Changes the environment of the test process itself, so it must come before the desktop
        // starts and before the back end runs any command.
        display = std::make_unique<ScopedEnvVar>("DISPLAY", session->display());
        dir = make_temp_dir(QStringLiteral("lxde"));
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus->address().isEmpty());
        // Dark shades, while the test sets bright ones, so a screenshot of the first picture
        // cannot pass for the new one.
        const QColor start[4] = {Qt::darkRed, Qt::darkGreen, Qt::darkBlue, Qt::darkYellow};
        initial = quadrants(dir + QStringLiteral("/initial.png"), start);
        // Written before the desktop starts, so that the program finds a picture in its profile
        // when it loads it.
        write_profile(initial);
        desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Copied only now, after DISPLAY has been changed, so the desktop opens on the private X
        // session.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // the tests' own is offscreen
        desktop.setProcessEnvironment(env);
        // The profile names decide the folder the program saves in, so they must match the ones in
        // profile_file().
        desktop.start(program(), {QStringLiteral("--desktop"),
                                  qt() ? QStringLiteral("--profile=lxqt") : QStringLiteral("--profile=LXDE")});
        ASSERT_TRUE(desktop.waitForStarted(10000));
        ASSERT_TRUE(wait_for_desktop_window(session->display(), desktop));
        // pcmanfm-qt takes commands over the session bus: a command sent before it holds its
        // name would start a second instance of its own.
        if (qt()) {
            ASSERT_TRUE(wait_for_bus_name(QStringLiteral("org.pcmanfm.PCManFM")));
        }
        backend = use_desktop(std::make_shared<PcmanfmWallpaper>(GetParam()));
    }
    // Ends the desktop while its bus and display still exist. It also runs when SetUp skipped
    // early, so end_program() may get a process that was never started.
    void TearDown() override { end_program(desktop); }

    QString profile_file() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               (qt() ? QStringLiteral("/pcmanfm-qt/lxqt/settings.conf")
                     : QStringLiteral("/pcmanfm/LXDE/desktop-items-0.conf"));
    }
    // The two programs use different groups and key names for the same thing: the Qt one reads
    // Wallpaper under [Desktop], the GTK one wallpaper under [*]. Any old profile is overwritten.
    void write_profile(const QString& wallpaper)
    {
        QDir().mkpath(QFileInfo(profile_file()).path());
        QFile f(profile_file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        if (qt())
            f.write("[Desktop]\nWallpaperMode=zoom\nWallpaper=" + wallpaper.toUtf8() + "\n");
        else
            f.write("[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper=" + wallpaper.toUtf8() + "\n");
    }
    // A profile that cannot be opened reads as empty text, so a file that disappears still shows
    // up as a change.
    QString profile_text()
    {
        QFile f(profile_file());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Looks every 20 ms for up to 30 seconds and gives up at once when the desktop has ended,
    // since the name could then no longer appear. The assignment inside the condition keeps the
    // last answer for the return value.
    bool wait_for_bus_name(const QString& service)
    {
        const QString name = QStringLiteral("probe-%1").arg(bus->address());
        QDBusConnection probe = QDBusConnection::connectToBus(bus->address(), name);
        QElapsedTimer clock;
        clock.start();
        bool up = false;
        while (!(up = probe.interface()->isServiceRegistered(service)) && clock.elapsed() < 30000 &&
               desktop.state() == QProcess::Running)
            desktop.waitForFinished(20);
        QDBusConnection::disconnectFromBus(name);
        return up;
    }

    QImage screenshot(const QString& name) { return root_screenshot(session->display(), dir, name); }

    // Members are destroyed from the last to the first, so the back end and the desktop go before
    // the bus, DISPLAY is restored after that, and the X session closes at the end.
    std::unique_ptr<XSession> session;
    std::unique_ptr<ScopedEnvVar> display;
    std::unique_ptr<PrivateSessionBus> bus;
    QProcess desktop;
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
    QString dir, initial;
};

TEST_P(PcmanfmTest, TheDesktopShowsThePictureAndItsProfileNamesIt)
{
    EXPECT_EQ(get_current_desktop_wallpaper(), initial);
    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    // Spaces in both the folder and the file name show that the path reaches the program as one
    // argument and comes back whole from the profile.
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/my pics")));
    const QString image = quadrants(dir + QStringLiteral("/my pics/new one.png"), colours);
    ASSERT_TRUE(set_static_desktop_wallpaper(image))
        << log.messages(LogLevel::Error).join(QLatin1Char('\n')).toStdString();
    // The program name in the file name keeps the screenshots of the two flavours apart.
    expect_quadrants(
        root_screenshot_showing(session->display(), dir, program() + QStringLiteral("_desktop.png"), colours), colours);
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(image).canonicalFilePath());
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux %1)")
                                            .arg(qt() ? QStringLiteral("LXQt") : QStringLiteral("LXDE"))));
}

TEST_P(PcmanfmTest, BadInputLeavesTheWallpaperAlone)
{
    // Compares the whole profile text, so a change to any setting counts and not just one to the
    // picture. The GTK flavour is expected to refuse the awkward path, the Qt one to set it.
    check_bad_input(
        dir, [this] { return profile_text(); }, qt() ? AwkwardPath::Set : AwkwardPath::Refused);
}

// The last argument names the cases, so a test appears as
// Desktops/PcmanfmTest.BadInputLeavesTheWallpaperAlone/LXQt and not under a bare index.
INSTANTIATE_TEST_SUITE_P(Desktops, PcmanfmTest, ::testing::Values(Flavour::Gtk, Flavour::Qt),
                         [](const auto& case_info) { return case_info.param == Flavour::Qt ? "LXQt" : "LXDE"; });

} // namespace
} // namespace velloria::test
