// The wallpaper library in the real window: its grid over a fixture collection, applying from
// it through the window's own flow, deleting to the trash, following the folders, and the
// shared thumbnail cache it fills.

#include "window_fixture.h"

#include "ui_main_window.h"

#include "core/path_utils.h"
#include "engine/thumbnails.h"
#include "support/event_wait.h"
#include "support/test_env.h"
#include "ui/library/library_model.h"
#include "ui/library/library_view.h"
#include "ui/library/thumbnail_loader.h"
#include "ui/library/wallpaper_library.h"
#include "ui/velloria_app.h"
#include "ui/velloria_app_test_seam.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

using namespace velloria;
using namespace velloria::test;

namespace {

// A fixed instant from which every fixture file counts back, so the order by modification time
// comes out the same on each run. An age of 3 gives 1760000000 - 3 * 3600 = 1759989200 seconds.
const QDateTime kBase = QDateTime::fromSecsSinceEpoch(1760000000);

// A picture of one colour, its modification time set `age` hours before the base time.
QString put_image(const QString& dir, const QString& name, Qt::GlobalColor color, int age, QSize size = {400, 225})
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(color);
    const QString path = QDir(dir).filePath(name);
    // The format is passed explicitly and follows the name: PNG for a lower-case ".png" ending,
    // JPG for any other. A JPG's colours shift a little when saved, which near() allows for.
    EXPECT_TRUE(image.save(path, name.endsWith(QLatin1String(".png")) ? "PNG" : "JPG"));
    // The time is set through a second handle after the picture is complete, because writing the
    // bytes would move the modification time to now. ReadWrite without Truncate keeps the content
    // as saved.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(kBase.addSecs(-3600 * age), QFileDevice::FileModificationTime));
    return path;
}

// The counterpart of put_image for a clip: make_video writes the file, and only then is its time
// moved back, so the write cannot replace the chosen time.
QString put_video(const QString& dir, const QString& name, int age)
{
    const QString path = QDir(dir).filePath(name);
    EXPECT_TRUE(make_video(path));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(kBase.addSecs(-3600 * age), QFileDevice::FileModificationTime));
    return path;
}

// Writes arbitrary content under a media name, which is how the fixture gets files that look like
// pictures or videos but cannot be decoded. An empty array leaves a file of zero length.
QString put_bytes(const QString& dir, const QString& name, const QByteArray& bytes, int age)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // The bytes must reach the file before its time is set. Left in QFile's buffer, they would be
    // written when the file closes and stamp it with the current time.
    file.flush();
    EXPECT_TRUE(file.setFileTime(kBase.addSecs(-3600 * age), QFileDevice::FileModificationTime));
    return path;
}

// Removes the files directly inside the folder and leaves its subfolders alone. Hidden is listed
// too, because SetUp itself leaves a ".hidden.jpg" behind that would otherwise survive into the
// next test.
void empty_folder(const QString& dir)
{
    QDir folder(dir);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
}

