// libvips first: its glib headers must not see Qt's keyword macros.
#include <vips/vips8>

#include "engine/decoded_image.h"
#include "engine/image_library.h"
#include "sources/content_signature.h"
#include "sources/media_check.h"
#include "support/oversized_images.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velloria;

namespace {

// Gives the tests one temporary directory and helpers that fill it with real images, clips and raw
// bytes. The directory is shared by the whole suite, so a file name used by two tests is
// overwritten by the later one; pick a fresh name for a new test.
class MediaCheckTest : public ::testing::Test {
protected:
    // Runs once before the first test. libvips has to be started before image() can build a
    // picture, and the directory must exist before path() dereferences the pointer.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(VIPS_INIT("media-check-test"), 0);
        dir = new QString(test::make_temp_dir(QStringLiteral("media")));
    }
    // Frees the string that holds the path; the directory on disk is not removed here.
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static QString path(const QString& name) { return QDir(*dir).filePath(name); }

    // Appends the libvips save options to the file name and lets the extension choose the format:
    // image("a.jpg", "[Q=80]") writes to "a.jpg[Q=80]", which libvips reads as a.jpg at quality
    // 80. The path returned is without the options, ready for the checks.
    static QString image(const QString& name, const char* saver)
    {
        const QString file = path(name);
        // Noise, so the compressed data is not a few bytes that survive any cut.
        const vips::VImage noise = vips::VImage::gaussnoise(48, 32).cast(VIPS_FORMAT_UCHAR);
        // The single noise band is joined with itself twice, which gives a three-band image of 48
        // by 32 pixels.
        noise.bandjoin({noise, noise}).write_to_file((file + QString::fromLatin1(saver)).toUtf8().constData());
        return file;
    }

