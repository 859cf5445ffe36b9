// The scheduler panel and the shuffle buttons through the real window, against the stand-in
// service, with the GNOME wallpaper set through the real gsettings (keyfile backend).
#include "core/config.h"
#include "core/language_controller.h"
#include "core/path_utils.h"
#include "engine/static_wallpaper.h"
#include "sources/scheduler.h"
#include "support/event_wait.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/stand_in.h"
#include "support/test_env.h"
#include "ui/icon_resources.h"
#include "ui/velloria_app_test_seam.h"
#include "ui_main_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace velloria {
namespace {

using test::wait_until;

// A missing reading becomes a null string, so tests can compare the result directly with a stored
// path without unwrapping an optional.
QString wallpaper()
{
    return get_current_desktop_wallpaper().value_or(QString());
}

// One service instance is shared by the whole suite, while the window, the box recorder and
// before_ belong to a single test. Settings, collection folders and the desktop wallpaper outlive
// a test, so SetUp puts them back to a known state before the test body builds its window.
class SchedulerPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        path_testing::set_roots(test::dev_root(), test::dev_root(), false);
        velloria_init_icon_resources();
        // Owned through a raw static pointer until TearDownTestSuite deletes it. If start() fails,
        // the ASSERT returns from this function at once, so neither the address export nor the
        // folder creation below takes place.
        service = new test::StandIn();
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        // Before the settings store exists: it writes the service addresses as it is created.
        service->export_to_process_environment();
        ensure_collection_folders(nullptr);
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }

    void SetUp() override
    {
        // The settings are shared by the whole process, so whatever an earlier test stored would
        // carry over. They are written here because a window takes its initial source, range and
        // enabled flag from them when it is built.
        Config& config = get_config();
        config.set_language(QStringLiteral("en"));
        config.set_login_status(false);
        config.set_auto_login_enabled(false);
        config.set_scheduler_settings(true, SUPER_WALLPAPER_DIR(), 30, RangeTypes::STATIC);
        // Removing a folder recursively deletes the folder itself too, so mkpath has to bring it
        // back before copy_into can open a file there. Several tests depend on starting empty,
        // such as the one that expects an empty collection to be refused.
        for (const QString& dir : {SAVES_DIR(), FAVS_DIR()}) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
        service->reset_records();
        // The wallpaper is set and then read back through wallpaper(), so before_ holds the value
        // as the desktop reports it. Later comparisons are then between two readings of the same
        // kind.
        set_static_desktop_wallpaper(initial_image());
        before_ = wallpaper();
    }

    // Builds the real window with shortened scheduler times. With a minute of 300 ms, an interval
    // of 1 comes round after 0.3 s and the stored 30 after 9 s, which keeps several cycles within
    // the 20 s waits. Settings a test wants the window to start with must be stored before this
    // call.
    std::unique_ptr<VelloriaApp> make_window()
    {
        VelloriaApp::Options options;
        options.scheduler_minute = std::chrono::milliseconds(300);
        options.scheduler_worker_pause_seconds = 0.05;
        auto window = std::make_unique<VelloriaApp>(options);
        window->show();
        return window;
    }

    // A small picture of our own, standing for the wallpaper the user had.
    static QString initial_image()
    {
        // The lambda runs on the first call only, so one picture on disk serves all the tests and
        // its path stays the same between them.
        static const QString path = [] {
            const QString p = test::make_temp_dir(QStringLiteral("initial")) + QStringLiteral("/before.png");
            QImage image(32, 32, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            image.save(p);
            return p;
        }();
        return path;
    }

    static QString copy_into(const QString& folder, const QString& name, const QString& served)
    {
        const test::StandIn::Reply reply = service->get(service->file_url(served));
        // EXPECT is used because a fatal ASSERT needs a function returning void; after a failure
        // here the code carries on and still returns the path.
        EXPECT_EQ(reply.status, 200);
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reply.body);
        return file.fileName();
    }

    static QString text(const QString& key) { return get_language_controller().text(key); }

    static inline test::StandIn* service = nullptr;
    // Answers message boxes with the accept button, so a modal box does not hold up the test, and
    // records them for the checks. A new one is made for each test; boxes.clear() drops what was
    // recorded earlier when a test wants to count the boxes of a single step.
    test::MessageBoxAnswerer boxes{MessageBoxAnswer::press(QMessageBox::AcceptRole)};
    QString before_;
};

