// The plain player of Linux: the real mpv, under the test display.

#include "core/path_utils.h"
#include "engine/mpv_ipc.h"
#include "engine/owned_processes.h"
#include "engine/video_tree.h"
#include "engine/wallpaper_controller.h"
#include "platform/desktop_session.h"
#include "platform/platform_backend.h"
#include "platform/process_table.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace velloria;
using velloria::test::MessageBoxAnswerer;
using velloria::test::player_property;

namespace {

// One entry for each call of the success callback, whether the start succeeded or failed.
struct Report {
    std::optional<QString> path;
    bool success;
    // What the player answered at the moment of the report.
    bool player_answered;
};

// Gives each test its own folder tree and records what the controller reports, so the tests can
// compare reports and status texts in order. PATH and DISPLAY are saved because the tests change
// them for the whole process.
class LinuxVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_testing::reset_backend();
        root = test::make_temp_dir(QStringLiteral("linux-tree"));
        path_testing::set_roots(root, root, false);
        // Saved before a test touches them. A derived SetUp must call this one before it sets its
        // own DISPLAY, or TearDown would put the test's value back.
        saved_path = qgetenv("PATH");
        saved_display = qgetenv("DISPLAY");
    }

    void TearDown() override
    {
        // The player is stopped while the test's environment is still in place. Only then are the
        // variables put back.
        if (controller)
            controller->stop();
        controller.reset();
        // A test skipped before the set-up saved nothing to put back.
        if (!saved_path.isEmpty())
            qputenv("PATH", saved_path);
        qunsetenv("WAYLAND_DISPLAY");
        if (saved_display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", saved_display);
    }

    WallpaperController& make_controller()
    {
        // The longer bound and both callbacks are in place before the caller can start a video, so
        // no report is lost. A test that needs a shorter bound sets it on the returned controller.
        controller = std::make_unique<WallpaperController>();
        WallpaperController::TestSeam::timing(*controller).ready_timeout_s = 20.0;
        controller->set_video_success_callback([this](const std::optional<QString>& path, bool success) {
            // Asked from inside the callback, because a later question could be answered by a
            // player that became ready after the report. An answer that is null means there is no
            // playback position yet and does not count.
            const auto position = player_property(QStringLiteral("time-pos"));
            reports.push_back({path, success, position && !position->isNull()});
        });
        controller->set_status_callback([this](const QString& text) { statuses << text; });
        return *controller;
    }

    // A PATH holding only the given folder.
    void path_only(const QString& folder) { qputenv("PATH", QFile::encodeName(folder)); }

    // An "mpv" first on the PATH that runs the given shell line instead of playing.
    void mpv_stand_in(const char* line)
    {
        // The assertion below leaves only this helper when it fails, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        const QString bin = test::make_temp_dir(QStringLiteral("fake-mpv"));
        QFile script(bin + QStringLiteral("/mpv"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + line + "\n");
        script.close();
        // A newly written file has no execute permission, and a search of the PATH passes over
        // files that cannot be run.
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        path_only(bin + QStringLiteral(":/bin:/usr/bin"));
    }

    QString root;
    QByteArray saved_path;
    QByteArray saved_display;
    MessageBoxAnswerer answerer;
    std::unique_ptr<WallpaperController> controller;
    // In order of arrival and kept in the fixture, so the numbering runs on when a test replaces
    // its controller.
    std::vector<Report> reports;
    QStringList statuses;
};

// With the real mpv, which needs the test display.
class RealMpv : public LinuxVideo {
protected:
    // The skips come before the base set-up, so a skipped test creates no folders and changes no
    // environment. DISPLAY is replaced only after the base has saved the old value.
    void SetUp() override
    {
        const QByteArray display = qgetenv("VELLORIA_TEST_DISPLAY");
        if (display.isEmpty())
            GTEST_SKIP() << "VELLORIA_TEST_DISPLAY is not set";
        if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty())
            GTEST_SKIP() << "mpv is not installed";
        LinuxVideo::SetUp();
        qputenv("DISPLAY", display);
        // The player reads its options from the test's private configuration folder.
        ASSERT_TRUE(test::write_player_config());
        // The space in the name is deliberate input: the tests compare the path the player reports
        // with this one, so a path split or escaped on the way would show.
        first = root + QStringLiteral("/first clip.mp4");
        second = root + QStringLiteral("/second.mp4");
        ASSERT_TRUE(test::make_video(first));
        ASSERT_TRUE(test::make_video(second, 480, 270));
    }

    // The user's own mpv, the same program as ours, playing on a socket of its own.
    void start_users_own(QProcess& users_mpv)
    {
        // Idle mode keeps this player alive after its clip has ended, so if it exits during the
        // test, something ended it. It opens no window, and its separate socket keeps it apart
        // from the player under test.
        users_mpv.start(QStringLiteral("mpv"),
                        {QStringLiteral("--idle=yes"), QStringLiteral("--vo=null"), QStringLiteral("--no-config"),
                         QStringLiteral("--input-ipc-server=") + mpv_pipe_path(QStringLiteral("users_own")), first});
        ASSERT_TRUE(users_mpv.waitForStarted());
    }

    QString first;
    QString second;
};