// The centre is far from the edges, where scaling and compression distort a solid colour most. A
// 256 by 144 thumbnail is sampled at (128, 72).
QColor middle_colour(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Compares channel by channel with room for JPG loss: (254, 0, 0) still counts as red, while red
// and blue differ by 255 in two channels. An invalid QColor reads as 0, 0, 0, so it matches
// neither red nor blue.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

// Puts six files of known age into the three collection folders, shows the window and waits for
// the first scan, so that a test body starts with a filled grid. The helpers look tiles up by
// path, since a tile's row changes with the filter and with every file that comes or goes.
class LibraryTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before the code below relies on what the base prepares.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const QString& dir : {SAVES_DIR(), FAVS_DIR(), SUPER_WALLPAPER_DIR()})
            empty_folder(dir);
        // The fixture files have the same paths and times in every test, so a cache left by an
        // earlier one would still count as current and no thumbnail would be made. A green.png
        // left in the trash would likewise let the deletion test find its file without any move.
        QDir(thumbnail_cache_root()).removeRecursively();
        QDir(test_env().data + QStringLiteral("/Trash")).removeRecursively();
        // The collection, newest first: the order the grid must show.
        expected_ = {
            put_image(SAVES_DIR(), QStringLiteral("red.jpg"), Qt::red, 1),
            put_video(FAVS_DIR(), QStringLiteral("clip.mp4"), 2),
            put_image(SUPER_WALLPAPER_DIR(), QStringLiteral("green.png"), Qt::green, 3),
            put_bytes(SAVES_DIR(), QStringLiteral("broken.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not really", 16), 4),
            put_bytes(SAVES_DIR(), QStringLiteral("empty.mp4"), QByteArray(), 5),
            put_image(FAVS_DIR(), QStringLiteral("blue.jpg"), Qt::blue, 6),
        };
        // Not media: never listed.
        put_bytes(SAVES_DIR(), QStringLiteral("notes.txt"), "text", 0);
        // This one has a picture's extension and is ruled out by its leading dot alone. With age 0
        // both excluded files are newer than the six others, so if either were listed it would
        // take the first row and shift the whole expected order.
        put_bytes(SAVES_DIR(), QStringLiteral(".hidden.jpg"), "x", 0);

        // Nothing is scanned before the window is on screen.
        EXPECT_FALSE(lib().scanned());
        // The files are in place before the window appears, so the first scan meets the complete
        // collection and the tests need not wait for folder changes to fill it.
        window->show();
        ASSERT_TRUE(wait([&] { return lib().scanned(); }, 30000)) << "the scan starts after the first frame";
    }

    WallpaperLibrary& lib() { return *seam(*window).library(); }
    // The proxy, not the model behind it: its rows are the ones on screen, after sorting and
    // filtering. Indexes taken from it are the ones the view accepts.
    QSortFilterProxyModel& grid() { return *lib().proxy(); }

    // Reads the rows from top to bottom, so one comparison checks the order, the filter and the
    // absence of extra files together.
    QStringList shown_paths()
    {
        QStringList out;
        for (int row = 0; row < grid().rowCount(); ++row)
            out << grid().index(row, 0).data(LibraryModel::PathRole).toString();
        return out;
    }

    // Searches the visible rows only. A path that is deleted, not yet noticed or filtered out
    // gives an invalid index, which the tests use as the sign that it is not in the grid. Look the
    // index up again after a change rather than keep it, since rows move.
    QModelIndex index_of(const QString& path)
    {
        for (int row = 0; row < grid().rowCount(); ++row)
            if (grid().index(row, 0).data(LibraryModel::PathRole).toString() == path)
                return grid().index(row, 0);
        return {};
    }

    // Meaningful only for a path in the grid: on an invalid index the variant is empty and value()
    // returns the enum's zero value.
    LibraryModel::ThumbnailState state_of(const QString& path)
    {
        return index_of(path).data(LibraryModel::ThumbnailStateRole).value<LibraryModel::ThumbnailState>();
    }

    // Waits until every tile has its thumbnail or its placeholder.
    bool all_thumbnails_settled()
    {
        return wait(
            [&] {
                // The paths are read afresh on each pass, so files that appear while waiting are
                // included. An empty grid counts as settled at once.
                bool settled = true;
                for (const QString& path : shown_paths()) {
                    // Asking paints nothing: it queues what is missing.
                    index_of(path).data(Qt::DecorationRole);
                    // The short circuit skips only the state query. The decoration request stands
                    // on its own above it, so each pass asks for every tile even after one was
                    // found loading.
                    settled = settled && state_of(path) != LibraryModel::ThumbnailState::Loading;
                }
                return settled;
            },
            60000);
    }

    // A failed assertion in here leaves only this helper; the calling test goes on and fails at
    // its own next check.
    void click_tile(const QString& path)
    {
        const QModelIndex index = index_of(path);
        ASSERT_TRUE(index.isValid()) << path.toStdString();
        // The tile has to be scrolled into view first, because the click is sent to a point and a
        // tile outside the visible area has no point to hit.
        lib().view()->scrollTo(index);
        const QPoint at = lib().view()->visualRect(index).center();
        // visualRect is given in viewport coordinates, so the event goes to the viewport and not
        // to the view around it, whose frame would offset the point.
        QTest::mouseClick(lib().view()->viewport(), Qt::LeftButton, {}, at);
    }

    // Newest first, and the tests address it by position: 0 red.jpg, 1 clip.mp4, 2 green.png, 3
    // broken.jpg, 4 empty.mp4, 5 blue.jpg. It keeps the paths as created and is not updated when a
    // test deletes or moves a file.
    QStringList expected_;
};