TEST_F(SchedulerPanel, FeaturedSourceAppliesTheFirstDeliveryAtOnceAndEachIntoAFileOfItsOwn)
{
    auto window = make_window();
    // Nothing has been clicked yet, so this source can only come from the settings SetUp stored.
    ASSERT_EQ(seam(*window).scheduler()->source(), SUPER_WALLPAPER_DIR());
    seam(*window).ui()->interval_spinBox->setValue(1);
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    ASSERT_TRUE(seam(*window).scheduler()->is_active());
    EXPECT_EQ(seam(*window).ui()->startButton->text(), text("settings.stopButton"));
    EXPECT_EQ(seam(*window).ui()->startButton->property("class").toString(), "primary");

    // This is an ASSERT because the rest of the test compares against the first delivery and would
    // mean nothing without one.
    ASSERT_TRUE(wait_until([&] { return wallpaper() != before_; }, 20000)) << "no delivery applied";
    const QString first = wallpaper();
    EXPECT_EQ(QFileInfo(first).absolutePath(), FAVS_DIR());
    // Only the start of the name is fixed. The remainder has to differ between deliveries: if a
    // file name were reused, the reported wallpaper would stay the same and the wait for a second
    // delivery would run out.
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("current_wallpaper-")));
    EXPECT_TRUE(seam(*window).ui()->urlInput->text().startsWith(service->base() + QStringLiteral("/files/")) ||
                seam(*window).ui()->urlInput->text().startsWith(service->www_base() + QStringLiteral("/files/")))
        << seam(*window).ui()->urlInput->text().toStdString();

    // The next cycle brings a new file; the one it replaced goes once the new one shows.
    ASSERT_TRUE(wait_until([&] { return wallpaper() != first; }, 20000)) << "no second delivery";
    // Both files are checked with no further wait, so the replaced file must already be gone by
    // the time the new path is seen.
    const QString second = wallpaper();
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_FALSE(QFile::exists(first));

    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    EXPECT_FALSE(seam(*window).scheduler()->is_active());
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(), text("status.genaral.scheduler_stopped"));
    // Stopping a run leaves the stored settings as they were. In particular, enabled says whether
    // the panel is switched on, not whether the scheduler is running, so it is still true here.
    const SchedulerSettings stored = get_config().get_scheduler_settings();
    EXPECT_EQ(stored.source, SUPER_WALLPAPER_DIR());
    EXPECT_EQ(stored.range_type, RangeTypes::STATIC);
    EXPECT_EQ(stored.enabled.toBool(), true);
}

