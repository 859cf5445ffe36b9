// The GNOME family's back ends against the real gsettings and the desktops' own schemas
// (gsettings-desktop-schemas, cinnamon-desktop-data, mate-desktop-common) on the keyfile
// backend in the test's private XDG_CONFIG_HOME; and MATE's real desktop (caja) drawing it.
#include "platform/gnome/gsettings_program.h"
#include "platform/linux/gsettings_wallpaper.h"
#include "platform/linux_desktop_fixture.h"
#include "platform/private_session_bus.h"
#include "support/gsettings_tool.h"
#include "support/log_capture.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace velloria::test {
namespace {

// Drives GsettingsWallpaper with the key sets of three desktops and checks the result by asking
// the gsettings tool for the raw keys, not only by reading back through the back end. The fixture
// first puts known old values into the keys, so a later difference must come from the code under
// test. One test makes the writes vanish, another compares a running caja desktop with the picture
// on the screen. The last test needs no fixture: it covers the quoting and parsing of GVariant
// text, on which the key comparisons rely.
struct Family {
    const char* name;
    GsettingsWallpaper::Keys keys;
    const char* old_picture; // what the picture keys hold before
};

std::vector<Family> families()
{
    return {
        {"GNOME", GsettingsWallpaper::gnome(), "file:///old/gnome.png"},
        {"Cinnamon", GsettingsWallpaper::cinnamon(), "file:///old/cinnamon.png"},
        {"MATE", GsettingsWallpaper::mate(), "/old/mate.png"},
    };
}

// Compares whole lines of the listing, so a schema whose name merely begins with the wanted one
// does not count. If gsettings cannot run, the output is empty and the answer is false.
bool schema_installed(const QString& schema)
{
    QProcess p;
    p.start(QStringLiteral("gsettings"), {QStringLiteral("list-schemas")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')).contains(schema);
}

class GsettingsDesktops : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            GTEST_SKIP() << "gsettings is not installed";
        dir = make_temp_dir(QStringLiteral("gsettings-desktops"));
    }

    // The options key starts as "centered" so that the 'zoom' expected after a successful set
    // proves a write and cannot be a leftover.
    void reset(const Family& f)
    {
        for (const QString& key : f.keys.picture_keys)
            gsettings({QStringLiteral("set"), f.keys.schema, key, QString::fromLatin1(f.old_picture)});
        gsettings({QStringLiteral("set"), f.keys.schema, f.keys.options_key, QStringLiteral("centered")});
    }

    // Joins the raw values of the picture keys and the options key into one string, each closed by
    // a bar, so one comparison covers them all. Right after reset() the text ends in 'centered'|
    // and after a successful set in 'zoom'|.
    QString state(const Family& f)
    {
        QString out;
        for (const QString& key : f.keys.picture_keys + QStringList{f.keys.options_key})
            out += gsettings({QStringLiteral("get"), f.keys.schema, key}) + QLatin1Char('|');
        return out;
    }

    LogCapture log;
    QString dir;
};

TEST_F(GsettingsDesktops, EachDesktopGetsItsOwnKeysAndReadsThemBack)
{
    for (const Family& f : families()) {
        SCOPED_TRACE(f.name);
        // A missing schema fails the test, while a missing gsettings tool only skips it. The loop
        // goes on, so the other desktops are still checked.
        if (!schema_installed(f.keys.schema)) {
            ADD_FAILURE() << f.keys.schema.toStdString() << " is not installed (see tools/scripts/install-deps.sh)";
            continue;
        }
        reset(f);
        // Kept in a local so that the back end of this family lasts for one pass of the loop and
        // is gone before the next family installs its own.
        auto backend = use_desktop(std::make_shared<GsettingsWallpaper>(f.keys, std::make_shared<GSettingsProgram>()));
        EXPECT_EQ(get_current_desktop_wallpaper(),
                  QString::fromLatin1(f.old_picture).remove(QStringLiteral("file://")));

        // Space, #, % and ? each mean something in a URI. In the encoded form the end of the path
        // must read My%20Pics%20%231/50%25%20off%3F.png, while a plain path key keeps the
        // characters as they are.
        const QString image = picture(dir + QStringLiteral("/My Pics #1"), QStringLiteral("50% off?.png"), 40, 30);
        ASSERT_TRUE(set_static_desktop_wallpaper(image));
        const QString path = QFileInfo(image).canonicalFilePath();
        const QString expected = f.keys.file_uri ? QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) : path;
        // The tool prints values as GVariant text, so the expected path has to be quoted the same
        // way before comparing.
        for (const QString& key : f.keys.picture_keys)
            EXPECT_EQ(gsettings({QStringLiteral("get"), f.keys.schema, key}), gvariant_string(expected))
                << key.toStdString();
        EXPECT_EQ(gsettings({QStringLiteral("get"), f.keys.schema, f.keys.options_key}), QStringLiteral("'zoom'"));
        EXPECT_EQ(get_current_desktop_wallpaper(), path);
        EXPECT_TRUE(
            log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux %1)").arg(f.keys.label)));

        // The callback reads the raw keys, so a change shows up even where the back end would
        // report the same picture.
        check_bad_input(dir, [&] { return state(f); });
    }
}

