// The Windows video path, run on the simulated desktop with the fake weebp tool and the
// stand-in player (tools/fake_weebp).

#include "core/exit_request.h"
#include "core/path_utils.h"
#include "engine/mpv_ipc.h"
#include "engine/video_tree.h"
#include "engine/wallpaper_controller.h"
#include "engine/wallpaper_maker.h"
#include "platform/process_table.h"
#include "platform/windows_desktop_session.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

#include <memory>
#include <optional>
#include <vector>

using namespace velloria;
using velloria::test::LogCapture;
using velloria::test::MessageBoxAnswerer;
using velloria::test::strings;
using velloria::test::VideoTree;

namespace {

// One call of the controller's video success callback, kept in arrival order. The path is optional
// because a failure may name no file: a failed attach reports std::nullopt, while a listing that
// stays empty to the end reports the chosen video.
struct Report {
    std::optional<QString> path;
    bool success;
};

// Upper bound for a panorama build, 90 s in milliseconds. The waits that use it return as soon as
// their condition holds, so a generous bound costs time only when something fails.
constexpr int kBuildWaitMs = 90000;

// Looks the pid up first and asks about the process found, so a pid with no process behind it
// counts as not running.
bool running(qint64 pid)
{
    const auto p = inspect_process(pid);
    return p && is_process_running(*p);
}

// Reads the pid from a record of a tool call or of a player. A record without an integer pid gives
// 0, the default of toInteger().
qint64 pid_of(const QJsonObject& record)
{
    return record.value(QLatin1String("pid")).toInteger();
}

// Ties together the simulated desktop and fake tool (tree), the automatic answers to message boxes
// (answerer) and the controller under test. A test first arranges monitors, settings and window
// listings, then calls make_controller(), starts a video and reads the outcome from reports,
// statuses and the records in tree. The controller is not made in SetUp because its constructor
// already reads the settings and notes the wallpaper found at start.
class WindowsVideo : public ::testing::Test {
protected:
    // The tree comes first because both video paths lie under its root. A fatal failure here skips
    // the test body but still runs TearDown, which therefore copes with a controller that was
    // never made.
    void SetUp() override
    {
        tree = std::make_unique<VideoTree>();
        answerer = std::make_unique<MessageBoxAnswerer>();
        // The directory name has a blank and the file name has a blank and two accented letters,
        // so a command line that splits or re-encodes the path shows up in the player's recorded
        // arguments.
        video = tree->root() + QStringLiteral("/My Videos/clip \u00e9t\u00e9.mp4");
        second = tree->root() + QStringLiteral("/second.mp4");
        // The stand-in player, as mpv, plays only real videos.
        ASSERT_TRUE(test::make_video(video));
        ASSERT_TRUE(test::make_video(second, 480, 270));
    }

    // Stops the controller before destroying it, because destruction alone leaves a playing player
    // alive. The tree goes last, since the controller works on its desktop and tools until the
    // end.
    void TearDown() override
    {
        // Null when a test made no controller, or destroyed it itself as the mid-start Destroy
        // case does.
        if (controller)
            controller->force_stop();
        controller.reset();
        answerer.reset();
        tree.reset();
    }

    // Builds the controller with short waits and wires its callbacks to the fixture. When one
    // already exists, the new one is constructed before the assignment destroys the old, so a test
    // that needs the old one gone beforehand resets it first. The returned reference lives as long
    // as the controller member keeps this object.
    WallpaperController& make_controller()
    {
        controller = std::make_unique<WallpaperController>();
        // Shortens the pauses of the start sequence so that tests run quickly. The seam hands out
        // a reference, so a test can still change a single value afterwards, such as
        // ready_timeout_s, before it starts a video.
        WallpaperController::TestSeam::timing(*controller) = {30, 10, 10, 10, 2, 15.0};
        // Neither list is cleared for a new controller. A test that makes two of them counts on:
        // one start with each leaves two entries, the second start's at reports[1].
        controller->set_video_success_callback([this](const std::optional<QString>& path, bool success) {
            reports.push_back({path, success});
        });
        controller->set_status_callback([this](const QString& text) { statuses << text; });
        return *controller;
    }

    // The first video playing on one monitor, its player window attached.
    WallpaperController& start_playing()
    {
        // The listing has to be in place before the start, because the attach step reads it while
        // start_video() is still running. With one monitor that call turns the event loop itself
        // and returns with the report already stored, so callers look at reports.at(0) without
        // waiting.
        listed_player();
        auto& c = make_controller();
        c.start_video(video);
        return c;
    }

    // A player window listed by the tool and ready to be attached.
    WindowHandle listed_player(WindowHandle handle = 0x0001A2B3)
    {
        // Both halves are needed. A window that is not listed sends the start into its listing
        // retries, and a listed handle without a window ends in the attachment error.
        const WindowHandle h = tree->add_player_window(handle);
        // Set without a number, this listing answers repeated ls calls, so a second start in the
        // same test finds the window too.
        tree->set_listing(VideoTree::listing_line(h));
        return h;
    }

    // The user's own player elsewhere, of the same name, idle on a socket of its own.
    static void start_users_own(QProcess& users_player)
    {
        // The copy has the player's file name but another directory, so a controller that picked
        // its victims by name alone would end it.
        const QString elsewhere = test::make_temp_dir(QStringLiteral("user-apps")) + QStringLiteral("/mpv.exe");
        // An ASSERT in a helper leaves only the helper, not the test. Callers therefore wrap the
        // call in ASSERT_NO_FATAL_FAILURE, and the helper returns void, as ASSERT requires.
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELLORIA_STAND_IN_PLAYER), elsewhere));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Cuts this player off from the test's tool directory. The tests take players().at(0) for
        // the controller's own player, so the user's one must not be mixed in there.
        env.remove(QStringLiteral("VELLORIA_FAKE_WEEBP_DIR"));
        users_player.setProcessEnvironment(env);
        // Nothing creates film.mkv; --idle=yes keeps the player up without anything to play. If it
        // exits during the test, something ended it.
        users_player.start(elsewhere,
                           {QStringLiteral("--input-ipc-server=") + mpv_pipe_path(QStringLiteral("users_own")),
                            QStringLiteral("--idle=yes"), QStringLiteral("film.mkv")});
        // It must really be running before a controller is made or stopped, or its survival would
        // prove nothing.
        ASSERT_TRUE(users_player.waitForStarted());
    }

    // Turns the event loop while waiting, which is needed because the end of a build or a player's
    // death reaches the controller through that loop. It accepts more than n reports; tests that
    // care about the exact number compare the size themselves.
    bool wait_for_reports(std::size_t n, int timeout_ms = kBuildWaitMs)
    {
        return QTest::qWaitFor([&] { return reports.size() >= n; }, timeout_ms);
    }

    // Arranges two monitors and the layout setting, and belongs before make_controller(): the
    // settings are read on construction, and a monitor count that changes between starts makes the
    // controller stop the player and begin afresh.
    void two_monitors(const QString& mode, bool first_at_origin = true)
    {
        // Rectangles are left, top, right, bottom, so {1920, 0, 3200, 720} is 1280 wide and 720
        // high. The other arrangement lists first a monitor whose left edge is at 1920, which
        // brings up the question about alignment.
        if (first_at_origin)
            tree->desktop()->set_monitor_rects({{0, 0, 1920, 1080}, {1920, 0, 3200, 720}});
        else
            tree->desktop()->set_monitor_rects({{1920, 0, 3840, 1080}, {0, 0, 1920, 1080}});
        tree->write_settings(QStringLiteral("[settings]\nmode = \"%1\"\n").arg(mode));
    }

    // Two monitors in the single layout, a player window to attach, and the videos to build from.
    void prepare_single_layout(bool with_second)
    {
        ASSERT_TRUE(test::make_video(video));
        if (with_second) {
            ASSERT_TRUE(test::make_video(second, 480, 270));
        }
        // The window and its listing are set up now although the player starts only after the
        // build, because the attach then runs from the event loop with no chance for the test to
        // step in.
        listed_player();
        two_monitors(QStringLiteral("single"));
    }

    // The panorama files present in the temporary directory at this moment. Tests use it to see
    // that a cancelled build leaves nothing behind.
    QStringList panoramas() const
    {
        return QDir(TEMP_DIR()).entryList({QStringLiteral("wallpaper-*.mp4")}, QDir::Files);
    }

    // Declared first and so destroyed last, in line with the order in TearDown.
    std::unique_ptr<VideoTree> tree;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    // Declared before reports and statuses, which plain member destruction would therefore remove
    // first. TearDown resets the controller explicitly while the lists its callbacks write to
    // still exist.
    std::unique_ptr<WallpaperController> controller;
    std::vector<Report> reports;
    QStringList statuses;
    QString video;
    QString second;
};

