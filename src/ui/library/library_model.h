#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

namespace velloria {

class ThumbnailLoader;

// The collection folder a wallpaper lies in.
enum class LibraryFolder { Saves, Favorites, SuperWallpapers };

// One file of the collection as a scan found it.
struct LibraryEntry {
    QString path;
    QString name;
    LibraryFolder folder = LibraryFolder::Saves;
    bool video = false;
    qint64 mtime_ms = 0;
    qint64 size = 0;
};

// The collection's images and videos, newest first (ties by path). Thumbnails are asked of the
// loader the first time a row is painted and held in a cache bounded in bytes; a row whose file
// cannot be thumbnailed is marked failed. Every member runs on the GUI thread.
class LibraryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        FolderRole,
        VideoRole,
        MTimeRole,
        ThumbnailStateRole, // ThumbnailState
        CurrentRole,        // the wallpaper shown now
    };
    enum class ThumbnailState { Loading, Ready, Failed };
    Q_ENUM(ThumbnailState)

    LibraryModel(ThumbnailLoader& loader, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The whole collection at once (the first scan).
    void reset_entries(std::vector<LibraryEntry> entries);
    // One folder's present listing: rows added, removed and changed in place, the rest untouched.
    void update_folder(LibraryFolder folder, const std::vector<LibraryEntry>& listing);
    void remove_path(const QString& path);

    int row_of(const QString& path) const;
    const LibraryEntry& entry(int row) const { return rows_[std::size_t(row)].entry; }

    void set_current_path(const QString& path);
    QString current_path() const { return current_; }

    // The size thumbnails are shown at, in device pixels; cached ones of another size are dropped.
    void set_thumbnail_size(QSize size);

private:
    struct Row {
        LibraryEntry entry;
        bool failed = false;
    };
    static bool newer(const LibraryEntry& a, const LibraryEntry& b);
    void insert_entry(const LibraryEntry& entry);
    void remove_row(int row);
    void on_thumbnail(const QString& path, qint64 mtime_ms, const QImage& image, bool failed);
    void touch(const QString& path);
    static void forget_thumbnail(const QString& path);

    ThumbnailLoader& loader_;
    std::vector<Row> rows_;
    QHash<QString, qint64> mtime_of_; // path -> the sort key of its row
    mutable QCache<QString, QImage> images_;
    QString current_;
    QSize thumb_size_{256, 144};
};

} // namespace velloria
