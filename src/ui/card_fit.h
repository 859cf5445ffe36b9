#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>

class QBoxLayout;
class QMainWindow;
class QScreen;
class QScrollArea;
class QWidget;

namespace Ui {
class MainWindow;
}

namespace velloria {

// Keeps the card within the screen the window stands on. The card's rows above the bottom bar
// sit in a scroll area (`cardScrollArea`, its page `cardBody`): on a screen tall enough for them
// its minimum is the rows' own, so the window sizes and looks exactly as without it; on a short
// screen its minimum is what the screen leaves, and the rows scroll while the bottom bar (status,
// Start, Reset) stays in view. Every widget keeps its object name and is found as before.
class CardFit : public QObject {
    Q_OBJECT

public:
    // Right after the form is set up, before any part looks at the card's rows.
    CardFit(Ui::MainWindow& form, QMainWindow* window);

    // The layout that holds the card's rows (the scheduler panel's spacer goes in it).
    static QBoxLayout* rows_layout(Ui::MainWindow& form);

    QScrollArea* scroll_area() const { return scroll_; }
    // Sets the scroll area's minimum for `screen` (the window's own when null) with the frame
    // around the window; the frame is taken from the window when not given.
    void fit_to(const QScreen* screen, const QMargins* frame = nullptr);
    // Scrolls the rows so that `widget` (one of theirs) is in view; focus does it on its own.
    void bring_into_view(QWidget* widget);

Q_SIGNALS:
    // The card asks more height of the window than before (the scheduler panel opened, say).
    void minimum_grown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow_screen();
    void invalidate_up();

    Ui::MainWindow& ui;
    QMainWindow* window_;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<QScreen> followed_;
    // The library grid's own minimum (a full row of tiles) and the drop area's, before a short
    // screen lowered them.
    int grid_full_ = 0;
    int upload_full_ = 0;
    bool screen_hooked_ = false;
    bool screen_changing_ = false;
};

} // namespace velloria