TEST_F(RealMpv, StartReportsSuccessOnceThePlayerAnswers)
{
    auto& c = make_controller();
    c.start_video(first);

    // start_video has already delivered its report when it returns, so the count is checked
    // without waiting. The statuses are printed on failure since they carry the reason.
    ASSERT_EQ(reports.size(), 1u) << statuses.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(reports[0].path, first);
    EXPECT_TRUE(reports[0].player_answered) << "success is reported only once mpv plays";
    EXPECT_TRUE(c.current_is_video());
    EXPECT_EQ(WallpaperController::TestSeam::_mpv_ipc_pipes(c), QStringList{mpv_pipe_name(0)});
    ASSERT_EQ(c.owned_processes().size(), 1u);
    EXPECT_EQ(QFileInfo(c.owned_processes()[0].executable).fileName(), QStringLiteral("mpv"));
    EXPECT_EQ(player_property(QStringLiteral("path")), QJsonValue(first));
    // Asked only for outputs that draw into the window it is given.
    const auto vo = player_property(QStringLiteral("current-vo"));
    ASSERT_TRUE(vo);
    EXPECT_TRUE(QStringList({"gpu", "xv", "x11"}).contains(vo->toString())) << vo->toString().toStdString();
}

TEST_F(RealMpv, ASwitchKeepsTheSamePlayerProcess)
{
    auto& c = make_controller();
    c.start_video(first);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    // Noted before the switch and compared after it: an equal process id shows that the second
    // file was loaded into the running player.
    const auto pid = player_property(QStringLiteral("pid"));
    ASSERT_TRUE(pid);

    c.start_video(second);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].path, second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player_property(QStringLiteral("path")) == QJsonValue(second); }, 10000));
    EXPECT_EQ(player_property(QStringLiteral("pid")), pid);
    ASSERT_EQ(c.owned_processes().size(), 1u);
    EXPECT_EQ(c.owned_processes()[0].pid, pid->toInteger());
}

// Our player is ended by a stop, or, after an instance died without a stop (kill -9), by the
// next instance's start; the user's own mpv, the same program, plays on either way.
class OursOnly : public RealMpv, public ::testing::WithParamInterface<bool> {};

