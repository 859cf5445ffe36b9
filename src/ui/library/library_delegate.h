#pragma once

#include <QSize>
#include <QStyledItemDelegate>

#include <functional>

namespace velloria {

// Paints one tile of the library grid: the thumbnail (or a plain placeholder while it loads or
// when the file cannot be read), the file's name, its folder, a mark on videos and on the
// wallpaper shown now. Colours come from the view's palette, which the stylesheet sets.
class LibraryDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit LibraryDelegate(QObject* parent = nullptr);

    // The whole cell and the thumbnail inside it, in logical pixels.
    static QSize cell_size();
    static QSize thumbnail_size();

    // The folder's short name shown on a tile, by LibraryFolder.
    void set_folder_names(std::function<QString(int folder)> names) { folder_names_ = std::move(names); }
    void set_current_text(const QString& text) { current_text_ = text; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<QString(int)> folder_names_;
    QString current_text_;
};

} // namespace velloria