    // A tiny clip made by ffmpeg; the name's extension picks the container.
    static QString video(const QString& name, const QStringList& codec)
    {
        const QString file = path(name);
        QProcess ffmpeg;
        ffmpeg.setProcessEnvironment(test::child_environment());
        // Five frames a second for 0.4 seconds is a clip of two frames. The codec options stand
        // after the input, so they apply to the output, and yuv420p needs the even width and
        // height that 32x24 has.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=5", "-t", "0.4"} +
                         codec + QStringList{"-pix_fmt", "yuv420p", file});
        // EXPECT and not ASSERT, since the fatal macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return file;
    }

    // Writes the bytes as they are, without line ending conversion, so it also serves for cut
    // pieces of binary files. An existing file of that name is emptied first, and the content is
    // flushed when the QFile goes out of scope on return.
    static QString text_file(const QString& name, const QByteArray& content)
    {
        const QString file = path(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        return file;
    }

    // A pointer, so that the string is made in SetUpTestSuite and not during static
    // initialisation.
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

// On success the second half of the result is the MIME type, so it is compared exactly. The video
// check has to refuse the same files, or the two kinds would not be told apart.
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

// Four of the clips share the mpeg4 codec, so their types can only differ by container. WebM gets
// its own codec because the format does not admit mpeg4.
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

TEST_F(MediaCheckTest, ContentWinsOverTheName)
{
    const QString clip = video(QStringLiteral("clip.mp4"), {"-c:v", "mpeg4"});
    const QString disguised = path(QStringLiteral("disguised.jpg"));
    // QFile::copy does not overwrite, so this name must not be in use in the shared directory.
    ASSERT_TRUE(QFile::copy(clip, disguised));
    EXPECT_TRUE(check_media_file(disguised));
    EXPECT_EQ(detect_mime_type(disguised), QStringLiteral("video/mp4"));
    const auto [ok, reason] = is_valid_image(disguised);
    EXPECT_FALSE(ok);
    // The refusal has to name the type that was found, which shows that it came from the content
    // and not from a failed decode.
    EXPECT_TRUE(reason.contains(QLatin1String("video/mp4"))) << reason.toStdString();

    const QString page = text_file(QStringLiteral("page.jpg"), "<!DOCTYPE html><html><body>Not found</body></html>");
    EXPECT_FALSE(check_media_file(page));
    EXPECT_FALSE(is_valid_image(page).first);
    const QString notes = text_file(QStringLiteral("notes.png"), "just some words\n");
    EXPECT_FALSE(check_media_file(notes));
}

TEST_F(MediaCheckTest, DamagedEmptyAndMissingFilesFail)
{
    const QString whole = image(QStringLiteral("whole.jpg"), "[Q=90]");
    const QByteArray bytes = read_all(whole);
    const QString truncated = text_file(QStringLiteral("truncated.jpg"), bytes.left(bytes.size() / 2));
    // The first half still begins with the JPEG signature, so the type is recognised and the
    // refusal below must come from decoding. A check that stopped at the signature would pass this
    // file.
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
    // A directory exists and has a path, but it is not a media file either.
    EXPECT_FALSE(check_media_file(*dir));
    EXPECT_FALSE(detect_mime_type(path(QStringLiteral("does-not-exist.jpg"))).has_value());
}

// The declared sizes are 10,000,000,000 and 3,600,000,000 pixels. JPEG stores each side in 16
// bits, at most 65535, hence the smaller 60000 there. The start of the reason is checked as well,
// because a plain decoding failure would also make the file invalid.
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

// The first check has to succeed before the file is rewritten: it gives any cache keyed by file
// name, such as the one libvips keeps for its operations, the chance to hold a good result. An
// answer taken from there would wrongly pass the cut file.
TEST_F(MediaCheckTest, AFileReplacedUnderTheSameNameIsCheckedAfresh)
{
    const QString file = image(QStringLiteral("replaced.jpg"), "[Q=90]");
    ASSERT_TRUE(is_valid_image(file).first);
    const QByteArray bytes = read_all(file);
    text_file(QStringLiteral("replaced.jpg"), bytes.left(bytes.size() / 2));
    EXPECT_FALSE(is_valid_image(file).first);
}

// Four threads make 25 rounds each, 100 in all, over a good image, a good clip and a page that
// must be refused. The threads only count, and the one expectation is made after they have been
// joined.
TEST_F(MediaCheckTest, ChecksRunSideBySideOnSeveralThreads)
{
    const QString jpeg = image(QStringLiteral("threads.jpg"), "[Q=80]");
    const QString clip = video(QStringLiteral("threads.webm"), {"-c:v", "libvpx"});
    const QString page = text_file(QStringLiteral("threads.png"), "<html></html>");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // The conditions short-circuit, so a round adds at most one to the counter however
                // many of its checks are wrong.
                if (!check_media_file(jpeg) || !check_media_file(clip) || check_media_file(page) ||
                    detect_mime_type(clip) != QStringLiteral("video/webm"))
                    ++wrong;
            }
        });
    }
    // The lambdas hold references to this function's locals, and destroying a thread that was not
    // joined ends the process, so this must come before the function can return.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The Windows program has neither libmagic nor libvips: it reads content signatures and decodes
