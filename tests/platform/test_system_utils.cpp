// System queries: monitors and DPI through the simulated Windows desktop, the Windows release,
// the connectivity test against a loopback listener, the search path and address parts.
#include "platform/simulated/simulated_windows_desktop.h"
#include "platform/system_utils.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace velloria;
using namespace velloria::test;

namespace {

// desktop comes first because the initialiser of scoped uses it; on destruction the back end goes
// before the test's own reference. Holding the pointer lets a test change the simulated system
// after it has been installed.
struct SimulatedWindows {
    std::shared_ptr<SimulatedWindowsDesktop> desktop = std::make_shared<SimulatedWindowsDesktop>();
    platform_testing::ScopedBackend scoped{platform_testing::simulated_windows(desktop)};
};

TEST(Monitors, WindowsRecordsInEnumerationOrder)
{
    SimulatedWindows windows;
    // The system's primary (the one at 0, 0) is enumerated second.
    windows.desktop->set_monitors(
        {{{-1280, 56, 0, 1080}, 120, 120}, {{0, 0, 2560, 1440}, 144, 144}, {{2560, -200, 4480, 880}, 96, 96}});

    const std::vector<MonitorInfo> monitors = get_monitors_info();

    ASSERT_EQ(monitors.size(), 3u);
    const int expected_dpi[] = {120, 144, 96};
    const std::pair<int, int> expected_position[] = {{-1280, 56}, {0, 0}, {2560, -200}};
    // Sizes follow from the edges left, top, right, bottom given above: the first monitor has 0 -
    // (-1280) = 1280 by 1080 - 56 = 1024.
    const std::pair<int, int> expected_size[] = {{1280, 1024}, {2560, 1440}, {1920, 1080}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(monitors[i].monitor_index, i);
        EXPECT_EQ(monitors[i].position, expected_position[i]);
        EXPECT_EQ(monitors[i].size, expected_size[i]);
        EXPECT_EQ(monitors[i].dpi, std::make_pair(expected_dpi[i], expected_dpi[i]));
        EXPECT_DOUBLE_EQ(monitors[i].ui_scale, expected_dpi[i] / 96.0);
        // The flag goes to the first record, not to the monitor at 0, 0, which is second here.
        EXPECT_EQ(monitors[i].primary, i == 0);
    }
    // Per-monitor awareness v2 was asked for; the later refusals (already set) changed nothing.
    EXPECT_EQ(windows.desktop->dpi_awareness_context(), std::intptr_t(-4));
    EXPECT_EQ(windows.desktop->dpi_awareness_calls(), 3);
}

TEST(Monitors, DpiOfTheNearestMonitor)
{
    SimulatedWindows windows;
    windows.desktop->set_dpi_awareness_locked(true);
    windows.desktop->set_monitors({{{0, 0, 1920, 1080}, 96, 96}, {{1920, 0, 3840, 1080}, 192, 192}});

    EXPECT_EQ(get_monitor_dpi_from_point(100, 100), std::make_pair(96, 96));
    // The right edge of a rectangle is exclusive: x = 1920 already belongs to the second monitor.
    EXPECT_EQ(get_monitor_dpi_from_point(1920, 0), std::make_pair(192, 192));
    // Points outside go to the nearest rectangle: 5000 is 1160 past the second one's edge and 3080
    // past the first one's.
    EXPECT_EQ(get_monitor_dpi_from_point(5000, 500), std::make_pair(192, 192)); // right of both
    EXPECT_EQ(get_monitor_dpi_from_point(-300, 2000), std::make_pair(96, 96));  // below left of both

    // The point asked for next lies on the 192 DPI monitor, so 96 can come just from the fallback
    // for a failed query.
    windows.desktop->set_dpi_query_fails(true);
    EXPECT_EQ(get_monitor_dpi_from_point(2000, 10), std::make_pair(96, 96));
}

TEST(WindowsRelease, ByBuildNumber)
{
    EXPECT_EQ(get_windows_version(), QStringLiteral("Not Windows"));
    SimulatedWindows windows;
    // The cases sit on both sides of each limit: 22000 and 21999, 10240 and 10239, 7600 and 7599.
    // A comparison off by one fails on one of a pair.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {26100, "Windows11"},           {22000, "Windows11"},          {21999, "Windows10"},    {10240, "Windows10"},
        {10239, "Windows 7 / 8 / 8.1"}, {7600, "Windows 7 / 8 / 8.1"}, {7599, "Older Windows"}, {0, "Older Windows"},
    };
    for (const auto& [build, name] : cases) {
        // The same desktop gets a new build number each round, so a version remembered from an
        // earlier call would fail.
        windows.desktop->set_build_number(build);
        EXPECT_EQ(get_windows_version(), QString::fromLatin1(name)) << build;
    }
}