// The parameter picks how our player comes to its end: false for a call of stop, true for a
// controller that goes away without one.
TEST_P(OursOnly, EndsOnlyThePlayerItStarted)
{
    const bool instance_died = GetParam();
    QProcess users_mpv;
    ASSERT_NO_FATAL_FAILURE(start_users_own(users_mpv));

    auto& c = make_controller();
    c.start_video(first);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    // A copy, since the controller that owns the list may be destroyed in the next step.
    const ProcessIdentity ours = c.owned_processes().at(0);

    if (instance_died) {
        // Destroying the controller without stop leaves the player running, as a killed instance
        // would. The assertion below makes sure of that, or the rest would prove nothing about
        // leftovers.
        controller.reset();
        ASSERT_TRUE(is_process_running(ours));
        // Constructing the next controller is enough to end the leftover player; no video is
        // started in between. From here on c refers to a destroyed object, so the checks go
        // through controller.
        make_controller();
    } else {
        c.stop();
    }
    EXPECT_FALSE(is_process_running(ours)) << "our player still plays";
    EXPECT_FALSE(controller->current_is_video());
    EXPECT_TRUE(controller->owned_processes().empty());
    // Give an end of the user's player the time to be noticed before looking.
    EXPECT_FALSE(users_mpv.waitForFinished(1500)) << "the user's own player was ended";
    EXPECT_EQ(users_mpv.state(), QProcess::Running);
    // After clearing up, the new instance must still be able to play. The reports of both
    // controllers share one list, hence two entries.
    if (instance_died) {
        controller->start_video(second);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_TRUE(reports[1].success);
    }
    // This player idles for ever by design, so the test has to end it itself.
    users_mpv.kill();
    users_mpv.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(EndedBy, OursOnly, ::testing::Values(false, true),
                         [](const auto& case_info) { return case_info.param ? "the_next_instance" : "a_stop"; });

// Files the player cannot play, each made in the test's folder.
struct BadVideo {
    // Used in the file name, in failure messages and, with its spaces replaced, in the name of the
    // test.
    const char* name;
    // Writes the file from a good video; nothing for a file that must not exist.
    std::function<void(const QString& path, const QString& good)> make;
};

// Each entry is run through both BadSwitch tests, once during playback and once from idle, so a
// new kind of bad file needs only a line here.
const BadVideo kBadVideos[] = {
    {"missing", [](const QString&, const QString&) {}},
    {"not a video",
     [](const QString& path, const QString&) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("just some words, no pictures\n");
     }},
    {"truncated mp4",
     [](const QString& path, const QString& good) {
         // Copies the first 3000 bytes at most, so the file begins like a real video and then
         // breaks off, unlike the text file, which is wrong from its first byte.
         QFile in(good);
         ASSERT_TRUE(in.open(QIODevice::ReadOnly));
         QFile out(path);
         ASSERT_TRUE(out.open(QIODevice::WriteOnly));
         out.write(in.read(3000));
     }},
};

// Found by googletest when it prints a parameter. Without it, a failure would show the raw bytes
// of the struct.
void PrintTo(const BadVideo& v, std::ostream* os)
{
    *os << v.name;
}

class BadSwitch : public RealMpv, public ::testing::WithParamInterface<BadVideo> {
protected:
    // Returns the path even when make wrote nothing, which is the "missing" case. It needs first
    // to exist already, as RealMpv::SetUp provides.
    QString bad_file()
    {
        const QString path = root + QStringLiteral("/bad %1.mp4").arg(QString::fromLatin1(GetParam().name));
        GetParam().make(path, first);
        return path;
    }
};

// A refused file must cost nothing: the failure is reported, but the same process goes back to the
// previous file and stays usable for the next switch.
TEST_P(BadSwitch, WhilePlayingKeepsThePreviousVideoAndReportsFailure)
{
    const QString bad = bad_file();
    auto& c = make_controller();
    c.start_video(first);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    const ProcessIdentity player = c.owned_processes().at(0);

    c.start_video(bad);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].success);
    EXPECT_TRUE(c.current_is_video());
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("The video could not be played")))
        << statuses.last().toStdString();
    // The same player plays the previous file again.
    EXPECT_TRUE(is_process_running(player));
    EXPECT_EQ(player_property(QStringLiteral("path")), QJsonValue(first));
    // The path alone would also match a file that is loaded but stands still. A position past 0.1
    // s shows that playback is moving.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto position = player_property(QStringLiteral("time-pos"));
            return position && position->toDouble() > 0.1;
        },
        10000));

    // And a good file after the bad one switches as usual.
    c.start_video(second);
    // Good, bad, good: three starts, three reports, so the failure in the middle was reported once
    // and not repeated.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[2].success);
    EXPECT_EQ(player_property(QStringLiteral("path")), QJsonValue(second));
}

