/*
 * Checks how the program registers itself for its links and for start at login, on Windows and on
 * Linux. The Windows tests run against a simulated registry; the Linux ones write real entry files
 * and ask the real xdg-mime. Where a test installs a ScopedBackend, that object decides which
 * platform the calls act for, so it must outlive them. Results are mostly read back from the
 * registry, the file or xdg-mime, not just taken from the return value. Several tests are
 * sequences in which each step starts from the state the one before it left.
 */
#include "platform/desktop_integration.h"
#include "platform/simulated/simulated_windows_desktop.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace velloria;
namespace di = velloria::desktop_integration;

namespace {

// Linux with nothing of a desktop's own.
PlatformBackend linux_without_desktop()
{
    // The wallpaper member stays unset, since these tests never touch the wallpaper.
    PlatformBackend backend;
    backend.os = OsKind::Linux;
    backend.name = QStringLiteral("Linux");
    return backend;
}

// The space in the path makes quoting matter. Expected values pass it through toNativeSeparators,
// which turns the slashes into backslashes on Windows and leaves them alone elsewhere, so the
// tests hold on either host.
const QString kExe = QStringLiteral("C:/Program Files/Velloria/Velloria.exe");
const QString kCommandKey = QStringLiteral("Software\\Classes\\velloria\\shell\\open\\command");
const QString kProtocolKey = QStringLiteral("Software\\Classes\\velloria");

// GoogleTest builds a new fixture for each test, so each starts with a fresh simulated desktop.
// The order of the members matters: backend is initialised from desktop. The fixture keeps its own
// pointer so that a test can read the registry, change it or make it fail behind the code under
// test.
class WindowsRegistration : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedWindowsDesktop> desktop = std::make_shared<SimulatedWindowsDesktop>();
    platform_testing::ScopedBackend backend{platform_testing::simulated_windows(desktop)};
};

TEST_F(WindowsRegistration, LinkSchemeIsRegisteredWhenMissingOrPointingElsewhere)
{
    // Both placeholders are filled in one pass, so the "%1" put in for "%2" stays as literal text.
    // The result is the quoted program path followed by "%1" in quotes, where Windows puts the
    // link.
    const QString wanted = QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(kExe), QStringLiteral("%1"));
    EXPECT_EQ(di::windows_link_command(kExe), wanted);

    ASSERT_TRUE(di::ensure_link_handler(kExe));
    EXPECT_EQ(desktop->registry_value(kCommandKey, QString()), wanted);
    // The value has to exist and be empty: Windows takes its presence, not its content, as the
    // mark of a link scheme.
    EXPECT_EQ(desktop->registry_value(kProtocolKey, QStringLiteral("URL Protocol")), QString(""));
    EXPECT_EQ(desktop->registry_value(kProtocolKey, QString()), QStringLiteral("URL:Velloria Protocol"));

    // Another program took the links over: they come back to this one.
    desktop->registry_set_string(RegistryRoot::CurrentUser, kCommandKey, QString(),
                                 QStringLiteral("\"other.exe\" \"%1\""));
    ASSERT_TRUE(di::ensure_link_handler(kExe));
    EXPECT_EQ(desktop->registry_value(kCommandKey, QString()), wanted);

    // Already right: nothing is written (a failing registry would otherwise answer false).
    desktop->set_registry_fails(true);
    EXPECT_TRUE(di::ensure_link_handler(kExe));
    // Missing and not writable: reported as not registered.
    desktop->set_registry_fails(false);
    desktop->registry_delete_value(RegistryRoot::CurrentUser, kCommandKey, QString());
    // Failure is switched off for the delete and on again only now, so the one thing that can fail
    // is the call that has to write the missing command.
    desktop->set_registry_fails(true);
    EXPECT_FALSE(di::ensure_link_handler(kExe));
}

