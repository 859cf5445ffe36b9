/*
 * Joins the folders on disk, the list model, its filter and the grid into one panel. The grid's
 * first paint starts a single full scan on a worker thread; after that, folder notices are
 * gathered in dirty_ and, once settled, only the folders concerned are listed again. Workers build
 * entry lists from copied arguments and hand them back by queued calls, so model and widgets are
 * touched on the GUI thread alone. File actions work with paths rather than indexes, as rows may
 * move while a menu or question is open.
 */
#include "ui/library/wallpaper_library.h"

#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "log/logging.h"
#include "ui/base/custom_message_box.h"
#include "ui/library/library_delegate.h"
#include "ui/library/library_view.h"
#include "ui/library/thumbnail_loader.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace velloria {

namespace {

// Changes come in bursts (a download writes, renames, removes its marker): one listing after
// the burst has settled.
constexpr int kSettleMs = 150;

// Lists the files directly in one folder, without descending. It runs on the scan thread and uses
// only its arguments. A missing folder gives an empty list.
std::vector<LibraryEntry> list_folder(const WallpaperLibrary::Folder& folder, const QStringList& images,
                                      const QStringList& videos)
{
    std::vector<LibraryEntry> out;
    const QFileInfoList files = QDir(folder.path).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    out.reserve(std::size_t(files.size()));
    for (const QFileInfo& info : files) {
        // Compared with the leading dot and in lower case, so the extension lists must be written
        // that way: Sky.v2.JPG is looked up as .jpg. An extension in both lists counts as video.
        const QString suffix = QLatin1Char('.') + info.suffix().toLower();
        const bool video = videos.contains(suffix);
        if (!video && !images.contains(suffix))
            continue;
        // The path is stored absolute; marking the current wallpaper and removing a deleted file
        // look rows up by that same form.
        out.push_back({info.absoluteFilePath(), info.fileName(), folder.kind, video,
                       info.lastModified().toMSecsSinceEpoch(), info.size()});
    }
    return out;
}

class FilterProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void set_filter(WallpaperLibrary::Filter filter)
    {
        // Stored before the rows are judged again, because filterAcceptsRow reads it.
        filter_ = filter;
        invalidateRowsFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (filter_ == WallpaperLibrary::Filter::All)
            return true;
        // The row number belongs to the source model, so the flag is read there and not through
        // the proxy.
        const bool video = sourceModel()->index(row, 0, parent).data(LibraryModel::VideoRole).toBool();
        // With Videos the right side is true and videos pass; with Images it is false and the
        // others pass.
        return video == (filter_ == WallpaperLibrary::Filter::Videos);
    }

private:
    WallpaperLibrary::Filter filter_ = WallpaperLibrary::Filter::All;
};

// A stylesheet rule that matches on a property is not applied again when the property changes, so
// the style is taken off the button and put on again.
void set_class(QAbstractButton* button, const QString& name)
{
    button->setProperty("class", name);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

} // namespace

// The message box comes from a function, so it is fetched when a question is asked and may be
// absent. build must run before update_language, which writes into the widgets it creates.
WallpaperLibrary::WallpaperLibrary(LanguageController& language, std::function<CustomMessageBox*()> message_box,
                                   QWidget* parent)
    : QFrame(parent), language_(language),
      message_box_(std::move(message_box)), folders_{{LibraryFolder::Saves, SAVES_DIR()},
                                                     {LibraryFolder::Favorites, FAVS_DIR()},
                                                     {LibraryFolder::SuperWallpapers, SUPER_WALLPAPER_DIR()}},
      scan_pool_(std::make_unique<QThreadPool>())
{
    setObjectName(QStringLiteral("wallpaper_library"));
    // With one thread, scans and listings finish in the order they were started, so an older
    // listing cannot arrive after a newer one and undo it.
    scan_pool_->setMaxThreadCount(1);
    scan_pool_->setExpiryTimeout(2000);
    build();
    update_language();
}

