// The window as it comes up from the stored settings, its language switch, the upload area's
// press and the double-click rule, offscreen.
#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "sources/scheduler.h"
#include "support/event_wait.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"
#include "ui/drop_area/enhanced_drag_drop_widget.h"
#include "ui/icon_resources.h"
#include "ui/velloria_app_test_seam.h"
#include "ui_main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace velloria {
namespace {

// What a test wants found in the settings before the window is built. An unset source or range is
// handed on as no choice at all, and has_scheduler = false writes none of the scheduler values, so
// enabled, source, interval and range then have no effect.
struct Stored {
    bool enabled = false;
    std::optional<QString> source;
    int interval = 30;
    std::optional<RangeTypes> range;
    bool has_scheduler = true;
    bool logged_in = false;
};

// Each test fills a Stored, builds a window from it with make_window() and reads the result
// through the generated Ui and the test seam. The settings store is shared by the whole process,
// so a value written in one test would reach the next window unless SetUp() cleared it.
class WindowState : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Once for the suite and before the first window, which needs both the folders and the
        // icons while it is being built.
        path_testing::set_roots(test::dev_root(), test::dev_root(), false);
        velloria_init_icon_resources();
    }

    // Puts the shared store back to an English, logged-out start. Whatever a test then finds in
    // the scheduler keys was written by its own make_window().
    void SetUp() override
    {
        Config& config = get_config();
        config.set_language(QStringLiteral("en"));
        config.set_login_status(false);
        config.set_auto_login_enabled(false);
        // An invalid QVariant takes the place of any earlier value, so the first-start test really
        // begins without a stored scheduler.
        for (const char* key : {"scheduler_enabled", "scheduler_source", "scheduler_interval", "scheduler_range_type",
                                "range_preference"})
            config.set(QLatin1String(key), QVariant());
    }

    // The settings are written first and the window is constructed last, because it takes its
    // state from the store as it comes up. A change to the store after this call does not test the
    // start any more.
    std::unique_ptr<VelloriaApp> make_window(const Stored& stored)
    {
        Config& config = get_config();
        if (stored.has_scheduler)
            config.set_scheduler_settings(stored.enabled, stored.source, stored.interval, stored.range);
        config.set_login_status(stored.logged_in);
        // Only a logged-in start needs a name; a logged-out one leaves the stored name as it was.
        if (stored.logged_in)
            config.set_username(QStringLiteral("tester"));
        config.set_auto_login_enabled(false);
        return std::make_unique<VelloriaApp>();
    }

    static QString cls(QWidget* w) { return w->property("class").toString(); }
    static QString text(const QString& key) { return get_language_controller().text(key); }

    // A modal box would hold an offscreen test for ever, so this presses the accepting button and
    // keeps a record for count() and last(). As a fixture member it outlives the windows, which
    // are locals of the test bodies.
    test::MessageBoxAnswerer boxes{MessageBoxAnswer::press(QMessageBox::AcceptRole)};
};

// With has_scheduler off, the interval of 30 in Stored is never written. The 5 minutes expected
// below are therefore the window's own default, as are the featured source and the full range.
TEST_F(WindowState, FirstStartComesUpWithTheFeaturedListAndAHiddenPanel)
{
    Stored first;
    first.has_scheduler = false;
    auto window = make_window(first);
    Ui::MainWindow& ui = *seam(*window).ui();

    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Velloria - Wallpaper Manager - v") + get_config().get_app_version());
    EXPECT_EQ(seam(*window).scheduler()->source(), SUPER_WALLPAPER_DIR());
    EXPECT_EQ(cls(ui.super_wallpaper_btn), "primary");
    EXPECT_EQ(cls(ui.fvrt_wallpapers_btn), "ghost");
    EXPECT_EQ(cls(ui.added_wallpaper_btn), "ghost");
    EXPECT_EQ(cls(ui.range_all_bnt), "primary");
    EXPECT_EQ(cls(ui.range_wallpaper_bnt), "ghost");
    EXPECT_EQ(cls(ui.range_mp4_bnt), "ghost");
    EXPECT_EQ(ui.interval_spinBox->value(), 5);
    EXPECT_EQ(seam(*window).scheduler()->interval_minutes(), 5);
    EXPECT_FALSE(ui.enabledCheck->isChecked());
    EXPECT_TRUE(ui.source_n_interval_frame->isHidden());
    EXPECT_TRUE(ui.range_frame->isHidden());
    EXPECT_TRUE(ui.startButton->isHidden());
    // The spacer exists only while the panel is hidden; the test with the panel open expects a
    // null pointer here.
    EXPECT_NE(seam(*window).lowestVerticalSpacer(), nullptr);
    EXPECT_EQ(ui.statusLabel->text(), text("status.genaral.scheduler_disabled"));
    EXPECT_FALSE(seam(*window).scheduler()->is_active());
    EXPECT_TRUE(ui.user_name_label->isHidden());
    // The logo, drawn by the window from its vector source at the login row's height.
    const QPixmap logo = ui.logoLabel->pixmap();
    // The size is compared in device independent pixels, so a scaled screen, whose pixmap holds
    // more pixels, would still give 188 by 36.
    EXPECT_EQ(logo.deviceIndependentSize().toSize(), QSize(188, 36));
    EXPECT_EQ(logo.toImage(),
              render_vector_pixmap(QStringLiteral(":/icons/icons/logo_biale.svg"), QSize(188, 36), 1).toImage());
    EXPECT_EQ(boxes.count(), 0u);
}

