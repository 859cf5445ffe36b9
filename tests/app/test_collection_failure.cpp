// End-to-end: the program started where its collection folder cannot be made (its home lies
// below a regular file, so even root cannot create it). It explains on standard error, shows
// a box, and ends with status 1 once the box is closed.
#include "support/app_tree.h"
#include "support/test_env.h"
#include "support/x_display.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velloria;

namespace {

// The limit applies to each wait on its own: the start, the appearance of the box and the exit may
// each take up to 30 seconds.
constexpr int kWaitMs = 30000;

TEST(CollectionFolderFailure, ExplainsShowsABoxAndExitsWithStatusOne)
{
    const QString display = qEnvironmentVariable("VELLORIA_TEST_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "needs the test display (VELLORIA_TEST_DISPLAY) to close the box";
    test::XDisplay x(display);
    ASSERT_TRUE(x.ok()) << "cannot connect to " << display.toStdString();

    test::AppTree tree(QStringLiteral("collection-failure"));
    const QString blocker = test::make_temp_dir(QStringLiteral("home-parent")) + QStringLiteral("/not-a-folder");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a regular file\n");
    }
    const QString home = blocker + QStringLiteral("/home");
    QProcessEnvironment env = test::child_environment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProgram(tree.executable());
    app.setStandardOutputFile(tree.root() + QStringLiteral("/out.txt"));
    app.start();
    ASSERT_TRUE(app.waitForStarted(kWaitMs));

    // The box stays until someone closes it.
    QDeadlineTimer deadline(kWaitMs);
    std::vector<xcb_window_t> windows;
    while (windows.empty() && !deadline.hasExpired() && app.state() == QProcess::Running) {
        QThread::msleep(50);
        windows = x.visible_windows_of(app.processId());
    }
    ASSERT_FALSE(windows.empty()) << "no box appeared";
    for (xcb_window_t w : windows)
        x.request_close(w);

    const bool ended = app.waitForFinished(kWaitMs);
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "still running after its box was closed";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString err = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(err.contains(
        QStringLiteral("Velloria cannot start: the folder \"%1/Velloria\" could not be created.").arg(home)))
        << err.toStdString();
    // It stopped before the log started, and made nothing below the blocked home.
    EXPECT_FALSE(QFileInfo::exists(tree.log_file()) && QFileInfo(tree.log_file()).size() > 0);
    EXPECT_TRUE(QFileInfo(blocker).isFile());
}

} // namespace