// With no previous video to return to, a refused file has to take down everything the start had
// set up: the process, its socket entry and the window.
TEST_P(BadSwitch, FromIdleFailsAsSoonAsThePlayerSaysSo)
{
    const QString bad = bad_file();
    auto& c = make_controller();
    QElapsedTimer clock;
    clock.start();
    c.start_video(bad);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    // The readiness bound is 20 s here; the answer must not wait for it.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(c.current_is_video());
    EXPECT_TRUE(c.owned_processes().empty());
    EXPECT_TRUE(WallpaperController::TestSeam::_mpv_ipc_pipes(c).isEmpty());
    EXPECT_EQ(c.wallpaper_surface(), nullptr) << "nothing of the failed start stays on the desktop";
}

// Test names may hold only letters, digits and underscores, so "not a video" becomes
// "not_a_video".
INSTANTIATE_TEST_SUITE_P(Files, BadSwitch, ::testing::ValuesIn(kBadVideos),
                         [](const ::testing::TestParamInfo<BadVideo>& case_info) {
                             QString name = QString::fromLatin1(case_info.param.name);
                             name.replace(QLatin1Char(' '), QLatin1Char('_'));
                             return name.toStdString();
                         });

TEST_F(RealMpv, APlayerThatExitsAtOnceFailsTheStartWithoutWaitingOutTheBound)
{
    // The shell script ends at once with code 3, so no socket ever appears. The start has to
    // notice the exit itself; waiting for an answer would use up the 20 s and break the 10 s limit
    // below.
    ASSERT_NO_FATAL_FAILURE(mpv_stand_in("exit 3"));

    auto& c = make_controller();
    QElapsedTimer clock;
    clock.start();
    c.start_video(first);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(RealMpv, ThePlayerDrawsIntoTheWallpaperWindowOfItsOwn)
{
    auto& c = make_controller();
    c.start_video(first);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    ASSERT_NE(c.wallpaper_surface(), nullptr);
    // The player reports the window it was told to draw into, and this must be the id of the
    // surface the controller made. The cast gives the id the integer type that QJsonValue
    // compares.
    EXPECT_EQ(player_property(QStringLiteral("wid")),
              QJsonValue(static_cast<qint64>(c.wallpaper_surface()->window_id())));
    c.stop();
    EXPECT_EQ(c.wallpaper_surface(), nullptr);
}

// The stand-in player as the system's mpv, reporting the given video output: what mpv does on
// a software-GL display, where its default order ends with sdl, a window of its own.
struct OutputCase {
    const char* vo;
    // Whether a start with this output counts as a success.
    bool shown;
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.vo;
}

class PlayerOutput : public RealMpv, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(PlayerOutput, OnlyAnOutputThatDrawsIntoOurWindowCounts)
{
    const QString bin = test::make_temp_dir(QStringLiteral("sw-gl"));
    // QFile::copy carries the permissions over, so the copy can be run without setting them again.
    // The name mpv makes the PATH search pick it up.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELLORIA_STAND_IN_PLAYER), bin + QStringLiteral("/mpv")));
    path_only(bin + QStringLiteral(":/bin:/usr/bin"));
    // Set before the start, because a child process takes over the environment as it is at that
    // moment. It is removed before the first assertion, so a failing case cannot pass it on to the
    // next test.
    qputenv("VELLORIA_STAND_IN_PLAYER_VO", GetParam().vo);
    auto& c = make_controller();
    c.start_video(first);
    qunsetenv("VELLORIA_STAND_IN_PLAYER_VO");

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].success, GetParam().shown);
    EXPECT_EQ(c.current_is_video(), GetParam().shown);
    if (!GetParam().shown) {
        ASSERT_FALSE(statuses.isEmpty());
        // The status must name the refused output, so the user can tell why nothing is shown.
        EXPECT_TRUE(statuses.last().contains(QLatin1String(GetParam().vo))) << statuses.last().toStdString();
        EXPECT_TRUE(c.owned_processes().empty());
        EXPECT_EQ(c.wallpaper_surface(), nullptr);
    }
}

