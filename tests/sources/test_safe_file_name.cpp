/*
 * Checks how a name from outside is turned into a usable file name, first with safe_file_name()
 * alone and then through the path an image download would write to. The download workers are only
 * built and asked for target_path(); they are never started, so nothing is fetched.
 */
#include "core/path_utils.h"
#include "core/safe_file_name.h"
#include "sources/image_download_thread.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velloria;

// A forbidden character is replaced one for one, so the length stays: the seven in the fifth row
// become seven underscores. Names of only dots and spaces are replaced whole, and an empty name
// becomes "_". The row with the zero character is put together from parts, because a plain literal
// would end there.
TEST(SafeFileName, KeepsOrdinaryNamesAndReplacesForbiddenCharacters)
{
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"a=b.jpg", "a=b.jpg"},
        {"Zdjęcie 1.png", "Zdjęcie 1.png"},
        {"wall:paper?.jpg", "wall_paper_.jpg"},
        {"<>:\"|?*", "_______"},
        {"a/b.jpg", "a_b.jpg"},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x.jpg"), "nul_x.jpg"},
        {"a\\..\\..\\x.exe", "a_.._.._x.exe"},
        {"..", "__"},
        {".", "_"},
        {" . ", "___"},
        {"", "_"},
        {"tab\there.jpg", "tab_here.jpg"},
        {".hidden.jpg", ".hidden.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safe_file_name(c.in), c.out) << c.in.toStdString();
}

// The part before the first dot decides, so "prn.tar.gz" counts as PRN, and a space before the dot
// doesn't hide "CON .jpg". The rest of the name is kept behind the added underscore. COM0 and
// COM10 are free, as only the digits 1 to 9 are reserved.
TEST(SafeFileName, ReservedDeviceNamesAreNeutralisedInAnyCaseAndWithExtension)
{
    for (const char* name :
         {"CON", "con", "Nul.jpg", "prn.tar.gz", "AUX", "COM1", "com9.png", "LPT3", "lpt1.mp4", "CON .jpg"}) {
        const QString safe = safe_file_name(QString::fromLatin1(name));
        EXPECT_EQ(safe, QLatin1Char('_') + QString::fromLatin1(name)) << name;
    }
    for (const char* name : {"CONSOLE.jpg", "COM0.jpg", "COM10.jpg", "LPT.jpg", "nully.png", "icon.png"})
        EXPECT_EQ(safe_file_name(QString::fromLatin1(name)), QString::fromLatin1(name)) << name;
}

// The limit counts UTF-8 bytes, not characters: 300 letters U+017C take 2 bytes each, 604 with
// ".png", so cutting to 255 characters would still be too long.
TEST(SafeFileName, OverlongNamesKeepTheirExtension)
{
    const QString name = QString(300, QLatin1Char('a')) + QStringLiteral(".jpeg");
    const QString safe = safe_file_name(name);
    EXPECT_LE(safe.toUtf8().size(), 255);
    EXPECT_TRUE(safe.endsWith(QLatin1String(".jpeg")));
    const QString wide = QString(300, QChar(0x017C)) + QStringLiteral(".png");
    EXPECT_LE(safe_file_name(wide).toUtf8().size(), 255);
}

TEST(SafeFileName, EveryImageTargetStaysInsideTheSavedFolder)
{
    // Both sides are cleaned before they are compared, so a ".." left in a target is resolved and
    // shows as another folder.
    const QString saves = QDir::cleanPath(QFileInfo(SAVES_DIR()).absoluteFilePath());
    for (const char* url : {"http://h/a%5C..%5C..%5Cx.exe", "http://h/..", "http://h/x/..%2F..%2Fevil.jpg",
                            "http://h/CON.jpg", "http://h/%00.jpg"}) {
        ImageDownloadThread worker(QString::fromLatin1(url));
        const QFileInfo target(worker.target_path());
        EXPECT_EQ(QDir::cleanPath(target.absolutePath()), saves) << url;
    }
    for (const char* name : {"..\\..\\x.exe", "../../x.exe", "..", "a/../../b.jpg", "NUL"}) {
        ImageDownloadThread worker(QStringLiteral("http://h/ignored.jpg"));
        // A name set directly must be held to the same rule as one taken from the address.
        worker.file_name = QString::fromLatin1(name);
        const QFileInfo target(worker.target_path());
        EXPECT_EQ(QDir::cleanPath(target.absolutePath()), saves) << name;
        EXPECT_NE(target.fileName(), QStringLiteral(".."));
        // Where a backslash is an ordinary character the folder comparison can't notice it, so it
        // is checked by itself.
        EXPECT_FALSE(target.fileName().contains(QLatin1Char('\\'))) << name;
    }
}