// Runs the same test once for each desktop passed at instantiation, by handing the parameter to
// the base fixture through desktop().
class Library : public LibraryTest, public ::testing::WithParamInterface<Desktop> {
protected:
    Desktop desktop() const override { return GetParam(); }
};

// What does not depend on the desktop, and videos, which run on the simulated Windows desktop
// with the player's stand-in.
using LibraryGrid = LibraryTest;

TEST_F(LibraryGrid, GridListsTheCollectionNewestFirstWithItsFolderAndFilter)
{
    EXPECT_EQ(shown_paths(), expected_);
    EXPECT_EQ(index_of(expected_[0]).data(LibraryModel::FolderRole).toInt(), int(LibraryFolder::Saves));
    EXPECT_EQ(index_of(expected_[1]).data(LibraryModel::FolderRole).toInt(), int(LibraryFolder::Favorites));
    EXPECT_EQ(index_of(expected_[2]).data(LibraryModel::FolderRole).toInt(), int(LibraryFolder::SuperWallpapers));
    EXPECT_EQ(index_of(expected_[0]).data(Qt::DisplayRole).toString(), QStringLiteral("red.jpg"));
    // The tool tip shows the path with the system's separators; the path itself stays as listed.
    EXPECT_EQ(index_of(expected_[0]).data(Qt::ToolTipRole).toString(), QDir::toNativeSeparators(expected_[0]));
    EXPECT_EQ(index_of(expected_[0]).data(LibraryModel::PathRole).toString(), expected_[0]);
    EXPECT_EQ(lib().findChild<QLabel*>(QStringLiteral("library_count_label"))->text(),
              format(QStringLiteral("library.count"), QStringLiteral("6")));

    struct Case {
        const char* button;
        QStringList paths;
    };
    // Files are sorted into kinds without regard to whether they can be read: broken.jpg stays
    // among the pictures and empty.mp4 among the videos. The case for all files comes last and
    // checks that the filters before it can be undone.
    const Case cases[] = {
        {"library_filter_videos_btn", {expected_[1], expected_[4]}},
        {"library_filter_images_btn", {expected_[0], expected_[2], expected_[3], expected_[5]}},
        {"library_filter_all_btn", expected_},
    };
    for (const Case& c : cases) {
        auto* button = lib().findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        EXPECT_EQ(shown_paths(), c.paths) << c.button;
        EXPECT_EQ(button->property("class").toString(), QStringLiteral("primary")) << c.button;
    }
    // The texts follow the language.
    EXPECT_EQ(lib().findChild<QPushButton*>(QStringLiteral("library_filter_videos_btn"))->text(),
              text(QStringLiteral("library.filterVideos")));
}

// The first column starts at the grid's own left edge, as every row of the card starts at the
// card's, whatever room the columns leave over at the right.
TEST_F(LibraryGrid, TheFirstColumnStartsAtTheLeftEdgeAtEveryWidth)
{
    QWidget* card = seam(app()).ui()->card;
    LibraryView* view = lib().view();
    // Different widths leave different remainders beside the last column. If that remainder were
    // spread or centred, the first tile would move away from the edge at some of them.
    for (int width : {1219, 1100, 1290, 1366, 1500, 1720}) {
        SCOPED_TRACE(width);
        app().resize(width, app().height());
        // A top-level resize may take effect only after events have been processed, so the new
        // width is awaited. The short pump afterwards gives the layouts time to place the tiles
        // before they are measured.
        ASSERT_TRUE(wait([&] { return app().width() == width; }, 5000));
        test::pump_for(50);
        const int box = view->mapTo(card, QPoint(0, 0)).x();
        // Both positions are mapped into the card, since the tile's rectangle is relative to the
        // viewport and the view's own position to its parent. With the grid at 20, a first tile at
        // 28 passes and one at 31 does not.
        const int first = view->viewport()->mapTo(card, view->visualRect(grid().index(0, 0)).topLeft()).x();
        // The view's frame, its padding and half the gap between tiles, no more.
        EXPECT_LE(first - box, 10) << "first tile at " << first << ", grid at " << box;
        EXPECT_GE(first, box);
        // The grid's box lines up with the drop area's above it.
        EXPECT_EQ(box, seam(app()).ui()->uploadArea->mapTo(card, QPoint(0, 0)).x());
    }
}

