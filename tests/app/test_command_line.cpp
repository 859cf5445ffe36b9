// --help and --version run the real executable: they answer without a display, without the
// program's start (no collection folder, no log) and without reaching a running instance.
#include "support/app_tree.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace velloria;
using velloria::test::AppTree;

namespace {

constexpr int kWaitMs = 20000;

struct Outcome {
    int status = -1;
    QString out;
};

// A child with no display at all and the X11 platform forced, so that any attempt to open a
// window fails loudly instead of going offscreen.
QProcessEnvironment without_display(const QString& home)
{
    QProcessEnvironment env = test::child_environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted(kWaitMs) || !p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

QString version()
{
    QFile f(test::source_root() + QStringLiteral("/data/version.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

TEST(CommandLine, InformationalOptionsAnswerWithoutStartingAnything)
{
    AppTree tree;
    const struct {
        QStringList args;
        QString expected;
    } cases[] = {
        {{QStringLiteral("--help")}, QStringLiteral("Usage: ")},
        {{QStringLiteral("-h")}, QStringLiteral("Usage: ")},
        {{QStringLiteral("--version")}, QStringLiteral("Velloria %1\n").arg(version())},
        {{QStringLiteral("-v")}, QStringLiteral("Velloria %1\n").arg(version())},
        // Beside a link or other options the request still wins: the link is not carried out.
        {{QStringLiteral("velloria:set/x"), QStringLiteral("--version")}, QStringLiteral("Velloria ")},
        {{QStringLiteral("--autostart"), QStringLiteral("-h")}, QStringLiteral("--autostart")},
    };
    for (const auto& c : cases) {
        const QString name = c.args.join(QLatin1Char(' '));
        const QString home = test::make_temp_dir(QStringLiteral("home"));
        const Outcome r = run(tree.executable(), c.args, without_display(home));
        EXPECT_EQ(r.status, 0) << name.toStdString();
        EXPECT_TRUE(r.out.contains(c.expected)) << name.toStdString() << ": " << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/Velloria"))) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.config/Velloria"))) << name.toStdString();
        EXPECT_EQ(tree.read_log(), QString()) << name.toStdString();
    }
    // The help names the options a user may pass.
    const Outcome help = run(tree.executable(), {QStringLiteral("--help")},
                             without_display(test::make_temp_dir(QStringLiteral("home"))));
    for (const char* option : {"--version", "--autostart", "link"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
}

TEST(CommandLine, ARunningInstanceHearsNothingOfTheRequestButEverythingElse)
{
    AppTree tree;
    QProcess primary;
    primary.setProcessEnvironment(test::child_environment());
    primary.setProgram(tree.executable());
    primary.setArguments({QStringLiteral("--stay-in-tray")});
    primary.setStandardOutputFile(QProcess::nullDevice());
    primary.start();
    ASSERT_TRUE(primary.waitForStarted(kWaitMs));
    ASSERT_TRUE(tree.wait_for_log(QStringLiteral("Entering Qt event loop..."), kWaitMs))
        << tree.read_log().toStdString();

    for (const QStringList& args : {QStringList{QStringLiteral("--version")}, QStringList{QStringLiteral("-h")}})
        EXPECT_EQ(run(tree.executable(), args, test::child_environment()).status, 0);
    // Options the parser does not know, and words that only look like the short forms, are relayed as before.
    const QStringList relayed{QStringLiteral("-vh"), QStringLiteral("-help.jpg"), QStringLiteral("--autostart")};
    EXPECT_EQ(run(tree.executable(), relayed, test::child_environment()).status, 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: -vh -help.jpg --autostart\n"), kWaitMs))
        << tree.read_log().toStdString();
    EXPECT_EQ(tree.read_log().count(QStringLiteral("Primary received:")), 1) << tree.read_log().toStdString();

    primary.terminate();
    EXPECT_TRUE(primary.waitForFinished(kWaitMs));
}

} // namespace
