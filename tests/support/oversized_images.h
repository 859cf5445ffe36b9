#pragma once

// Small image files whose headers declare far more pixels than their data holds, as a
// decompression bomb does.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace velloria::test {

inline std::uint32_t png_crc(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void append_be32(QByteArray& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xFF));
}

inline void append_png_chunk(QByteArray& out, const char* type, const QByteArray& data)
{
    append_be32(out, std::uint32_t(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    append_be32(out, png_crc(typed));
}

// An RGB PNG declaring width × height, with the compressed data of its first few rows only.
inline bool write_png_declaring(const QString& path, std::uint32_t width, std::uint32_t height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    append_be32(ihdr, width);
    append_be32(ihdr, height);
    ihdr.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    append_png_chunk(png, "IHDR", ihdr);
    const QByteArray rows(int(std::min<std::uint32_t>(width, 4096)) * 3 * 4 + 4, '\0');
    append_png_chunk(png, "IDAT", qCompress(rows).mid(4)); // the zlib stream without Qt's size prefix
    append_png_chunk(png, "IEND", {});
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(png) == png.size();
}

// A real 16 × 16 JPEG whose frame header is made to declare width × height.
inline bool write_jpeg_declaring(const QString& path, std::uint16_t width, std::uint16_t height)
{
    QImage small(16, 16, QImage::Format_RGB888);
    small.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !small.save(&buffer, "JPG", 90))
        return false;
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        if (std::uint8_t(jpeg[i]) == 0xFF && (std::uint8_t(jpeg[i + 1]) == 0xC0 || std::uint8_t(jpeg[i + 1]) == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(jpeg) == jpeg.size();
        }
    }
    return false;
}

} // namespace velloria::test