TEST_P(Library, AClickAppliesAnImageThroughTheWindowsFlowAndMarksIt)
{
    click_tile(expected_[0]);
    ASSERT_TRUE(wait_for_end([&] { return last_video() == expected_[0]; })) << status().toStdString();
    EXPECT_TRUE(shows(expected_[0]));
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.image_applied"), QStringLiteral("red.jpg")));
    // Shown with the system's separators; stored as the library has it.
    EXPECT_EQ(seam(app()).ui()->urlInput->text(), QDir::toNativeSeparators(expected_[0]));
    EXPECT_TRUE(wait([&] { return index_of(expected_[0]).data(LibraryModel::CurrentRole).toBool(); }, 5000));
    // The count rises with each question put to the user, as the deletion test shows, so 0 means
    // that the picture was applied without asking.
    EXPECT_EQ(answerer->count(), 0u);

    // An unreadable one fails as any local file does: the buttons come back, the mark stays.
    click_tile(expected_[3]);
    EXPECT_TRUE(wait_for_end([] { return true; }));
    EXPECT_TRUE(index_of(expected_[0]).data(LibraryModel::CurrentRole).toBool());
}

TEST_F(LibraryGrid, ArrowsMoveAndEnterPlaysAVideo)
{
    lib().view()->setFocus();
    // The starting tile is set explicitly, so Right has a known origin: from row 0 it goes to row
    // 1, the clip.
    lib().view()->setCurrentIndex(index_of(expected_[0]));
    QTest::keyClick(lib().view(), Qt::Key_Right);
    ASSERT_EQ(lib().view()->currentIndex(), index_of(expected_[1]));
    QTest::keyClick(lib().view(), Qt::Key_Return);
    ASSERT_TRUE(wait_for_end([&] { return last_video() == expected_[1]; })) << status().toStdString();
    EXPECT_TRUE(plays(expected_[1]));
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.playing_video"), QStringLiteral("clip.mp4")));
    EXPECT_TRUE(wait([&] { return index_of(expected_[1]).data(LibraryModel::CurrentRole).toBool(); }, 5000));
    EXPECT_FALSE(index_of(expected_[0]).data(LibraryModel::CurrentRole).toBool()) << "one mark only";
    EXPECT_EQ(answerer->count(), 0u);
}

TEST_F(LibraryGrid, DeleteAsksFirstAndMovesTheFileToTheTrash)
{
    const QString victim = expected_[2];
    lib().view()->setFocus();
    lib().view()->setCurrentIndex(index_of(victim));

    // No: nothing happens.
    answerer->then_press(QMessageBox::NoRole);
    QTest::keyClick(lib().view(), Qt::Key_Delete);
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().title, text(QStringLiteral("library.deleteTitle")));
    EXPECT_EQ(answerer->last().text, format(QStringLiteral("library.deleteMessage"), QStringLiteral("green.png")));
    EXPECT_TRUE(answerer->last().has_role(QMessageBox::YesRole));
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_TRUE(index_of(victim).isValid());

    // Yes: into the desktop's trash, out of the grid.
    answerer->then_press(QMessageBox::YesRole);
    QTest::keyClick(lib().view(), Qt::Key_Delete);
    ASSERT_EQ(answerer->count(), 2u);
    EXPECT_FALSE(QFileInfo::exists(victim));
    // The trash keeps the file itself in its "files" folder under the original name, as the
    // freedesktop layout has it, which shows that the file was moved and not erased.
    EXPECT_TRUE(QFileInfo::exists(test_env().data + QStringLiteral("/Trash/files/green.png")));
    EXPECT_FALSE(index_of(victim).isValid());
    EXPECT_EQ(status(), format(QStringLiteral("library.deleted"), QStringLiteral("green.png")));

    // The menu offers the same, and "Remove from favourites" only for a favourite.
    const auto entries = [&](const QString& path) {
        QStringList out;
        // The caller owns the menu, which is destroyed when the lambda returns, so the texts are
        // copied out and no action is kept.
        const std::unique_ptr<QMenu> menu = lib().context_menu_for(path);
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                out << action->text();
        return out;
    };
    const QStringList common{text(QStringLiteral("library.menuSet")), text(QStringLiteral("library.menuShow")),
                             text(QStringLiteral("library.menuDelete"))};
    EXPECT_EQ(entries(expected_[0]), common);
    // blue.jpg lies in the favourites folder, so its menu has one entry more, placed before the
    // delete entry; red.jpg from the saved folder has only the common three.
    EXPECT_EQ(entries(expected_[5]),
              (QStringList{common[0], common[1], text(QStringLiteral("library.menuUnfavorite")), common[2]}));
}

