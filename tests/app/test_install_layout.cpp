// The packaged layout that `cmake --install` produces, run for real.
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

// A file that cannot be opened reads as empty text, so callers can poll a log that does not exist
// yet. The checks below then fail on the missing content.
QString read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(InstallLayout, InstalledProgramRunsPackagedFromItsOwnFolder)
{
    // Each test installs into a new folder, so nothing from an earlier install can satisfy its
    // checks.
    const QString prefix = test::make_temp_dir(QStringLiteral("prefix"));
    QProcess install;
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), test::build_root(), QStringLiteral("--prefix"), prefix});
    // Also false when cmake cannot be started at all. The exit code is asserted separately because
    // a failed install finishes as well.
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString package = prefix + QStringLiteral("/lib/velloria");
    for (const char* entry : {"velloria", "version.txt", "bin/media/icon.ico", "ui/style/style.qss", "translations"})
        EXPECT_TRUE(QFileInfo::exists(package + QLatin1Char('/') + QLatin1String(entry))) << entry;
    // This entry must stay out of an install; the rest of the test then expects packaged
    // behaviour: a log in the state folder and nothing on standard output.
    EXPECT_FALSE(QFileInfo::exists(package + QStringLiteral("/velloria.devtree")));
    EXPECT_EQ(read(package + QStringLiteral("/version.txt")).trimmed(),
              read(test::source_root() + QStringLiteral("/data/version.txt")).trimmed());

    // Started through the launcher link; an argument keeps it in the tray.
    QProcess app;
    app.setProcessEnvironment(test::child_environment());
    // A file instead of a pipe: its content can be checked after the end, and the child can never
    // block on a pipe that nobody reads.
    app.setStandardOutputFile(prefix + QStringLiteral("/stdout.txt"));
    app.start(prefix + QStringLiteral("/bin/velloria"), {QStringLiteral("--stay-in-tray")});
    ASSERT_TRUE(app.waitForStarted(20000));
    // Never into the install folder, although this one is writable: the per-user state folder.
    const QString log = test::test_env().state + QStringLiteral("/Velloria/logs/app.log");
    // Terminating earlier could cut the start short, so the test waits for the event loop line.
    // The pause keeps the polling from occupying a processor.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !read(log).contains(QStringLiteral("Entering Qt event loop...")))
        QThread::msleep(20);
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));

    const QString text = read(log);
    // The first line must be the logging announcement, with a bracket at its start and the INFO
    // level before the text. Anything logged ahead of it would fail the check.
    EXPECT_TRUE(text.startsWith(QStringLiteral("[")) &&
                text.section(QLatin1Char('\n'), 0, 0)
                    .endsWith(QStringLiteral("[INFO] -> Logging initialized with: rotating log file")))
        << text.toStdString();
    // The start and the GUI part set up the same log; a primary announces it once.
    EXPECT_EQ(text.count(QStringLiteral("Logging initialized with")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Logging setup failed"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Stylesheet applied.")));
    EXPECT_EQ(read(prefix + QStringLiteral("/stdout.txt")), QString()) << "packaged mode prints nothing";
    EXPECT_FALSE(QFileInfo::exists(package + QStringLiteral("/logs")));
}

// What the desktop reads of an install: the entry and the metainfo pass their validators, the
// icon is there at every theme size, and the launcher is a link to the program.
TEST(InstallLayout, DesktopFilesOfTheInstallValidate)
{
    const QString prefix = test::make_temp_dir(QStringLiteral("prefix"));
    QProcess install;
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), test::build_root(), QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString id = QStringLiteral("org.velloria.Velloria");
    const QString entry = prefix + QStringLiteral("/share/applications/") + id + QStringLiteral(".desktop");
    const QString metainfo = prefix + QStringLiteral("/share/metainfo/") + id + QStringLiteral(".metainfo.xml");
    // Both tools signal a finding through their exit code. --no-net keeps appstreamcli from
    // fetching the addresses named in the metainfo, so the result does not depend on a connection.
    const struct {
        QString tool;
        QStringList args;
    } validators[] = {
        {QStringLiteral("desktop-file-validate"), {entry}},
        {QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}},
    };
    for (const auto& v : validators) {
        // A missing tool counts as a failure and not as a skip, but the loop goes on so that the
        // other validator still runs.
        if (QStandardPaths::findExecutable(v.tool).isEmpty()) {
            ADD_FAILURE() << v.tool.toStdString() << " is not installed (tools/scripts/install-deps.sh)";
            continue;
        }
        QProcess p;
        // With both channels merged, readAll() puts warnings and errors together into the failure
        // message.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(v.tool, v.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << v.tool.toStdString() << ": " << p.readAll().toStdString();
    }
    const QString text = read(entry);
    // The newlines on both sides pin down the complete Exec line, including the absolute path
    // under the chosen prefix. %u is the desktop entry code for a single URL, which is how a
    // clicked link reaches the program.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + prefix + QStringLiteral("/lib/velloria/velloria %u\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nStartupWMClass=") + id + QStringLiteral("\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("x-scheme-handler/velloria;")));
    EXPECT_TRUE(text.contains(QStringLiteral("video/mp4;")));
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"}) {
        // arg() applies to the literal before the prefix is joined on, so a percent sign in the
        // prefix cannot be taken for a placeholder.
        const QString png = prefix + QStringLiteral("/share/icons/hicolor/%1/apps/%2.png").arg(QLatin1String(size), id);
        // The expected width is the part before the x, so "48x48" gives 48. An image that is
        // missing or unreadable has width 0 and fails the same check.
        EXPECT_EQ(QImage(png).size().width(), QString::fromLatin1(size).section(QLatin1Char('x'), 0, 0).toInt())
            << size;
    }
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/") + id +
                                  QStringLiteral(".svg")));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/man/man1/velloria.1")));
    const QFileInfo link(prefix + QStringLiteral("/bin/velloria"));
    EXPECT_TRUE(link.isSymLink());
    // symLinkTarget() answers an absolute path, so the comparison holds for a relative link as
    // well as for an absolute one.
    EXPECT_EQ(link.symLinkTarget(), prefix + QStringLiteral("/lib/velloria/velloria"));
}

} // namespace