WallpaperLibrary::~WallpaperLibrary()
{
    // The jobs use this object to post their results, so it must not go before they end. Results
    // already posted are dropped by Qt along with their receiver.
    scan_pool_->waitForDone();
}

void WallpaperLibrary::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->setObjectName(QStringLiteral("library_header_layout"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("library_icon_label"));
    icon->setPixmap(QIcon(QStringLiteral(":/icons/icons/images.png")).pixmap(QSize(20, 20), devicePixelRatioF()));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("library_label"));
    title_->setProperty("class", QStringLiteral("MainUILable"));
    QFont heading = title_->font();
    heading.setPointSize(14);
    heading.setBold(true);
    title_->setFont(heading);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("library_count_label"));
    header->addWidget(icon);
    header->addWidget(title_);
    header->addSpacing(6);
    header->addWidget(count_);
    header->addStretch(1);
    const char* names[] = {"library_filter_all_btn", "library_filter_images_btn", "library_filter_videos_btn"};
    // The index is cast to Filter here and in set_filter, so the order of the buttons must follow
    // the order of its values.
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(names[i]));
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("class", i == 0 ? QStringLiteral("primary") : QStringLiteral("ghost"));
        QFont font = button->font();
        font.setPointSize(10);
        button->setFont(font);
        connect(button, &QPushButton::clicked, this, [this, i] { set_filter(Filter(i)); });
        filter_buttons_[i] = button;
        header->addWidget(button);
    }
    layout->addLayout(header);

    // The model keeps a reference to the loader, so the loader is made first. The view gets the
    // proxy, and indexes in its signals are therefore proxy indexes; reading a role through them
    // reaches the source row without mapping.
    loader_ = new ThumbnailLoader(this);
    model_ = new LibraryModel(*loader_, this);
    auto* proxy = new FilterProxy(this);
    proxy->setSourceModel(model_);
    proxy_ = proxy;

    view_ = new LibraryView(this);
    view_->setObjectName(QStringLiteral("libraryGrid"));
    delegate_ = new LibraryDelegate(view_);
    // The name is asked for while a tile is painted, so a new language shows at the next repaint.
    delegate_->set_folder_names([this](int folder) { return folder_name(LibraryFolder(folder)); });
    view_->setItemDelegate(delegate_);
    // Cells of 176 by 138 sit on a grid of 182 by 144, which leaves 6 px between them. The minimum
    // height below, 138 + 14 = 152, covers one such row.
    view_->setGridSize(LibraryDelegate::cell_size() + QSize(6, 6));
    view_->setSpacing(0);
    view_->setModel(proxy_);
    // One full row of tiles at least, whatever else the card holds.
    view_->setMinimumHeight(LibraryDelegate::cell_size().height() + 14);
    view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(view_, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    connect(view_, &LibraryView::apply_requested, this,
            [this](const QModelIndex& index) { apply_path(index.data(LibraryModel::PathRole).toString()); });
    connect(view_, &LibraryView::delete_requested, this,
            [this](const QModelIndex& index) { delete_with_question(index.data(LibraryModel::PathRole).toString()); });
    connect(view_, &LibraryView::menu_requested, this, [this](const QModelIndex& index, const QPoint& at) {
        // Owned here and destroyed when the menu has closed, as exec returns only then.
        const std::unique_ptr<QMenu> menu = context_menu_for(index.data(LibraryModel::PathRole).toString());
        menu->exec(at);
    });
    connect(view_, &LibraryView::first_painted, this, [this] {
        // The size is set before the scan, so the first requests already ask for the right one. By
        // now the window has its native handle, and a move to a screen with another scale makes
        // the thumbnails anew.
        update_thumbnail_size();
        if (QWindow* handle = window()->windowHandle())
            connect(handle, &QWindow::screenChanged, this, [this] { update_thumbnail_size(); });
        start_scan();
    });
    // Connected to the proxy, so the count follows the rows that pass the filter.
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, [this] { update_count(); });
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, [this] { update_count(); });
    connect(proxy_, &QAbstractItemModel::modelReset, this, [this] { update_count(); });

    settle_ = new QTimer(this);
    // Starting a running timer restarts it: notices at 0, 100 and 200 ms lead to one refresh at
    // 350 ms.
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, &WallpaperLibrary::refresh_dirty_folders);
}

