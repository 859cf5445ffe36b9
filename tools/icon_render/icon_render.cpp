// Renders one SVG of the icon set to a PNG, or to an ICO holding one image per size.
//
//   velloria_icon_render png <in.svg> <out.png> <size> [<#rrggbb>]
//   velloria_icon_render ico <in.svg> <out.ico> <size>[,<size>...] [<#rrggbb>]
//
// Each size is drawn from the vector source on its own, so a 16 px image is as sharp as a 256 px one.
// The line icons draw with "currentColor"; the colour argument replaces it, so one
// source serves every tint. Needs no application object and no display: QSvgRenderer
// paints vector paths straight into a QImage.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QtEndian>

#include <algorithm>

#include <cstdio>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "velloria_icon_render: %s\n", qPrintable(message));
    return 1;
}

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// The DIB of one classic 32-bit BMP icon entry (BGRA rows bottom-up plus a 1-bit AND mask): every
// ICO reader understands it, the Windows tray included, unlike PNG-in-ICO.
QByteArray dib_bytes(const QImage& source)
{
    const QImage img = source.convertToFormat(QImage::Format_ARGB32); // straight alpha, BGRA in memory
    const int w = img.width();
    const int h = img.height();
    const int mask_stride = ((w + 31) / 32) * 4;
    QByteArray dib;
    put32(dib, 40);
    put32(dib, quint32(w));
    put32(dib, quint32(h * 2)); // colour rows plus mask rows
    put16(dib, 1);
    put16(dib, 32);
    put32(dib, 0); // BI_RGB
    put32(dib, quint32(w * h * 4 + mask_stride * h));
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const quint32*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            put32(dib, row[x]);
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray mask(mask_stride, '\0');
        const auto* row = reinterpret_cast<const quint32*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(row[x]) == 0)
                mask[x / 8] = char(uchar(mask[x / 8]) | (0x80 >> (x % 8)));
        dib += mask;
    }
    return dib;
}

// The ICO header, one directory entry per image (smallest first), then the images.
QByteArray ico_bytes(const QList<QImage>& images)
{
    QList<QByteArray> dibs;
    for (const QImage& image : images)
        dibs.append(dib_bytes(image));
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, quint16(images.size()));
    quint32 offset = quint32(6 + 16 * images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int w = images[i].width();
        const int h = images[i].height();
        out.append(char(w >= 256 ? 0 : w));
        out.append(char(h >= 256 ? 0 : h));
        out.append(char(0)); // no palette
        out.append(char(0));
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, quint32(dibs[i].size()));
        put32(out, offset);
        offset += quint32(dibs[i].size());
    }
    for (const QByteArray& dib : dibs)
        out += dib;
    return out;
}

QImage render(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6)
        return fail(QStringLiteral("usage: png|ico <in.svg> <out> <size>[,<size>...] [<#rrggbb>]"));
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString input = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);
    if (mode != QLatin1String("png") && mode != QLatin1String("ico"))
        return fail(QStringLiteral("unknown mode %1").arg(mode));
    QList<int> sizes;
    for (const QString& text : QString::fromLocal8Bit(argv[4]).split(QLatin1Char(','))) {
        bool ok = false;
        const int size = text.toInt(&ok);
        if (!ok || size < 1 || size > 1024)
            return fail(QStringLiteral("bad size %1").arg(text));
        sizes.append(size);
    }
    if (mode == QLatin1String("png") && sizes.size() != 1)
        return fail(QStringLiteral("a PNG has one size"));
    if (sizes.size() > 255)
        return fail(QStringLiteral("too many sizes"));
    std::sort(sizes.begin(), sizes.end());

    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(input, file.errorString()));
    QByteArray svg = file.readAll();
    if (argc == 6)
        svg.replace("currentColor", argv[5]);

    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return fail(QStringLiteral("%1: not a valid SVG").arg(input));

    QList<QImage> images;
    for (const int size : sizes)
        images.append(render(renderer, size));

    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(output, out.errorString()));
    if (mode == QLatin1String("ico")) {
        out.write(ico_bytes(images));
    } else if (!images.first().convertToFormat(QImage::Format_ARGB32).save(&out, "PNG")) {
        out.cancelWriting();
        return fail(QStringLiteral("%1: PNG encoding failed").arg(output));
    }
    if (!out.commit())
        return fail(QStringLiteral("%1: %2").arg(output, out.errorString()));
    return 0;
}
