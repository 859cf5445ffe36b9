#include "ui/card_fit.h"

#include "ui_main_window.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidgetItem>
#include <QWindow>

#include <algorithm>

namespace velloria {

namespace {

// Below this the rows would be no more than a slit; a screen that small is not worth a layout.
constexpr int kFloor = 120;
// The library's grid on a short screen: at least a strip of its tiles, scrolled on its own.
constexpr int kGridFloor = 60;

} // namespace

CardFit::CardFit(Ui::MainWindow& form, QMainWindow* window) : QObject(window), ui(form), window_(window)
{
    QBoxLayout* card = ui.cardLayout;
    scroll_ = new QScrollArea(ui.card);
    scroll_->setObjectName(QStringLiteral("cardScrollArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a stop of its own on the way through the card.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);

    body_ = new QWidget(scroll_);
    body_->setObjectName(QStringLiteral("cardBody"));
    body_->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(body_);
    rows->setObjectName(QStringLiteral("cardBodyLayout"));
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(card->spacing());

    // Every row but the bottom bar, in order, with its stretch and alignment.
    for (int i = 0; i < card->count();) {
        QLayoutItem* item = card->itemAt(i);
        if (item->widget() == ui.bottomFrame) {
            ++i;
            continue;
        }
        const int stretch = card->stretch(i);
        const Qt::Alignment alignment = item->alignment();
        card->takeAt(i);
        if (QWidget* widget = item->widget()) {
            delete item;
            rows->addWidget(widget, stretch, alignment);
        } else if (QLayout* layout = item->layout()) {
            layout->setParent(nullptr);
            rows->addLayout(layout, stretch);
            layout->setAlignment(alignment);
        } else {
            rows->addItem(item);
        }
    }
    scroll_->setWidget(body_);
    card->insertWidget(0, scroll_, 1);

    body_->installEventFilter(this);
    window_->installEventFilter(this);
    // Whatever takes the focus inside the rows is scrolled into view, by Tab or otherwise.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && body_->isAncestorOf(now))
            bring_into_view(now);
    });
    fit_to(nullptr);
}

QBoxLayout* CardFit::rows_layout(Ui::MainWindow& form)
{
    return qobject_cast<QBoxLayout*>(form.autoFrame->parentWidget()->layout());
}

void CardFit::fit_to(const QScreen* screen, const QMargins* frame)
{
    if (!screen)
        screen = window_->screen();
    // Where the rows do not fit, the drop area gives way first (its empty room, down to what it
    // holds: its icon and texts, or a chosen file's buttons), then, where that makes the rows fit,
    // the library's grid (down to a strip with its own scrolling); where not, the grid keeps a
    // full row and the rows scroll as a whole.
    auto* grid = window_->findChild<QWidget*>(QStringLiteral("libraryGrid"));
    QWidget* upload = ui.uploadArea;
    if (grid && grid_full_ == 0)
        grid_full_ = grid->minimumHeight();
    if (upload_full_ == 0)
        upload_full_ = upload->minimumHeight();
    const int given = (grid ? grid_full_ - grid->minimumHeight() : 0) + (upload_full_ - upload->minimumHeight());
    // A change deep in the rows (a label hidden in the top bar) reaches the rows' minimum only
    // when their layout is activated: it is, now.
    body_->layout()->activate();
    const QSize wanted = body_->minimumSizeHint().expandedTo(QSize(0, 0)) + QSize(0, given);
    QSize fitted = wanted;
    int grid_min = grid_full_;
    int upload_min = upload_full_;
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QRect outer = window_->frameGeometry();
        const QRect inner = window_->geometry();
        const QMargins borders = frame ? *frame
                                       : QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
        // What the window needs besides the rows: the bottom bar, the card's margins and so on.
        invalidate_up();
        const QSize rows_now = QWidgetItem(scroll_).minimumSize();
        const QSize others = window_->minimumSizeHint() - rows_now;
        const int room = area.height() - borders.top() - borders.bottom() - others.height();
        const int short_by = wanted.height() - room;
        const int upload_can = std::max(0, upload_full_ - upload->minimumSizeHint().height());
        const int grid_can = grid ? grid_full_ - kGridFloor : 0;
        if (short_by > 0) {
            const int from_upload = std::min(short_by, upload_can);
            upload_min = upload_full_ - from_upload;
            const int rest = short_by - from_upload;
            if (rest > 0 && rest <= grid_can)
                grid_min = grid_full_ - rest;
        }
        // Only the height gives way here: the rows' own minimum width is below a screen's (the
        // window narrows by itself).
        fitted.setHeight(
            std::min(wanted.height() - (grid_full_ - grid_min) - (upload_full_ - upload_min), std::max(kFloor, room)));
    }
    bool lowered = false;
    for (auto [widget, minimum] : {std::pair<QWidget*, int>{grid, grid_min}, {upload, upload_min}}) {
        if (!widget || widget->minimumHeight() == minimum)
            continue;
        widget->setMinimumHeight(minimum);
        // The rows' minimum counts the new height from now on, not one turn per level later.
        for (QWidget* w = widget->parentWidget(); w && w != body_; w = w->parentWidget()) {
            if (w->layout())
                w->layout()->invalidate();
            w->updateGeometry();
        }
        lowered = true;
    }
    if (lowered)
        body_->layout()->invalidate();
    const QSize before = scroll_->minimumSize();
    if (before == fitted)
        return;
    scroll_->setMinimumSize(fitted);
    invalidate_up();
    // Not for a change of screen: the window may be on its way there in the user's hand.
    if (fitted.height() > before.height() && !screen_changing_)
        Q_EMIT minimum_grown();
}

void CardFit::bring_into_view(QWidget* widget)
{
    // The whole widget with a little room around it; ensureWidgetVisible would aim at a field's
    // text cursor only.
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (bar->maximum() == 0)
        return;
    constexpr int kRoom = 8;
    const int top = widget->mapTo(body_, QPoint(0, 0)).y() - kRoom;
    const int bottom = top + widget->height() + 2 * kRoom;
    const int view = scroll_->viewport()->height();
    int value = bar->value();
    if (bottom > value + view)
        value = bottom - view;
    if (top < value)
        value = top;
    bar->setValue(value);
}

void CardFit::invalidate_up()
{
    // The layouts between the rows and the window learn of a change one event-loop turn per
    // level: they are told at once, so the window's minimum is right when it is next asked.
    // (the layouts, and the size their widgets' layout items keep).
    ui.cardLayout->invalidate();
    ui.card->updateGeometry();
    ui.verticalLayout->invalidate();
    ui.centralwidget->updateGeometry();
    if (window_->layout())
        window_->layout()->invalidate();
}

void CardFit::follow_screen()
{
    QWindow* handle = window_->windowHandle();
    if (!handle)
        return;
    if (!screen_hooked_) {
        screen_hooked_ = true;
        connect(handle, &QWindow::screenChanged, this, [this] { follow_screen(); });
    }
    QScreen* screen = handle->screen();
    if (screen != followed_) {
        if (followed_)
            disconnect(followed_, nullptr, this, nullptr);
        followed_ = screen;
        // A taskbar moved or resized changes the room as well.
        if (screen)
            connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit_to(nullptr); });
    }
    screen_changing_ = true;
    fit_to(nullptr);
    screen_changing_ = false;
}

bool CardFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == body_ && event->type() == QEvent::LayoutRequest)
        fit_to(nullptr);
    else if (watched == window_ && event->type() == QEvent::Show)
        follow_screen();
    return QObject::eventFilter(watched, event);
}

} // namespace velloria