// Only stored. The folders are read when the scan starts, and it starts once, so they must be set
// before the view is first painted or scan_now is called.
void WallpaperLibrary::set_folders(QList<Folder> folders)
{
    folders_ = std::move(folders);
}

// If both lists are empty, start_scan takes them from the configuration; one filled list is enough
// to keep that from happening.
void WallpaperLibrary::set_extensions(QStringList image_extensions, QStringList video_extensions)
{
    image_ext_ = std::move(image_extensions);
    video_ext_ = std::move(video_extensions);
}

QString WallpaperLibrary::text(const QString& key, const QString& fallback) const
{
    return language_.text(key, fallback);
}

QString WallpaperLibrary::folder_name(LibraryFolder folder) const
{
    switch (folder) {
    case LibraryFolder::Saves: return text(QStringLiteral("library.folderSaves"), QStringLiteral("Saved"));
    case LibraryFolder::Favorites: return text(QStringLiteral("library.folderFavorites"), QStringLiteral("Favourite"));
    case LibraryFolder::SuperWallpapers: return text(QStringLiteral("library.folderSuper"), QStringLiteral("Super"));
    }
    // Reached for a number that is no LibraryFolder value, as the delegate's int is cast without a
    // check.
    return {};
}

// Sets the texts again in the current language, without rebuilding widgets. The last repaint is
// for the badges, which the delegate draws itself and no widget would refresh.
void WallpaperLibrary::update_language()
{
    title_->setText(QStringLiteral(" ") + text(QStringLiteral("library.header"), QStringLiteral("Library")));
    filter_buttons_[0]->setText(text(QStringLiteral("library.filterAll"), QStringLiteral("All")));
    filter_buttons_[1]->setText(text(QStringLiteral("library.filterImages"), QStringLiteral("Images")));
    filter_buttons_[2]->setText(text(QStringLiteral("library.filterVideos"), QStringLiteral("Videos")));
    view_->set_empty_text(
        text(QStringLiteral("library.empty"),
             QStringLiteral("Nothing here yet: saved, favourite and featured wallpapers appear here.")));
    delegate_->set_current_text(text(QStringLiteral("library.currentBadge"), QStringLiteral("Current")));
    view_->setAccessibleName(title_->text().trimmed());
    update_count();
    view_->viewport()->update();
}

void WallpaperLibrary::update_count()
{
    // Empty until the scan is in, so no zero is shown while files are still being read. Of ten
    // files with three videos, the Videos filter shows 3.
    count_->setText(scanned_ ? LanguageController::format_positional(
                                   text(QStringLiteral("library.count"), QStringLiteral("{} items")),
                                   {QString::number(proxy_->rowCount())})
                             : QString());
}

void WallpaperLibrary::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The delegate takes its colours from the palette while painting, so a new style shows only
    // after a repaint.
    if (event->type() == QEvent::StyleChange)
        view_->viewport()->update();
}

void WallpaperLibrary::update_thumbnail_size()
{
    const qreal ratio = view_->devicePixelRatioF();
    const QSize logical = LibraryDelegate::thumbnail_size();
    // Rounded up to whole device pixels: at a ratio of 1.25, 207.5 by 116.25 becomes 208 by 117.
    // The model ignores a size it already has, so repeated calls cost nothing.
    model_->set_thumbnail_size(QSize(qCeil(logical.width() * ratio), qCeil(logical.height() * ratio)));
}