// Three outputs that draw into a given window and two that do not. The first three are the same
// ones the player command asks for in embedded mode.
INSTANTIATE_TEST_SUITE_P(Outputs, PlayerOutput,
                         ::testing::Values(OutputCase{"x11", true}, OutputCase{"gpu", true}, OutputCase{"xv", true},
                                           OutputCase{"sdl", false}, OutputCase{"wlshm", false}),
                         [](const auto& case_info) { return std::string(case_info.param.vo); });

// The restart is allowed once for a video. Both deaths are caused by SIGKILL, which the player
// cannot catch, so it has no chance to say goodbye on its socket.
TEST_F(RealMpv, APlayerThatDiesIsStartedAgainOnceThenTheStaticWallpaperComesBack)
{
    auto& c = make_controller();
    c.start_video(first);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    const ProcessIdentity first_player = c.owned_processes().at(0);

    ::kill(static_cast<pid_t>(first_player.pid), SIGKILL);
    // The restart happens from the event loop, so this wait has to run it. Its 30 s leave room for
    // the 20 s that the new player may take to become ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; }, 30000)) << statuses.join('\n').toStdString();
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(reports[1].path, first);
    ASSERT_EQ(c.owned_processes().size(), 1u);
    const ProcessIdentity second_player = c.owned_processes().at(0);
    EXPECT_FALSE(second_player == first_player);
    EXPECT_TRUE(c.current_is_video());

    // Once is enough: a second death ends the video, and the window hears of it.
    ::kill(static_cast<pid_t>(second_player.pid), SIGKILL);
    // The third report is the failure after the second death. Were the player started yet again,
    // this report would be a success and the next check would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 3; }, 30000)) << statuses.join('\n').toStdString();
    EXPECT_FALSE(reports[2].success);
    EXPECT_FALSE(c.current_is_video());
    EXPECT_TRUE(c.owned_processes().empty());
    EXPECT_EQ(c.wallpaper_surface(), nullptr) << "no black window stays on the desktop";
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("The video player ended unexpectedly")))
        << statuses.last().toStdString();
}

TEST_F(LinuxVideo, WithoutMpvTheProgramRunsAndTheStartFailsWithAClearStatus)
{
    // Emptied before the controller is made, because the first checks look at the controller
    // straight after its construction.
    path_only(test::make_temp_dir(QStringLiteral("empty-path")));
    auto& c = make_controller();
    EXPECT_EQ(answerer.count(), 0u) << "no box, no exit: static wallpapers still work";
    EXPECT_FALSE(WallpaperController::TestSeam::weebp_path(c));

    // The clip is never created. The status below must speak of the missing player, not of the
    // missing file.
    c.start_video(root + QStringLiteral("/clip.mp4"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_FALSE(c.current_is_video());
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("mpv not found"))) << statuses.last().toStdString();
}

