// Monitors off Windows come from Qt's screens. The offscreen platform takes its screens from a
// configuration file, which must be in place before the application object exists, so this
// test has its own main.
#include "platform/system_utils.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QFile>
#include <QScreen>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

// Checks the monitor list, the DPI lookup, the primary screen size and the system locale against
// two screens that main() describes in a file. Some of this can only be seen before a QApplication
// exists, so main() asks for the screen size early and leaves the answer and the warning in these
// two globals for a test to check. After that it writes the screen file, sets the environment and
// creates the application, in that order.
std::pair<int, int> g_size_without_app;
bool g_warned_without_app = false;

TEST(ScreenMonitors, QtScreensInOrderWithTheFirstPrimary)
{
    const std::vector<MonitorInfo> monitors = get_monitors_info();
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(monitors.size(), 2u);
    ASSERT_EQ(screens.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const MonitorInfo& m = monitors[std::size_t(i)];
        EXPECT_EQ(m.monitor_index, i);
        EXPECT_EQ(m.primary, i == 0);
        EXPECT_EQ(m.position, std::make_pair(screens[i]->geometry().x(), screens[i]->geometry().y()));
        // Tells the screens apart by position and not by index, so the test does not depend on the
        // order in which Qt lists them.
        if (m.position == std::make_pair(-1280, 100)) {
            EXPECT_EQ(m.size, std::make_pair(1280, 1024));
            EXPECT_EQ(m.dpi, std::make_pair(144, 144));
            // The scale is the DPI divided by 96: 144 / 96 = 1.5.
            EXPECT_DOUBLE_EQ(m.ui_scale, 1.5);
        } else {
            EXPECT_EQ(m.position, std::make_pair(0, 0));
            EXPECT_EQ(m.size, std::make_pair(1920, 1080));
            EXPECT_EQ(m.dpi, std::make_pair(96, 96));
        }
    }

    // The left screen covers x from -1280 to -1 and y from 100 to 1123, so this point lies on it.
    // The next point, 4000,4000, lies on neither screen and is expected to give 96.
    EXPECT_EQ(get_monitor_dpi_from_point(-5, 500), std::make_pair(144, 144));
    EXPECT_EQ(get_monitor_dpi_from_point(4000, 4000), std::make_pair(96, 96));
}

TEST(ScreenMonitors, PrimaryScreenSize)
{
    // These values were taken in main() while no application object existed; the rest of the test
    // asks again with one in place.
    EXPECT_EQ(g_size_without_app, std::make_pair(1920, 1080));
    EXPECT_TRUE(g_warned_without_app);
    test::LogCapture log;
    const QSize primary = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(get_primary_screen_dimensions(), std::make_pair(primary.width(), primary.height()));
    EXPECT_TRUE(log.has(
        LogLevel::Info,
        QStringLiteral("Primary screen dimensions retrieved: %1x%2").arg(primary.width()).arg(primary.height())));
}

TEST(SystemLocale, LanguageCodeOnly)
{
    // LC_ALL is pl_PL.UTF-8, so both the territory and the encoding must be cut off.
    EXPECT_EQ(current_system_locale(), QStringLiteral("pl"));
}

} // namespace

int main(int argc, char** argv)
{
    const test::TestEnvironment& env = test::install_test_environment();
    {
        // The inner block ends this capture before the application is created, so it holds only
        // the messages of the one call.
        test::LogCapture log;
        g_size_without_app = get_primary_screen_dimensions();
        g_warned_without_app = log.has(
            LogLevel::Warning, QStringLiteral("QApplication instance not found. Returning fallback dimensions."));
    }
    const QString config = env.root + QStringLiteral("/screens.json");
    QFile f(config);
    // Returns 2 because RUN_ALL_TESTS() gives 0 or 1, so a failed set-up can be told from a failed
    // test.
    if (!f.open(QIODevice::WriteOnly))
        return 2;
    f.write(R"({"screens": [
        {"name": "left", "x": -1280, "y": 100, "width": 1280, "height": 1024, "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "main", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    // Closing writes out the buffered text; the platform plugin opens the file by its path and
    // must find it complete.
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    qputenv("LC_ALL", "pl_PL.UTF-8");
    // As the program itself runs: whole device pixel ratios.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    // The platform plugin is loaded and the screens are created here, so the variables and the
    // rounding policy set above would have come too late after this line.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