TEST_F(SchedulerPanel, FavouritesOfTheLoggedInUserAreFetchedAndOnlyTheirJpegAndMp4Apply)
{
    // Declared before the window, so it is destroyed after it and captures what the window logs
    // from construction to destruction.
    test::LogCapture log;
    auto window = make_window();
    // The seam hands out a reference to the window's login flag, so the test can be logged in
    // without going through a login.
    seam(*window).isLogin() = true;
    get_config().set_fvrt_wallpaper_url(service->options().account_login);
    QTest::mouseClick(seam(*window).ui()->fvrt_wallpapers_btn, Qt::LeftButton);
    ASSERT_EQ(seam(*window).scheduler()->source(), FAVS_DIR());
    EXPECT_EQ(seam(*window).ui()->fvrt_wallpapers_btn->property("class").toString(), "primary");
    const QString status = text("status.genaral.scheduler_set_for_favorite_collection");
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(), status);
    // A marker text: an applied delivery puts its address into this field, as the featured test
    // shows, so finding the marker intact at the end shows that the refused ones did not touch it.
    seam(*window).ui()->urlInput->setText(QStringLiteral("typed by the user"));

    // The account's favourites are a PNG, a WebM and a WebP: each is delivered and none applies.
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    // Has to match the logged message letter for letter, its spelling included, or the wait below
    // never succeeds.
    const QString refused = QStringLiteral("Invalide file type recived from sheduler. Wallpaper cannot be started");
    ASSERT_TRUE(wait_until([&] { return log.messages(LogLevel::Critical).count(refused) >= 1; }, 20000));
    bool asked_for_favourites = false;
    // SetUp cleared the records, so any match comes from this test. A request without this query
    // entry yields an undefined value and then an empty string, which simply does not match.
    for (const QJsonValue& request : service->requests())
        asked_for_favourites |=
            request[QStringLiteral("query")][QStringLiteral("pokaz")].toString() == QLatin1String("ulubione_tap");
    EXPECT_TRUE(asked_for_favourites);
    EXPECT_EQ(wallpaper(), before_);
    // The worker reports its own progress there; the refused delivery adds nothing.
    EXPECT_FALSE(seam(*window).ui()->statusLabel->text().startsWith(
        LanguageController::format_positional(text("status.genaral.image_applied"), {QString()})));
    EXPECT_EQ(seam(*window).ui()->urlInput->text(), QStringLiteral("typed by the user"));
    EXPECT_TRUE(QDir(FAVS_DIR()).isEmpty());
    window->_stop_scheduler();
}

TEST_F(SchedulerPanel, AnEmptiedListStopsTheSchedulerWithTheWorkersText)
{
    auto window = make_window();
    seam(*window).isLogin() = true;
    get_config().set_fvrt_wallpaper_url(QStringLiteral("nobody-with-favourites"));
    QTest::mouseClick(seam(*window).ui()->fvrt_wallpapers_btn, Qt::LeftButton);
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);

    // No second click is made, so the scheduler has to end the run by itself. The status text
    // checked next ties that end to the empty list.
    ASSERT_TRUE(wait_until([&] { return !seam(*window).scheduler()->is_active(); }, 20000));
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(), text("status.genaral.empty_frvt_collection"));
    EXPECT_EQ(seam(*window).ui()->startButton->text(), text("settings.startButton"));
    EXPECT_EQ(wallpaper(), before_);
}

TEST_F(SchedulerPanel, StopDuringASlowDownloadChangesNothingAfterwards)
{
    auto window = make_window();
    // The delay covers the file downloads only, so the request that picks a wallpaper is answered
    // at normal speed and the run soon reaches the slow part.
    ASSERT_TRUE(service->set_faults(QStringLiteral("/files/"), QUrlQuery(QStringLiteral("_delay_ms=1500")), -1));
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    // Waits until the service has recorded a file request, so that the stop below falls during a
    // download and not before one has begun.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const QJsonValue& request : service->requests())
                if (request[QStringLiteral("path")].toString().startsWith(QStringLiteral("/files/")))
                    return true;
            return false;
        },
        15000));
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    EXPECT_FALSE(seam(*window).scheduler()->is_active());
    // Keeps events running for longer than the delay: a reply held back 1500 ms still has about a
    // second to arrive and be handled. Checking straight after the stop would miss a late delivery
    // that changes the wallpaper or the status.
    test::pump_for(2500);
    // The service is shared by the suite, so the delay must not be left in place for the tests
    // that follow.
    service->clear_faults();
    EXPECT_EQ(wallpaper(), before_);
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(), text("status.genaral.scheduler_stopped"));
}

