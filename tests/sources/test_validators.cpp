/*
 * Checks how text typed or pasted by a user is sorted into images, videos, local paths and service
 * addresses, using tables of inputs with the input itself as failure label. Host names are taken
 * from the live configuration, so the rows stay valid when the configured domains change. Path
 * rows need real files, which are created first. The configuration is shared between tests, so the
 * test that replaces the extension list puts the old one back.
 */
#include "core/config.h"
#include "core/service_config.h"
#include "sources/validators.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

// value() returns an empty string when the list is too short, so the first test asserts that a
// host was found before building addresses from it.
QString service_host()
{
    return get_config().get_allowed_domains().value(0);
}

// Needs at least three configured domains. With fewer, the host would be empty and the row that
// expects this address to be accepted would fail.
QString other_allowed_host()
{
    return get_config().get_allowed_domains().value(2);
}

// The file has to exist because canonicalFilePath() gives an empty string for a missing one. The
// open is checked with EXPECT, since ASSERT can only be used in functions that return void.
QString touch(const QString& dir, const QString& name)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return path;
}

} // namespace

TEST(Validators, MediaKindByName)
{
    const QString host = service_host();
    ASSERT_FALSE(host.isEmpty());
    // Image and video are separate flags because both can be true for one address.
    struct Case {
        QString s;
        bool image;
        bool video;
        std::optional<QString> type;
    };
    const std::optional<QString> image = QStringLiteral("image");
    const std::optional<QString> video = QStringLiteral("video");
    // Some endings count only in web addresses: ".GIF" behind https is an image and ".flv" behind
    // https a video, while the local anim.gif and a.flv are neither. An address on the service
    // host counts as a video whatever its ending, so "/wall.jpg" there sets both flags, and the
    // type then comes out as image. The host name inside ordinary text is not enough.
    const Case cases[] = {
        {"/home/u/Pictures/SUNSET.PNG", true, false, image},
        {"C:\\walls\\a.jpeg", true, false, image},
        {"https://cdn.example/x.GIF?size=2", true, false, image},
        {"https://cdn.example/x.webp?v=1&w=2", true, false, image},
        {"/home/u/anim.gif", false, false, std::nullopt},
        {"/home/u/clip.MKV", false, true, video},
        {"https://cdn.example/a.flv", false, true, video},
        {"https://cdn.example/a.wmv?x=1", false, true, video},
        {"/home/u/a.flv", false, false, std::nullopt},
        {"https://" + host + "/page.html", false, true, video},
        {"https://www." + host + "/x/y.php?id=1", false, true, video},
        {"https://" + host + "/wall.jpg", true, true, image},
        {"https://other.example/page.html", false, false, std::nullopt},
        {"ftp-like text " + host, false, false, std::nullopt},
        {"", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_image_url_or_path(c.s), c.image) << c.s.toStdString();
        EXPECT_EQ(is_video_url_or_path(c.s), c.video) << c.s.toStdString();
        EXPECT_EQ(get_media_type(c.s), c.type) << c.s.toStdString();
    }
}

TEST(Validators, ExtensionListsAreReadAtEveryCall)
{
    Config& config = get_config();
    const QStringList saved = config.get_valid_image_extensions();
    // Replaces the list, so ".jpg" stops matching while "a.BMP" matches through its lower-cased
    // form.
    config.set(QStringLiteral("valid_image_extensions"), QStringList{QStringLiteral(".bmp")});
    EXPECT_TRUE(is_image_url_or_path(QStringLiteral("/x/a.BMP")));
    EXPECT_FALSE(is_image_url_or_path(QStringLiteral("/x/a.jpg")));
    // The list is compared as stored: only the input is lower-cased.
    config.set(QStringLiteral("valid_image_extensions"), QStringList{QStringLiteral(".TIFF")});
    EXPECT_FALSE(is_image_url_or_path(QStringLiteral("/x/a.tiff")));
    // Later tests read the same configuration. The checks above are EXPECTs, which do not leave
    // the function, so this line is reached even when one of them fails.
    config.set(QStringLiteral("valid_image_extensions"), saved);
    EXPECT_TRUE(is_image_url_or_path(QStringLiteral("/x/a.jpg")));
}