// through Qt's image plugins. One table, both back-ends, the same answers.
TEST_F(MediaCheckTest, SignaturesAndQtPluginsAnswerAsLibmagicAndTheImageLibrary)
{
    const QString jpeg = image(QStringLiteral("t.jpg"), "[Q=85]");
    const QString png = image(QStringLiteral("t.png"), "");
    const QByteArray jpeg_bytes = read_all(jpeg);
    const QByteArray png_bytes = read_all(png);
    const QString bomb_png = path(QStringLiteral("t-bomb.png"));
    ASSERT_TRUE(test::write_png_declaring(bomb_png, 100000, 100000));
    const QString bomb_jpeg = path(QStringLiteral("t-bomb.jpg"));
    ASSERT_TRUE(test::write_jpeg_declaring(bomb_jpeg, 60000, 60000));
    const QStringList mpeg4{"-c:v", "mpeg4"};
    // Fixed arithmetic instead of random data, so the bytes are the same on every run: they begin
    // 13, 151, 38 and stay within 0 to 250.
    QByteArray noise(3000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);

    struct Case {
        QString file;
        int verdict; // the image library's verify(): 0 good, 1 too large, 2 unreadable; -1 not an image
    };
    const std::vector<Case> cases = {
        {jpeg, 0},
        {png, 0},
        {image(QStringLiteral("t.webp"), ""), 0},
        {image(QStringLiteral("t.tif"), ""), 0},
        {bomb_png, 1},
        {bomb_jpeg, 1},
        {text_file(QStringLiteral("t-cut.png"), png_bytes.left(png_bytes.size() / 2)), 2},
        {text_file(QStringLiteral("t-header-only.jpg"), jpeg_bytes.left(200)), 2},
        {text_file(QStringLiteral("t-half.jpg"), jpeg_bytes.left(jpeg_bytes.size() / 2)), 2},
        {video(QStringLiteral("t.mp4"), mpeg4), -1},
        {video(QStringLiteral("t.mov"), mpeg4), -1},
        {video(QStringLiteral("t.webm"), {"-c:v", "libvpx"}), -1},
        {video(QStringLiteral("t.avi"), mpeg4), -1},
        {video(QStringLiteral("t.mkv"), mpeg4), -1},
        {text_file(QStringLiteral("t-page.jpg"), "<!DOCTYPE html><html><body>Not found</body></html>\n"), -1},
        {text_file(QStringLiteral("t-empty.png"), {}), -1},
        {text_file(QStringLiteral("t-noise.jpg"), noise), -1},
    };
    const VelloriaImageLibrary* qt_plugins = builtin_image_library();
    const QStringList qt_formats = [] {
        QStringList out;
        for (const QByteArray& f : QImageReader::supportedImageFormats())
            out << QString::fromLatin1(f);
        return out;
    }();
    for (const Case& c : cases) {
        const std::string name = QFileInfo(c.file).fileName().toStdString();
        QFile in(c.file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << name;
        // A type is required for every case, the empty file and the noise included, so both
        // detectors must agree on those as well and not only on real media.
        const std::optional<QString> magic = detect_mime_type(c.file);
        ASSERT_TRUE(magic.has_value()) << name;
        // The signature reader sees just the first bytes, while the other detector is given the
        // path. For a short file read() returns what there is, down to an empty array.
        EXPECT_EQ(mime_type_from_signature(in.read(kSignatureBytes)).toStdString(), magic->toStdString()) << name;
        // For files that are not images only the detected types are compared; neither decoder is
        // asked.
        if (c.verdict < 0)
            continue;
        // The host's Qt may lack a plugin the Windows kit has (WebP, TIFF): compare what it can read.
        const QString suffix =
            QFileInfo(c.file).suffix() == QLatin1String("tif") ? QStringLiteral("tiff") : QFileInfo(c.file).suffix();
        // Qt's format names are not always the file suffix: t.tif is looked up as "tiff", and
        // t.jpg is accepted when either "jpg" or "jpeg" is listed. A format Qt lacks skips both
        // verify() calls, so the libvips verdict is not checked for it either.
        if (!qt_formats.contains(suffix) && !(suffix == QLatin1String("jpg") && qt_formats.contains("jpeg")))
            continue;
        int width = 0;
        int height = 0;
        ImageLibraryError error;
        const int vips = image_library().verify(image_library_file_name(c.file).c_str(), kMaxImagePixels, &width,
                                                &height, error, error.size);
        // Must stay before the Qt call, which is handed the same error buffer and size variables.
        EXPECT_EQ(vips, c.verdict) << name << ": " << error.text;
        const int qt = qt_plugins->verify(image_library_file_name(c.file).c_str(), kMaxImagePixels, &width, &height,
                                          error, error.size);
        EXPECT_EQ(qt, c.verdict) << name << " through Qt: " << error.text;
    }
}
