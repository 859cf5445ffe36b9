/*
 * Keeps the collection as one vector sorted by newer, with a path-to-time hash beside it that lets
 * a path be found by binary search. Both must change together, inside the model's begin and end
 * calls. Pictures flow in a loop: data requests a missing one, the loader answers on_thumbnail,
 * and the dataChanged it emits makes the view read the row again. Folder listings are merged row
 * by row, so selection and scroll position in other rows survive.
 */
#include "ui/library/library_model.h"

#include "ui/library/thumbnail_loader.h"
#include "ui/shown_path.h"

#include "engine/thumbnails.h"

#include <QFile>

#include <algorithm>
#include <unordered_map>

namespace velloria {

namespace {

// About four hundred tiles at 100 %: a few screens either way of the one shown.
constexpr int kImageCacheBytes = 24 * 1024 * 1024;

} // namespace

LibraryModel::LibraryModel(ThumbnailLoader& loader, QObject* parent) : QAbstractListModel(parent), loader_(loader)
{
    // A 166 by 93 picture at 4 bytes a pixel costs 61,752 bytes, so 407 fit. At a device ratio of
    // 2 it is 332 by 186, and 101 fit.
    images_.setMaxCost(kImageCacheBytes);
    // The signal is emitted on a worker thread. Queued, it runs on_thumbnail in this object's
    // thread, which matters because rows_ and images_ have no lock.
    connect(&loader_, &ThumbnailLoader::thumbnail_ready, this, &LibraryModel::on_thumbnail, Qt::QueuedConnection);
}

int LibraryModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[std::size_t(index.row())];
    const LibraryEntry& e = row.entry;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return role == Qt::ToolTipRole ? shown_path(e.path) : e.name;
    case Qt::DecorationRole: {
        // A failed row is not asked for again. Otherwise the dataChanged of the failure would
        // cause a repaint, the repaint a request, and so on without end.
        if (row.failed)
            return {};
        // A lookup with object() also marks the picture as recently used, so what is being painted
        // is evicted last. That is why the cache is mutable.
        if (const QImage* image = images_.object(e.path))
            return *image;
        // Asked for while painted and not there: the loader keeps one request per file and the
        // latest first, so the tiles on screen now come before those scrolled past.
        loader_.request(e.path, e.video, e.mtime_ms, thumb_size_);
        return {};
    }
    case PathRole: return e.path;
    case FolderRole: return int(e.folder);
    case VideoRole: return e.video;
    case MTimeRole: return e.mtime_ms;
    case ThumbnailStateRole:
        if (row.failed)
            return QVariant::fromValue(ThumbnailState::Failed);
        return QVariant::fromValue(images_.contains(e.path) ? ThumbnailState::Ready : ThumbnailState::Loading);
    case CurrentRole: return !current_.isEmpty() && e.path == current_;
    default: return {};
    }
}

// Row order: of times 2000 and 1000 the 2000 comes first, and at equal times a.jpg precedes b.jpg.
// The path makes the order strict for distinct files, which the binary searches rely on.
bool LibraryModel::newer(const LibraryEntry& a, const LibraryEntry& b)
{
    if (a.mtime_ms != b.mtime_ms)
        return a.mtime_ms > b.mtime_ms;
    return a.path < b.path;
}

void LibraryModel::reset_entries(std::vector<LibraryEntry> entries)
{
    std::sort(entries.begin(), entries.end(), newer);
    beginResetModel();
    rows_.clear();
    rows_.reserve(entries.size());
    mtime_of_.clear();
    for (LibraryEntry& e : entries) {
        // The path is stored before the next line moves the entry away.
        mtime_of_.insert(e.path, e.mtime_ms);
        rows_.push_back({std::move(e)});
    }
    endResetModel();
}

// Finds a row without a linear search: the hash gives the path's time, and time and path together
// form the key for lower_bound. An unknown path gives -1.
int LibraryModel::row_of(const QString& path) const
{
    const auto found = mtime_of_.constFind(path);
    if (found == mtime_of_.constEnd())
        return -1;
    LibraryEntry key;
    key.path = path;
    key.mtime_ms = *found;
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), key,
                                     [](const Row& r, const LibraryEntry& k) { return newer(r.entry, k); });
    return at != rows_.end() && at->entry.path == path ? int(at - rows_.begin()) : -1;
}