TEST_F(WindowsRegistration, StartAtLoginIsTheRunValue)
{
    const QString run = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_FALSE(di::autostart_enabled());
    ASSERT_TRUE(di::set_autostart(true, kExe));
    EXPECT_TRUE(di::autostart_enabled());
    EXPECT_EQ(desktop->registry_value(run, QStringLiteral("Velloria")),
              QStringLiteral("\"%1\" --autostart").arg(QDir::toNativeSeparators(kExe)));
    ASSERT_TRUE(di::set_autostart(false, kExe));
    EXPECT_FALSE(di::autostart_enabled());
    // A value that is gone reads as an empty optional, unlike one that is present but blank.
    EXPECT_FALSE(desktop->registry_value(run, QStringLiteral("Velloria")));
    EXPECT_TRUE(di::set_autostart(false, kExe)) << "removing what is not there succeeds";
}

TEST(LinuxDesktopEntry, ExecLineQuotesAndEscapes)
{
    // Two layers of escaping add up. In the second row the space calls for quotes, "$" gets a
    // backslash inside them, and the entry file's own string rule doubles that backslash. One real
    // backslash therefore ends as four. A percent sign is doubled because a single one starts a
    // field code such as %u.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/velloria/velloria", R"(/opt/velloria/velloria --autostart)"},
        {"/home/a b/vel$oria", R"("/home/a b/vel\\$oria" --autostart)"},
        {"/x/100%/v\"q", R"("/x/100%%/v\\"q" --autostart)"},
        {"/x/back\\slash", R"("/x/back\\\\slash" --autostart)"},
    };
    for (const auto& [exe, line] : cases)
        EXPECT_EQ(di::desktop_exec_line(QString::fromUtf8(exe), QStringLiteral("--autostart")), QString::fromUtf8(line))
            << exe;
}

TEST(LinuxDesktopEntry, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    const QString path = di::autostart_entry_path();
    EXPECT_TRUE(path.startsWith(test::test_env().config)) << path.toStdString();
    EXPECT_FALSE(di::autostart_enabled());
    ASSERT_TRUE(di::set_autostart(true, QStringLiteral("/opt/vel loria/velloria")));
    EXPECT_TRUE(di::autostart_enabled());
    QSettings entry(path, QSettings::IniFormat);
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));
    // The Exec line is looked for in the raw bytes because QSettings would interpret its quotes
    // and backslashes. The line breaks around the searched text make it match a whole line.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\nExec=\"/opt/vel loria/velloria\" --autostart\n"));
    // The first readAll left the file at its end, so it is rewound before being read again.
    EXPECT_TRUE(file.seek(0) && file.readAll().contains("\nStartupWMClass=org.velloria.Velloria\n"));
    ASSERT_TRUE(di::set_autostart(false, QString()));
    EXPECT_FALSE(QFile::exists(path));
}

TEST(LinuxDesktopEntry, ALoginStartOfTheOldNameMovesToTheApplicationId)
{
    platform_testing::ScopedBackend linux_backend{linux_without_desktop()};
    const QString legacy = di::legacy_autostart_entry_path();
    EXPECT_TRUE(legacy.endsWith(QStringLiteral("/autostart/velloria.desktop"))) << legacy.toStdString();
    EXPECT_TRUE(di::autostart_entry_path().endsWith(QStringLiteral("/autostart/org.velloria.Velloria.desktop")));
    QDir().mkpath(QFileInfo(legacy).absolutePath());
    {
        // The inner block closes the file, which flushes the old entry to disk before the code
        // under test looks for it.
        QFile old(legacy);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("[Desktop Entry]\nType=Application\nExec=/usr/local/lib/velloria/velloria --autostart\n");
    }
    // Still counts as on, before and after the move.
    EXPECT_TRUE(di::autostart_enabled());
    // The result is ignored: only the move of the login entry matters here. The new entry names
    // the program passed in, so Exec changes from /usr/local/lib to /usr/lib.
    di::ensure_link_handler(QStringLiteral("/usr/lib/velloria/velloria"));
    EXPECT_FALSE(QFile::exists(legacy));
    QFile moved(di::autostart_entry_path());
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(moved.readAll().contains("\nExec=/usr/lib/velloria/velloria --autostart\n"));
    EXPECT_TRUE(di::autostart_enabled());

    // Turning it off removes an entry of either name.
    QFile::copy(di::autostart_entry_path(), legacy);
    // Both entries exist at this point, so removing just one of them would leave start at login
    // on.
    ASSERT_TRUE(di::set_autostart(false, QString()));
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_FALSE(di::autostart_enabled());
}