TEST_F(GsettingsDesktops, SettingsThatKeepNothingAreNoSuccess)
{
    // As with dconf and no session bus: every write answers success and nothing stays.
    ScopedEnvVar memory("GSETTINGS_BACKEND", QStringLiteral("memory"));
    // Each gsettings run is a process of its own and inherits the variable. Its memory store dies
    // with it, so the read that follows a write starts again from the schema defaults.
    auto backend = use_desktop(
        std::make_shared<GsettingsWallpaper>(GsettingsWallpaper::mate(), std::make_shared<GSettingsProgram>()));
    EXPECT_FALSE(set_static_desktop_wallpaper(picture(dir, QStringLiteral("a.png"), 20, 20)));
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("The MATE settings did not keep the wallpaper: ")), 1);
    EXPECT_FALSE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux MATE)")));
}

TEST_F(GsettingsDesktops, MatesDesktopShowsThePicture)
{
    if (QStandardPaths::findExecutable(QStringLiteral("caja")).isEmpty())
        GTEST_SKIP() << "caja is not installed";
    XSession session(XSession::Options{1280, 720, true});
    if (session.display().isEmpty())
        GTEST_SKIP() << session.error().toStdString();
    // Both the display and the bus must be in place before caja starts, since a child process
    // takes its environment at the start.
    ScopedEnvVar display("DISPLAY", session.display());
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    auto backend = use_desktop(
        std::make_shared<GsettingsWallpaper>(GsettingsWallpaper::mate(), std::make_shared<GSettingsProgram>()));
    // Declared after the session and the bus, so it is destroyed before them. When an assertion
    // leaves the test early, the QProcess destructor kills caja while its display still exists.
    QProcess desktop;
    desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The first option keeps caja from opening a folder window that would cover the picture; the
    // second makes it draw the desktop whatever its own settings say.
    desktop.start(QStringLiteral("caja"), {QStringLiteral("-n"), QStringLiteral("--force-desktop")});
    ASSERT_TRUE(desktop.waitForStarted(10000));
    ASSERT_TRUE(wait_for_desktop_window(session.display(), desktop));

    const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    ASSERT_TRUE(set_static_desktop_wallpaper(quadrants(dir + QStringLiteral("/quadrants.png"), colours)));
    expect_quadrants(root_screenshot_showing(session.display(), dir, QStringLiteral("mate_desktop.png"), colours),
                     colours);
    end_program(desktop);
}

// The samples cover both kinds of quote, the backslash, control characters and a letter outside
// ASCII, which are the places where quoting and parsing could disagree.
TEST(GVariantText, StringsSurviveTheRoundTrip)
{
    for (const QString& text : {QStringLiteral("plain"), QStringLiteral("it's \"quoted\""),
                                QStringLiteral("line\nbreak\tand \\ back"), QStringLiteral("caf\u00e9 \u0001")}) {
        EXPECT_EQ(parse_gvariant_string(gvariant_string(text)), text) << text.toStdString();
    }
    // GLib prints a string in double quotes when it holds a single quote, so the parser must take
    // both forms.
    EXPECT_EQ(parse_gvariant_string(QStringLiteral("\"it's\"")), QStringLiteral("it's"));
    // The input holds a backslash, a u and four hex digits as separate characters; the parser must
    // turn them into one letter.
    EXPECT_EQ(parse_gvariant_string(QStringLiteral("'\\u00e9'")), QStringLiteral("\u00e9"));
    // Text with no closing quote, or with more text after it, gives no value at all and not the
    // part read so far.
    EXPECT_EQ(parse_gvariant_string(QStringLiteral("'unterminated")), std::nullopt);
    EXPECT_EQ(parse_gvariant_string(QStringLiteral("'a'b'")), std::nullopt);
}

} // namespace
} // namespace velloria::test
