// libvips first: its glib headers must not see Qt's keyword macros.
#include <vips/vips8>

#include "sources/media_check.h"
#include "support/oversized_images.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velloria;

namespace {

// Makes real pictures and clips in one temporary folder shared by the suite. Tests see each
// other's files, so a file name should be used by one test only, unless replacing the file is the
// point.
class MediaCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must succeed before the first libvips call; 0 means success.
        ASSERT_EQ(VIPS_INIT("media-check-test"), 0);
        dir = new QString(test::make_temp_dir(QStringLiteral("media")));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static QString path(const QString& name) { return QDir(*dir).filePath(name); }

    // Writes a 48 by 32 picture with three bands. The saver options are appended to the name in
    // the libvips way: "a.jpg" with "[Q=80]" is written as "a.jpg[Q=80]", which creates a.jpg at
    // quality 80. The returned path is without the options.
    static QString image(const QString& name, const char* saver)
    {
        const QString file = path(name);
        // Noise, so the compressed data is not a few bytes that survive any cut.
        const vips::VImage noise = vips::VImage::gaussnoise(48, 32).cast(VIPS_FORMAT_UCHAR);
        // The noise is made as floating point with one band, hence the cast to bytes above and the
        // two copies joined on here to get colour.
        noise.bandjoin({noise, noise}).write_to_file((file + QString::fromLatin1(saver)).toUtf8().constData());
        return file;
    }

    // A tiny clip made by ffmpeg; the name's extension picks the container.
    static QString video(const QString& name, const QStringList& codec)
    {
        const QString file = path(name);
        QProcess ffmpeg;
        ffmpeg.setProcessEnvironment(test::child_environment());
        // 0.4 seconds at 5 frames a second gives 2 frames. The codec options stand after the input
        // and before the output file, so they apply to the output. The even size 32x24 suits
        // yuv420p, which halves both sides for colour.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=5", "-t", "0.4"} +
                         codec + QStringList{"-pix_fmt", "yuv420p", file});
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return file;
    }

    // Writes any bytes, not just text, and replaces an existing file of that name. The file is
    // closed when out goes out of scope, so the content is on disk for the caller.
    static QString text_file(const QString& name, const QByteArray& content)
    {
        const QString file = path(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        return file;
    }

    static QString* dir;
};

QString* MediaCheckTest::dir = nullptr;

QByteArray read_all(const QString& file)
{
    QFile in(file);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return in.readAll();
}

} // namespace

// On success the second value is the MIME type, on failure it is the reason. A picture passes the
// image check and the general check but never the video check.
TEST_F(MediaCheckTest, ImagesAreRecognisedAndDecoded)
{
    struct Case {
        const char* name;
        const char* saver;
        const char* mime;
    };
    for (const Case& c :
         {Case{"a.jpg", "[Q=80]", "image/jpeg"}, Case{"a.png", "", "image/png"}, Case{"a.webp", "", "image/webp"}}) {
        const QString file = image(QString::fromLatin1(c.name), c.saver);
        const auto [ok, detail] = is_valid_image(file);
        EXPECT_TRUE(ok) << c.name << ": " << detail.toStdString();
        EXPECT_EQ(detail, QString::fromLatin1(c.mime));
        EXPECT_TRUE(check_media_file(file)) << c.name;
        EXPECT_FALSE(is_valid_video(file).first) << c.name;
    }
}

// mp4 and mov share one box layout, and webm and mkv are both Matroska, so the expected types
// can't be told from the container family alone. Each clip must also fail the image check.
TEST_F(MediaCheckTest, VideosAreRecognisedBySignature)
{
    struct Case {
        const char* name;
        QStringList codec;
        const char* mime;
    };
    const QStringList mpeg4{"-c:v", "mpeg4"};
    for (const Case& c : {Case{"v.mp4", mpeg4, "video/mp4"}, Case{"v.mov", mpeg4, "video/quicktime"},
                          Case{"v.webm", {"-c:v", "libvpx"}, "video/webm"}, Case{"v.avi", mpeg4, "video/x-msvideo"},
                          Case{"v.mkv", mpeg4, "video/x-matroska"}}) {
        const QString file = video(QString::fromLatin1(c.name), c.codec);
        const auto [ok, detail] = is_valid_video(file);
        EXPECT_TRUE(ok) << c.name << ": " << detail.toStdString();
        EXPECT_EQ(detail, QString::fromLatin1(c.mime));
        EXPECT_TRUE(check_media_file(file)) << c.name;
        EXPECT_FALSE(is_valid_image(file).first) << c.name;
    }
}