// Follows one start from end to end: the tool is asked to run the player, then to add its window,
// then to list windows, and the listed window ends up as a child of the desktop's worker window at
// full monitor size.
TEST_F(WindowsVideo, OneMonitorRunsTheSingleMonitorSequenceAndAttachesThePlayer)
{
    const WindowHandle player_window = listed_player();
    auto& c = make_controller();
    c.start_video(video);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(reports[0].path, video);
    EXPECT_TRUE(c.current_is_video());
    // The pipe name ends in the index given to _build_mpv_cmd(), here 0. The same name must appear
    // in the player's last argument, or later switches could not reach it.
    EXPECT_EQ(WallpaperController::TestSeam::_mpv_ipc_pipes(c), QStringList{QStringLiteral("mpv_wallpaper_0")});

    // The command line itself is checked element by element with the player's options; here it
    // must be what reaches the tool and, through it, the player.
    const QString mpv_dir = tree->bin() + QStringLiteral("/mpv");
    // The command holds the tool, "run", "mpv", the video and then the player's options. The tool
    // records what follows its own path, mid(1), and the player records what follows its name,
    // mid(3).
    const QStringList command = c._build_mpv_cmd(video, 0);
    EXPECT_EQ(command, velloria::_build_mpv_cmd(tree->weebp(), video, 0));
    ASSERT_GE(command.size(), 4);
    EXPECT_EQ(command.mid(0, 4), QStringList({tree->weebp(), QStringLiteral("run"), QStringLiteral("mpv"), video}));
    EXPECT_EQ(command.last(), QStringLiteral("--input-ipc-server=") + mpv_pipe_path(QStringLiteral("mpv_wallpaper_0")));
    const QStringList player_args = command.mid(3);

    const auto calls = tree->calls();
    // Exactly three calls: a fourth would mean that the listing had been retried although the
    // first one already named the window.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(strings(calls[0].value(QLatin1String("args")).toArray()), command.mid(1));
    EXPECT_EQ(strings(calls[1].value(QLatin1String("args")).toArray()),
              QStringList({"add", "--wait", "--fullscreen", "--class", "mpv"}));
    EXPECT_EQ(strings(calls[2].value(QLatin1String("args")).toArray()), QStringList{QStringLiteral("ls")});
    // The tool is told just "mpv", without a path, so each call has to run in the directory that
    // holds the player.
    for (const QJsonObject& call : calls)
        EXPECT_EQ(call.value(QLatin1String("cwd")).toString(), mpv_dir);

    // The player got exactly the elements, the path with its blanks and accents as one.
    const auto players = tree->players();
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(strings(players[0].value(QLatin1String("args")).toArray()), player_args);
    // The player goes on after the start has reported success; the report does not depend on its
    // exit.
    EXPECT_TRUE(running(pid_of(players[0])));

    const auto window = tree->windows().window(player_window);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->parent, tree->worker());
    EXPECT_EQ(window->x, 0);
    EXPECT_EQ(window->width, 1920);
    EXPECT_EQ(window->height, 1080);
}

// A second start with a live player sends the new file over the player's pipe instead of launching
// anything. The first video came on the command line, so the one load recorded belongs to the
// switch.
TEST_F(WindowsVideo, SwitchingLoadsTheNewFileIntoTheSamePlayer)
{
    listed_player();
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);

    c.start_video(second);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].path, second);

    // Still the single run of the first start.
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), 1u);
    const auto players = tree->players();
    ASSERT_EQ(players.size(), 1u);
    const auto loads = tree->loads();
    ASSERT_EQ(loads.size(), 1u);
    // The pid ties the load to the player that was already there, and "replace" makes it drop the
    // current file instead of queueing the new one.
    EXPECT_EQ(pid_of(loads[0]), pid_of(players[0]));
    EXPECT_EQ(loads[0].value(QLatin1String("file")).toString(), second);
    EXPECT_EQ(loads[0].value(QLatin1String("mode")).toString(), QStringLiteral("replace"));
    EXPECT_TRUE(running(pid_of(players[0])));
}

// The player is ended behind the controller's back, so the switch finds nobody to load the file
// and falls back to a full start.
TEST_F(WindowsVideo, ASwitchToAPlayerThatWentAwayStartsANewOne)
{
    auto& c = start_playing();
    ASSERT_TRUE(reports.at(0).success);
    const qint64 first = pid_of(tree->players().at(0));
    ASSERT_TRUE(end_process_tree(*inspect_process(first)));

    c.start_video(second);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].path, second);
    // Two players and two reports in all. An automatic restart of the first video on top of the
    // new start would show up as an extra one of either.
    ASSERT_EQ(tree->players().size(), 2u);
    // The video is the player's first argument, so element 0 tells which file this player was
    // started with.
    EXPECT_EQ(strings(tree->players()[1].value(QLatin1String("args")).toArray()).value(0), second);
}

// In the single layout one picture spans both monitors, so a panorama is built on a separate
// thread before the player starts. start_video() returns early and the outcome has to be waited
// for.
TEST_F(WindowsVideo, TwoMonitorsSingleBuildsAPanoramaAndPlaysItAcrossBoth)
{
    ASSERT_NO_FATAL_FAILURE(prepare_single_layout(false));
    auto& c = make_controller();
    c.start_video(video);
    EXPECT_TRUE(reports.empty()) << "the build runs on its own thread";
    ASSERT_TRUE(WallpaperController::TestSeam::maker_thread(c));

    ASSERT_TRUE(wait_for_reports(1));
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(reports[0].path, video) << "the window hears of the file the user chose";
    EXPECT_FALSE(WallpaperController::TestSeam::maker_thread(c)) << "the finished build is released";

    const auto adds = tree->calls_of(QStringLiteral("add"));
    ASSERT_EQ(adds.size(), 1u);
    // The single layout attaches with -p, while the tiled layout uses --panoramic and one monitor
    // uses --fullscreen.
    EXPECT_EQ(strings(adds[0].value(QLatin1String("args")).toArray()),
              QStringList({"add", "--wait", "-p", "--class", "mpv"}));
    const auto players = tree->players();
    ASSERT_EQ(players.size(), 1u);
    const QString played = strings(players[0].value(QLatin1String("args")).toArray()).value(0);
    // What plays is the built file in the temporary directory, not the user's video.
    // playing_panoramic() must name the same file, because a later switch removes it by that
    // record.
    EXPECT_EQ(QFileInfo(played).absolutePath(), QFileInfo(TEMP_DIR()).absoluteFilePath());
    EXPECT_EQ(c.playing_panoramic(), played);

    // Two copies at the smaller monitor height, side by side.
    QProcess probe;
    // Monitor heights are 1080 and 720, and the smaller one counts. Each copy is scaled to
    // 1280x720, so two side by side give 2 x 1280 = 2560 by 720. With p=0 ffprobe prints just the
    // numbers, "2560,720".
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height", "-of", "csv=p=0", played});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("2560,720"));
}

