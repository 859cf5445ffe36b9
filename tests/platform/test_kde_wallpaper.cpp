// The KDE Plasma back end over D-Bus. plasmashell does not start on this machine (no Plasma
// session, no GPU): a stand-in of ours takes its place on a private session bus and runs each
// script it gets under node against a model of Plasma's desktop scripting API, so a path that
// broke out of its string would break the script or run as code.
#include "platform/linux/kde_wallpaper.h"
#include "platform/linux_desktop_fixture.h"
#include "platform/private_session_bus.h"
#include "support/log_capture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace velloria::test {
namespace {

// Runs KdeWallpaper against a shell process that keeps its desktops in a JSON file, so the tests
// can set up the desktops beforehand and inspect them afterwards without going through the back
// end. SetUp writes the file, opens the private bus and installs the back end, but leaves the
// shell off. A test then calls start_shell() itself, after any change to the file, or leaves it
// out to see what happens when nobody answers. The tests cover a full success, a desktop that
// refuses the change, and a missing shell.
class KdeWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            GTEST_SKIP() << "node is not installed";
        dir = make_temp_dir(QStringLiteral("kde"));
        state = dir + QStringLiteral("/desktops.json");
        // Two monitors and a second activity; one already shows a picture.
        write_state(QJsonArray{
            QJsonObject{
                {QStringLiteral("plugin"), QStringLiteral("org.kde.image")},
                {QStringLiteral("config"), QJsonObject{{QStringLiteral("Wallpaper/org.kde.image/General/Image"),
                                                        QStringLiteral("file:///usr/share/wallpapers/Next.png")}}}},
            QJsonObject{{QStringLiteral("plugin"), QStringLiteral("org.kde.color")},
                        {QStringLiteral("config"), QJsonObject{}}},
            QJsonObject{{QStringLiteral("plugin"), QStringLiteral("org.kde.slideshow")},
                        {QStringLiteral("config"), QJsonObject{}}},
        });
        // A new bus for each test means that no earlier test's shell can still own the Plasma name
        // on it.
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus->address().isEmpty());
        backend = use_desktop(std::make_shared<KdeWallpaper>());
    }
    // Stops the shell while the bus is still up: bus is declared after shell and would otherwise
    // be destroyed first. A test that never started the shell, or skipped in SetUp, finds it not
    // running and has nothing to do.
    void TearDown() override
    {
        if (shell.state() != QProcess::NotRunning) {
            shell.terminate();
            shell.waitForFinished(5000);
        }
    }

    // A started process has not yet claimed its bus name, and a script sent too early would find
    // no receiver. So this returns only once org.kde.plasmashell is registered, or fails the test
    // after about 20 seconds.
    void start_shell()
    {
        shell.start(QStringLiteral(VELLORIA_PLASMA_STAND_IN), {state});
        ASSERT_TRUE(shell.waitForStarted(10000));
        // Qt keeps connections by name and hands out the existing one when a name is used again.
        // With the bus address in the name, a probe cannot end up on the bus of another test.
        const QString name = QStringLiteral("probe-%1").arg(bus->address());
        QDBusConnection probe = QDBusConnection::connectToBus(bus->address(), name);
        QElapsedTimer clock;
        clock.start();
        // waitForFinished(20) serves as the pause between two looks at the bus, and it also lets
        // QProcess notice a shell that has ended.
        while (!probe.interface()->isServiceRegistered(QStringLiteral("org.kde.plasmashell")) &&
               clock.elapsed() < 20000)
            shell.waitForFinished(20);
        ASSERT_TRUE(probe.interface()->isServiceRegistered(QStringLiteral("org.kde.plasmashell")))
            << shell.readAllStandardError().toStdString();
        // Takes the probe out of Qt's table of named connections, where it would otherwise stay
        // after this function returns.
        QDBusConnection::disconnectFromBus(name);
    }

    // Opening with WriteOnly empties the file first, so the given list replaces the old desktops
    // as a whole. Call it before start_shell().
    void write_state(const QJsonArray& desktops)
    {
        QFile f(state);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{QStringLiteral("desktops"), desktops}}).toJson());
    }
    // Reads the file afresh on each call, so it gives what the shell has stored by then. Content
    // that is not valid JSON gives an empty array.
    QJsonArray desktops()
    {
        QFile f(state);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("desktops")).toArray();
    }
    // QJsonObject keeps its keys sorted, so equal desktops always give equal text and two
    // snapshots can be compared as strings.
    QString state_text() { return QString::fromUtf8(QJsonDocument(desktops()).toJson(QJsonDocument::Compact)); }

    QString dir, state;
    QProcess shell;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
};

