#pragma once

#include "ui/library/library_model.h"

#include <QFrame>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAbstractButton;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QSortFilterProxyModel;
class QThreadPool;
class QTimer;

namespace velloria {

class CustomMessageBox;
class LanguageController;
class LibraryDelegate;
class LibraryView;
class ThumbnailLoader;

// The library section of the window: the collection folders' images and videos as a grid of
// thumbnails, newest first, with a filter, and what can be done with one (apply, show in its
// folder, delete to the trash, take out of the favourites). It scans once the window is on
// screen, off the GUI thread, and then follows the folders as files come and go. It applies
// nothing itself: it asks the window through apply_requested.
class WallpaperLibrary : public QFrame {
    Q_OBJECT

public:
    enum class Filter { All, Images, Videos };

    struct Folder {
        LibraryFolder kind;
        QString path;
    };

    // The boxes come from `message_box` at the moment they are needed (the window makes its box
    // after the library).
    WallpaperLibrary(LanguageController& language, std::function<CustomMessageBox*()> message_box,
                     QWidget* parent = nullptr);
    ~WallpaperLibrary() override;

    // The folders and extensions to show; the collection's three folders and the settings' lists
    // unless set before the scan.
    void set_folders(QList<Folder> folders);
    void set_extensions(QStringList image_extensions, QStringList video_extensions);

    void update_language();
    void set_current_wallpaper(const QString& path);

    Filter filter() const { return filter_; }
    void set_filter(Filter filter);

    // The actions, as the menu and the keys run them.
    void apply_path(const QString& path);
    // After the question; true when the file went to the trash.
    bool delete_with_question(const QString& path);
    bool remove_from_favourites(const QString& path);
    void show_in_folder(const QString& path);
    // The context menu of one file (its actions run the members above).
    std::unique_ptr<QMenu> context_menu_for(const QString& path);

    // Starts the scan now, if it has not run (otherwise it starts after the first frame).
    void scan_now();
    bool scanned() const { return scanned_; }

    LibraryView* view() const { return view_; }
    LibraryModel* model() const { return model_; }
    QSortFilterProxyModel* proxy() const { return proxy_; }
    ThumbnailLoader* loader() const { return loader_; }

Q_SIGNALS:
    void apply_requested(const QString& path);
    void status_message(const QString& text);
    // The first scan has filled the grid.
    void scan_finished();
    // A folder's change has reached the grid.
    void folder_updated();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void start_scan();
    void on_scan_done(std::vector<LibraryEntry> entries);
    void on_directory_changed(const QString& dir);
    void refresh_dirty_folders();
    void on_folder_listed(LibraryFolder folder, std::vector<LibraryEntry> listing);
    void watch_folders();
    void update_count();
    void update_thumbnail_size();
    QString text(const QString& key, const QString& fallback) const;
    QString folder_name(LibraryFolder folder) const;
    std::optional<Folder> folder_of(const QString& path) const;

    LanguageController& language_;
    std::function<CustomMessageBox*()> message_box_;
    QList<Folder> folders_;
    QStringList image_ext_;
    QStringList video_ext_;

    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QAbstractButton* filter_buttons_[3] = {};
    LibraryView* view_ = nullptr;
    LibraryDelegate* delegate_ = nullptr;
    ThumbnailLoader* loader_ = nullptr;
    LibraryModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* settle_ = nullptr;
    QSet<QString> dirty_;
    Filter filter_ = Filter::All;
    bool scan_started_ = false;
    bool scanned_ = false;
    // Folder listings in flight; a change that comes meanwhile lists again after them.
    int listings_running_ = 0;
    // Scans and listings; the destructor waits for them, so their answers never outlive it.
    std::unique_ptr<QThreadPool> scan_pool_;
};

} // namespace velloria