// A second start while the first build runs takes its place. The first build must end without a
// report, a status text or a file left behind.
TEST_F(WindowsVideo, ANewStartCancelsARunningBuildAndRemovesWhatItWrote)
{
    ASSERT_NO_FATAL_FAILURE(prepare_single_layout(true));
    auto& c = make_controller();
    c.start_video(video);
    // A QPointer, because the controller may delete the superseded build at any time; the pointer
    // then turns null instead of dangling.
    QPointer<WallpaperMaker> first = WallpaperController::TestSeam::maker_thread(c);
    ASSERT_TRUE(first);
    c.start_video(second);
    ASSERT_NE(WallpaperController::TestSeam::maker_thread(c).data(), first.data());

    ASSERT_TRUE(wait_for_reports(1));
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(reports[0].path, second);
    // The cancelled build may clean up after the second one has reported, so the count of files is
    // waited for and not read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panoramas().size() == 1; }, 10000))
        << panoramas().join(", ").toStdString();
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), 1u);
    for (const QString& text : statuses)
        EXPECT_FALSE(text.contains(QStringLiteral("cancelled"))) << text.toStdString();
    // Gives a late report from the first build time to arrive before the count is checked again.
    QTest::qWait(200);
    EXPECT_EQ(reports.size(), 1u) << "the superseded build reports nothing";
}

// A switch here builds a second panorama, loads it into the running player and then deletes the
// first. The new build needs a name of its own, as the player still has the old file open.
TEST_F(WindowsVideo, ASwitchInTheSingleLayoutPlaysANewFileAndRemovesTheOldOne)
{
    ASSERT_NO_FATAL_FAILURE(prepare_single_layout(true));
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_TRUE(wait_for_reports(1));
    ASSERT_TRUE(reports[0].success);
    // Copied before the second start, which replaces the controller's record of the playing file.
    const QString old_file = *c.playing_panoramic();

    c.start_video(second);
    ASSERT_TRUE(wait_for_reports(2));
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].path, second);

    const auto loads = tree->loads();
    ASSERT_EQ(loads.size(), 1u);
    const QString new_file = loads[0].value(QLatin1String("file")).toString();
    EXPECT_NE(new_file, old_file) << "the running player's file is never rewritten";
    EXPECT_EQ(pid_of(loads[0]), pid_of(tree->players().at(0)));
    EXPECT_EQ(c.playing_panoramic(), new_file);
    EXPECT_TRUE(QFileInfo::exists(new_file));
    EXPECT_FALSE(QFileInfo::exists(old_file));
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), 1u);
}

// Tiled needs no build, since the player gets the user's own file and the attach does the
// spreading. The report is therefore there when start_video() returns, and with the first monitor
// at the origin no question is asked.
TEST_F(WindowsVideo, TiledLayoutWithAlignedMonitorsRunsThePanoramicAttach)
{
    listed_player();
    two_monitors(QStringLiteral("tiled"));
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(answerer->count(), 0u);
    const auto adds = tree->calls_of(QStringLiteral("add"));
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(strings(adds[0].value(QLatin1String("args")).toArray()),
              QStringList({"add", "--wait", "--panoramic", "--class", "mpv"}));
    EXPECT_EQ(strings(tree->players().at(0).value(QLatin1String("args")).toArray()).value(0), video);
}

// One way of dealing with the alignment question and whether the start should then go ahead. The
// name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct AlignmentCase {
    const char* name;
    std::optional<QMessageBox::ButtonRole> answer; // no value: the box is closed
    bool starts;
};

class AlignmentQuestion : public WindowsVideo, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(AlignmentQuestion, DecidesWhetherTheTiledSequenceRuns)
{
    const AlignmentCase& param = GetParam();
    // The answer is arranged before the start because the box opens inside start_video(), which
    // does not return until the box is gone.
    if (param.answer)
        answerer->then_press(*param.answer);
    listed_player();
    // False puts the first monitor's left edge at 1920 instead of 0, which sets off the warning.
    two_monitors(QStringLiteral("tiled"), false);
    LogCapture log;
    auto& c = make_controller();
    c.start_video(video);

    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().icon, QMessageBox::Question);
    EXPECT_EQ(answerer->last().title, QStringLiteral("Monitor Setup Warning"));
    EXPECT_EQ(
        answerer->last().text,
        QStringLiteral("Your monitors may not be properly aligned for animated wallpapers. This could lead to visual "
                       "issues or incorrect display behavior. Continue anyway?"));
    EXPECT_TRUE(
        log.has(LogLevel::Warning,
                QStringLiteral("Primary monitor is not at (0,0) - this may cause issues with animated wallpapers.")));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, param.starts);
    // The question comes before anything is launched, so a refusal leaves no call of the tool at
    // all, not a player that has to be ended again.
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), param.starts ? 1u : 0u);
    if (!param.starts) {
        EXPECT_TRUE(
            log.has(LogLevel::Info, QStringLiteral("User chose to abort animated wallpaper setup due to monitor "
                                                   "alignment issues.")));
    }
}

// Closing the box counts as No: silence must not start the sequence.
INSTANTIATE_TEST_SUITE_P(Answers, AlignmentQuestion,
                         ::testing::Values(AlignmentCase{"Yes", QMessageBox::YesRole, true},
                                           AlignmentCase{"No", QMessageBox::NoRole, false},
                                           AlignmentCase{"Closed", std::nullopt, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Changes the desktop from one monitor to two between two starts. The running player was attached
// for one monitor, so loading the new file into it would keep the wrong layout; the controller
// ends it and attaches a new one.
TEST_F(WindowsVideo, AMonitorAddedBetweenStartsStopsThePlayerAndStartsAfresh)
{
    listed_player();
    // With one monitor this setting has no effect on the first start; it comes into force once the
    // second monitor is there.
    tree->write_settings(QStringLiteral("[settings]\nmode = \"tiled\"\n"));
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_TRUE(reports.at(0).success);
    const qint64 first = pid_of(tree->players().at(0));

    tree->desktop()->set_monitor_rects({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
    LogCapture log;
    c.start_video(second);
    EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("Monitor count change 1 -> 2")));
    // The stored count moves on to 2, so the next start does not take the same change for a new
    // one.
    EXPECT_EQ(WallpaperController::TestSeam::initial_monitor_count(c), 2);
    EXPECT_FALSE(running(first));
    EXPECT_TRUE(tree->loads().empty()) << "no switch: a fresh start";
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].success);
    const auto adds = tree->calls_of(QStringLiteral("add"));
    ASSERT_EQ(adds.size(), 2u);
    // Element 2 of "add --wait --panoramic ..." is the layout option.
    EXPECT_EQ(strings(adds[1].value(QLatin1String("args")).toArray()).value(2), QStringLiteral("--panoramic"));
}

// Runs the user's player next to the controller's, under the same file name. stop() has to tell
// them apart by more than that name.
TEST_F(WindowsVideo, StopWhilePlayingEndsOnlyTheProgramsOwnPlayers)
{
    listed_player();
    QProcess users_player;
    ASSERT_NO_FATAL_FAILURE(start_users_own(users_player));

    auto& c = make_controller();
    c.start_video(video);
    ASSERT_TRUE(reports.at(0).success);
    // Noted before stop(), after which the controller no longer tracks the process.
    const qint64 ours = pid_of(tree->players().at(0));

    c.stop();
    EXPECT_FALSE(c.current_is_video());
    EXPECT_TRUE(WallpaperController::TestSeam::_mpv_ipc_pipes(c).isEmpty());
    EXPECT_FALSE(running(ours));
    EXPECT_TRUE(c.owned_processes().empty());
    // Give an end of the user's player the time to be noticed before looking.
    EXPECT_FALSE(users_player.waitForFinished(1500)) << "the user's own player was ended";
    EXPECT_EQ(users_player.state(), QProcess::Running);
    // The QProcess is local to the test, so its player is ended here before the object goes out of
    // scope.
    users_player.kill();
    users_player.waitForFinished();
}

// What the desktop shows after the shutdown's stop or a reset, from a picture of the user's
// (blue) with or without a video over it; red is the wallpaper found at start.
struct EndCase {
    const char* name;
    bool video_over_it;
    bool reset;
    Qt::GlobalColor shows;
    // Whether the log must say that the start wallpaper is being restored. Checked apart from the
    // colour, since a right colour alone does not show which step set it.
    bool restore_logged;
};

// Lets GoogleTest print a case by name instead of dumping its bytes. It is found through the
// argument's type, so it has to stay in the same namespace as the struct.
void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndOfVideo : public WindowsVideo, public ::testing::WithParamInterface<EndCase> {};

// The desktop goes from red (found at start) to blue (chosen by the user), then perhaps gets a
// video over it. stop() returns to red only if a video was playing, while reset_to_initial() does
// so in either case.
TEST_P(EndOfVideo, PutsBackTheStartWallpaperOnlyWhereItShould)
{
    const EndCase& t = GetParam();
    listed_player();
    auto& c = make_controller();
    // Noted by the constructor, before a picture or video of the program can replace it.
    ASSERT_EQ(WallpaperController::TestSeam::initial_wallpaper(c), tree->root() + QStringLiteral("/initial.png"));
    ASSERT_TRUE(c.start_image(tree->make_image(QStringLiteral("blue.png"), Qt::blue)));
    // The pictures are plain colours, so one pixel away from the corner tells which of them is
    // set.
    ASSERT_EQ(QImage(tree->desktop()->wallpaper()).pixelColor(10, 10), QColor(Qt::blue));
    if (t.video_over_it) {
        c.start_video(video);
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports[0].success);
    }

    // Capturing begins after the starts, so that just the messages of the stop or reset are looked
    // at.
    LogCapture log;
    if (t.reset)
        EXPECT_TRUE(c.reset_to_initial());
    else
        c.stop();
    EXPECT_FALSE(c.current_is_video());
    EXPECT_TRUE(c.owned_processes().empty());
    EXPECT_EQ(log.has(LogLevel::Info, QStringLiteral("Restoring initial wallpaper...")), t.restore_logged);
    EXPECT_EQ(QImage(tree->desktop()->wallpaper()).pixelColor(10, 10), QColor(t.shows));
}

