#pragma once

#include <QListView>

namespace velloria {

// The grid itself: a list view in icon mode with the keys of the library (Enter applies, Delete
// deletes; the arrows move as in any view), a click that applies, and the empty collection's text.
class LibraryView : public QListView {
    Q_OBJECT

public:
    explicit LibraryView(QWidget* parent = nullptr);

    void set_empty_text(const QString& text);

Q_SIGNALS:
    void apply_requested(const QModelIndex& index);
    void delete_requested(const QModelIndex& index);
    void menu_requested(const QModelIndex& index, const QPoint& global_pos);
    // Once, after the view's first paint: the scan waits for the window to be on screen.
    void first_painted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString empty_text_;
    bool painted_ = false;
};

} // namespace velloria
