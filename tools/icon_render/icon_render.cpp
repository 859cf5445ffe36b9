// Renders one SVG of the icon set to a PNG or a single-image ICO.
//
//   velloria_icon_render png <in.svg> <out.png> <size> [<#rrggbb>]
//   velloria_icon_render ico <in.svg> <out.ico> <size> [<#rrggbb>]
//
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

// A classic 32-bit BMP icon entry (BGRA rows bottom-up plus a 1-bit AND mask): every
// ICO reader understands it, the Windows tray included, unlike PNG-in-ICO.
QByteArray ico_bytes(const QImage& source)
{
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);  // straight alpha, BGRA in memory
    const int w = img.width();
    const int h = img.height();
    const int mask_stride = ((w + 31) / 32) * 4;
    QByteArray dib;
    put32(dib, 40);
    put32(dib, quint32(w));
    put32(dib, quint32(h * 2));  // colour rows plus mask rows
    put16(dib, 1);
    put16(dib, 32);
    put32(dib, 0);  // BI_RGB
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

    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, 1);  // one image
    out.append(char(w >= 256 ? 0 : w));
    out.append(char(h >= 256 ? 0 : h));
    out.append(char(0));  // no palette
    out.append(char(0));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, quint32(dib.size()));
    put32(out, 6 + 16);
    return out + dib;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6)
        return fail(QStringLiteral("usage: png|ico <in.svg> <out> <size> [<#rrggbb>]"));
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString input = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[4]).toInt(&ok);
    if (!ok || size < 1 || size > 1024)
        return fail(QStringLiteral("bad size %1").arg(QString::fromLocal8Bit(argv[4])));
    if (mode != QLatin1String("png") && mode != QLatin1String("ico"))
        return fail(QStringLiteral("unknown mode %1").arg(mode));

    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(input, file.errorString()));
    QByteArray svg = file.readAll();
    if (argc == 6)
        svg.replace("currentColor", argv[5]);

    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return fail(QStringLiteral("%1: not a valid SVG").arg(input));

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, size, size));
    }

    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(output, out.errorString()));
    if (mode == QLatin1String("ico")) {
        out.write(ico_bytes(image));
    } else if (!image.convertToFormat(QImage::Format_ARGB32).save(&out, "PNG")) {
        out.cancelWriting();
        return fail(QStringLiteral("%1: PNG encoding failed").arg(output));
    }
    if (!out.commit())
        return fail(QStringLiteral("%1: %2").arg(output, out.errorString()));
    return 0;
}