// The path must not have a row yet. With times 30, 20, 10, a new 25 goes to row 1.
void LibraryModel::insert_entry(const LibraryEntry& entry)
{
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), entry,
                                     [](const Row& r, const LibraryEntry& k) { return newer(r.entry, k); });
    const int row = int(at - rows_.begin());
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, Row{entry});
    mtime_of_.insert(entry.path, entry.mtime_ms);
    endInsertRows();
}

void LibraryModel::remove_row(int row)
{
    beginRemoveRows({}, row, row);
    // Copied because the erase destroys the entry, while the hash and the cache still need its
    // path.
    const QString path = rows_[std::size_t(row)].entry.path;
    rows_.erase(rows_.begin() + row);
    mtime_of_.remove(path);
    images_.remove(path);
    endRemoveRows();
}

void LibraryModel::remove_path(const QString& path)
{
    const int row = row_of(path);
    if (row >= 0)
        remove_row(row);
}

// Merges in two passes: first rows of this folder that are gone or changed are taken out, then
// listed files without a row are put in. A file rewritten from time 10 to 40 among 30, 20, 10
// leaves row 2 and returns as row 0. The map points into listing, which outlives it.
void LibraryModel::update_folder(LibraryFolder folder, const std::vector<LibraryEntry>& listing)
{
    std::unordered_map<QString, const LibraryEntry*> now;
    now.reserve(listing.size());
    for (const LibraryEntry& e : listing)
        now.emplace(e.path, &e);

    // Gone, or changed (its sort key and thumbnail with it): the row goes, a changed file comes
    // back below at its new place.
    for (int row = int(rows_.size()) - 1; row >= 0; --row) {
        // Walking from the end keeps the rows still to be visited at their numbers when one is
        // removed. This reference dies with its row, so the path is copied before the removal.
        const LibraryEntry& e = rows_[std::size_t(row)].entry;
        if (e.folder != folder)
            continue;
        const auto found = now.find(e.path);
        if (found == now.end()) {
            remove_row(row);
        } else if (found->second->mtime_ms != e.mtime_ms || found->second->size != e.size) {
            // The shared cache keys on whole seconds: a file rewritten within the second of its
            // thumbnail would still match it.
            const QString path = e.path;
            remove_row(row);
            forget_thumbnail(path);
        }
    }
    for (const LibraryEntry& e : listing)
        if (!mtime_of_.contains(e.path))
            insert_entry(e);
}

void LibraryModel::forget_thumbnail(const QString& path)
{
    // Entries that do not exist are no error; the result of remove is ignored.
    for (const QString& entry : {thumbnail_cache_path(path, ThumbnailSize::Normal),
                                 thumbnail_cache_path(path, ThumbnailSize::Large), thumbnail_fail_path(path)})
        QFile::remove(entry);
}

void LibraryModel::set_current_path(const QString& path)
{
    if (path == current_)
        return;
    // current_ changes before either row is announced, so a view that reads CurrentRole again gets
    // the new answer for both. An empty or unlisted path touches nothing.
    const QString before = current_;
    current_ = path;
    touch(before);
    touch(current_);
}

void LibraryModel::set_thumbnail_size(QSize size)
{
    if (size == thumb_size_ || size.isEmpty())
        return;
    // Waiting requests carry the old size and are dropped. Those already running still answer, and
    // on_thumbnail refuses to cache their size. The dataChanged makes visible tiles ask anew.
    thumb_size_ = size;
    images_.clear();
    loader_.clear_pending();
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1), {Qt::DecorationRole, ThumbnailStateRole});
}

void LibraryModel::touch(const QString& path)
{
    const int row = row_of(path);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

void LibraryModel::on_thumbnail(const QString& path, qint64 mtime_ms, const QImage& image, bool failed)
{
    const int row = row_of(path);
    // A file changed since it was asked for waits for its own answer.
    if (row < 0 || rows_[std::size_t(row)].entry.mtime_ms != mtime_ms)
        return;
    Row& r = rows_[std::size_t(row)];
    // Set even when the picture is not cached below. The cost there is capped at the cache's
    // limit, since QCache discards an object that costs more than the maximum.
    r.failed = failed;
    // One made for a size no longer shown is asked for again when painted.
    if (!failed && image.size() == thumb_size_)
        images_.insert(path, new QImage(image), int(std::min<qsizetype>(image.sizeInBytes(), kImageCacheBytes)));
    Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole, ThumbnailStateRole});
}

} // namespace velloria