INSTANTIATE_TEST_SUITE_P(Cases, EndOfVideo,
                         ::testing::Values(EndCase{"stop_keeps_the_users_picture", false, false, Qt::blue, false},
                                           EndCase{"stop_after_a_video_puts_back_the_start_wallpaper", true, false,
                                                   Qt::red, true},
                                           EndCase{"reset_after_a_picture", false, true, Qt::red, true},
                                           EndCase{"reset_after_a_video", true, true, Qt::red, true}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The start wallpaper's file is deleted after the controller has noted its path. The reset then
// has nothing to set, and has to say so through both its result and the last status text.
TEST_F(WindowsVideo, AResetThatCannotPutBackTheStartWallpaperSaysSo)
{
    auto& c = make_controller();
    ASSERT_TRUE(WallpaperController::TestSeam::initial_wallpaper(c));
    ASSERT_TRUE(QFile::remove(*WallpaperController::TestSeam::initial_wallpaper(c)));
    ASSERT_TRUE(c.start_image(tree->make_image(QStringLiteral("blue.png"), Qt::blue)));

    EXPECT_FALSE(c.reset_to_initial());
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("Reset could not put back the original wallpaper")))
        << statuses.last().toStdString();
}

// The player is alive and takes the command, but the file holds no video. The switch counts as
// failed only because the player's own verdict is waited for; merely sending the load would have
// looked like success.
TEST_F(WindowsVideo, ASwitchToAFileThePlayerCannotPlayIsAFailureAndThePreviousVideoComesBack)
{
    auto& c = start_playing();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    const QString words = tree->root() + QStringLiteral("/notes.mp4");
    QFile f(words);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some words, no pictures\n");
    f.close();

    c.start_video(words);
    // At least two, because the third report, from the restart of the previous video, may already
    // be in.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_FALSE(reports[1].success) << "a load the player refused was reported as a switch";
    ASSERT_FALSE(statuses.isEmpty());
    // Filtering gives the matching texts, so a size of 1 also rules out the message being shown
    // twice.
    EXPECT_TRUE(statuses.filter(QStringLiteral("The video could not be played")).size() == 1)
        << statuses.join(QLatin1Char('\n')).toStdString();
    // The player, like mpv without --idle, ended with nothing to play: the previous video is started again.
    ASSERT_TRUE(wait_for_reports(3, 30000)) << statuses.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(reports[2].success);
    EXPECT_EQ(reports[2].path, video);
    EXPECT_TRUE(c.current_is_video());
    // One player from the first start and one from the restart; the refused file did not get a
    // player of its own.
    EXPECT_EQ(tree->players().size(), 2u);
}

// The first death brings one restart of the same video, and the second brings back the static
// picture with a failure report. This keeps a player that dies at once from being relaunched
// without end.
TEST_F(WindowsVideo, APlayerThatDiesIsStartedAgainOnceThenTheLastPictureComesBack)
{
    listed_player();
    auto& c = make_controller();
    // Sets the picture that has to return after the second death; it differs in colour from the
    // red wallpaper found at start.
    ASSERT_TRUE(c.start_image(tree->make_image(QStringLiteral("blue.png"), Qt::blue)));
    c.start_video(video);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);

    ::kill(static_cast<pid_t>(pid_of(tree->players().at(0))), SIGKILL);
    // The death is noticed while the event loop turns, so the restart becomes visible only through
    // this wait.
    ASSERT_TRUE(wait_for_reports(2, 30000)) << statuses.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].path, video);
    ASSERT_EQ(tree->players().size(), 2u);
    EXPECT_TRUE(running(pid_of(tree->players().at(1))));
    EXPECT_TRUE(c.current_is_video());

    ::kill(static_cast<pid_t>(pid_of(tree->players().at(1))), SIGKILL);
    ASSERT_TRUE(wait_for_reports(3, 30000)) << statuses.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(reports[2].success);
    EXPECT_FALSE(c.current_is_video());
    EXPECT_EQ(tree->players().size(), 2u) << "restarted more than once";
    EXPECT_EQ(QImage(tree->desktop()->wallpaper()).pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_TRUE(statuses.last().contains(QStringLiteral("the static wallpaper is back")))
        << statuses.last().toStdString();
}

// The one restart after a player's death fails too (the file has become unplayable): the
// window hears of it, the status line says so, and the last picture is set again.
TEST_F(WindowsVideo, APlayerThatDiesAndCannotBeStartedAgainSaysSoAndTheLastPictureComesBack)
{
    listed_player();
    auto& c = make_controller();
    // The failed restart waits out the readiness bound: a shorter one, still ample for the first start.
    WallpaperController::TestSeam::timing(c).ready_timeout_s = 5.0;
    const QString blue = tree->make_image(QStringLiteral("blue.png"), Qt::blue);
    ASSERT_TRUE(c.start_image(blue));
    c.start_video(video);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    // Something else on the desktop meanwhile: only a picture set again shows blue.
    tree->desktop()->set_wallpaper(tree->make_image(QStringLiteral("red.png"), Qt::red));
    // The video is overwritten after the player has started. The running player goes on, but a
    // restart from the same path finds text and cannot get ready.
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("no pictures in here\n");
    file.close();

    ::kill(static_cast<pid_t>(pid_of(tree->players().at(0))), SIGKILL);
    // The wait has to outlast the readiness bound of 5 s set above as well as the noticing of the
    // death.
    ASSERT_TRUE(wait_for_reports(2, 60000)) << statuses.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(reports[1].success);
    EXPECT_FALSE(c.current_is_video());
    EXPECT_EQ(QImage(tree->desktop()->wallpaper()).pixelColor(10, 10), QColor(Qt::blue));
    // The last word on the status line, after what the failed start itself said.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Both phrases must be in the last text. The report may come before the status line is
            // updated, hence the wait around this condition.
            return !statuses.isEmpty() && statuses.last().contains(QStringLiteral("could not be started again")) &&
                   statuses.last().contains(QStringLiteral("the static wallpaper is back"));
        },
        5000))
        << statuses.join(QLatin1Char('\n')).toStdString();
}