TEST_F(LinuxVideo, APlayerThatNeverAnswersIsEndedAndTheStartFails)
{
    // With exec the shell turns into sleep, so the process the controller started is the one that
    // sleeps. Ending it leaves no child behind.
    ASSERT_NO_FATAL_FAILURE(mpv_stand_in("exec sleep 30"));

    auto& c = make_controller();
    WallpaperController::TestSeam::timing(c).ready_timeout_s = 0.5;
    c.start_video(root + QStringLiteral("/clip.mp4"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_FALSE(c.current_is_video());
    EXPECT_TRUE(c.owned_processes().empty());
    EXPECT_TRUE(WallpaperController::TestSeam::_mpv_ipc_pipes(c).isEmpty());
}

// Two full starts are made to check that the player falls back to a full-screen window each time
// while the explanation is given only once.
TEST_F(LinuxVideo, WithoutADesktopLayerThePlayerGoesFullScreenAndSaysSoOnce)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty())
        GTEST_SKIP() << "mpv is not installed";
    // A Wayland session without X11; the player draws nowhere (no display is needed).
    qunsetenv("DISPLAY");
    // The value only has to be present to look like a Wayland session; no connection to it is
    // needed, because the player's output is null.
    qputenv("WAYLAND_DISPLAY", "wayland-velloria-test");
    const QString conf = test::test_env().config + QStringLiteral("/mpv");
    QDir().mkpath(conf);
    QFile file(conf + QStringLiteral("/mpv.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The null output can come from the configuration because the full-screen command carries no
    // --vo option. An option on the command line would override this file.
    file.write("vo=null\nterminal=no\n");
    file.close();
    const QString clip = root + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(test::make_video(clip));

    auto& c = make_controller();
    c.start_video(clip);
    // Stopping in between makes the second call a fresh start, not a switch inside a running
    // player, so it reaches the decision about the desktop layer again.
    c.stop();
    c.start_video(clip);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].success);
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(c.wallpaper_surface(), nullptr);
    EXPECT_EQ(player_property(QStringLiteral("fullscreen")), QJsonValue(true));
    const QStringList told = statuses.filter(QStringLiteral("No desktop layer"));
    ASSERT_EQ(told.size(), 1) << statuses.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("Wayland"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("full-screen window"))) << told[0].toStdString();
}

// A record names a process by id and start time: a process that got a recorded id later (the
// start time differs) is a stranger and stays; the very same process is ended.
TEST(LeftBehind, OnlyTheVerySameProcessARecordNamesIsEnded)
{
    struct Case {
        const char* name;
        // Added to the real start time before it is written. A shift of 1 is enough to make the
        // record name a different process with the same id.
        quint64 start_shift;
        bool ended;
    };
    const Case cases[] = {{"the same process", 0, true}, {"a stranger with the recorded id", 1, false}};
    const QString record = test::make_temp_dir(QStringLiteral("record")) + QStringLiteral("/velloria-players.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess sleeper;
        sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(sleeper.waitForStarted());
        // The identity is read from the running process, so the unshifted record matches it
        // exactly.
        const std::optional<ProcessIdentity> identity = inspect_process(sleeper.processId());
        ASSERT_TRUE(identity);
        QFile file(record);
        // Both rounds use one record file. Opening it for writing empties it, so the second record
        // does not follow the first.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The keys and types must match what OwnedProcesses reads: the process id is a number,
        // while the start time is written as text.
        file.write(QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("pid"), identity->pid},
                                                        {QStringLiteral("start_time"),
                                                         QString::number(identity->start_time + c.start_shift)},
                                                        {QStringLiteral("executable"), identity->executable}}})
                       .toJson());
        file.close();

        // This object started nothing itself. All it knows comes from the record, as for a program
        // that has just been launched.
        OwnedProcesses next_start;
        next_start.set_record_file(record);
        EXPECT_EQ(next_start.end_left_behind(), c.ended ? 1 : 0);
        // The sleeper would run for 30 s by itself, so finishing within 10 s means it was ended.
        // For the stranger the wait is expected to run out, and is kept to half a second.
        EXPECT_EQ(sleeper.waitForFinished(c.ended ? 10000 : 500), c.ended);
        // Needed for the stranger, which is still alive here. For the process already ended it
        // does nothing.
        sleeper.kill();
        sleeper.waitForFinished();
    }
}

// A player that takes the file but never starts playing it is no wallpaper: the start fails
// within its bound and nothing of it stays.
TEST_F(RealMpv, APlayerThatNeverStartsPlayingFailsTheStart)
{
    const QString bin = test::make_temp_dir(QStringLiteral("stuck-player"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELLORIA_STAND_IN_PLAYER), bin + QStringLiteral("/mpv")));
    path_only(bin + QStringLiteral(":/bin:/usr/bin"));
    qputenv("VELLORIA_STAND_IN_PLAYER_READY_MS", "600000");
    auto& c = make_controller();
    WallpaperController::TestSeam::timing(c).ready_timeout_s = 2.0;
    c.start_video(first);
    qunsetenv("VELLORIA_STAND_IN_PLAYER_READY_MS");

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_FALSE(c.current_is_video());
    ASSERT_FALSE(statuses.isEmpty());
    // Compared in full, because this failure has its own text, distinct from that of a file the
    // player refused.
    EXPECT_EQ(statuses.last(), QStringLiteral("mpv did not start playing the video"));
    EXPECT_TRUE(c.owned_processes().empty());
    EXPECT_EQ(c.wallpaper_surface(), nullptr);
}