void WallpaperLibrary::set_filter(Filter filter)
{
    filter_ = filter;
    for (int i = 0; i < 3; ++i)
        set_class(filter_buttons_[i], Filter(i) == filter ? QStringLiteral("primary") : QStringLiteral("ghost"));
    // The member has the base type because FilterProxy exists only in this source file; build puts
    // nothing else there.
    static_cast<FilterProxy*>(proxy_)->set_filter(filter);
    update_count();
}

void WallpaperLibrary::set_current_wallpaper(const QString& path)
{
    // Made absolute to match the paths of the rows. An empty path stays empty and clears the mark.
    model_->set_current_path(path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath());
}

// ---- Scanning and following the folders ----

void WallpaperLibrary::scan_now()
{
    // Starts the scan without waiting for the first paint. When that paint comes, start_scan finds
    // the scan begun and returns.
    update_thumbnail_size();
    start_scan();
}

void WallpaperLibrary::start_scan()
{
    if (scan_started_)
        return;
    scan_started_ = true;
    if (image_ext_.isEmpty() && video_ext_.isEmpty()) {
        Config& config = get_config();
        image_ext_ = config.get_valid_image_extensions();
        video_ext_ = config.get_valid_video_extensions();
    }
    // Watching begins before the listing, so a change made while the scan runs is still noticed.
    // It waits in dirty_ until on_scan_done.
    watch_folders();
    // Copies for the worker: the members may be replaced on the GUI thread while it reads.
    const QList<Folder> folders = folders_;
    const QStringList images = image_ext_;
    const QStringList videos = video_ext_;
    scan_pool_->start([this, folders, images, videos] {
        std::vector<LibraryEntry> all;
        for (const Folder& folder : folders) {
            std::vector<LibraryEntry> found = list_folder(folder, images, videos);
            all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
        // Brings the list to the GUI thread. The lambda is mutable because a captured value can be
        // moved out only if it is not const.
        QMetaObject::invokeMethod(
            this, [this, all = std::move(all)]() mutable { on_scan_done(std::move(all)); }, Qt::QueuedConnection);
    });
}

void WallpaperLibrary::on_scan_done(std::vector<LibraryEntry> entries)
{
    log_info(QStringLiteral("Library scanned: %1 files").arg(entries.size()));
    // The reset updates the count while scanned_ is still false, which leaves the label empty;
    // hence the second update_count after the flag is set.
    model_->reset_entries(std::move(entries));
    scanned_ = true;
    update_count();
    Q_EMIT scan_finished();
    // Changes that came while the scan ran.
    if (!dirty_.isEmpty())
        settle_->start();
}

// May be called again and again: it makes the watcher once and then adds only what is not followed
// yet. It has to be repeated because the watcher lets go of files and folders that are removed or
// renamed.
void WallpaperLibrary::watch_folders()
{
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &WallpaperLibrary::on_directory_changed);
        connect(watcher_, &QFileSystemWatcher::fileChanged, this,
                [this](const QString& file) { on_directory_changed(QFileInfo(file).absolutePath()); });
    }
    const QStringList watched = watcher_->directories();
    const QStringList files = watcher_->files();
    for (const Folder& folder : folders_) {
        // The test for a folder comes before addPath, so one that does not exist yet is passed
        // over without a warning.
        if (!watched.contains(folder.path) && QFileInfo(folder.path).isDir() && !watcher_->addPath(folder.path))
            log_warning(QStringLiteral("Library cannot follow the folder: %1").arg(folder.path));
        // The scheduler rewrites these in place, which a folder's own notices do not tell.
        if (folder.kind != LibraryFolder::Favorites)
            continue;
        for (const QString& name : {QStringLiteral("current_wallpaper.jpg"), QStringLiteral("current_wallpaper.mp4")}) {
            const QString file = QDir(folder.path).filePath(name);
            if (!files.contains(file) && QFileInfo::exists(file))
                watcher_->addPath(file);
        }
    }
}