// Stored.logged_in stays false here. The window must fall back as a whole, source, range and
// interval together: 5 minutes are shown although 12 were stored. The stored source must survive
// that, so the favourites are not lost to a start without a login.
TEST_F(WindowState, FavouritesStoredWhileLoggedOutShowTheFeaturedListButStayStored)
{
    Stored stored;
    stored.source = FAVS_DIR();
    stored.range = RangeTypes::STATIC;
    stored.interval = 12;
    auto window = make_window(stored);
    Ui::MainWindow& ui = *seam(*window).ui();

    EXPECT_EQ(seam(*window).scheduler()->source(), SUPER_WALLPAPER_DIR());
    EXPECT_EQ(cls(ui.super_wallpaper_btn), "primary");
    EXPECT_EQ(cls(ui.fvrt_wallpapers_btn), "ghost");
    EXPECT_EQ(cls(ui.range_all_bnt), "primary");
    EXPECT_EQ(cls(ui.range_wallpaper_bnt), "ghost");
    EXPECT_EQ(seam(*window).scheduler()->get_range(), RangeTypes::ALL);
    EXPECT_EQ(ui.interval_spinBox->value(), 5);
    EXPECT_EQ(get_config().get_scheduler_settings().source, FAVS_DIR());
    // STATIC is handed in and ALL is expected back, so the answer cannot merely be the argument
    // returned.
    EXPECT_EQ(get_config().get_range_preference(RangeTypes::STATIC), RangeTypes::ALL);
}

// QSpinBox limits a value to its range and signals only when the value it holds changes. A stored
// 1500 is shown as 999 and the scheduler gets 999 as well; a stored 0 is shown as 1 while the
// scheduler keeps the 0 it was given.
TEST_F(WindowState, StoredIntervalIsClampedAndOnlyAShownChangeReachesTheScheduler)
{
    struct Case {
        int stored;
        int shown;
        int scheduler;
    };
    for (const Case c : {Case{1500, 999, 999}, Case{0, 1, 0}, Case{45, 45, 45}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.stored);
        Stored stored;
        stored.source = SAVES_DIR();
        stored.interval = c.stored;
        auto window = make_window(stored);
        EXPECT_EQ(seam(*window).ui()->interval_spinBox->value(), c.shown);
        EXPECT_EQ(seam(*window).scheduler()->interval_minutes(), c.scheduler);
        EXPECT_EQ(seam(*window).ui()->added_wallpaper_btn->property("class").toString(), "primary");
    }
}

// The stored flag restores the look of the panel but not a running schedule: the check box is
// ticked and the frames are visible, yet the button still offers to start and the scheduler is
// inactive until the user presses it.
TEST_F(WindowState, StoredEnabledOpensThePanelWithoutStartingIt)
{
    Stored stored;
    stored.enabled = true;
    stored.source = SAVES_DIR();
    stored.range = RangeTypes::ANIMATED;
    auto window = make_window(stored);
    Ui::MainWindow& ui = *seam(*window).ui();

    EXPECT_TRUE(ui.enabledCheck->isChecked());
    EXPECT_FALSE(ui.source_n_interval_frame->isHidden());
    EXPECT_FALSE(ui.range_frame->isHidden());
    EXPECT_FALSE(ui.startButton->isHidden());
    // Opening the panel takes the spacer out of the layout, the reverse of the first start.
    EXPECT_EQ(seam(*window).lowestVerticalSpacer(), nullptr);
    EXPECT_EQ(ui.statusLabel->text(), QString());
    EXPECT_EQ(ui.startButton->text(), text("settings.startButton"));
    EXPECT_EQ(cls(ui.startButton), "ghost");
    EXPECT_EQ(cls(ui.range_mp4_bnt), "primary");
    EXPECT_EQ(seam(*window).current_range(), RangeTypes::ANIMATED);
    EXPECT_FALSE(seam(*window).scheduler()->is_active());
}