// A refused switch whose previous file cannot come back either (it is gone): the video has
// ended, and nothing claims the previous one plays on.
TEST_F(RealMpv, ARefusedSwitchWhosePreviousFileIsGoneEndsTheVideo)
{
    // A copy is used so that it can be deleted without touching the fixture's own clip.
    const QString previous = root + QStringLiteral("/previous.mp4");
    ASSERT_TRUE(QFile::copy(first, previous));
    const QString words = root + QStringLiteral("/words.mp4");
    QFile file(words);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just some words, no pictures\n");
    file.close();
    auto& c = make_controller();
    c.start_video(previous);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].success);
    // On Linux a deleted file stays readable for a process that has it open, so the player may
    // carry on for now. Loading it again by its path is what can no longer work.
    ASSERT_TRUE(QFile::remove(previous));

    c.start_video(words);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].success);
    // Here the outcome differs from BadSwitch: with the old file gone, the controller must give up
    // the player and the window too, while the status still speaks of the video that was refused.
    EXPECT_FALSE(c.current_is_video());
    EXPECT_TRUE(c.owned_processes().empty());
    EXPECT_EQ(c.wallpaper_surface(), nullptr);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith(QStringLiteral("The video could not be played")))
        << statuses.last().toStdString();
}

// Checks the argument list alone, without starting a process, so it needs neither mpv nor a
// display.
TEST(LinuxPlayerCommand, IdlesWithItsOwnSocketAndDrawsIntoTheGivenWindowOrFullScreen)
{
    const QString socket = QStringLiteral("--input-ipc-server=") + mpv_pipe_path(QStringLiteral("mpv_wallpaper_0"));
    // The window id is given in hexadecimal but must be passed in decimal: 0x2a00003 is 44040192 +
    // 3, that is 44040195.
    const QStringList embedded = WallpaperController::_build_linux_mpv_cmd(QStringLiteral("/usr/bin/mpv"), 0x2a00003);
    EXPECT_EQ(embedded.first(), QStringLiteral("/usr/bin/mpv"));
    EXPECT_EQ(embedded.last(), socket);
    EXPECT_TRUE(embedded.contains(QStringLiteral("--wid=44040195")));
    EXPECT_FALSE(embedded.contains(QStringLiteral("--fullscreen")));
    // No output that would open a window of its own (sdl, mpv's last resort on software GL).
    EXPECT_EQ(embedded.filter(QStringLiteral("--vo=")), QStringList{QStringLiteral("--vo=gpu,xv,x11")});

    // Leaving out the window id selects full-screen mode, so --wid must not appear in any form.
    const QStringList plain = WallpaperController::_build_linux_mpv_cmd(QStringLiteral("/usr/bin/mpv"));
    EXPECT_TRUE(plain.contains(QStringLiteral("--fullscreen")));
    EXPECT_FALSE(plain.filter(QStringLiteral("--wid")).size());
    EXPECT_TRUE(plain.filter(QStringLiteral("--vo=")).isEmpty()) << "full screen, the player's own choice stands";
    // These options hold in both modes. Idle mode matters most: the player starts with no file,
    // and without it would exit before one could be sent.
    for (const QStringList& cmd : {embedded, plain}) {
        // The file comes over the socket, where the player says whether it could load it.
        EXPECT_TRUE(cmd.contains(QStringLiteral("--idle=yes")));
        EXPECT_TRUE(cmd.contains(QStringLiteral("--loop")));
        EXPECT_TRUE(cmd.contains(QStringLiteral("--no-audio")));
        EXPECT_TRUE(cmd.filter(QRegularExpression(QStringLiteral(R"(\.mp4$)"))).isEmpty());
    }
}

} // namespace