// A picture chosen while a video start still waits for its player: the picture stays, and the
// half-started player goes rather than playing on unseen.
TEST_F(WindowsVideo, APictureChosenDuringAVideoStartEndsTheHalfStartedPlayer)
{
    listed_player();
    auto& c = make_controller();
    const QString blue = tree->make_image(QStringLiteral("blue.png"), Qt::blue);
    // Set by the timer when the picture is in place. It ends the polling action, and afterwards it
    // proves that the picture really came during the start.
    bool applied = false;
    QTimer poll;
    poll.setInterval(5);
    // The timer can fire inside start_video() because the start turns the event loop while it
    // waits. A non-empty list of owned processes marks the moment when the player exists but the
    // start has not finished.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!applied && !c.owned_processes().empty())
            applied = c.start_image(blue);
    });
    poll.start();
    c.start_video(video);
    poll.stop();
    ASSERT_TRUE(applied) << "no player was seen during the start";
    EXPECT_FALSE(c.current_is_video());
    // The player may end a little after start_video() has returned, so the list is given up to 10
    // s to empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.owned_processes().empty(); }, 10000))
        << c.owned_processes().size() << " process(es) of the start still run";
    EXPECT_EQ(QImage(tree->desktop()->wallpaper()).pixelColor(10, 10), QColor(Qt::blue));
}

// Leaves a player behind as a killed program would, and makes a new controller. The leftover must
// go, while the user's player, running throughout, must not be taken for one.
TEST_F(WindowsVideo, AStartEndsThePlayersAKilledInstanceLeftButNotTheUsersOwn)
{
    QProcess users_player;
    ASSERT_NO_FATAL_FAILURE(start_users_own(users_player));

    auto& first = start_playing();
    ASSERT_TRUE(reports.at(0).success);
    ASSERT_TRUE(first.current_is_video());
    const qint64 left = pid_of(tree->players().at(0));
    // The reference named first is dead from here on. The player outlives its controller, as the
    // next check confirms.
    controller.reset(); // gone without a stop, as under kill -9
    ASSERT_TRUE(running(left));

    // The construction alone clears the leftover: the check that follows comes before any new
    // start.
    auto& c = make_controller();
    EXPECT_FALSE(running(left)) << "the player left behind still plays";
    c.start_video(second);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].success);
    EXPECT_FALSE(users_player.waitForFinished(1000)) << "the user's own player was ended";
    users_player.kill();
    users_player.waitForFinished();
}

// Choosing a picture ends the video without the return to the start wallpaper that stop() makes
// after a video. Green is neither the start colour nor the blue used elsewhere, so no other step
// could have produced it.
TEST_F(WindowsVideo, StartImageWhilePlayingSetsTheImageThenEndsThePlayer)
{
    auto& c = start_playing();
    ASSERT_TRUE(reports.at(0).success);
    const qint64 ours = pid_of(tree->players().at(0));

    c.start_image(tree->make_image(QStringLiteral("green.png"), Qt::green));
    EXPECT_FALSE(c.current_is_video());
    EXPECT_FALSE(running(ours));
    EXPECT_EQ(QImage(tree->desktop()->wallpaper()).pixelColor(10, 10), QColor(Qt::green))
        << "the image stays; the start-time wallpaper is not put back";
}

// With this build number the start does not list windows; it takes the player's answer as proof.
// No window or listing is prepared here, so a start that still went by the listing would run into
// the retries and fail.
TEST_F(WindowsVideo, WindowsTenConfirmsThePlayerWithoutTheRefreshStep)
{
    tree->desktop()->set_build_number(19045);
    auto& c = make_controller();
    c.start_video(video);
    EXPECT_TRUE(tree->calls_of(QStringLiteral("ls")).empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(reports[0].path, video);
    EXPECT_TRUE(c.current_is_video());

    // The confirmed player is kept as a live one, so the second video is loaded into it.
    c.start_video(second);
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), 1u) << "the next start switches";
    EXPECT_EQ(tree->loads().size(), 1u);
}

// The counterpart of the confirmation by answer: a player that stays silent until ready_timeout_s
// has passed is a failure, and the process already launched is ended with it.
TEST_F(WindowsVideo, WindowsTenReportsFailureWhenThePlayerNeverAnswers)
{
    tree->desktop()->set_build_number(19045);
    // Set before the start because the player inherits its environment when it is launched.
    qputenv("VELLORIA_STAND_IN_PLAYER_READY_MS", "-1");
    auto& c = make_controller();
    // Half a second keeps the wait short; the player will not answer however long the bound is.
    WallpaperController::TestSeam::timing(c).ready_timeout_s = 0.5;
    c.start_video(video);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_FALSE(c.current_is_video());
    EXPECT_FALSE(running(pid_of(tree->players().at(0))));
}

// No listing is arranged, so each ls comes back without a player window. The first call plus 50
// retries make 51 before the error box appears and the player is ended.
TEST_F(WindowsVideo, AnEmptyListingIsRetriedFiftyTimesThenGivenUp)
{
    auto& c = make_controller();
    c.start_video(video);

    EXPECT_EQ(tree->calls_of(QStringLiteral("ls")).size(), 51u);
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer->last().title, QStringLiteral("Attempt Error"));
    EXPECT_EQ(answerer->last().text,
              QStringLiteral("Failed to set animated wallpaper. Aborting operation.\nTry later"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_EQ(reports[0].path, video);
    // The count stays at its limit after giving up. The second start below therefore makes one
    // more call, 51 + 1 = 52, and shows its own box straight away.
    EXPECT_EQ(WallpaperController::TestSeam::refresh_count(c), 50);
    EXPECT_FALSE(c.current_is_video());
    EXPECT_FALSE(running(pid_of(tree->players().at(0))));

    // Until an attach succeeds, the next empty listing gives up at once.
    c.start_video(second);
    EXPECT_EQ(tree->calls_of(QStringLiteral("ls")).size(), 52u);
    EXPECT_EQ(answerer->count(), 2u);
}

// The numbered listings answer the first, second and third ls in turn: one without a player
// window, one empty, one with the window. The third call succeeds, and the retry count returns to
// 0, so a later start has its full number of tries again.
TEST_F(WindowsVideo, AWindowListedAfterSomeRetriesIsAttachedAndTheCountStartsOver)
{
    const WindowHandle h = tree->add_player_window();
    tree->set_listing(1, QStringLiteral("[00000001] desktop icons\n"));
    tree->set_listing(2, QString());
    tree->set_listing(3, VideoTree::listing_line(h));
    auto& c = make_controller();
    c.start_video(video);
    EXPECT_EQ(tree->calls_of(QStringLiteral("ls")).size(), 3u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(WallpaperController::TestSeam::refresh_count(c), 0);
    EXPECT_EQ(answerer->count(), 0u);
}

// Two handles from one listing, with another program's line between them. Each player line is
// attached and reported on its own, so one start_video() gives two reports here, and the foreign
// line gives none.
TEST_F(WindowsVideo, EveryListedPlayerWindowIsAttachedAndReported)
{
    const WindowHandle a = tree->add_player_window(0x0001A2B3);
    const WindowHandle b = tree->add_player_window(0x00C0FFEE);
    tree->set_listing(VideoTree::listing_line(a) + QStringLiteral("[0BADF00D] explorer\n") +
                      VideoTree::listing_line(b));
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].success && reports[1].success);
    EXPECT_EQ(tree->windows().window(a)->parent, tree->worker());
    EXPECT_EQ(tree->windows().window(b)->parent, tree->worker());
}