TEST_F(SchedulerPanel, TheOfflineCollectionAlternatesThroughItsFiles)
{
    const QString a = copy_into(SAVES_DIR(), QStringLiteral("a.jpg"), QStringLiteral("wallpaper_1.jpg"));
    const QString b = copy_into(SAVES_DIR(), QStringLiteral("b.png"), QStringLiteral("wallpaper_2.png"));
    auto window = make_window();
    QTest::mouseClick(seam(*window).ui()->added_wallpaper_btn, Qt::LeftButton);
    ASSERT_EQ(seam(*window).scheduler()->source(), SAVES_DIR());
    seam(*window).ui()->interval_spinBox->setValue(1);
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    ASSERT_TRUE(seam(*window).scheduler()->is_active());

    QStringList seen;
    ASSERT_TRUE(wait_until(
        [&] {
            const QString now = wallpaper();
            // The condition is evaluated many times while one wallpaper is showing, so only a
            // change is recorded: readings of a, a, b, b, a become a, b, a. The initial picture is
            // left out.
            if (now != before_ && (seen.isEmpty() || seen.last() != now))
                seen.append(now);
            // With two files in the collection, three entries mean that at least one of them has
            // come round again.
            return seen.size() >= 3;
        },
        20000))
        << seen.join(QLatin1Char(' ')).toStdString();
    for (int i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i] == a || seen[i] == b) << seen[i].toStdString();
        if (i > 0) {
            EXPECT_NE(seen[i], seen[i - 1]);
        }
    }
    window->_stop_scheduler();
}

TEST_F(SchedulerPanel, StartWithNoMatchingSavedFilesWarnsAndStaysStopped)
{
    copy_into(SAVES_DIR(), QStringLiteral("only.jpg"), QStringLiteral("wallpaper_1.jpg"));
    auto window = make_window();
    QTest::mouseClick(seam(*window).ui()->added_wallpaper_btn, Qt::LeftButton);
    // The collection holds a single JPEG, so choosing the MP4 range leaves nothing for the start
    // to use.
    QTest::mouseClick(seam(*window).ui()->range_mp4_bnt, Qt::LeftButton);
    boxes.clear();
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);

    EXPECT_FALSE(seam(*window).scheduler()->is_active());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().title, text("dialog.warning.no_wallpaper_found_for_scheduler_title"));
    EXPECT_EQ(boxes.last().text, text("dialog.warning.no_wallpaper_found_for_scheduler_messges.no_mp4"));
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(), text("status.genaral.scheduler_failed_no_matching_wallpapers"));
    // A refused start does not switch the panel off: the stored flag keeps the value from SetUp.
    EXPECT_EQ(get_config().get_scheduler_settings().enabled.toBool(), true);
}

TEST_F(SchedulerPanel, PanelChoicesAndTheirRefusals)
{
    // The steps share one window and build on each other: each begins with the source, range and
    // running state left by the one before, so their order matters.
    auto window = make_window();
    Ui::MainWindow& ui = *seam(*window).ui();

    // Favourites while logged out: a box, and the source stays.
    boxes.clear();
    QTest::mouseClick(ui.fvrt_wallpapers_btn, Qt::LeftButton);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().title, text("dialog.info.no_login_fvrt_title"));
    EXPECT_EQ(seam(*window).scheduler()->source(), SUPER_WALLPAPER_DIR());

    // An empty collection cannot be chosen; one holding only a non-media file can.
    boxes.clear();
    QTest::mouseClick(ui.added_wallpaper_btn, Qt::LeftButton);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().title, text("dialog.info.collection_empty_title"));
    EXPECT_EQ(seam(*window).scheduler()->source(), SUPER_WALLPAPER_DIR());
    // The file is created empty and is not media, yet it is enough for the choice to be accepted.
    // Whether any file suits the range is decided later, at the start, as the test for no matching
    // files shows.
    QFile note(SAVES_DIR() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    QTest::mouseClick(ui.added_wallpaper_btn, Qt::LeftButton);
    EXPECT_EQ(seam(*window).scheduler()->source(), SAVES_DIR());

    // The featured list takes the list address of the range already chosen.
    QTest::mouseClick(ui.range_mp4_bnt, Qt::LeftButton);
    QTest::mouseClick(ui.super_wallpaper_btn, Qt::LeftButton);
    EXPECT_EQ(seam(*window).scheduler()->api_url(), get_config().get_super_wallpaper_url(RangeTypes::ANIMATED));
    EXPECT_EQ(ui.statusLabel->text(), text("status.genaral.scheduler_set_for_super_collection"));

    // Unchecking the panel while running bounces back with a box.
    QTest::mouseClick(ui.startButton, Qt::LeftButton);
    ASSERT_TRUE(seam(*window).scheduler()->is_active());
    boxes.clear();
    // setChecked emits the same toggled signal as a click on the box. The tick must be back by the
    // time the call returns, and the count of one below shows that restoring it raises no second
    // box.
    ui.enabledCheck->setChecked(false);
    EXPECT_TRUE(ui.enabledCheck->isChecked());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().title, text("dialog.info.scheduler_active_title"));
    // The run has to end first, otherwise the next uncheck would bounce back like the one above.
    window->_stop_scheduler();

    // Not running: the box stores the flag and hides the panel.
    ui.enabledCheck->setChecked(false);
    EXPECT_FALSE(get_config().get_scheduler_enabled());
    // isHidden() reports whether this widget itself was hidden, whatever the visibility of its
    // parents, so it tests the panel's own state.
    EXPECT_TRUE(ui.source_n_interval_frame->isHidden());
    EXPECT_EQ(ui.statusLabel->text(), text("status.genaral.scheduler_disabled"));
}