// The window is built in English and switched through its own combo box, so the test covers the
// path a user takes. Being logged in matters: the login button must get the translated log-out
// text and not fall back to the log-in one.
TEST_F(WindowState, LanguageChangeWhileLoggedInRelabelsEverything)
{
    Stored stored;
    stored.source = SAVES_DIR();
    stored.logged_in = true;
    auto window = make_window(stored);
    Ui::MainWindow& ui = *seam(*window).ui();
    ASSERT_EQ(ui.logInBnt->text(), text("auth.logOutButton"));
    const QString english_reset = ui.resetButton->text();

    // A combo box that is not editable ignores setCurrentText() for an entry it lacks. Without
    // this check the test would go on in English and fail further down for a less clear reason.
    ASSERT_GE(ui.langCombo->findText(QStringLiteral("PL")), 0);
    ui.langCombo->setCurrentText(QStringLiteral("PL"));

    LanguageController& lang = get_language_controller();
    ASSERT_EQ(lang.get_current_language_code(), QStringLiteral("pl"));
    EXPECT_EQ(ui.logInBnt->text(), lang.text(QStringLiteral("auth.logOutButton")));
    EXPECT_EQ(ui.resetButton->text(), QStringLiteral(" ") + lang.text(QStringLiteral("settings.resetButton")));
    // Guards the comparison above: if the Polish text were missing and the English one came back
    // for it, both sides there would agree.
    EXPECT_NE(ui.resetButton->text(), english_reset);
    EXPECT_EQ(ui.randomButton->text(),
              QStringLiteral(" ") + lang.text(QStringLiteral("navigation.shuffleWallpaperButton")));
    EXPECT_EQ(ui.emailInput->placeholderText(), lang.text(QStringLiteral("auth.emailPlaceholder")));
    EXPECT_EQ(ui.statusLabel->text(),
              LanguageController::format_positional(lang.text(QStringLiteral("status.genaral.language_changed")),
                                                    {QStringLiteral("pl")}));
    // The message box keeps its button labels apart from the layout, so they have to follow the
    // language too.
    EXPECT_EQ(seam(*window).customMessageBox()->buttons().label_for(QStringLiteral("Cancel")),
              lang.text(QStringLiteral("navigation.cancel")));
    // Texts outside the table keep the layout's defaults.
    EXPECT_EQ(ui.interval_spinBox->suffix(), QStringLiteral(" min"));

    // The language controller is shared like the settings, so the language goes back for the tests
    // that follow.
    ui.langCombo->setCurrentText(QStringLiteral("EN"));
}

// The file dialog is replaced by a function that counts its calls, so no real dialog opens and the
// arguments can be checked. The count goes 0 after the right button, 1 after the left, and stays 1
// once a file is chosen.
TEST_F(WindowState, UploadAreaOpensTheDialogOnlyForALeftPressWithNoFileChosen)
{
    Stored stored;
    stored.source = SAVES_DIR();
    auto window = make_window(stored);
    int dialogs = 0;
    // Returns a null string, as QFileDialog does when the user cancels, so the first left press
    // leaves no chosen file behind.
    seam(*window).open_file_dialog() = [&](QWidget* parent, const QString& title, const QString& folder,
                                           const QString& filter) {
        ++dialogs;
        EXPECT_EQ(parent, window.get());
        EXPECT_EQ(title, QStringLiteral("Select video or image"));
        EXPECT_EQ(folder, QDir::homePath());
        // WebP too, as the drop area takes it, and each in capitals as well.
        EXPECT_EQ(filter, QStringLiteral("Media (*.mp4 *.MP4 *.mov *.MOV *.webm *.WEBM *.avi *.AVI *.mkv *.MKV "
                                         "*.jpg *.JPG *.jpeg *.JPEG *.png *.PNG *.webp *.WEBP)"));
        return QString();
    };
    QWidget* area = seam(*window).ui()->uploadArea;

    QTest::mouseClick(area, Qt::RightButton);
    EXPECT_EQ(dialogs, 0);
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);

    // Set directly instead of through a drop, since only the presence of a path matters for the
    // next press.
    seam(*window).drag_drop_widget()->dropped_file_path = QStringLiteral("/tmp/chosen.jpg");
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);
}