// The handle is listed, so there are no listing retries; it is the attach that fails. Without a
// retry setting the box merely informs, and the player is ended.
TEST_F(WindowsVideo, AFailedAttachWithoutRetryStopsAndSaysSo)
{
    tree->set_listing(VideoTree::listing_line(0x00ABCDEF)); // listed, but no such window
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer->last().title, QStringLiteral("Attachment Error"));
    EXPECT_EQ(answerer->last().text,
              QStringLiteral("Failed to set animated wallpaper. Aborting operation.\nTry again"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    // This failure carries no path, unlike the empty listing, which reports the chosen file.
    EXPECT_EQ(reports[0].path, std::nullopt);
    EXPECT_TRUE(c.owned_processes().empty());
}

// The first attach fails, the user agrees to retry, and the start is run again until both attempts
// are used: 1 + 2 = 3 runs of the player. The agreement holds for the whole series, so the later
// failures bring no further box.
TEST_F(WindowsVideo, AnAgreedRetrySeriesRerunsTheStartUntilItsAttemptsAreUsedUp)
{
    tree->write_settings(QStringLiteral("[settings]\nretry = true\nretry_attempts = 2\n"));
    tree->set_listing(VideoTree::listing_line(0x00ABCDEF));
    answerer->then_press(QMessageBox::YesRole);
    auto& c = make_controller();
    ASSERT_TRUE(WallpaperController::TestSeam::retry_fallback(c));
    ASSERT_EQ(WallpaperController::TestSeam::max_retry_attempts(c), 2);
    c.start_video(video);

    ASSERT_EQ(answerer->count(), 1u) << "asked once; the re-runs of the series do not ask";
    EXPECT_EQ(answerer->last().title, QStringLiteral("Attachment Error"));
    EXPECT_EQ(answerer->last().text, QStringLiteral("Failed to set animated wallpaper.\nTry again??"));
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), 3u);
    // At the end of the series the count and the flag go back, so that the next failure asks the
    // user again and has both attempts to spend.
    EXPECT_EQ(WallpaperController::TestSeam::retry_fallback_attempts(c), 0);
    EXPECT_FALSE(WallpaperController::TestSeam::auto_rerty(c));
    ASSERT_EQ(reports.size(), 1u) << "one report, when the series ends";
    EXPECT_FALSE(reports[0].success);
    EXPECT_TRUE(c.owned_processes().empty());
    // Each run launched a player of its own, so each of them has to be gone, not just the last.
    for (const QJsonObject& p : tree->players())
        EXPECT_FALSE(running(pid_of(p)));
}

// Mixes the two kinds of retry. The first listing is empty and is read again; the second names a
// window that does not exist, so the attach fails and the user agrees to a retry; the new start
// reads the third listing and succeeds. That makes two runs.
TEST_F(WindowsVideo, ARetryAgreedDuringListingRetriesStillRerunsTheStart)
{
    tree->write_settings(QStringLiteral("[settings]\nretry = true\nretry_attempts = 1\n"));
    tree->set_listing(1, QString());
    tree->set_listing(2, VideoTree::listing_line(0x00ABCDEF));
    const WindowHandle h = tree->add_player_window();
    tree->set_listing(3, VideoTree::listing_line(h));
    answerer->then_press(QMessageBox::YesRole);
    auto& c = make_controller();
    c.start_video(video);
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), 2u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(WallpaperController::TestSeam::retry_fallback_attempts(c), 1)
        << "a success leaves the count where it was";
    EXPECT_FALSE(WallpaperController::TestSeam::auto_rerty(c));
}

