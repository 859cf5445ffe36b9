// The rendered icon set as the program sees it: every file of the resource with its size,
// its tint and its format, and the tray's icon file beside the executable.
#include "ui/icon_resources.h"

#include "support/test_env.h"

#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The part of a resource path cut off to get the names used in the tables:
// ":/icons/icons/film.png" becomes "film.png".
const QString kRoot = QStringLiteral(":/icons/icons/");

const char* const kNames[] = {"film",  "link",   "languages", "circle_plus", "settings", "timer",   "log-in",
                              "heart", "upload", "image",     "images",      "sparkles", "shuffle", "wallpaper"};

// Selects how the stroke colour is judged; Any leaves the colour unchecked.
enum class Tint { Plain, Accent, White, Any };

struct Expected {
    QString file;
    QByteArray format;
    QList<int> sizes; // one per image, smallest first
    Tint tint;
};

std::vector<Expected> expected_files()
{
    std::vector<Expected> out;
    for (const char* name : kNames) {
        out.push_back({QString::fromLatin1(name) + QStringLiteral(".png"), "png", {24}, Tint::Plain});
        out.push_back({QString::fromLatin1(name) + QStringLiteral("@2x.png"), "png", {48}, Tint::Plain});
        out.push_back({QString::fromLatin1(name) + QStringLiteral("_blue.png"), "png", {64}, Tint::Accent});
    }
    out.push_back({QStringLiteral("check.png"), "png", {64}, Tint::White});
    out.push_back({QStringLiteral("icon.ico"), "ico", {16, 24, 32, 48, 64, 256}, Tint::Any});
    return out;
}

// The colour of the most opaque pixel: the stroke itself, not its anti-aliased rim.
QColor stroke_colour(const QImage& image)
{
    // This format does not premultiply alpha, so a half-transparent pixel still shows its true
    // colour.
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // Starts fully transparent and is replaced only by a higher alpha, so the first of equal
    // pixels wins. A blank image returns alpha 0 and fails the opacity check of the caller.
    QRgb best = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > qAlpha(best))
                best = img.pixel(x, y);
    return QColor::fromRgba(best);
}

class IconResources : public ::testing::Test {
protected:
    // Runs once before the first test, because all of them read paths under kRoot.
    static void SetUpTestSuite() { velloria_init_icon_resources(); }
};

TEST_F(IconResources, HoldsExactlyTheIconSetAndTheLogo)
{
    QSet<QString> want;
    for (const Expected& e : expected_files())
        want.insert(e.file);
    want.insert(QStringLiteral("logo_biale.svg"));
    ASSERT_EQ(want.size(), 45);

    QSet<QString> found;
    for (QDirIterator it(kRoot, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        found.insert(it.next().mid(kRoot.size()));
    EXPECT_EQ(found, want);
}

TEST_F(IconResources, EveryImageHasItsSizeFormatAndTint)
{
    for (const Expected& e : expected_files()) {
        SCOPED_TRACE(e.file.toStdString());
        QImageReader reader(kRoot + e.file);
        EXPECT_EQ(reader.format(), e.format);
        EXPECT_EQ(reader.imageCount(), e.sizes.size()) << "one image per size";
        QImage image;
        for (int i = 0; i < e.sizes.size(); ++i) {
            const int size = e.sizes[i];
            if (i > 0) {
                ASSERT_TRUE(reader.jumpToNextImage()) << size;
            }
            image = reader.read();
            ASSERT_FALSE(image.isNull()) << size << ": " << reader.errorString().toStdString();
            EXPECT_EQ(image.size(), QSize(size, size));
            EXPECT_TRUE(image.hasAlphaChannel());
        }

        const QColor c = stroke_colour(image);
        EXPECT_GT(c.alpha(), 200) << "something is drawn";
        EXPECT_LT(qAlpha(image.convertToFormat(QImage::Format_ARGB32).pixel(0, 0)), 255) << "background is clear";
        switch (e.tint) {
        case Tint::Plain: // light on a dark card
            EXPECT_GT(c.lightness(), 200) << c.name().toStdString();
            break;
        case Tint::Accent:
            EXPECT_GT(c.blue(), c.red() + 80) << c.name().toStdString();
            EXPECT_GT(c.hslSaturation(), 150) << c.name().toStdString();
            break;
        case Tint::White: EXPECT_EQ(c.rgb(), qRgb(255, 255, 255)) << c.name().toStdString(); break;
        case Tint::Any: break;
        }
    }
}

// The window and tray icon offers an image drawn for each size a desktop asks for, so no size is
// a blurred scaling of another (QIcon picks the @2x line icons itself on a 200 % screen).
TEST_F(IconResources, TheApplicationIconHoldsEverySize)
{
    const QIcon app(kRoot + QStringLiteral("icon.ico"));
    QList<QSize> sizes = app.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}}));
    EXPECT_EQ(app.pixmap(QSize(48, 48)).size(), QSize(48, 48));
}

TEST_F(IconResources, LogoIsWhitePathsInItsViewBox)
{
    QFile file(kRoot + QStringLiteral("logo_biale.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    EXPECT_FALSE(svg.contains("<text")) << "letters are drawn as paths";
    EXPECT_TRUE(svg.contains("viewBox=\"0 0 498.79 95.69\""));

    QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 498.79, 95.69));
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, and leftover opaque pixels could be taken for the
    // stroke.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        renderer.render(&painter);
    }
    EXPECT_EQ(stroke_colour(image).rgba(), qRgba(255, 255, 255, 255));
}

TEST_F(IconResources, TrayIconFileIsTheResourceIcon)
{
    QFile tray(velloria::test::dev_root() + QStringLiteral("/bin/media/icon.ico"));
    QFile resource(kRoot + QStringLiteral("icon.ico"));
    ASSERT_TRUE(tray.open(QIODevice::ReadOnly)) << tray.fileName().toStdString();
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    // Compared byte by byte, so a tray icon that was merely saved again from the same picture
    // fails.
    EXPECT_EQ(tray.readAll(), resource.readAll());
}

// The window draws its logo without the icon plugin: the same pixels as the logo's icon would
// give, at every ratio of device pixels the desktop may scale to, a size of the logo's own shape
// and one it must fit into.
TEST_F(IconResources, AVectorPixmapIsWhatItsIconWouldDraw)
{
    const QString logo = kRoot + QStringLiteral("logo_biale.svg");
    for (const QSize size : {QSize(188, 36), QSize(100, 100)}) {
        for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
            SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " at " << ratio);
            const QPixmap drawn = velloria::render_vector_pixmap(logo, size, ratio);
            const QPixmap icon = QIcon(logo).pixmap(size, ratio);
            ASSERT_FALSE(drawn.isNull());
            EXPECT_EQ(drawn.size(), icon.size());
            EXPECT_EQ(drawn.devicePixelRatio(), icon.devicePixelRatio());
            EXPECT_EQ(drawn.toImage().convertToFormat(QImage::Format_ARGB32),
                      icon.toImage().convertToFormat(QImage::Format_ARGB32));
        }
    }
    EXPECT_TRUE(velloria::render_vector_pixmap(kRoot + QStringLiteral("missing.svg"), QSize(10, 10), 1).isNull());
}

} // namespace
