// The GNOME branch against the real gsettings, on the keyfile backend in the test's private
// XDG_CONFIG_HOME.
#include "engine/static_wallpaper.h"
#include "engine/wallpaper_images.h"
#include "platform/gnome/gsettings_program.h"
#include "platform/platform_backend.h"
#include "support/gsettings_tool.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

using namespace velloria;
using namespace velloria::test;

namespace {

const QString kSchema = QStringLiteral("org.gnome.desktop.background");

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Members are initialised in the order of their declaration, so the old value and whether
    // there was one are read before the body overwrites the variable. Only the name's pointer is
    // kept, so the name must outlive the object; the callers pass literals.
    ScopedEnv(const char* name, const QString& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv()
    {
        // An unset variable and an empty one are different states. GSETTINGS_SCHEMA_DIR, for one,
        // must vanish again if it was not set before.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// gsettings prints strings in single quotes, so the tests compare with values such as 'zoom',
// quotes included.
QString get_key(const QString& key)
{
    return gsettings({QStringLiteral("get"), kSchema, key});
}

void set_key(const QString& key, const QString& value)
{
    gsettings({QStringLiteral("set"), kSchema, key, value});
}

// A compiled schema set with a background schema that lacks some keys, so that writing them fails.
QString schema_without(const QStringList& missing)
{
    // A new folder for each call, so the schema sets of different cases do not mix.
    const QString dir = make_temp_dir(QStringLiteral("schemas"));
    QString keys;
    for (const QString& key :
         {QStringLiteral("picture-uri"), QStringLiteral("picture-uri-dark"), QStringLiteral("picture-options")}) {
        // Each key not listed as missing becomes a string key with an empty default. With
        // picture-uri-dark missing, for example, picture-uri and picture-options remain.
        if (!missing.contains(key))
            keys += QStringLiteral("<key name=\"%1\" type=\"s\"><default>''</default></key>").arg(key);
    }
    // glib-compile-schemas picks up only files whose names end in .gschema.xml. The schema has the
    // id and path of the real one, so it takes its place while the stored values stay where they
    // are.
    QFile xml(dir + QStringLiteral("/test.gschema.xml"));
    EXPECT_TRUE(xml.open(QIODevice::WriteOnly));
    xml.write(QStringLiteral("<schemalist><schema id=\"%1\" path=\"/org/gnome/desktop/background/\">%2</schema>"
                             "</schemalist>")
                  .arg(kSchema, keys)
                  .toUtf8());
    // Closing flushes the buffered text; the compiler, a separate process, might otherwise read an
    // incomplete file.
    xml.close();
    // Leaves the compiled set in the same folder, which the tests then name in
    // GSETTINGS_SCHEMA_DIR.
    EXPECT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {dir}), 0);
    return dir;
}

class GnomeWallpaper : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            GTEST_SKIP() << "gsettings is not installed";
        PlatformBackend gnome_backend;
        gnome_backend.os = OsKind::Linux;
        gnome_backend.name = QStringLiteral("Linux");
        gnome_backend.gnome = std::make_shared<GSettingsProgram>();
        backend = std::make_unique<platform_testing::ScopedBackend>(gnome_backend);
        dir = make_temp_dir(QStringLiteral("gnome"));
        // Known starting values that differ from anything the code writes: a key that still holds
        // one of them afterwards was not touched.
        set_key(QStringLiteral("picture-uri"), QStringLiteral("file:///old/light.png"));
        set_key(QStringLiteral("picture-uri-dark"), QStringLiteral("file:///old/dark.png"));
        set_key(QStringLiteral("picture-options"), QStringLiteral("centered"));
    }

    // An image whose path holds the characters an unencoded URI breaks on.
    QString awkward_image()
    {
        const QString folder = dir + QStringLiteral("/My Pics #1");
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/50% off?.png");
        // It has to be a real picture, because a file that cannot be read as an image is refused
        // before any key is written.
        EXPECT_TRUE(save_image(make_pattern(8, 6, Pattern::Smooth), path));
        return path;
    }

    // Held by pointer because the backend can only be built in SetUp, after the skip check. It
    // stays in force until the fixture is destroyed.
    std::unique_ptr<platform_testing::ScopedBackend> backend;
    LogCapture log;
    QString dir;
};

TEST_F(GnomeWallpaper, SetsTheThreeKeysWithAnEncodedUri)
{
    const QString image = awkward_image();
    // Through a link: the settings get the file it points at.
    const QString link = dir + QStringLiteral("/link.png");
    ASSERT_TRUE(QFile::link(image, link));

    ASSERT_TRUE(set_static_desktop_wallpaper(link));

    // The canonical path resolves the link, as well as links higher up in the temporary folder's
    // own path.
    const QString uri = QUrl::fromLocalFile(QFileInfo(image).canonicalFilePath()).toString(QUrl::FullyEncoded);
    // Guards the expected value itself by spelling out the escapes: blank as %20, # as %23, % as
    // %25 and ? as %3F. Left bare, # and ? would end the path part of the URI.
    EXPECT_TRUE(uri.contains(QLatin1String("My%20Pics%20%231/50%25%20off%3F.png"))) << uri.toStdString();
    EXPECT_EQ(get_key(QStringLiteral("picture-uri")), QStringLiteral("'%1'").arg(uri));
    EXPECT_EQ(get_key(QStringLiteral("picture-uri-dark")), QStringLiteral("'%1'").arg(uri));
    EXPECT_EQ(get_key(QStringLiteral("picture-options")), QStringLiteral("'zoom'"));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Applying GNOME wallpaper")));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux GNOME)")));

    // Read back as the path it names.
    EXPECT_EQ(get_current_desktop_wallpaper(), QFileInfo(image).canonicalFilePath());
}