void WallpaperLibrary::on_directory_changed(const QString& dir)
{
    // The set holds a folder once, however many notices it sends.
    dirty_.insert(dir);
    settle_->start();
}

void WallpaperLibrary::refresh_dirty_folders()
{
    // Nothing is taken from dirty_ in this case. Before the scan is in, the timer is left alone,
    // since on_scan_done starts it; with listings running it is started again here.
    if (!scanned_ || listings_running_ > 0) {
        // Again once the scan or the listings in flight are in.
        if (scanned_)
            settle_->start();
        return;
    }
    // A folder removed and made again is no longer watched.
    watch_folders();
    // Emptied before the listings start, so a notice that comes during them counts as new and
    // leads to another round.
    const QSet<QString> dirty = std::exchange(dirty_, {});
    for (const Folder& folder : folders_) {
        // Compared as text with what the watcher reports or the parent path of a changed file, so
        // folder paths must be written in that same form.
        if (!dirty.contains(folder.path))
            continue;
        // Raised here and lowered in on_folder_listed, both on the GUI thread, so it needs no
        // lock. Two dirty folders bring it to 2, and it must be 0 before the next refresh.
        ++listings_running_;
        const QStringList images = image_ext_;
        const QStringList videos = video_ext_;
        scan_pool_->start([this, folder, images, videos] {
            std::vector<LibraryEntry> listing = list_folder(folder, images, videos);
            QMetaObject::invokeMethod(
                this,
                [this, kind = folder.kind, listing = std::move(listing)]() mutable {
                    on_folder_listed(kind, std::move(listing));
                },
                Qt::QueuedConnection);
        });
    }
}

void WallpaperLibrary::on_folder_listed(LibraryFolder folder, std::vector<LibraryEntry> listing)
{
    --listings_running_;
    // Merged also when the listing is empty, which takes out the folder's remaining rows.
    model_->update_folder(folder, listing);
    // Followed again because the listing may reflect a replaced or newly made wallpaper file that
    // the watcher does not have yet.
    watch_folders();
    Q_EMIT folder_updated();
}

// ---- Actions ----

std::optional<WallpaperLibrary::Folder> WallpaperLibrary::folder_of(const QString& path) const
{
    // Only the direct parent counts: a file in a subfolder of a known folder belongs to none. Both
    // sides are made absolute before they are compared.
    const QString dir = QFileInfo(path).absolutePath();
    for (const Folder& folder : folders_)
        if (QFileInfo(folder.path).absoluteFilePath() == dir)
            return folder;
    return std::nullopt;
}

void WallpaperLibrary::apply_path(const QString& path)
{
    if (path.isEmpty())
        return;
    log_info(QStringLiteral("Library item chosen: %1").arg(path));
    // Only passes the wish on. The mark on the tile moves when set_current_wallpaper is called.
    Q_EMIT apply_requested(path);
}

// Returns true only when the file went to the trash. An empty path, no message box, any answer but
// yes, or a failed move gives false, and the row stays.
bool WallpaperLibrary::delete_with_question(const QString& path)
{
    CustomMessageBox* box = message_box_ ? message_box_() : nullptr;
    if (path.isEmpty() || !box)
        return false;
    const QString name = QFileInfo(path).fileName();
    const QMessageBox::ButtonRole answer = box->question(
        this, text(QStringLiteral("library.deleteTitle"), QStringLiteral("Delete wallpaper")),
        LanguageController::format_positional(
            text(QStringLiteral("library.deleteMessage"), QStringLiteral("Move \"{}\" to the trash?")), {name}));
    if (answer != QMessageBox::YesRole)
        return false;
    if (!QFile::moveToTrash(path)) {
        log_error(QStringLiteral("Library could not move to the trash: %1").arg(path));
        box->warning(
            this, text(QStringLiteral("library.deleteFailedTitle"), QStringLiteral("Not deleted")),
            LanguageController::format_positional(text(QStringLiteral("library.deleteFailedMessage"),
                                                       QStringLiteral("\"{}\" could not be moved to the trash.")),
                                                  {name}));
        return false;
    }
    log_info(QStringLiteral("Library moved to the trash: %1").arg(path));
    // At once; the folder's own change notice then finds nothing more to do.
    model_->remove_path(QFileInfo(path).absoluteFilePath());
    Q_EMIT status_message(LanguageController::format_positional(
        text(QStringLiteral("library.deleted"), QStringLiteral("Moved to the trash: {}")), {name}));
    return true;
}