// A clip named .jpg is still a video, while a web page or a note named like a picture is no media
// at all.
TEST_F(MediaCheckTest, ContentWinsOverTheName)
{
    const QString clip = video(QStringLiteral("clip.mp4"), {"-c:v", "mpeg4"});
    const QString disguised = path(QStringLiteral("disguised.jpg"));
    ASSERT_TRUE(QFile::copy(clip, disguised));
    EXPECT_TRUE(check_media_file(disguised));
    EXPECT_EQ(detect_mime_type(disguised), QStringLiteral("video/mp4"));
    // The reason names the type that was found, which tells the user why a .jpg was refused.
    const auto [ok, reason] = is_valid_image(disguised);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(reason.contains(QLatin1String("video/mp4"))) << reason.toStdString();

    const QString page = text_file(QStringLiteral("page.jpg"), "<!DOCTYPE html><html><body>Not found</body></html>");
    EXPECT_FALSE(check_media_file(page));
    EXPECT_FALSE(is_valid_image(page).first);
    const QString notes = text_file(QStringLiteral("notes.png"), "just some words\n");
    EXPECT_FALSE(check_media_file(notes));
}

// Files that look right at first but can't be used, and paths with no file content behind them.
TEST_F(MediaCheckTest, DamagedEmptyAndMissingFilesFail)
{
    const QString whole = image(QStringLiteral("whole.jpg"), "[Q=90]");
    const QByteArray bytes = read_all(whole);
    // Half of the bytes keeps the header, so the type is still recognised and only decoding can
    // reveal the damage. That is why the signature alone is not enough for images.
    const QString truncated = text_file(QStringLiteral("truncated.jpg"), bytes.left(bytes.size() / 2));
    EXPECT_EQ(detect_mime_type(truncated), QStringLiteral("image/jpeg"));
    const auto [ok, reason] = is_valid_image(truncated);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(check_media_file(truncated));

    const QString png = image(QStringLiteral("whole.png"), "");
    const QByteArray png_bytes = read_all(png);
    EXPECT_FALSE(check_media_file(text_file(QStringLiteral("cut.png"), png_bytes.left(png_bytes.size() / 2))));

    EXPECT_FALSE(check_media_file(text_file(QStringLiteral("empty.jpg"), {})));
    EXPECT_FALSE(check_media_file(path(QStringLiteral("does-not-exist.jpg"))));
    // A folder exists but is no file, so it has to fail like the missing one.
    EXPECT_FALSE(check_media_file(*dir));
    // No type at all, rather than an empty string, when there is nothing to read.
    EXPECT_FALSE(detect_mime_type(path(QStringLiteral("does-not-exist.jpg"))).has_value());
}

// Small files whose headers claim huge sizes: 100000 x 100000 is 10 billion pixels, 60000 x 60000
// is 3.6 billion. The reason must be the size and not a decoding error, which shows that the size
// is checked before any pixels are decoded.
TEST_F(MediaCheckTest, OversizedImagesAreRefusedFromTheHeader)
{
    const QString png = path(QStringLiteral("bomb.png"));
    ASSERT_TRUE(test::write_png_declaring(png, 100000, 100000));
    const QString jpeg = path(QStringLiteral("bomb.jpg"));
    ASSERT_TRUE(test::write_jpeg_declaring(jpeg, 60000, 60000));
    for (const QString& file : {png, jpeg}) {
        const auto [ok, reason] = is_valid_image(file);
        EXPECT_FALSE(ok) << file.toStdString();
        EXPECT_TRUE(reason.startsWith(QLatin1String("Image too large: "))) << reason.toStdString();
        EXPECT_FALSE(check_media_file(file));
    }
}

// libvips caches recent operations by their arguments, so loading the same name again could return
// the earlier, whole picture. The first check has to pass, or there would be nothing stale to
// return.
TEST_F(MediaCheckTest, AFileReplacedUnderTheSameNameIsCheckedAfresh)
{
    const QString file = image(QStringLiteral("replaced.jpg"), "[Q=90]");
    ASSERT_TRUE(is_valid_image(file).first);
    const QByteArray bytes = read_all(file);
    text_file(QStringLiteral("replaced.jpg"), bytes.left(bytes.size() / 2));
    EXPECT_FALSE(is_valid_image(file).first);
}

// Four threads do 25 rounds each, 100 in all, on the same three files. The files are made
// beforehand, so the threads only read.
TEST_F(MediaCheckTest, ChecksRunSideBySideOnSeveralThreads)
{
    const QString jpeg = image(QStringLiteral("threads.jpg"), "[Q=80]");
    const QString clip = video(QStringLiteral("threads.webm"), {"-c:v", "libvpx"});
    const QString page = text_file(QStringLiteral("threads.png"), "<html></html>");
    // The threads count mistakes instead of using test macros; the verdict is given once, after
    // all have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (!check_media_file(jpeg) || !check_media_file(clip) || check_media_file(page) ||
                    detect_mime_type(clip) != QStringLiteral("video/webm"))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