TEST_F(GnomeWallpaper, ReadsStoredValues)
{
    struct Case {
        QString stored;
        std::optional<QString> read;
    };
    // In the first case %20 and %23 are decoded to a blank and #. In "100%.jpg" no two hex digits
    // follow the %, so it stays. A URI of another scheme comes back whole, and an empty setting
    // gives no value.
    const Case cases[] = {
        {QStringLiteral("file:///home/u/a%20b%23c.jpg"), QStringLiteral("/home/u/a b#c.jpg")},
        // Written unencoded by an older version: taken as it is.
        {QStringLiteral("file:///home/u/My Pic #1.jpg"), QStringLiteral("/home/u/My Pic #1.jpg")},
        {QStringLiteral("file:///home/u/100%.jpg"), QStringLiteral("/home/u/100%.jpg")},
        {QStringLiteral("resource:///org/example/noise.png"), QStringLiteral("resource:///org/example/noise.png")},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        set_key(QStringLiteral("picture-uri"), c.stored);
        EXPECT_EQ(get_current_desktop_wallpaper(), c.read) << c.stored.toStdString();
    }
    EXPECT_TRUE(log.has(LogLevel::Info,
                        QStringLiteral("Current Linux wallpaper (non-file URI): resource:///org/example/noise.png")));
    EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("gsettings returned empty wallpaper URI")));
}

// The keys are written in the order picture-uri, picture-uri-dark, picture-options, and keys
// already written are not set back.
TEST_F(GnomeWallpaper, StopsAtTheFirstFailingKey)
{
    const QString image = awkward_image();
    const QString uri = QUrl::fromLocalFile(QFileInfo(image).canonicalFilePath()).toString(QUrl::FullyEncoded);
    struct Case {
        QString missing_key;
        QString light, dark; // what the two picture keys hold afterwards
    };
    // Without picture-uri the first write fails and nothing changes. Without picture-uri-dark the
    // light key already holds the new image, while the dark one and the options keep their old
    // values.
    const Case cases[] = {
        {QStringLiteral("picture-uri"), QStringLiteral("'file:///old/light.png'"),
         QStringLiteral("'file:///old/dark.png'")},
        {QStringLiteral("picture-uri-dark"), QStringLiteral("'%1'").arg(uri), QStringLiteral("'file:///old/dark.png'")},
    };
    for (const Case& c : cases) {
        // Only this key needs resetting between rounds, since no case gets as far as changing the
        // other two.
        set_key(QStringLiteral("picture-uri"), QStringLiteral("file:///old/light.png"));
        // The error count below must cover this round alone.
        log.clear();
        {
            // Limited to the inner block, because the checks after it read the very key this
            // schema set lacks and need the regular schemas back.
            ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", schema_without({c.missing_key}));
            EXPECT_FALSE(set_static_desktop_wallpaper(image));
        }
        EXPECT_EQ(get_key(QStringLiteral("picture-uri")), c.light);
        EXPECT_EQ(get_key(QStringLiteral("picture-uri-dark")), c.dark);
        EXPECT_EQ(get_key(QStringLiteral("picture-options")), QStringLiteral("'centered'"));
        const QStringList errors = log.messages(LogLevel::Error);
        // Exactly one error shows that no further write was tried after the failing one.
        ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("gsettings error: ")));
        // The tool's own message is passed on, so the log names the key that could not be written.
        EXPECT_TRUE(errors[0].contains(c.missing_key)) << errors[0].toStdString();
        EXPECT_FALSE(log.has(LogLevel::Info, QStringLiteral("Wallpaper successfully applied (Linux GNOME)")));
    }
}

TEST_F(GnomeWallpaper, FailedReadGivesNoValue)
{
    // The tool itself runs here but exits with 1, unlike in the next test, where it cannot be
    // started at all.
    ScopedEnv schemas("GSETTINGS_SCHEMA_DIR", schema_without({QStringLiteral("picture-uri")}));
    EXPECT_EQ(get_current_desktop_wallpaper(), std::nullopt);
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("gsettings command failed - returncode: 1, stderr: ")),
              1);
}

TEST_F(GnomeWallpaper, WithoutGsettings)
{
    const QString image = awkward_image();
    // Set only now, because SetUp needs gsettings on PATH to store the starting values.
    ScopedEnv path("PATH", make_temp_dir(QStringLiteral("empty-path")));

    EXPECT_FALSE(set_static_desktop_wallpaper(image));
    EXPECT_EQ(get_current_desktop_wallpaper(), std::nullopt);

    // The missing tool is an error when setting the wallpaper but only a warning when reading it,
    // where it suggests a desktop other than GNOME.
    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Unexpected wallpaper error")));
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        QStringLiteral("gsettings command not found - likely not running on GNOME desktop")));
}

TEST_F(GnomeWallpaper, FileThatIsNotAnImageLeavesTheSettingsAlone)
{
    // The name ends in .png although the content is text, so the refusal has to come from the
    // content and not from the suffix.
    QFile text(dir + QStringLiteral("/notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture\n");
    // Closed before the call so that the text is on disk and the file is not merely empty.
    text.close();

    EXPECT_FALSE(set_static_desktop_wallpaper(text.fileName()));

    EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Unexpected wallpaper error")));
    // The image is checked before the first write, so both keys read here still hold the values
    // from SetUp.
    EXPECT_EQ(get_key(QStringLiteral("picture-uri")), QStringLiteral("'file:///old/light.png'"));
    EXPECT_EQ(get_key(QStringLiteral("picture-options")), QStringLiteral("'centered'"));
}

} // namespace
