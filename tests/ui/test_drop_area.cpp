// The drop area and the browsed file through the real window, end to end.
#include "window_fixture.h"

#include "ui_main_window.h"

#include "core/config.h"
#include "core/path_utils.h"
#include "engine/wallpaper_controller.h"
#include "support/event_wait.h"
#include "support/test_env.h"
#include "ui/drop_area/enhanced_drag_drop_widget.h"
#include "ui/velloria_app_test_seam.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

using namespace velloria;
using namespace velloria::test;

namespace {

// Drives the drop area of the real window with synthetic drags and button clicks, then checks both
// the widget and what reached the desktop. A file goes through two stages: a drop or a browse
// stores it in dropped_file_path and shows the buttons, and a click on upload_btn applies it.
// Helpers in the DropArea fixture check the chosen and the empty state, so a test reads as a path
// between the two. Images are checked right after the click, while videos and links finish later
// and need a wait that runs the event loop.
const QString kHighlight = QStringLiteral("QFrame#uploadArea{background-color: rgba(255, 255, 255, 0.1);}");

} // namespace

class DropArea : public WindowTest {
protected:
    EnhancedDragDropWidget& area() { return *seam(app()).drag_drop_widget(); }
    QString area_style() { return seam(app()).ui()->uploadArea->styleSheet(); }

    // Drag enter then drop, as a user's drag would deliver them.
    void drag_and_drop(const QStringList& items)
    {
        // The same data object serves enter and drop, so it has to outlive both calls. A failed
        // ASSERT here leaves this helper but not the calling test, which goes on to its own
        // checks.
        const auto data = files(items);
        ASSERT_TRUE(drag_enter(*data));
        EXPECT_EQ(area_style(), kHighlight);
        ASSERT_TRUE(drop(*data));
        EXPECT_EQ(area_style(), QString());
    }

    // The kind is the word shown in the label: "Image" with a path ending in dropped.jpg expects "
    // Image Ready!", a blank line, then "dropped.jpg", so the folder never appears.
    void expect_chosen(const QString& kind, const QString& path)
    {
        EXPECT_EQ(area().dropped_file_path, path);
        EXPECT_EQ(area().main_label->text(), QStringLiteral(" %1 Ready!\n\n%2").arg(kind, QFileInfo(path).fileName()));
        // isHidden() asks for the widget's own hidden flag, while isVisible() would also depend on
        // its parents being on screen.
        EXPECT_TRUE(area().supported_label->isHidden());
        EXPECT_TRUE(area().uploadIcon->isHidden());
        EXPECT_FALSE(area().buttons_row->isHidden());
        EXPECT_FALSE(area().upload_btn->isHidden());
        EXPECT_FALSE(area().reset_btn->isHidden());
        EXPECT_EQ(seam(app()).ui()->uploadArea->cursor().shape(), Qt::ArrowCursor);
    }

    // Counterpart of expect_chosen. The set and reset buttons are not checked one by one, because
    // hiding their row hides them too.
    void expect_empty()
    {
        EXPECT_EQ(area().dropped_file_path, std::nullopt);
        EXPECT_EQ(area().main_label->text(), text(QStringLiteral("uploadSection.dragDropInstruction")));
        EXPECT_FALSE(area().supported_label->isHidden());
        EXPECT_FALSE(area().uploadIcon->isHidden());
        EXPECT_TRUE(area().buttons_row->isHidden());
        EXPECT_EQ(seam(app()).ui()->uploadArea->cursor().shape(), Qt::PointingHandCursor);
    }
};

class DropAreaOnEachDesktop : public DropArea, public ::testing::WithParamInterface<Desktop> {
protected:
    // Passes the test parameter to the fixture through its virtual hook, so the same test body
    // runs once for each listed desktop.
    Desktop desktop() const override { return GetParam(); }
};

TEST_P(DropAreaOnEachDesktop, DroppedImageIsSetWhereItLies)
{
    expect_empty();
    const QString image = make_local_image(QStringLiteral("dropped.jpg"), Qt::darkGreen);
    drag_and_drop({image});
    expect_chosen(QStringLiteral("Image"), image);

    area().upload_btn->click();
    EXPECT_EQ(area().main_label->text(), QStringLiteral("Wallpaper set successfully!"));
    EXPECT_TRUE(shows(image));
    EXPECT_EQ(last_video(), image);
    EXPECT_EQ(seam(app()).ui()->urlInput->text(), image);
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.image_applied"), QStringLiteral("dropped.jpg")));
    // The image is used from its own folder: no copy of it may turn up in the saves folder.
    EXPECT_TRUE(QDir(SAVES_DIR()).isEmpty());
    // Back to empty on the next turn of the loop.
    ASSERT_TRUE(wait([&] { return !area().dropped_file_path; }, 5000));
    expect_empty();
    EXPECT_EQ(answerer->count(), 0u);
}

