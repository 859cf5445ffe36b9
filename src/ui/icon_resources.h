#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// Registers the icon resources (:/icons/icons/...) compiled into this static library.
// A static library's resources are not registered by themselves: call this once at start,
// before any widget loads an icon.
void velloria_init_icon_resources();

namespace velloria {

// A vector picture drawn to fit `size` (its aspect ratio kept) for a screen of `ratio`
// device pixels per pixel: what an icon of it would draw, without loading the icon plugin first.
QPixmap render_vector_pixmap(const QString& resource, const QSize& size, qreal ratio);

} // namespace velloria