TEST(Validators, CleanedPathsAndAddresses)
{
    const QString dir = test::make_temp_dir(QStringLiteral("paths"));
    const QString file = touch(dir, QStringLiteral("my wall.jpg"));
    // The expected form has all symbolic links resolved, which also covers a temporary directory
    // that itself lies behind a link.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QString link = QDir(dir).filePath(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(file, link));
    const QString home_file = touch(QDir::homePath(), QStringLiteral("home.png"));
    // Stays in the environment after the test. encodeName gives the bytes the file system uses for
    // the path.
    qputenv("VELLORIA_TEST_WALLS", QFile::encodeName(dir));

    struct Case {
        QString in;
        std::optional<QString> out;
    };
    // Surrounding spaces go first, then nested quotes, so a path wrapped in single quotes inside
    // double quotes still resolves. Text without an http or https scheme is treated as a path and
    // fails when no such file exists, which is why "example.com/wall.jpg" and the ftp address give
    // nothing. Web addresses need a host, and are returned trimmed but otherwise unchanged,
    // including upper case, login and port.
    const Case cases[] = {
        {"  \"" + file + "\"  ", canonical},
        {"'" + file + "'", canonical},
        {"\"'" + file + "'\"", canonical},
        {link, canonical},
        {"~/home.png", QFileInfo(home_file).canonicalFilePath()},
        {"$VELLORIA_TEST_WALLS/my wall.jpg", canonical},
        {"${VELLORIA_TEST_WALLS}/my wall.jpg", canonical},
        {dir, QFileInfo(dir).canonicalFilePath()},
        {dir + "/missing.jpg", std::nullopt},
        {"example.com/wall.jpg", std::nullopt},
        {"ftp://example.com/wall.jpg", std::nullopt},
        {"velloria:/url/https://example.com/a.jpg", std::nullopt},
        {"http://", std::nullopt},
        {"http:///only/path.jpg", std::nullopt},
        {"  \"\"  ", std::nullopt},
        {"", std::nullopt},
        {"  https://example.com/a.jpg ", QStringLiteral("https://example.com/a.jpg")},
        {"HTTPS://Example.com/A.jpg", QStringLiteral("HTTPS://Example.com/A.jpg")},
        {"http://user:pw@example.com:8080/a.jpg", QStringLiteral("http://user:pw@example.com:8080/a.jpg")},
        {"https://bücher.example/ż.jpg", QStringLiteral("https://bücher.example/ż.jpg")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validate_url_or_path(c.in), c.out) << c.in.toStdString();
}

TEST(Validators, ServiceAddressNeedsTheWholeAuthorityAllowed)
{
    const QString host = service_host();
    const QString maker = other_allowed_host();
    struct Case {
        QString in;
        bool accepted;
    };
    // A port, even an empty one after ":", or a user name makes the authority differ from the
    // allowed host. Without http or https in front the address is refused too, even on the right
    // host.
    const Case cases[] = {
        {"https://" + host + "/app_uri/5", true},
        {"  http://www." + host + "/x  ", true},
        {"https://" + host.toUpper() + "/x", true},
        {"https://" + maker + "/", true},
        {"https://" + host + ":443/x", false},
        {"https://" + host + ":/x", false},
        {"https://user@" + host + "/x", false},
        {"https://" + host + "@evil.example/x", false},
        {"https://" + host + ".evil.example/x", false},
        {"https://evil.example/" + host, false},
        {"https://evil.example\\@" + host + "/x", false},
        {"ftp://" + host + "/x", false},
        {"//" + host + "/x", false},
        {"https://xn--bcher-kva.example/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto result = validate_velloria_url(c.in);
        EXPECT_EQ(result.has_value(), c.accepted) << c.in.toStdString();
        // EXPECT_EQ does not stop the row, so the result is tested again before it is
        // dereferenced.
        if (c.accepted && result) {
            // Only the outer spaces are removed. The upper-case host comes back in upper case
            // although it was compared without regard to case.
            EXPECT_EQ(*result, c.in.trimmed());
        }
    }
}

TEST(Validators, ServiceDownloadRedirect)
{
    const QString base = "https://" + service_host() + "/program/pobierz_jpeg_v2.php";
    struct Case {
        QString in;
        std::optional<qint64> id;
    };
    // The id is decoded and then trimmed, so "%2042%20" gives " 42 " and finally 42, and "+7+"
    // gives 7. The first of several ids wins. A sign, a letter or a value above the qint64 maximum
    // of 9223372036854775807 gives no result, and neither does a port in the address.
    const Case cases[] = {
        {base + "?id=42", 42},
        {base + "?id=%2042%20", 42},
        {base + "?id=+7+", 7},
        {base + "?x=1&id=9&id=10", 9},
        {base + "?id=", std::nullopt},
        {base + "?id", std::nullopt},
        {base + "?id=4a", std::nullopt},
        {base + "?id=-5", std::nullopt},
        {base + "?id=99999999999999999999999", std::nullopt},
        {base, std::nullopt},
        {"https://" + service_host() + "/program/other.php?id=1", std::nullopt},
        {"https://evil.example/program/pobierz_jpeg_v2.php?id=1", std::nullopt},
        {"https://" + service_host() + ":8443/program/pobierz_jpeg_v2.php?id=1", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = is_velloria_redirect_url(c.in);
        // Ends the test on a mismatch, because the next lines dereference the expected id whenever
        // there is a result.
        ASSERT_EQ(result.has_value(), c.id.has_value()) << c.in.toStdString();
        if (result) {
            EXPECT_EQ(result->id, *c.id);
            EXPECT_EQ(result->url, c.in);
        }
    }
}

TEST(Validators, AppPageAddresses)
{
    const ServiceConfig service = service_config();
    const QString bare = service.base;
    const QString www = service.www_base;
    struct Case {
        QString in;
        std::optional<WallpaperType> type;
        std::optional<QString> id;
    };
    // An id directly after /app_uri/ must be all digits, so "12a" is refused, but behind a known
    // kind it may be text such as "abc". The two mp4 kinds mean animated and the two img kinds
    // static. One trailing slash is tolerated, an extra segment is not.
    const Case cases[] = {
        {bare + "/app_uri/123", WallpaperType::STATIC, QStringLiteral("123")},
        {www + "/app_uri/123/", WallpaperType::STATIC, QStringLiteral("123")},
        {www + "/app_uri/id-mp4/77", WallpaperType::ANIMATED, QStringLiteral("77")},
        {www + "/app_uri/mp4/abc", WallpaperType::ANIMATED, QStringLiteral("abc")},
        {bare + "/app_uri/img/5", WallpaperType::STATIC, QStringLiteral("5")},
        {bare + "/app_uri/id-img/5", WallpaperType::STATIC, QStringLiteral("5")},
        {bare + "/app_uri/gif/5", std::nullopt, std::nullopt},
        {bare + "/app_uri/img/5/extra", std::nullopt, std::nullopt},
        {bare + "/app_uri/12a", std::nullopt, std::nullopt},
        {bare + "/other/123", std::nullopt, std::nullopt},
        {bare + "/app_uri", std::nullopt, std::nullopt},
        {"https://evil.example/app_uri/123", std::nullopt, std::nullopt},
        {"garbage", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const FileIdPair pair = extract_file_id_from_url(c.in);
        // Type and id are expected together or not at all; no row has just one of them.
        EXPECT_EQ(pair.type, c.type) << c.in.toStdString();
        EXPECT_EQ(pair.id, c.id) << c.in.toStdString();
    }
}