TEST(Connectivity, OpensAndClosesATcpConnection)
{
    LogCapture log;
    QTcpServer server;
    // Without a port argument the system picks a free one. The server need not accept: the kernel
    // completes the connection from the listen queue.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    EXPECT_TRUE(is_connected_to_internet(QStringLiteral("127.0.0.1"), server.serverPort(), 5.0));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Internet connection verified successfully.")));

    // A port nobody listens on.
    const quint16 closed = server.serverPort();
    // The port was read beforehand because a closed QTcpServer reports 0.
    server.close();
    EXPECT_FALSE(is_connected_to_internet(QStringLiteral("127.0.0.1"), closed, 5.0));
    EXPECT_EQ(log.count_starting(LogLevel::Warning, QStringLiteral("Internet connection failed check: ")), 1);
    // 70000 does not fit in 16 bits; cut down, it would become port 4464. It must be refused, not
    // wrapped.
    EXPECT_FALSE(is_connected_to_internet(QStringLiteral("127.0.0.1"), 70000, 5.0));
}

TEST(Connectivity, EmptyHostMeansTheConfiguredTarget)
{
    const auto original = connectivity_target();
    EXPECT_EQ(original, std::make_pair(QStringLiteral("8.8.8.8"), 53));
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The target belongs to the whole process, so the original pair is put back at the end of the
    // test.
    set_connectivity_target(QStringLiteral("127.0.0.1"), server.serverPort());

    EXPECT_TRUE(is_connected_to_internet());
    // The check turns the event loop, and the server may have taken the connection meanwhile.
    EXPECT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(5000));

    set_connectivity_target(original.first, original.second);
}

TEST(SearchPath, Which)
{
    LogCapture log;
    const QString bin = make_temp_dir(QStringLiteral("bin"));
    QFile tool(bin + QStringLiteral("/velloria-tool"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n");
    tool.close();
    // The execute bit is what separates this file from velloria-plain; both lie in the searched
    // folder.
    tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile plain(bin + QStringLiteral("/velloria-plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", (bin + QLatin1Char(':')).toUtf8() + old_path);

    EXPECT_EQ(which(QStringLiteral("velloria-tool")), tool.fileName());
    EXPECT_EQ(which(QStringLiteral("velloria-plain")), std::nullopt); // not executable
    EXPECT_EQ(which(QStringLiteral("velloria-nothing")), std::nullopt);
    EXPECT_EQ(which(tool.fileName()), tool.fileName());
    EXPECT_EQ(which(QString()), std::nullopt);

    qputenv("PATH", old_path);
    EXPECT_TRUE(log.has(LogLevel::Debug, QStringLiteral("Searching for executable in PATH: velloria-tool")));
    EXPECT_TRUE(log.has(LogLevel::Debug, QStringLiteral("Executable found: %1").arg(tool.fileName())));
    EXPECT_TRUE(log.has(LogLevel::Debug, QStringLiteral("Executable not found in PATH: velloria-nothing")));
}

TEST(AddressParts, NameAndExtension)
{
    struct Case {
        const char* url;
        const char* name;
        const char* ext;
    };
    // The name is what follows the last slash, left percent-encoded, so a%2Fb.PNG stays one name.
    // Query and fragment are cut off behind a name, but ?page=2 after a bare slash is kept as the
    // name. The extension is lower-cased from the last dot: archive.tar.GZ gives .gz, name. gives
    // a lone dot, and names with nothing but dots before it, such as .hidden, give none. An
    // address without a path gives its host as the name, yet no extension.
    const Case cases[] = {
        {"https://example.com/img/Photo%20One.JPG?size=large&x=1.png#top", "Photo%20One.JPG", ".jpg"},
        {"https://example.com/videos/clip.mp4", "clip.mp4", ".mp4"},
        {"https://example.com/dir/", "", ""},
        {"https://example.com/dir/?page=2", "?page=2", ""},
        {"https://example.com", "example.com", ""},
        {"https://example.com/.hidden", ".hidden", ""},
        {"https://example.com/...", "...", ""},
        {"https://example.com/archive.tar.GZ", "archive.tar.GZ", ".gz"},
        {"https://example.com/a%2Fb.PNG", "a%2Fb.PNG", ".png"},
        {"https://example.com/name.", "name.", "."},
        {"https://example.com/w%C3%BCste.WebP", "w%C3%BCste.WebP", ".webp"},
        {"relative/path/pic.jpeg", "pic.jpeg", ".jpeg"},
    };
    for (const Case& c : cases) {
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(gen_name_from_url(url), QString::fromUtf8(c.name)) << c.url;
        EXPECT_EQ(get_file_extension_from_url(url), QString::fromUtf8(c.ext)) << c.url;
    }
}

} // namespace