TEST_P(DropAreaOnEachDesktop, BrowsedFileWaitsForTheSetButton)
{
    const QString image = make_local_image(QStringLiteral("browsed.png"), Qt::darkBlue);
    // Taken before the file is handed over, so the comparison below covers the whole browse step
    // and not just its end.
    const Snapshot before = snapshot();
    app()._handle_browsed_file(image);
    expect_chosen(QStringLiteral("Image"), image);
    EXPECT_EQ(seam(app()).ui()->urlInput->text(), image);
    EXPECT_EQ(snapshot(), before) << "nothing is applied before the set button";

    area().upload_btn->click();
    EXPECT_TRUE(shows(image));
    EXPECT_EQ(last_video(), image);
    ASSERT_TRUE(wait([&] { return !area().dropped_file_path; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Desktops, DropAreaOnEachDesktop, ::testing::Values(Desktop::SimulatedWindows, Desktop::Gnome),
                         desktop_name);

TEST_F(DropArea, DroppedVideoPlays)
{
    const QString video = make_local_video(QStringLiteral("Clip.MP4"));
    drag_and_drop({video});
    expect_chosen(QStringLiteral("Video"), video);

    area().upload_btn->click();
    // A video starts asynchronously, so last_video() is awaited here, where the image test could
    // read it straight after the click. The upper-case extension of Clip.MP4 must be accepted as
    // well.
    ASSERT_TRUE(wait_for_end([&] { return last_video() == video; })) << status().toStdString();
    EXPECT_TRUE(plays(video));
    EXPECT_EQ(status(), format(QStringLiteral("status.genaral.playing_video"), QStringLiteral("Clip.MP4")));
    ASSERT_TRUE(wait([&] { return !area().dropped_file_path; }, 5000));
    expect_empty();
    EXPECT_EQ(answerer->count(), 0u);
}

TEST_F(DropArea, DragsThatAreRefused)
{
    const QString text_file = make_temp_dir(QStringLiteral("docs")) + QStringLiteral("/notes.txt");
    // The temporary QFile creates an empty file and closes it at the end of the statement. The
    // file therefore exists, and its refusal cannot come from a missing path.
    QFile(text_file).open(QIODevice::WriteOnly);
    const QString image = make_local_image(QStringLiteral("second.jpeg"), Qt::gray);
    const QString unsupported_file = text(QStringLiteral("dialog.warning.unsupported_file_message"));
    const QString unsupported_address = text(QStringLiteral("dialog.warning.unsupported_url_message"));

    // The unique_ptr makes a Case move-only, so the cases are built in place or moved into the
    // vector and then read by reference.
    struct Case {
        std::unique_ptr<QMimeData> data;
        QString reason;
    };
    std::vector<Case> cases;
    cases.push_back({files({text_file}), unsupported_file});
    // Several files: the first decides.
    cases.push_back({files({text_file, image}), unsupported_file});
    // A folder whose name ends in .png: a matching extension is not enough to be accepted.
    cases.push_back({files(QStringList{make_temp_dir(QStringLiteral("folder.png"))}), unsupported_file});
    {
        auto plain = std::make_unique<QMimeData>();
        plain->setText(QStringLiteral("just some words"));
        cases.push_back({std::move(plain), unsupported_file});
    }
    // Data with neither addresses nor text still gets the file message, not silence.
    cases.push_back({std::make_unique<QMimeData>(), unsupported_file});
    cases.push_back({files({QStringLiteral("http://example.invalid/page.html")}), unsupported_address});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data->urls().isEmpty() ? c.data->text().toStdString()
                                              : c.data->urls().at(0).toString().toStdString());
        // Five of the six cases expect the same message, so without this reset a text left by the
        // previous case would satisfy the check.
        app()._set_status(QString());
        EXPECT_FALSE(drag_enter(*c.data));
        EXPECT_EQ(area_style(), QString()) << "a refused drag does not highlight";
        EXPECT_EQ(status(), c.reason);
        // The drop is sent although the enter was refused: it has to refuse by itself and store
        // nothing.
        EXPECT_FALSE(drop(*c.data));
        EXPECT_EQ(area().dropped_file_path, std::nullopt);
    }

    // Leaving after a highlighted enter removes the highlight.
    const auto good = files({image, text_file});
    EXPECT_TRUE(drag_enter(*good));
    EXPECT_EQ(area_style(), kHighlight);
    drag_leave();
    EXPECT_EQ(area_style(), QString());
    expect_empty();
    EXPECT_EQ(answerer->count(), 0u);
}

TEST_F(DropArea, LinkFromABrowserGoesToTheAddressField)
{
    const QString link = service->www_url(QStringLiteral("/files/wallpaper_2.png"));
    drag_and_drop({link});
    // A link is not a chosen file: it goes into the address field and is fetched without a click
    // on the set button, which is why the test next waits for the saved file.
    EXPECT_EQ(area().dropped_file_path, std::nullopt);
    EXPECT_EQ(seam(app()).ui()->urlInput->text(), link);

    const QString file = saved(QStringLiteral("wallpaper_2.png"));
    ASSERT_TRUE(wait_for_end([&] { return last_video() == file; })) << status().toStdString();
    EXPECT_TRUE(shows(file));

    // Plain text holding an address counts too.
    QMimeData text_link;
    // Set as text with no URL list, unlike the link above. The drag leaves without a drop, so no
    // second fetch starts.
    text_link.setText(service->www_url(QStringLiteral("/app_uri/mp4/1")));
    EXPECT_TRUE(drag_enter(text_link));
    drag_leave();
}

TEST_F(DropArea, FailuresKeepTheChoiceAndTheWallpaper)
{
    const QString image = make_local_image(QStringLiteral("refused.png"), Qt::darkRed);
    drag_and_drop({image});
    // Switched on after the drop, so the choice is made normally and the failure belongs to the
    // set step alone.
    tree->desktop()->set_wallpaper_fails(true);
    const Snapshot before = snapshot();

    area().upload_btn->click();
    EXPECT_EQ(area().main_label->text(), QStringLiteral("Failed to set wallpaper!"));
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer->last().title, QStringLiteral("Error"));
    EXPECT_EQ(answerer->last().text,
              QStringLiteral("Failed to set wallpaper: The system did not accept the wallpaper: ") + image);
    EXPECT_EQ(answerer->last().parent, &area());
    EXPECT_EQ(status(), text(QStringLiteral("status.genaral.failed_to_change_wallpaper")));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(last_video(), std::nullopt);
    EXPECT_TRUE(buttons_enabled());
    // A successful set empties the area on a later turn of the event loop. Running the loop for a
    // while would reveal such a delayed reset after a failure too.
    pump_for(50);
    EXPECT_EQ(area().dropped_file_path, image) << "the choice stays for another try";

    // A dropped video whose file went away before the set button.
    tree->desktop()->set_wallpaper_fails(false);
    const QString video = make_local_video(QStringLiteral("gone.mp4"));
    drag_and_drop({video});
    // Removed after the drop has accepted it, so the check made when the wallpaper is set is the
    // one that must notice.
    QFile::remove(video);
    answerer->clear();
    area().upload_btn->click();
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().text, QStringLiteral("Failed to set wallpaper: The file no longer exists: ") + video);
    EXPECT_TRUE(tree->players().empty());
    EXPECT_FALSE(seam(app()).controller()->current_is_video());
    EXPECT_TRUE(buttons_enabled());
    // Still the snapshot taken before the first failure: neither failed attempt may have changed
    // anything.
    EXPECT_EQ(snapshot(), before);

    // Reset clears it; a set with nothing chosen warns.
    area().reset_btn->click();
    expect_empty();
    answerer->clear();
    // Called directly, since the button that normally leads here is hidden while the area is
    // empty.
    area().set_as_wallpaper();
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().icon, QMessageBox::Warning);
    EXPECT_EQ(answerer->last().text, QStringLiteral("No file available to set as wallpaper."));

    // A browsed file that is missing.
    answerer->clear();
    // The video path still names the file deleted above, so it serves as the missing one. The
    // warning must come at once, and the area must stay empty.
    app()._handle_browsed_file(video);
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().title, text(QStringLiteral("dialog.warning.file_not_exist_title")));
    expect_empty();
}

TEST_F(DropArea, AVideoThatFailsToStartLeavesSetAsWallpaperEnabled)
{
    const QString video = make_local_video(QStringLiteral("no window.mp4"));
    drag_and_drop({video});
    // The tool finds no player window to attach: the start fails.
    tree->set_listing(QString());
    area().upload_btn->click();
    // The failure arrives asynchronously, and the status text is the sign that the attempt is
    // over. Checking the button earlier could catch it in the middle of the attempt.
    ASSERT_TRUE(wait_for_end([&] {
        return status() == text(QStringLiteral("status.genaral.failed_to_change_wallpaper"));
    })) << status().toStdString();
    pump_for(50);
    EXPECT_TRUE(area().upload_btn->isEnabled());
    EXPECT_FALSE(seam(app()).controller()->current_is_video());
    EXPECT_EQ(last_video(), std::nullopt);
    EXPECT_EQ(area().dropped_file_path, video) << "the choice stays for another try";
}
