// The packaged layout that `cmake --install` produces, run for real.
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

QString read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(InstallLayout, InstalledProgramRunsPackagedFromItsOwnFolder)
{
    const QString prefix = test::make_temp_dir(QStringLiteral("prefix"));
    QProcess install;
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), test::build_root(), QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString package = prefix + QStringLiteral("/lib/velloria");
    for (const char* entry : {"velloria", "version.txt", "bin/media/icon.ico", "ui/style/style.qss", "translations"})
        EXPECT_TRUE(QFileInfo::exists(package + QLatin1Char('/') + QLatin1String(entry))) << entry;
    EXPECT_FALSE(QFileInfo::exists(package + QStringLiteral("/velloria.devtree")));
    EXPECT_EQ(read(package + QStringLiteral("/version.txt")).trimmed(),
              read(test::source_root() + QStringLiteral("/data/version.txt")).trimmed());

    // Started through the launcher link; an argument keeps it in the tray.
    QProcess app;
    app.setProcessEnvironment(test::child_environment());
    app.setStandardOutputFile(prefix + QStringLiteral("/stdout.txt"));
    app.start(prefix + QStringLiteral("/bin/velloria"), {QStringLiteral("--stay-in-tray")});
    ASSERT_TRUE(app.waitForStarted(20000));
    // Never into the install folder, although this one is writable: the per-user state folder.
    const QString log = test::test_env().state + QStringLiteral("/Velloria/logs/app.log");
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !read(log).contains(QStringLiteral("Entering Qt event loop...")))
        QThread::msleep(20);
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));

    const QString text = read(log);
    EXPECT_TRUE(text.startsWith(QStringLiteral("[")) && text.section(QLatin1Char('\n'), 0, 0).endsWith(
        QStringLiteral("[INFO] -> Logging initialized with: rotating log file")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Stylesheet applied.")));
    EXPECT_EQ(read(prefix + QStringLiteral("/stdout.txt")), QString()) << "packaged mode prints nothing";
    EXPECT_FALSE(QFileInfo::exists(package + QStringLiteral("/logs")));
}

}  // namespace