TEST_F(SchedulerPanel, ShuffleOnlineAppliesTheServicesPick)
{
    auto window = make_window();
    QTest::mouseClick(seam(*window).ui()->randomButton, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return wallpaper() != before_; }, 20000));
    // A shuffled wallpaper lands in the saved collection, whereas a featured delivery of the
    // scheduler goes into the FAVS_DIR() folder.
    EXPECT_EQ(QFileInfo(wallpaper()).absolutePath(), SAVES_DIR());
    EXPECT_TRUE(seam(*window).ui()->statusLabel->text().startsWith(
        LanguageController::format_positional(text("status.genaral.online_wallpaper_set"), {QString()})));
    EXPECT_TRUE(seam(*window).ui()->randomButton->isEnabled());
    EXPECT_EQ(seam(*window).ui()->randomButton->property("class").toString(), "ghost");
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(SchedulerPanel, ShuffleWithTheServiceDownFallsBackToALocalFileOfTheKind)
{
    const QString local = copy_into(SAVES_DIR(), QStringLiteral("mine.jpg"), QStringLiteral("wallpaper_1.jpg"));
    // The video is there as a decoy: the still-picture shuffle has to pass over it and choose the
    // JPEG.
    copy_into(SAVES_DIR(), QStringLiteral("clip.mp4"), QStringLiteral("video_1.mp4"));
    auto window = make_window();
    ASSERT_TRUE(service->set_faults(QStringLiteral("/program/"), QUrlQuery(QStringLiteral("_status=503")), -1));
    QTest::mouseClick(seam(*window).ui()->randomButton, Qt::LeftButton);
    // The fault is lifted as soon as the click returns and no wait follows, so the failed request
    // and the fallback must both have finished inside the click.
    service->clear_faults();

    ASSERT_GE(boxes.count(), 1u);
    // The first box is checked, not the last, because others may follow the notice about the
    // service.
    EXPECT_EQ(boxes.boxes().front().title, text("dialog.warning.offile_shuffle_title"));
    EXPECT_EQ(wallpaper(), local);
    EXPECT_EQ(seam(*window).ui()->urlInput->text(), local);
    // The casts give the braced list a single element type, which the loop needs if the buttons
    // are of different classes.
    for (QWidget* button : {static_cast<QWidget*>(seam(*window).ui()->randomButton),
                            static_cast<QWidget*>(seam(*window).ui()->randomAnimButton),
                            static_cast<QWidget*>(seam(*window).ui()->startButton),
                            static_cast<QWidget*>(seam(*window).ui()->resetButton)})
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
}