// The real xdg-mime, in the test's own data and configuration folders.
class LinuxLinkHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            GTEST_SKIP() << "xdg-mime is not installed";
        // No desktop session: xdg-mime takes its generic path.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        qunsetenv("KDE_FULL_SESSION");
        qunsetenv("GNOME_DESKTOP_SESSION_ID");
        apps = test::test_env().data + QStringLiteral("/applications");
        QDir().mkpath(apps);
    }
    void TearDown() override
    {
        QDir(apps).removeRecursively();
        // xdg-mime keeps the chosen defaults in this file; left behind, they would answer a later
        // test's query.
        QFile::remove(test::test_env().config + QStringLiteral("/mimeapps.list"));
    }

    static void write_entry(const QString& path, const QString& name)
    {
        QFile file(path);
        // A failed ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Only %1 is a placeholder for arg(); %u is not a number, so it reaches the file
        // unchanged.
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/bin/true %u\n"
                                  "MimeType=x-scheme-handler/velloria;\n")
                       .arg(name)
                       .toUtf8());
    }

    // Asks xdg-mime which entry file handles the links. With no default it prints nothing, and the
    // trimmed answer is an empty string.
    static QString query()
    {
        QProcess p;
        p.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/velloria")});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QString apps;
};

TEST_F(LinuxLinkHandler, RegistersOnlyAnInstalledEntryAndOnlyWhenNoHandlerIsSet)
{
    platform_testing::ScopedBackend linux_backend{linux_without_desktop()};

    // Nothing installed: nothing registered.
    EXPECT_FALSE(di::ensure_link_handler(QStringLiteral("/opt/velloria/velloria")));
    EXPECT_EQ(query(), QString());

    // Only the entry of the old name installed: not ours any more, nothing registered.
    write_entry(apps + QStringLiteral("/velloria.desktop"), QStringLiteral("Velloria (old)"));
    EXPECT_FALSE(di::ensure_link_handler(QStringLiteral("/opt/velloria/velloria")));

    write_entry(apps + QStringLiteral("/org.velloria.Velloria.desktop"), QStringLiteral("Velloria"));
    EXPECT_TRUE(di::ensure_link_handler(QStringLiteral("/opt/velloria/velloria")));
    EXPECT_EQ(query(), QStringLiteral("org.velloria.Velloria.desktop"));

    // A default an older version set under the old name moves to the new entry.
    QProcess::execute(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("velloria.desktop"),
                                                   QStringLiteral("x-scheme-handler/velloria")});
    // Proves the old default really took hold; without that, the check after the move could pass
    // with nothing having moved.
    ASSERT_EQ(query(), QStringLiteral("velloria.desktop"));
    EXPECT_TRUE(di::ensure_link_handler(QStringLiteral("/opt/velloria/velloria")));
    EXPECT_EQ(query(), QStringLiteral("org.velloria.Velloria.desktop"));

    // The user's own choice of another handler stays.
    write_entry(apps + QStringLiteral("/other.desktop"), QStringLiteral("Other"));
    QProcess::execute(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("other.desktop"),
                                                   QStringLiteral("x-scheme-handler/velloria")});
    ASSERT_EQ(query(), QStringLiteral("other.desktop"));
    // The answer is false although this program's entry is installed: it tells whether the links
    // come here, not whether they could.
    EXPECT_FALSE(di::ensure_link_handler(QStringLiteral("/opt/velloria/velloria")));
    EXPECT_EQ(query(), QStringLiteral("other.desktop"));
}

} // namespace
