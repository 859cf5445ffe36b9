/*
 * A grid of tiles that turns keys, clicks and right clicks into signals and leaves acting on them
 * to its owner. It changes nothing in the model. Painting adds the message for an empty model and
 * reports the first frame once, which the owner uses to begin its work.
 */
#include "ui/library/library_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace velloria {

LibraryView::LibraryView(QWidget* parent) : QListView(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    // Columns are laid out again when the view is resized.
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    // Every tile has the same size, so laying out thousands of them costs no size hints.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionRectVisible(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there (its track is transparent), so the columns never move when it would appear.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMouseTracking(true);
    setDragEnabled(false);
    setFrameShape(QFrame::NoFrame);
    // With this policy right clicks arrive in contextMenuEvent below.
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAttribute(Qt::WA_Hover);
}

void LibraryView::set_empty_text(const QString& text)
{
    // The text is drawn on the viewport by paintEvent, so it is the viewport that must be
    // repainted.
    empty_text_ = text;
    viewport()->update();
}

void LibraryView::keyPressEvent(QKeyEvent* event)
{
    // Enter and Delete act only on a valid current index and then skip the base class; without
    // one, and for other keys, the base handles the press.
    const QModelIndex index = currentIndex();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (index.isValid()) {
            Q_EMIT apply_requested(index);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (index.isValid()) {
            Q_EMIT delete_requested(index);
            event->accept();
            return;
        }
        break;
    default: break;
    }
    QListView::keyPressEvent(event);
}

void LibraryView::mouseReleaseEvent(QMouseEvent* event)
{
    // The tile is looked up where the button is released, and must also be the current one. A
    // release over empty space or of another button applies nothing.
    const QModelIndex pressed = indexAt(event->position().toPoint());
    QListView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && pressed.isValid() && pressed == currentIndex())
        Q_EMIT apply_requested(pressed);
}

void LibraryView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    // Made current before the signal, so the tile is marked while the owner's menu is open.
    setCurrentIndex(index);
    Q_EMIT menu_requested(index, event->globalPos());
    event->accept();
}

void LibraryView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // The rows counted are those of the model set on the view, so behind a filter the text also
    // shows when the filter hides everything.
    if (model() && model()->rowCount() == 0 && !empty_text_.isEmpty()) {
        QPainter p(viewport());
        QColor ink = palette().color(QPalette::Text);
        ink.setAlphaF(0.6);
        p.setPen(ink);
        p.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, empty_text_);
    }
    if (!painted_) {
        // Set before the timer is started, so a second paint cannot announce the first one again.
        painted_ = true;
        // After this frame is on screen, not inside it.
        QTimer::singleShot(0, this, &LibraryView::first_painted);
    }
}

} // namespace velloria