TEST_F(SchedulerPanel, ShuffleWithNothingLocalSaysSoAndEnablesTheButtons)
{
    auto window = make_window();
    ASSERT_TRUE(service->set_faults(QStringLiteral("/program/"), QUrlQuery(QStringLiteral("_status=503")), -1));
    QTest::mouseClick(seam(*window).ui()->randomAnimButton, Qt::LeftButton);
    service->clear_faults();

    // Two boxes in a fixed order: first the service cannot be reached, then the local search finds
    // no video.
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.boxes()[0].title, text("dialog.warning.offile_shuffle_title"));
    EXPECT_EQ(boxes.boxes()[1].title, text("dialog.info.no_video_found_in_local_title"));
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(), text("dialog.info.no_video_found_in_local_message"));
    // An ended shuffle must leave no type behind, even when it found nothing to apply.
    EXPECT_TRUE(seam(*window).current_shuffle_type().isEmpty());
    EXPECT_TRUE(seam(*window).ui()->randomAnimButton->isEnabled());
    EXPECT_TRUE(seam(*window).ui()->loadUrlButton->isEnabled());
    EXPECT_EQ(wallpaper(), before_);
}

TEST_F(SchedulerPanel, AShuffleStopsARunningScheduler)
{
    copy_into(SAVES_DIR(), QStringLiteral("mine.jpg"), QStringLiteral("wallpaper_1.jpg"));
    auto window = make_window();
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    ASSERT_TRUE(seam(*window).scheduler()->is_active());
    // With the service failing, the shuffle falls back to the saved JPEG within the click, so the
    // scheduler's state can be checked directly afterwards.
    ASSERT_TRUE(service->set_faults(QStringLiteral("/program/"), QUrlQuery(QStringLiteral("_status=503")), -1));
    QTest::mouseClick(seam(*window).ui()->randomButton, Qt::LeftButton);
    service->clear_faults();
    EXPECT_FALSE(seam(*window).scheduler()->is_active());
    EXPECT_EQ(seam(*window).ui()->startButton->text(), text("settings.startButton"));
}