// Retrying is switched on, but the user says No: one box, one run, and the two allowed attempts
// stay unused.
TEST_F(WindowsVideo, ADeclinedRetryStopsAndReportsFailure)
{
    tree->write_settings(QStringLiteral("[settings]\nretry = true\nretry_attempts = 2\n"));
    tree->set_listing(VideoTree::listing_line(0x00ABCDEF));
    answerer->then_press(QMessageBox::NoRole);
    auto& c = make_controller();
    c.start_video(video);
    EXPECT_EQ(answerer->count(), 1u);
    EXPECT_EQ(tree->calls_of(QStringLiteral("run")).size(), 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_FALSE(WallpaperController::TestSeam::auto_rerty(c));
    EXPECT_TRUE(c.owned_processes().empty());
}

// The constructor shows the box and then leaves by throwing ExitRequest, so the exit code can be
// examined without the test process ending.
TEST_F(WindowsVideo, MissingToolsEndTheProgramWithStatusOne)
{
    QFile::remove(tree->weebp());
    try {
        // A local controller, not the fixture's: nothing is left to stop in TearDown when the
        // constructor throws.
        WallpaperController c;
        FAIL() << "constructed without the weebp tool";
    } catch (const ExitRequest& exit) {
        EXPECT_EQ(exit.code, 1);
    }
    ASSERT_EQ(answerer->count(), 1u);
    EXPECT_EQ(answerer->last().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer->last().title, QStringLiteral("Error"));
    EXPECT_EQ(answerer->last().text,
              QStringLiteral("Weebp or MPV executable not found. animated wallpaper functionality may be limited."));
}

// The playback settings file, read into the layout and the retry policy.
struct SettingsCase {
    const char* name;
    std::optional<const char*> toml; // no value: no file
    PlayBackMode mode;
    bool retry;
    int attempts;
    bool logs_error;
};

class PlaybackSettings : public WindowsVideo, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(PlaybackSettings, GiveTheLayoutAndRetryPolicy)
{
    const SettingsCase& param = GetParam();
    // Empty optional means the file is removed, which differs from an empty or broken file.
    if (param.toml)
        tree->write_settings(QString::fromUtf8(*param.toml));
    else
        tree->remove_settings();
    // Two monitors, because with just one the layout setting is ignored and the mode has no value
    // to compare.
    tree->desktop()->set_monitor_rects({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
    // Capturing starts before the controller is made, as its constructor already reads the
    // settings.
    LogCapture log;
    auto& c = make_controller();
    c.setup_wallpaper_mode();
    EXPECT_EQ(WallpaperController::TestSeam::mode(c), param.mode);
    EXPECT_EQ(WallpaperController::TestSeam::retry_fallback(c), param.retry);
    EXPECT_EQ(WallpaperController::TestSeam::max_retry_attempts(c), param.attempts);
    // Only the start of the message is fixed, and it may be logged more than once, so any number
    // above zero counts.
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Error loading video settings: ")) > 0,
              param.logs_error);
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Loading video settings from: ") + playback_setting()));
}

// A missing mode gives SINGLE, but a mode that is present and not exactly "single" gives TILED, so
// "Single" and the number 2 both do. Without usable values, retry is false with 10 attempts. A
// file that does not parse, or has no settings table, falls back to these defaults and logs an
// error.
INSTANTIATE_TEST_SUITE_P(
    Files, PlaybackSettings,
    ::testing::Values(
        SettingsCase{"Missing", std::nullopt, PlayBackMode::SINGLE, false, 10, false},
        SettingsCase{"Shipped", "[settings]\nmode = \"single\"\nretry = false\nretry_attempts = 10\n",
                     PlayBackMode::SINGLE, false, 10, false},
        SettingsCase{"Tiled", "[settings]\nmode = \"tiled\"\nretry = true\nretry_attempts = 3\n", PlayBackMode::TILED,
                     true, 3, false},
        SettingsCase{"CaseMatters", "[settings]\nmode = \"Single\"\n", PlayBackMode::TILED, false, 10, false},
        SettingsCase{"ModeNotText", "[settings]\nmode = 2\n", PlayBackMode::TILED, false, 10, false},
        SettingsCase{"NoMode", "[settings]\nretry = true\n", PlayBackMode::SINGLE, true, 10, false},
        SettingsCase{"NotToml", "[settings\nmode = ", PlayBackMode::SINGLE, false, 10, true},
        SettingsCase{"NoSettingsTable", "[other]\nmode = \"tiled\"\n", PlayBackMode::SINGLE, false, 10, true},
        SettingsCase{"SettingsNotATable", "settings = \"tiled\"\n", PlayBackMode::SINGLE, false, 10, true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The file says tiled, yet with one monitor the mode stays without a value: there is no layout to
// choose.
TEST_F(WindowsVideo, OneMonitorIgnoresTheLayoutSetting)
{
    tree->write_settings(QStringLiteral("[settings]\nmode = \"tiled\"\n"));
    auto& c = make_controller();
    c.setup_wallpaper_mode();
    EXPECT_EQ(WallpaperController::TestSeam::mode(c), std::nullopt);
}

} // namespace

namespace {

// Waits up to 10 s with the event loop turning. It is meant for changes on the desktop, which the
// controller notices in its own time; a change of the pause settings acts at once and is compared
// directly.
bool wait_stand_in_paused(bool paused)
{
    return QTest::qWaitFor([&] { return test::player_paused() == paused; }, 10000);
}

// A state of the desktop and whether the wallpaper counts as covered by it. A state without a
// value stands for a failing query.
struct CoverCase {
    const char* name;
    std::vector<ScreenRect> monitors;
    std::optional<int> state;
    ScreenRect foreground; // empty: no foreground window
    bool covered;
};

void PrintTo(const CoverCase& c, std::ostream* os)
{
    *os << c.name;
}

// Needs neither controller nor player: the conditions are read straight from a simulated desktop.
class CoverConditions : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CoverConditions, AreReadFromTheNotificationStateAndTheForegroundWindow)
{
    const CoverCase& c = GetParam();
    auto desktop = std::make_shared<SimulatedWindowsDesktop>();
    desktop->set_monitor_rects(c.monitors);
    desktop->set_notification_state(c.state);
    // A zero width marks the case without a foreground window; adding an empty window instead
    // would test something else.
    if (c.foreground.width() > 0)
        desktop->set_foreground_window(desktop->windows().add_window(QStringLiteral("Game"), {}, 0, c.foreground));
    EXPECT_EQ(WindowsDesktopSession::read_conditions(*desktop).covered, c.covered);
}

const ScreenRect kLeft{0, 0, 1920, 1080};
const ScreenRect kRight{1920, 0, 3840, 1080};

// Covered takes two things together: a notification state of busy, Direct3D full screen or
// presentation, and a foreground window that covers all monitors. With two monitors kLeft ends at
// x = 1920 and leaves the right one visible, while {0, 0, 3840, 1080} reaches across both.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoverConditions,
    ::testing::Values(CoverCase{"busy_full_screen", {kLeft}, win32::kQunsBusy, kLeft, true},
                      CoverCase{"direct3d_full_screen", {kLeft}, win32::kQunsRunningD3dFullScreen, kLeft, true},
                      CoverCase{"presentation", {kLeft}, win32::kQunsPresentationMode, kLeft, true},
                      // A maximised window leaves the state alone: the task bar still shows.
                      CoverCase{"maximised_window", {kLeft}, win32::kQunsAcceptsNotifications, kLeft, false},
                      CoverCase{"busy_but_smaller_window", {kLeft}, win32::kQunsBusy, {0, 0, 1280, 720}, false},
                      CoverCase{"busy_without_foreground", {kLeft}, win32::kQunsBusy, {}, false},
                      CoverCase{"query_fails", {kLeft}, std::nullopt, kLeft, false},
                      // One of two monitors covered: the other still shows the wallpaper.
                      CoverCase{"one_of_two_monitors", {kLeft, kRight}, win32::kQunsBusy, kLeft, false},
                      CoverCase{"spanning_both_monitors", {kLeft, kRight}, win32::kQunsBusy, {0, 0, 3840, 1080}, true}),
    [](const ::testing::TestParamInfo<CoverCase>& case_info) { return std::string(case_info.param.name); });

// A window that fills the monitor, together with the full-screen state, pauses the player, and the
// end of both lets it run again. The player itself stays alive throughout.
TEST_F(WindowsVideo, AFullScreenProgramPausesThePlayerUntilItEnds)
{
    auto& c = start_playing();
    ASSERT_TRUE(reports.at(0).success);
    ASSERT_EQ(test::player_paused(), false);

    // The same size as the monitor; a smaller window would not count as covering the wallpaper.
    const WindowHandle game = tree->windows().add_window(QStringLiteral("Game"), {}, 0, {0, 0, 1920, 1080});
    tree->desktop()->set_foreground_window(game);
    tree->desktop()->set_notification_state(win32::kQunsRunningD3dFullScreen);
    ASSERT_TRUE(wait_stand_in_paused(true));
    EXPECT_TRUE(c.is_paused_unseen());

    tree->desktop()->set_notification_state(win32::kQunsAcceptsNotifications);
    tree->windows().destroy_window(game);
    ASSERT_TRUE(wait_stand_in_paused(false));
}

// Pausing on lock is on from the beginning, pausing on battery is off. Changing either setting
// while its condition holds takes effect within the call, so those checks do not wait.
TEST_F(WindowsVideo, TheLockAndBatteryPauseAsTheSettingsSay)
{
    auto& c = start_playing();
    ASSERT_TRUE(reports.at(0).success);
    tree->desktop()->set_session_locked(true);
    ASSERT_TRUE(wait_stand_in_paused(true));
    c.set_pause_when_locked(false);
    EXPECT_EQ(test::player_paused(), false) << "turned off, the player runs again at once";
    c.set_pause_when_locked(true);
    EXPECT_EQ(test::player_paused(), true);
    tree->desktop()->set_session_locked(false);
    ASSERT_TRUE(wait_stand_in_paused(false));

    tree->desktop()->set_on_battery(true);
    // Time for a wrong pause to happen; checking at once would pass even if the battery were about
    // to pause the player.
    QTest::qWait(300);
    EXPECT_EQ(test::player_paused(), false) << "battery pauses only when asked for";
    c.set_pause_on_battery(true);
    EXPECT_EQ(test::player_paused(), true);
    c.set_pause_on_battery(false);
}

// A shell restart brings a new worker window, and the player's window must move under it, or the
// video would no longer show on the desktop. The process and its video carry on.
TEST_F(WindowsVideo, AfterTheShellRestartsThePlayerIsEmbeddedAgain)
{
    const WindowHandle player_window = listed_player();
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_TRUE(reports.at(0).success);
    ASSERT_EQ(tree->windows().window(player_window)->parent, tree->worker());

    // The embedding happens during this call, so the checks follow without a wait. tree->worker()
    // still names the old worker, which is why the new handle is kept.
    const WindowHandle new_worker =
        tree->desktop()->restart_shell({0, 0, 1920, 1080}, SimulatedWindowTree::WallpaperLayer::IconHostThenWorker);
    ASSERT_NE(new_worker, tree->worker());
    const auto window = tree->windows().window(player_window);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->parent, new_worker);
    EXPECT_EQ(window->width, 1920);
    EXPECT_TRUE(c.current_is_video());
    EXPECT_EQ(tree->players().size(), 1u) << "the same player goes on";
}

TEST_F(WindowsVideo, AfterTheShellRestartsAPlayerThatCannotBeEmbeddedIsStartedAfresh)
{
    const WindowHandle player_window = listed_player();
    auto& c = make_controller();
    c.start_video(video);
    ASSERT_TRUE(reports.at(0).success);
    const qint64 first_player = pid_of(tree->players().at(0));

    // The old window went with the shell and is listed no more; the new start's player window
    // is listed for the new start's refresh step (the third listing).
    tree->windows().destroy_window(player_window);
    // The first start used one listing. The next one is empty, and the one after it names the new
    // window, which lets the new start attach without a box for the user.
    tree->set_listing(QString());
    const WindowHandle new_window = tree->add_player_window(0x0002B3C4);
    tree->set_listing(3, VideoTree::listing_line(new_window));
    const WindowHandle new_worker =
        tree->desktop()->restart_shell({0, 0, 1920, 1080}, SimulatedWindowTree::WallpaperLayer::IconHostThenWorker);
    EXPECT_FALSE(running(first_player));
    ASSERT_EQ(tree->players().size(), 2u) << "a new start was made";
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].path, video);
    EXPECT_EQ(tree->windows().window(new_window)->parent, new_worker);
    EXPECT_EQ(answerer->count(), 0u);
}