// Three sessions in a row: the first stores a place, the second must come up there and is then
// moved far away, and the third must still be visible.
TEST_F(WindowState, ThePlaceOfTheLastSessionIsKeptButNeverOffEveryScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Stored stored;
    stored.source = SAVES_DIR();
    QSize chosen;
    {
        auto window = make_window(stored);
        window->show_restored();
        // The window nearly fills the 800 px test screen: Qt's restore keeps a title bar's height
        // free above it and its bottom on the screen, so the place lies between the two.
        window->setGeometry(screen.x() + 40, screen.y() + 24, 700, 500);
        chosen = window->size(); // the layout's minimum may keep it taller
        // The place is stored some time after the move, not at once. The block must not end before
        // the key is there, or the second session would have nothing to restore.
        ASSERT_TRUE(
            test::wait_until([&] { return get_config().get(QStringLiteral("window_geometry")).isValid(); }, 5000));
    }
    {
        auto window = make_window(stored);
        window->show_restored();
        EXPECT_EQ(window->size(), chosen);
        EXPECT_EQ(window->geometry().topLeft(), QPoint(screen.x() + 40, screen.y() + 24));
        // Now as if the monitor it stood on were gone.
        window->move(screen.right() + 3000, screen.bottom() + 3000);
        // Clears the first session's place, so that it cannot be what the third window restores.
        // The pause then gives the window time to store the place it has now.
        get_config().set(QStringLiteral("window_geometry"), QVariant());
        test::pump_for(700);
    }
    auto window = make_window(stored);
    window->show_restored();
    // Any overlap with the screen is enough here; the next test asks for the whole frame.
    EXPECT_TRUE(screen.intersects(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
}

// A stored place partly or wholly off the screen opens the window wholly on a screen.
TEST_F(WindowState, AStoredPlaceOffTheScreenOpensWhollyOnIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Stored stored;
    stored.source = SAVES_DIR();
    // On a screen 800 px wide starting at 0, right() is 799, so the second place begins at x = 649
    // and a window 600 px wide would reach x = 1248.
    const QPoint places[] = {
        {screen.right() + 6000, screen.bottom() + 3000}, // beyond every screen
        {screen.right() - 150, screen.bottom() - 120},   // mostly past the bottom right corner
        {screen.left() - 200, screen.top() + 10},        // partly past the left edge
    };
    for (const QPoint& place : places) {
        SCOPED_TRACE(testing::Message() << place.x() << "," << place.y());
        {
            auto window = make_window(stored);
            window->show_restored();
            window->resize(600, 400);
            window->move(place);
            test::pump_for(20);
            // Stored by hand, so this test need not wait for the window's own delayed saving.
            get_config().set(QStringLiteral("window_geometry"), window->saveGeometry());
        }
        auto window = make_window(stored);
        window->show_restored();
        // The frame includes the title bar and borders, so a window whose contents fit but whose
        // title bar is cut off fails.
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}

// Records what a folder opener was asked to open; nothing is launched.
class FolderOpener {
public:
    // Puts a script named xdg-open in a new folder at the front of PATH, where a lookup by name
    // finds it before the system's own. The object must therefore exist before the action that
    // opens a folder.
    FolderOpener()
    {
        const QString bin = test::make_temp_dir(QStringLiteral("opener"));
        record_ = bin + QStringLiteral("/opened.txt");
        QFile script(bin + QStringLiteral("/xdg-open"));
        script.open(QIODevice::WriteOnly);
        // QString::arg() replaces only %1, so the %s meant for printf stays. The script appends,
        // which gives one line for each opening, in order.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(record_).toUtf8());
        script.close();
        // The file must be executable, or the lookup in PATH passes over it.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        saved_path_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + saved_path_);
    }
    // PATH belongs to the whole process, so later tests need the old value back.
    ~FolderOpener() { qputenv("PATH", saved_path_); }

    // Waits for `count` recorded openings (the opener runs detached).
    QStringList opened(int count) const
    {
        QStringList lines;
        // Up to 200 rounds of 25 ms, about 5 s. If fewer openings arrive, the lines found so far
        // are returned, so asking for one too many shows that nothing more came.
        for (int i = 0; i < 200; ++i) {
            // Opened afresh each round because another process writes it; until the first opening
            // it does not exist and the list stays empty.
            QFile file(record_);
            if (file.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.size() >= count)
                break;
            QTest::qWait(25);
        }
        return lines;
    }

private:
    QString record_;
    QByteArray saved_path_;
};

// What a user's double click delivers: press, release, double-click press, release.
void user_double_click(QWidget* widget)
{
    const QPoint at = widget->rect().center();
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    // By default a widget handles a double-click event like another press, so a plain button would
    // click twice. Sending the real sequence shows whether the window's buttons count it once.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// The opener is made before the window, and the folders are created before they are opened. The
// expected record grows from one line to two and then stays at two.
TEST_F(WindowState, DoubleClickRunsTheClickOnceAndThenItsOwnAction)
{
    FolderOpener opener;
    Stored stored;
    stored.enabled = true; // the source and range buttons show only with the panel open
    stored.source = SAVES_DIR();
    auto window = make_window(stored);
    window->show();
    QDir().mkpath(FAVS_DIR());
    QDir().mkpath(SAVES_DIR());

    // Logged out: the click says favourites need a login, once, and the double click opens the folder.
    user_double_click(seam(*window).ui()->fvrt_wallpapers_btn);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().title, text("dialog.info.no_login_fvrt_title"));
    EXPECT_EQ(opener.opened(1), QStringList{FAVS_DIR()});

    // A range button: one range change, then the saved folder.
    boxes.clear();
    user_double_click(seam(*window).ui()->range_mp4_bnt);
    QCoreApplication::processEvents();
    EXPECT_EQ(seam(*window).current_range(), RangeTypes::ANIMATED);
    // value(1) gives an empty string if the second line is missing, so the check fails without
    // reading past the end.
    EXPECT_EQ(opener.opened(2).value(1), SAVES_DIR());
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(),
              get_language_controller().text(QStringLiteral("status.genaral.opened_range_type_range_folder"), {},
                                             {{QStringLiteral("range_type"), QStringLiteral("mp4")}}));

    // The featured button has no double-click action: only its click.
    user_double_click(seam(*window).ui()->super_wallpaper_btn);
    // Asks for a third opening that must not come, so this waits the full time before it finds
    // two.
    EXPECT_EQ(opener.opened(3).size(), 2);
    EXPECT_EQ(seam(*window).scheduler()->source(), SUPER_WALLPAPER_DIR());
}

// Settings that cannot be written are said once, in a box and in the log. The store is told
// once per process, so this is the only test here that breaks the settings file.
TEST_F(WindowState, SettingsThatCannotBeSavedAreSaidOnce)
{
    Stored stored;
    stored.source = SAVES_DIR();
    auto window = make_window(stored);
    test::LogCapture log;
    const QString file = get_config().file_name();
    const QString aside = file + QStringLiteral(".aside");
    QFile::remove(aside);
    ASSERT_TRUE(QFile::rename(file, aside));
    // A folder under that name stops the write even for root, whom a read-only file would not
    // stop.
    ASSERT_TRUE(QDir().mkdir(file)) << "a folder in the settings file's place";

    boxes.clear();
    // Two separate changes, this one through the window and the next straight to the store, must
    // together give a single box.
    seam(*window).ui()->enabledCheck->setChecked(true);
    get_config().set(QStringLiteral("probe"), 1);
    test::pump_for(100);
    // The results are taken first and checked only after the file is back. A failed ASSERT leaves
    // the function at once and would otherwise leave the folder there for the tests that follow.
    const std::size_t shown = boxes.count();
    const bool logged = log.has(LogLevel::Error, QStringLiteral("Settings cannot be saved to ") + file +
                                                     QStringLiteral(": a folder stands in its place; changes last "
                                                                    "only until Velloria closes"));
    QDir().rmdir(file);
    QFile::rename(aside, file);

    ASSERT_EQ(shown, 1u);
    EXPECT_EQ(boxes.last().icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.last().title, text("dialog.warning.settings_not_saved_title"));
    EXPECT_TRUE(boxes.last().text.contains(file)) << boxes.last().text.toStdString();
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace velloria