// A start runs with the range the buttons show, however that range came to be shown.
TEST_F(SchedulerPanel, StartUsesTheRangeTheButtonsShow)
{
    copy_into(SAVES_DIR(), QStringLiteral("mine.jpg"), QStringLiteral("wallpaper_1.jpg"));
    // Each case gives the source stored before the window is built and the clicks that lead to a
    // running scheduler.
    struct Case {
        const char* name;
        QString stored_source;
        std::function<void(VelloriaApp&)> steps;
    };
    const Case cases[] = {
        // The stored range is forgotten by the reset; choosing the collection shows "All".
        {"collection after a reset", SAVES_DIR(),
         [](VelloriaApp& w) {
             w._perform_reset();
             QTest::mouseClick(seam(w).ui()->added_wallpaper_btn, Qt::LeftButton);
             QTest::mouseClick(seam(w).ui()->startButton, Qt::LeftButton);
         }},
        // Favourites stored while logged out come up as the featured list, range "All".
        {"favourites while logged out", FAVS_DIR(),
         [](VelloriaApp& w) {
             // The button toggles, so three clicks are start, stop, start: the run is active at
             // the end, and the range has also been through a stop and a restart.
             for (int i = 0; i < 3; ++i)
                 QTest::mouseClick(seam(w).ui()->startButton, Qt::LeftButton);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stores STATIC, so the ALL expected below cannot be a leftover from the
        // settings or from the previous case.
        get_config().set_scheduler_settings(true, c.stored_source, 30, RangeTypes::STATIC);
        auto window = make_window();
        c.steps(*window);
        ASSERT_TRUE(seam(*window).scheduler()->is_active());
        // The range is held in four places: the highlighted button, the scheduler, the window and
        // the stored settings. All four have to agree once a run has started.
        EXPECT_EQ(seam(*window).ui()->range_all_bnt->property("class").toString(), "primary");
        EXPECT_EQ(seam(*window).scheduler()->get_range(), RangeTypes::ALL);
        EXPECT_EQ(seam(*window).current_range(), RangeTypes::ALL);
        EXPECT_EQ(get_config().get_scheduler_settings().range_type, RangeTypes::ALL);
        window->_stop_scheduler();
    }
}

// A panel the user closed stays closed after the stops of a shutdown and of a reset.
TEST_F(SchedulerPanel, UntickingEnabledLastsAcrossStopsAndStarts)
{
    for (const bool by_reset : {false, true}) {
        SCOPED_TRACE(by_reset ? "reset" : "shutdown");
        // The first pass leaves the flag stored as false, so it must be set to true again for the
        // second pass to begin with a ticked box.
        get_config().set_scheduler_settings(true, SUPER_WALLPAPER_DIR(), 30, RangeTypes::STATIC);
        {
            // The inner block destroys this window before the next one is built, so the second
            // window can learn of the closed panel only from the stored settings.
            auto window = make_window();
            ASSERT_TRUE(seam(*window).ui()->enabledCheck->isChecked());
            seam(*window).ui()->enabledCheck->setChecked(false);
            if (by_reset)
                window->_perform_reset();
            // Runs in both passes, so the reset case goes through the stop of the reset and then
            // that of the shutdown.
            window->shutdown_before_exit();
        }
        EXPECT_FALSE(get_config().get_scheduler_enabled());
        auto window = make_window();
        EXPECT_FALSE(seam(*window).ui()->enabledCheck->isChecked());
        EXPECT_TRUE(seam(*window).ui()->source_n_interval_frame->isHidden());
    }
}

// A scheduler running on its own piles up no boxes over files it cannot show: each is skipped
// with a line in the status and the log, and once nothing usable is left it says so once.
TEST_F(SchedulerPanel, BrokenFilesInTheCollectionAreSkippedWithoutBoxes)
{
    const QString whole = copy_into(SAVES_DIR(), QStringLiteral("whole.jpg"), QStringLiteral("wallpaper_1.jpg"));
    QFile jpeg(whole);
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    const QByteArray bytes = jpeg.readAll();
    jpeg.close();
    // The intact picture served only to supply bytes. Left in the folder it could be applied, and
    // the run would not run out of usable files.
    QFile::remove(whole);
    // All three names end in .jpg, so going by the extension they belong to the still-picture
    // range and only their content gives them away. The truncated one keeps the first third, for
    // example 10000 of 30000 bytes, so it still begins like a real JPEG.
    const std::pair<const char*, QByteArray> broken[] = {
        {"truncated.jpg", bytes.left(bytes.size() / 3)},
        {"empty.jpg", QByteArray()},
        {"notes.jpg", QByteArray("these are notes, not a picture\n")},
    };
    for (const auto& [name, content] : broken) {
        // The file object is closed at the end of each pass, which writes its buffered content to
        // disk before the window exists.
        QFile file(SAVES_DIR() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    test::LogCapture log;
    auto window = make_window();
    QTest::mouseClick(seam(*window).ui()->added_wallpaper_btn, Qt::LeftButton);
    QTest::mouseClick(seam(*window).ui()->range_wallpaper_bnt, Qt::LeftButton);
    seam(*window).ui()->interval_spinBox->setValue(1);
    boxes.clear();
    QTest::mouseClick(seam(*window).ui()->startButton, Qt::LeftButton);
    ASSERT_TRUE(seam(*window).scheduler()->is_active());

    ASSERT_TRUE(wait_until([&] { return !seam(*window).scheduler()->is_active(); }, 60000)) << "the run never ended";
    // Gives a box raised just after the stop time to appear, so that the count of one also covers
    // late ones.
    test::pump_for(200);
    ASSERT_EQ(boxes.count(), 1u) << "one notice, no box per file";
    EXPECT_EQ(boxes.last().title, text("dialog.warning.scheduler_nothing_usable_title"));
    EXPECT_EQ(seam(*window).ui()->statusLabel->text(), text("dialog.warning.scheduler_nothing_usable_message"));
    // The log must name every broken file, which shows that the run tried all three before giving
    // up.
    for (const auto& [name, content] : broken)
        EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("Scheduler skips a file that cannot be shown: ") +
                                                   SAVES_DIR() + QLatin1Char('/') + QLatin1String(name)))
            << name;
    EXPECT_EQ(wallpaper(), before_);
    EXPECT_EQ(seam(*window).ui()->startButton->text(), text("settings.startButton"));
}
} // namespace
} // namespace velloria