// The restart is noticed, but with no video there is nothing to embed, so the tool is not called
// and no start is made.
TEST_F(WindowsVideo, WithoutAVideoAShellRestartChangesNothing)
{
    auto& c = make_controller();
    tree->desktop()->restart_shell({0, 0, 1920, 1080}, SimulatedWindowTree::WallpaperLayer::IconHostThenWorker);
    EXPECT_TRUE(tree->calls().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(c.current_is_video());
}

} // namespace

namespace {

// The four combinations of first start or switch with a build still running or already done when
// stop() comes.
struct QueuedCase {
    const char* name;
    bool switching;      // a switch of a playing video, else a first start
    bool build_finished; // the build ended (its outcome queued, not yet delivered) before the stop
};

void PrintTo(const QueuedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangeQueuedBeforeStop : public WindowsVideo, public ::testing::WithParamInterface<QueuedCase> {};

// The danger is an outcome that is already on its way when stop() is called. Delivered afterwards,
// it would start a player or load a file although the user has just stopped everything.
TEST_P(ChangeQueuedBeforeStop, IsNotAppliedAfterIt)
{
    const QueuedCase& p = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare_single_layout(true));
    auto& c = make_controller();
    if (p.switching) {
        c.start_video(video);
        ASSERT_TRUE(wait_for_reports(1));
        ASSERT_TRUE(reports[0].success);
    }
    // The state before the change under test: 0 reports and 0 players for a first start, 1 and 1
    // for a switch. Later checks look only at what was added since.
    const std::size_t reports_before = reports.size();
    const std::size_t players_before = tree->players().size();

    c.start_video(second);
    QPointer<WallpaperMaker> build = WallpaperController::TestSeam::maker_thread(c);
    ASSERT_TRUE(build);
    if (p.build_finished) {
        // wait() blocks this thread without turning the event loop, so the build ends but the news
        // of it stays undelivered until after stop().
        ASSERT_TRUE(build->wait(kBuildWaitMs)); // its outcome now waits in the event queue
    }
    c.stop();
    // Let everything queued arrive, the build's end included.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !build || build->isFinished(); }, kBuildWaitMs));
    QTest::qWait(500);

    EXPECT_FALSE(c.current_is_video());
    EXPECT_TRUE(tree->loads().empty()) << "no switch after the stop";
    EXPECT_EQ(tree->players().size(), players_before) << "no player started after the stop";
    for (const QJsonObject& player : tree->players())
        EXPECT_FALSE(running(pid_of(player)));
    // A failure report after the stop is tolerated; a report of success is not.
    for (std::size_t i = reports_before; i < reports.size(); ++i)
        EXPECT_FALSE(reports[i].success) << "nothing reported as playing after the stop";
    EXPECT_TRUE(c.owned_processes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeQueuedBeforeStop,
    ::testing::Values(QueuedCase{"start_build_running", false, false}, QueuedCase{"start_build_done", false, true},
                      QueuedCase{"switch_build_running", true, false}, QueuedCase{"switch_build_done", true, true}),
    [](const ::testing::TestParamInfo<QueuedCase>& case_info) { return std::string(case_info.param.name); });

} // namespace

// A start waits for its player with the event loop turning: a stop, the controller's end or a
// newer start may come at any of its waits, and then nothing of the first start goes on.
enum class MidStart { Stop, Destroy, NewStart };

struct MidStartCase {
    MidStart action;
    std::size_t calls_seen; // the weebp calls recorded when the action comes: 1 the player, 2 its attach
};

// Reuses the video fixture, but with longer pauses and an action fired from inside a running
// start.
class WindowsVideoMidStart : public WindowsVideo, public ::testing::WithParamInterface<MidStartCase> {};

TEST_P(WindowsVideoMidStart, EndsTheStartCleanly)
{
    const MidStartCase param = GetParam();
    listed_player();
    auto& c = make_controller();
    // Long enough pauses that the action surely lands inside the start.
    WallpaperController::TestSeam::timing(c) = {400, 400, 400, 400, 400, 15.0};

    bool acted = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The action must run once. It may turn the event loop itself, as the newer start does,
        // and this timer then fires again while the first call is still at work.
        if (acted || tree->calls().size() < param.calls_seen)
            return;
        // Set before the action, not after it, so that a nested tick already sees it.
        acted = true;
        switch (param.action) {
        case MidStart::Stop: controller->stop(); break;
        // Destroys the controller while its own start_video() is still on the stack. From here on
        // c dangles, so the checks below go through the controller member, which is null.
        case MidStart::Destroy: controller.reset(); break;
        // Runs the newer start to its end inside this timer call; only then does the older start
        // resume and find itself superseded.
        case MidStart::NewStart: controller->start_video(second); break;
        }
    });
    watch.start();
    c.start_video(video);
    watch.stop();
    ASSERT_TRUE(acted) << "the start let the event loop turn";

    // The tool's "run" turns into the player itself, under the same pid.
    std::vector<qint64> pids;
    // Taken from the tool's calls as well as the players' own records, since an early action may
    // come before the player has written its record.
    for (const QJsonObject& record : tree->calls_of(QStringLiteral("run")))
        pids.push_back(pid_of(record));
    for (const QJsonObject& record : tree->players())
        pids.push_back(pid_of(record));
    if (param.action == MidStart::NewStart) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].success);
        EXPECT_EQ(reports[0].path, second);
        const auto runs = tree->calls_of(QStringLiteral("run"));
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_FALSE(running(pid_of(runs[0]))) << "the first start's player was ended";
        EXPECT_TRUE(running(pid_of(runs[1])));
        // The first start would have read its own listing had it gone on, making two.
        EXPECT_EQ(tree->calls_of(QStringLiteral("ls")).size(), 1u) << "only the newer start reached its refresh step";
        EXPECT_TRUE(controller->current_is_video());
        return;
    }
    ASSERT_FALSE(pids.empty());
    EXPECT_TRUE(reports.empty()) << "a stopped start reports nothing";
    EXPECT_TRUE(tree->calls_of(QStringLiteral("ls")).empty()) << "the start went no further";
    // Covers the attach call too: a tool process still waiting for a window must not outlive the
    // start that launched it.
    for (const QJsonObject& call : tree->calls())
        EXPECT_FALSE(running(pid_of(call))) << QJsonDocument(call).toJson().toStdString();
    for (qint64 pid : pids)
        EXPECT_FALSE(running(pid));
    // Null after Destroy, when there is no controller left to ask.
    if (controller) {
        EXPECT_FALSE(controller->current_is_video());
        EXPECT_TRUE(controller->owned_processes().empty());
    }
}

// With 1 the action comes after the player's launch and before the attach; with 2 it comes after
// the attach call and before the listing. Each action is tried at both points.
INSTANTIATE_TEST_SUITE_P(Waits, WindowsVideoMidStart,
                         ::testing::Values(MidStartCase{MidStart::Stop, 1}, MidStartCase{MidStart::Stop, 2},
                                           MidStartCase{MidStart::Destroy, 1}, MidStartCase{MidStart::Destroy, 2},
                                           MidStartCase{MidStart::NewStart, 1}, MidStartCase{MidStart::NewStart, 2}));