TEST_F(LibraryGrid, FilesAddedRemovedOrMovedByHandAppearWithoutARescan)
{
    // The spies are attached after the scan in SetUp, so the initial filling of the grid is not
    // counted.
    QSignalSpy resets(lib().model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(lib().model(), &QAbstractItemModel::rowsInserted);

    // Newest of all: first in the grid.
    const QString added = put_image(SAVES_DIR(), QStringLiteral("new one.jpg"), Qt::yellow, 0);
    ASSERT_TRUE(wait([&] { return shown_paths().value(0) == added; }, 20000));

    QFile::remove(expected_[5]);
    ASSERT_TRUE(wait([&] { return !index_of(expected_[5]).isValid(); }, 20000));

    // Out of the favourites: the same file, now among the saved ones.
    ASSERT_TRUE(lib().remove_from_favourites(expected_[1]));
    const QString moved = QDir(SAVES_DIR()).filePath(QStringLiteral("clip.mp4"));
    // The old path going and the new one coming can be noticed separately, so both are awaited
    // together; the grid may briefly show both or neither.
    ASSERT_TRUE(wait([&] { return index_of(moved).isValid() && !index_of(expected_[1]).isValid(); }, 20000));
    EXPECT_EQ(index_of(moved).data(LibraryModel::FolderRole).toInt(), int(LibraryFolder::Saves));

    EXPECT_EQ(resets.count(), 0) << "changes reach the grid row by row";
    // Six files, plus the new one, less blue.jpg; the moved clip changes its path and folder but
    // not the count.
    EXPECT_EQ(grid().rowCount(), 6);
    // Two insertions are certain, one for the new picture and one for the clip under its new path.
    // Further ones are not held against the model.
    EXPECT_GE(inserted.count(), 2);
}

TEST_F(LibraryGrid, AFileRewrittenInPlaceGetsANewThumbnail)
{
    // As the scheduler writes an online wallpaper: the same name, new bytes, within one second.
    const QString current = QDir(FAVS_DIR()).filePath(QStringLiteral("current_wallpaper.jpg"));
    // Truncates and refills the same file, and leaves its time to the system. Two writes can thus
    // fall within one second and differ in their bytes but not in their time in whole seconds.
    const auto write = [&](Qt::GlobalColor color) {
        QImage image(400, 225, QImage::Format_RGB888);
        image.fill(color);
        QFile file(current);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(image.save(&file, "JPG"));
    };
    // Each poll also requests the thumbnail, which sets the loading going. Until the file is
    // listed and its picture ready the image is null, and the invalid colour returned then matches
    // neither red nor blue.
    const auto shown_colour = [&] {
        const QImage image = index_of(current).data(Qt::DecorationRole).value<QImage>();
        return image.isNull() ? QColor() : middle_colour(image);
    };
    write(Qt::red);
    ASSERT_TRUE(wait([&] { return near(shown_colour(), Qt::red); }, 30000));
    const QString entry = thumbnail_cache_path(current, ThumbnailSize::Large);
    ASSERT_TRUE(QFileInfo::exists(entry));

    write(Qt::blue);
    ASSERT_TRUE(wait([&] { return near(shown_colour(), Qt::blue); }, 30000)) << "the grid follows the new bytes";
    // The entry is named after the path alone, so the blue thumbnail has to replace the red one
    // under the same name. It is read from disk again here.
    EXPECT_TRUE(near(middle_colour(QImage(entry)), Qt::blue)) << "and so does the shared cache";
}

TEST_F(LibraryGrid, UnreadableFilesArePlaceholdersAndGoodOnesGetTheirPicture)
{
    // States are final only after this wait; before it a tile could still be loading and match
    // neither expectation.
    ASSERT_TRUE(all_thumbnails_settled());
    const std::pair<QString, LibraryModel::ThumbnailState> expected[] = {
        {expected_[0], LibraryModel::ThumbnailState::Ready},  {expected_[1], LibraryModel::ThumbnailState::Ready},
        {expected_[2], LibraryModel::ThumbnailState::Ready},  {expected_[3], LibraryModel::ThumbnailState::Failed},
        {expected_[4], LibraryModel::ThumbnailState::Failed}, {expected_[5], LibraryModel::ThumbnailState::Ready},
    };
    for (const auto& [path, state] : expected)
        EXPECT_EQ(state_of(path), state) << path.toStdString();
    EXPECT_TRUE(index_of(expected_[3]).data(Qt::DecorationRole).isNull());
    const QImage red = index_of(expected_[0]).data(Qt::DecorationRole).value<QImage>();
    EXPECT_TRUE(near(middle_colour(red), Qt::red));
    // The failures are remembered, so they are not decoded again until they change.
    EXPECT_TRUE(QFileInfo::exists(thumbnail_fail_path(expected_[3])));
    EXPECT_TRUE(QFileInfo::exists(thumbnail_fail_path(expected_[4])));
    // The grid paints them as it paints the others.
    const QImage shot = lib().view()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

INSTANTIATE_TEST_SUITE_P(Desktops, Library, ::testing::Values(Desktop::SimulatedWindows, Desktop::Gnome), desktop_name);

// ---- The shared thumbnail cache, without the window ----

TEST(ThumbnailCache, NamesKeysAndPermissionsFollowTheSharedLayout)
{
    // The folder name has a space, a letter outside ASCII and a "#", and the file names below add
    // "%", "&" and brackets, so both encoded and literal characters occur in the URI.
    const QString dir = make_temp_dir(QStringLiteral("thumb names")) + QStringLiteral("/Zdjęcia #1");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString image = put_image(dir, QStringLiteral("a b%c&é.jpg"), Qt::magenta, 1, {1600, 900});
    const QString video = put_video(dir, QStringLiteral("clip [1].mp4"), 1);

    struct Case {
        QString path;
        bool video;
        QSize size; // the thumbnail's own size: the longest side at most 256
    };
    // The picture is 1600 by 900: its longer side shrinks to 256 and the other follows as 900 *
    // 256 / 1600 = 144.
    const Case cases[] = {{image, false, {256, 144}}, {video, true, {256, 144}}};
    for (const Case& c : cases) {
        // Written out by hand: the path's bytes, percent-encoded but for the unreserved
        // characters and the sub-delimiters, as the desktop's other programs encode them.
        QByteArray expected_uri = "file://";
        for (const char ch : QFileInfo(c.path).absoluteFilePath().toUtf8()) {
            // The cast is needed because UTF-8 bytes above 127 are negative where char is signed,
            // and isalnum is undefined for such values. A space becomes %20, "#" becomes %23 and
            // the two bytes of "ę" become %C4%99.
            if (QByteArray("-._~!$&'()*+,;=:@/").contains(ch) || std::isalnum(static_cast<unsigned char>(ch)))
                expected_uri += ch;
            else
                expected_uri +=
                    '%' + QByteArray::number(static_cast<unsigned char>(ch), 16).toUpper().rightJustified(2, '0');
        }
        EXPECT_EQ(thumbnail_uri(c.path), QString::fromLatin1(expected_uri));
        EXPECT_TRUE(thumbnail_uri(c.path).contains(QLatin1String("Zdj%C4%99cia%20%231")))
            << "UTF-8 bytes, upper-case hex";

        const Thumbnail made = load_or_make_thumbnail(c.path, c.video, ThumbnailSize::Large);
        ASSERT_FALSE(made.failed) << c.path.toStdString();
        EXPECT_FALSE(made.cached);
        EXPECT_EQ(made.image.size(), c.size);

        // The entry's name is the MD5 of the encoded URI in hex, so a single differently encoded
        // character would give another name and other programs would not find the thumbnail. Both
        // sizes share the name and differ only in their folder.
        const QString name =
            QString::fromLatin1(QCryptographicHash::hash(expected_uri, QCryptographicHash::Md5).toHex());
        const QString cache = test_env().cache + QStringLiteral("/thumbnails");
        const QString entry = cache + QStringLiteral("/large/") + name + QStringLiteral(".png");
        EXPECT_EQ(thumbnail_cache_path(c.path, ThumbnailSize::Large), entry);
        EXPECT_EQ(thumbnail_cache_path(c.path, ThumbnailSize::Normal),
                  cache + QStringLiteral("/normal/") + name + QStringLiteral(".png"));
        ASSERT_TRUE(QFileInfo::exists(entry));
        EXPECT_EQ(QImageReader(entry).format(), "png");
        const QImage stored(entry);
        EXPECT_EQ(stored.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(expected_uri));
        EXPECT_EQ(stored.text(QStringLiteral("Thumb::MTime")),
                  QString::number(QFileInfo(c.path).lastModified().toSecsSinceEpoch()));
        // Private to the user: nothing for the group or others.
        EXPECT_EQ(QFileInfo(entry).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(QFileInfo(cache + QStringLiteral("/large")).permissions() & 0x7077,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // The second call must find the entry the first one stored and return the picture at the
        // same size.
        const Thumbnail again = load_or_make_thumbnail(c.path, c.video, ThumbnailSize::Large);
        EXPECT_TRUE(again.cached);
        EXPECT_EQ(again.image.size(), c.size);
    }
}

TEST(ThumbnailCache, AChangedFileIsThumbnailedAgain)
{
    const QString dir = make_temp_dir(QStringLiteral("thumb change"));
    const QString path = put_image(dir, QStringLiteral("photo.jpg"), Qt::red, 2);
    const Thumbnail first = load_or_make_thumbnail(path, false, ThumbnailSize::Normal);
    ASSERT_FALSE(first.failed);
    EXPECT_TRUE(near(middle_colour(first.image), Qt::red));
    // 400 by 225 is scaled to 128 by 72: the normal size limits the longer side to 128, where the
    // large one allows 256.
    EXPECT_EQ(first.image.width(), 128);

    // Rewritten with another picture and another time: the cached entry no longer counts.
    put_image(dir, QStringLiteral("photo.jpg"), Qt::blue, 1);
    const Thumbnail second = load_or_make_thumbnail(path, false, ThumbnailSize::Normal);
    ASSERT_FALSE(second.failed);
    EXPECT_FALSE(second.cached);
    EXPECT_TRUE(near(middle_colour(second.image), Qt::blue));
    EXPECT_EQ(QImage(thumbnail_cache_path(path, ThumbnailSize::Normal)).text(QStringLiteral("Thumb::MTime")),
              QString::number(QFileInfo(path).lastModified().toSecsSinceEpoch()));

    // A file that could not be read is tried again once it changes, and its failure forgotten.
    const QString broken = put_bytes(dir, QStringLiteral("later.jpg"), "not yet", 3);
    EXPECT_TRUE(load_or_make_thumbnail(broken, false, ThumbnailSize::Normal).failed);
    // Here cached refers to the stored failure: the result is again a failed one, but answered
    // from the record instead of a new attempt.
    EXPECT_TRUE(load_or_make_thumbnail(broken, false, ThumbnailSize::Normal).cached) << "remembered as failed";
    // The age goes from 3 to 1, so the time no longer matches the recorded failure and the file is
    // decoded again. Success must also remove the record, as checked last.
    put_image(dir, QStringLiteral("later.jpg"), Qt::green, 1);
    const Thumbnail fixed = load_or_make_thumbnail(broken, false, ThumbnailSize::Normal);
    EXPECT_FALSE(fixed.failed);
    EXPECT_TRUE(near(middle_colour(fixed.image), Qt::green));
    EXPECT_FALSE(QFileInfo::exists(thumbnail_fail_path(broken)));
}

} // namespace
