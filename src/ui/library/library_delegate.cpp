/*
 * Draws library tiles from fixed pixel sizes that the view's grid and the thumbnail requests
 * share. For an index, paint reads the tile's facts through the model's roles, then layers
 * background, picture or placeholder, badges, name and rings, so later steps cover earlier ones.
 * Asking for the picture is also what makes LibraryModel request a missing one, so scrolling
 * drives the loading. The folder and current labels are handed in from outside, and a missing one
 * leaves its badge out.
 */
#include "ui/library/library_delegate.h"

#include "ui/library/library_model.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace velloria {

namespace {

constexpr int kCellW = 176;
constexpr int kCellH = 138;
constexpr int kGap = 5;
// 176 less a gap of 5 on both sides gives 166. The height is integer division: 166 * 9 / 16 = 1494
// / 16 = 93.
constexpr int kThumbW = kCellW - 2 * kGap;
constexpr int kThumbH = kThumbW * 9 / 16;
constexpr qreal kRadius = 6;

void draw_badge(QPainter* p, const QRectF& thumb, const QString& text, const QFont& font, bool right, bool top,
                const QColor& fill, const QColor& ink)
{
    // The pill grows with its text: 5 px of air left and right, and 5 px kept to the picture's
    // edges. The right and top flags choose the corner, and callers must give different corners to
    // badges that can appear together.
    const QFontMetrics fm(font);
    const qreal w = fm.horizontalAdvance(text) + 10;
    const qreal h = fm.height() + 2;
    const qreal x = right ? thumb.right() - w - 5 : thumb.left() + 5;
    const qreal y = top ? thumb.top() + 5 : thumb.bottom() - h - 5;
    const QRectF r(x, y, w, h);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(r, 4, 4);
    p->setPen(ink);
    p->setFont(font);
    p->drawText(r, Qt::AlignCenter, text);
}

// A plain picture or film outline in the middle of an empty tile.
void draw_glyph(QPainter* p, const QRectF& thumb, bool video, const QColor& ink)
{
    // Sizes hang on the shorter side, so the outline fits whatever the tile's shape: for 166 by
    // 93, s is 93 * 0.32, about 30, and the frame about 30 by 24.
    const qreal s = std::min(thumb.width(), thumb.height()) * 0.32;
    const QRectF g(thumb.center().x() - s / 2, thumb.center().y() - s * 0.4, s, s * 0.8);
    QPen pen(ink, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(g, 3, 3);
    if (video) {
        QPainterPath play;
        const QPointF c = g.center();
        play.moveTo(c.x() - s * 0.12, c.y() - s * 0.16);
        play.lineTo(c.x() + s * 0.18, c.y());
        play.lineTo(c.x() - s * 0.12, c.y() + s * 0.16);
        play.closeSubpath();
        p->drawPath(play);
    } else {
        QPainterPath hills;
        hills.moveTo(g.left() + s * 0.12, g.bottom() - s * 0.14);
        hills.lineTo(g.left() + s * 0.4, g.top() + s * 0.36);
        hills.lineTo(g.left() + s * 0.6, g.top() + s * 0.54);
        hills.lineTo(g.left() + s * 0.72, g.top() + s * 0.44);
        hills.lineTo(g.right() - s * 0.12, g.bottom() - s * 0.14);
        p->drawPath(hills);
        p->drawEllipse(QPointF(g.right() - s * 0.28, g.top() + s * 0.22), s * 0.07, s * 0.07);
    }
}

} // namespace

LibraryDelegate::LibraryDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize LibraryDelegate::cell_size()
{
    return {kCellW, kCellH};
}

QSize LibraryDelegate::thumbnail_size()
{
    return {kThumbW, kThumbH};
}

QSize LibraryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return cell_size();
}

void LibraryDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view draws its items with one painter, so pen, brush, font and hints must be put back
    // for the next tile.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = option.palette;
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor tile = pal.color(QPalette::AlternateBase);
    const QColor ink = pal.color(QPalette::Text);
    QColor muted = ink;
    muted.setAlphaF(0.55);

    // One pixel is kept free around the tile so that the rings drawn on its edge stay inside the
    // item's rectangle.
    const QRectF cell = QRectF(option.rect).adjusted(1, 1, -1, -1);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool current = index.data(LibraryModel::CurrentRole).toBool();

    // The tile, lighter under the pointer and when selected.
    QColor back = tile;
    if (selected)
        back = back.lighter(135);
    else if (hovered)
        back = back.lighter(118);
    p->setPen(Qt::NoPen);
    p->setBrush(back);
    p->drawRoundedRect(cell, kRadius + 2, kRadius + 2);

    // The cell is already inset by 1, hence kGap - 1: the picture starts 5 px from the item's
    // corner, and 5 + 166 + 5 fills the 176.
    const QRectF thumb(cell.left() + kGap - 1, cell.top() + kGap - 1, kThumbW, kThumbH);
    QPainterPath clip;
    clip.addRoundedRect(thumb, kRadius, kRadius);
    // This read queues a load when the picture is not cached, and then gives an empty value, which
    // turns into a null image here.
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    const bool video = index.data(LibraryModel::VideoRole).toBool();
    if (!image.isNull()) {
        // The rounded clip must end before the name is drawn: the text lies below the picture and
        // would be cut away. The image is in device pixels and is fitted to the logical rectangle.
        p->save();
        p->setClipPath(clip);
        p->drawImage(thumb, image);
        p->restore();
    } else {
        const auto state = index.data(LibraryModel::ThumbnailStateRole).value<LibraryModel::ThumbnailState>();
        p->setPen(Qt::NoPen);
        p->setBrush(pal.color(QPalette::Base).darker(115));
        p->drawPath(clip);
        // Loading tiles stay empty; an unreadable file gets the plain outline of its kind.
        if (state == LibraryModel::ThumbnailState::Failed)
            draw_glyph(p, thumb, video, muted);
    }

    // The badge font is four fifths of the view's but at least 7 points: 10 gives 8, 8 gives 7
    // rather than 6.4. A font set in pixels reports -1 and also ends at 7.
    QFont small = option.font;
    small.setPointSizeF(std::max(7.0, option.font.pointSizeF() * 0.8));
    small.setBold(true);
    const QColor badge_fill(0, 0, 0, 150);
    // Calling an empty std::function throws, so tiles get no folder badge until the names are set.
    if (folder_names_)
        draw_badge(p, thumb, folder_names_(index.data(LibraryModel::FolderRole).toInt()), small, false, true,
                   badge_fill, QColor(255, 255, 255, 230));
    // Without a picture this mark is left out; the outline of a failed video already carries a
    // play triangle.
    if (video && !image.isNull())
        draw_badge(p, thumb, QStringLiteral("\u25B6"), small, true, false, badge_fill, QColor(255, 255, 255, 230));
    if (current && !current_text_.isEmpty())
        draw_badge(p, thumb, current_text_, small, true, true, accent, QColor(255, 255, 255));

    // The name under the picture, cut in the middle so the extension stays.
    const QRectF text_rect(thumb.left() + 2, thumb.bottom() + 3, thumb.width() - 4, cell.bottom() - thumb.bottom() - 5);
    p->setFont(option.font);
    p->setPen(selected || current ? ink : ink.darker(112));
    const QString name = index.data(Qt::DisplayRole).toString();
    p->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                option.fontMetrics.elidedText(name, Qt::ElideMiddle, int(text_rect.width())));

    // The current wallpaper's ring wins over the selection's: a tile that is both gets the thicker
    // accent line.
    if (current || selected) {
        QPen ring(current ? accent : accent.lighter(120), current ? 2.0 : 1.4);
        if (!current)
            ring.setStyle(Qt::SolidLine);
        p->setPen(ring);
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), kRadius + 2, kRadius + 2);
    }
    // The & binds tighter than &&, so this reads as focused and not selected. A selected tile
    // already has its ring.
    if (option.state & QStyle::State_HasFocus && !selected) {
        QPen focus(muted, 1, Qt::DashLine);
        p->setPen(focus);
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(cell.adjusted(1, 1, -1, -1), kRadius + 2, kRadius + 2);
    }
    p->restore();
}

} // namespace velloria