TEST_F(KdeWallpaperTest, EveryDesktopGetsThePictureThroughTheScript)
{
    start_shell();
    EXPECT_EQ(get_current_desktop_wallpaper(), QStringLiteral("/usr/share/wallpapers/Next.png"));

    // Here the name has to pass two encodings: the URL escapes, and then the string literal in the
    // script.
    const QString image = picture(dir + QStringLiteral("/My Pics #1"), QStringLiteral("50% off?.png"), 40, 30);
    ASSERT_TRUE(set_static_desktop_wallpaper(image));
    const QString url = QUrl::fromLocalFile(QFileInfo(image).canonicalFilePath()).toString(QUrl::FullyEncoded);
    const QJsonArray after = desktops();
    ASSERT_EQ(after.size(), 3);
    // The second and third desktops began with the colour and slideshow plugins, so this also
    // checks that the plugin was switched and not just the picture key written.
    for (const QJsonValue& d : after) {
        EXPECT_EQ(d[QStringLiteral("plugin")].toString(), QStringLiteral("org.kde.image"));
        const QJsonObject config = d[QStringLiteral("config")].toObject();
        EXPECT_EQ(config[QStringLiteral("Wallpaper/org.kde.image/General/Image")].toString(), url);
        // The value must be stored as a string: toString() on a JSON number gives an empty string,
        // and the comparison would fail.
        EXPECT_EQ(config[QStringLiteral("Wallpaper/org.kde.image/General/FillMode")].toString(), QStringLiteral("2"));
    }
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(image).canonicalFilePath());
    EXPECT_TRUE(
        log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux KDE Plasma, 3 desktops)")));

    check_bad_input(dir, [this] { return state_text(); });

    // The name arrived inside one JSON string literal.
    QFile scripts(state + QStringLiteral(".scripts"));
    ASSERT_TRUE(scripts.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(scripts.readAll()).contains(QStringLiteral("var image = \"file://")));
}

TEST_F(KdeWallpaperTest, ADesktopThatDoesNotKeepThePictureIsNoSuccess)
{
    // Marks the middle one of the three desktops as locked. The file must be complete before
    // start_shell(), which is why the shell is not started in SetUp.
    QJsonArray locked = desktops();
    QJsonObject second = locked[1].toObject();
    second[QStringLiteral("locked")] = true;
    locked[1] = second;
    write_state(locked);
    start_shell();
    const QString before = state_text();

    EXPECT_FALSE(set_static_desktop_wallpaper(picture(dir, QStringLiteral("a.png"), 20, 20)));
    EXPECT_EQ(log.count_starting(LogLevel::Error,
                                 QStringLiteral("KDE Plasma did not keep the wallpaper: the desktops read ")),
              1);
    // The call reports failure although the stored state has changed: the result speaks for all
    // desktops together, and the old state is not put back.
    EXPECT_NE(state_text(), before) << log.messages(LogLevel::Error).join(QLatin1Char('\n')).toStdString();
}

TEST_F(KdeWallpaperTest, WithoutPlasmashellNothingIsClaimed)
{
    // start_shell() is left out on purpose, so nothing on the private bus owns the Plasma name.
    EXPECT_FALSE(set_static_desktop_wallpaper(picture(dir, QStringLiteral("a.png"), 20, 20)));
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("plasmashell did not take the wallpaper script: ")),
              1);
    // The state file still names Next.png, so an empty answer shows that the picture is asked from
    // the shell alone.
    EXPECT_EQ(get_current_desktop_wallpaper(), std::nullopt);
}

} // namespace
} // namespace velloria::test
