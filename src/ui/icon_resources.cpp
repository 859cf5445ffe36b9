/*
 * Registers the compiled-in icons and draws vector pictures at device resolution, returning a null
 * pixmap for an invalid picture or empty size.
 */
#include "ui/icon_resources.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
void velloria_init_icon_resources()
{
    Q_INIT_RESOURCE(velloria_icons);
}

namespace velloria {

QPixmap render_vector_pixmap(const QString& resource, const QSize& size, qreal ratio)
{
    QSvgRenderer renderer(resource);
    if (!renderer.isValid() || size.isEmpty())
        return {};
    // For a 24x24 size at ratio 1.5 the box is 36x36; a 100x50 picture is drawn at 36x18 and shows
    // as 24x12.
    const QSize device = (QSizeF(size) * ratio).toSize();
    QSize drawn = renderer.defaultSize();
    drawn.scale(device, Qt::KeepAspectRatio);
    QImage image(drawn, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace velloria