// Moves the file from the favourites to the saves folder. The model is not touched here: the
// change notices of the two folders take the old row out and bring the new one in. False means
// nothing was moved.
bool WallpaperLibrary::remove_from_favourites(const QString& path)
{
    const std::optional<Folder> from = folder_of(path);
    if (!from || from->kind != LibraryFolder::Favorites)
        return false;
    QString saves;
    for (const Folder& folder : folders_)
        if (folder.kind == LibraryFolder::Saves)
            saves = folder.path;
    if (saves.isEmpty())
        return false;
    // Kept in the collection among the saved wallpapers, under a free name.
    const QFileInfo info(path);
    QString target = QDir(saves).filePath(info.fileName());
    // If sky.v1.jpg is taken, sky.v1 (2).jpg is tried, then sky.v1 (3).jpg. Only the last
    // extension is split off.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target =
            QDir(saves).filePath(QStringLiteral("%1 (%2).%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    // QFile::rename does not overwrite, so a file that took the name after the loop above makes
    // the move fail instead of being lost.
    if (!QFile::rename(path, target)) {
        log_error(QStringLiteral("Library could not move %1 to %2").arg(path, target));
        if (CustomMessageBox* box = message_box_ ? message_box_() : nullptr)
            box->warning(this, text(QStringLiteral("library.moveFailedTitle"), QStringLiteral("Not moved")),
                         LanguageController::format_positional(
                             text(QStringLiteral("library.moveFailedMessage"),
                                  QStringLiteral("\"{}\" could not be moved to the saved wallpapers.")),
                             {info.fileName()}));
        return false;
    }
    log_info(QStringLiteral("Library moved out of the favourites: %1 -> %2").arg(path, target));
    Q_EMIT status_message(LanguageController::format_positional(
        text(QStringLiteral("library.unfavorited"), QStringLiteral("Moved to the saved wallpapers: {}")),
        {info.fileName()}));
    return true;
}

void WallpaperLibrary::show_in_folder(const QString& path)
{
    // The folder is opened, and the file itself is not passed on.
    const QString folder = QFileInfo(path).absolutePath();
    if (!open_folder_in_explorer(folder))
        log_warning(QStringLiteral("Library could not open the folder: %1").arg(folder));
}

// Builds the menu without showing it; the caller owns it. The actions hold their own copy of the
// path, so they still mean the same file if rows change while the menu is open.
std::unique_ptr<QMenu> WallpaperLibrary::context_menu_for(const QString& path)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("library_context_menu"));
    menu->addAction(text(QStringLiteral("library.menuSet"), QStringLiteral("Set as wallpaper")), this,
                    [this, path] { apply_path(path); });
    menu->addAction(text(QStringLiteral("library.menuShow"), QStringLiteral("Show in folder")), this,
                    [this, path] { show_in_folder(path); });
    const std::optional<Folder> folder = folder_of(path);
    // Offered only for a file directly in the favourites folder, the same condition
    // remove_from_favourites checks again before moving.
    if (folder && folder->kind == LibraryFolder::Favorites)
        menu->addAction(text(QStringLiteral("library.menuUnfavorite"), QStringLiteral("Remove from favourites")), this,
                        [this, path] { remove_from_favourites(path); });
    menu->addSeparator();
    menu->addAction(text(QStringLiteral("library.menuDelete"), QStringLiteral("Delete")), this,
                    [this, path] { delete_with_question(path); });
    return menu;
}

} // namespace velloria
