// The Linux video wallpaper on a real window manager (openbox on a private Xvfb): the desktop
// layer, and the pause while nobody sees it (full-screen windows, the session lock, battery).

#include "core/config.h"
#include "core/path_utils.h"
#include "engine/mpv_ipc.h"
#include "engine/video_tree.h"
#include "engine/wallpaper_controller.h"
#include "platform/desktop_session.h"
#include "platform/platform_backend.h"
#include "support/event_wait.h"
#include "support/fake_system_bus.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"
#include "support/x_session.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace velloria;
using velloria::test::FakeSystemBus;
using velloria::test::player_paused;
using velloria::test::XClient;
using velloria::test::XSession;

namespace {

// Ceiling in milliseconds for the waits on the window manager and the player. Reaching it fails
// the surrounding assertion, so it bounds how long a broken run hangs, not how long a good one
// takes.
constexpr int kWaitMs = 15000;

// Waits for a change of state, so the opposite state has to be established first. Otherwise the
// condition may already hold at the first look and the wait proves nothing.
bool wait_paused(bool paused)
{
    return test::wait_until([&] { return player_paused() == paused; }, kWaitMs);
}

// The X session and the fake bus live for a whole suite, while the window client, the folder tree
// and the controller are new for each test. What a test changes on the shared pair has to be
// undone, in SetUp for the bus and in TearDown for the windows.
class DesktopVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without mpv nothing is created, and the null session_ is what SetUp later reads as the
        // reason to skip.
        if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty())
            return;
        session_ = new XSession();
        bus_ = new FakeSystemBus();
    }

    static void TearDownTestSuite()
    {
        // Reverse order of creation. Both pointers go back to null because TwoMonitorDesktop uses
        // the same statics, and its skip check relies on null meaning that nothing was set up.
        delete bus_;
        delete session_;
        bus_ = nullptr;
        session_ = nullptr;
    }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, but TearDown still runs. That is why TearDown tests the
        // controller for null and loops over a list that may be empty.
        if (!session_)
            GTEST_SKIP() << "mpv is not installed";
        if (session_->display().isEmpty())
            GTEST_SKIP() << session_->error().toStdString();
        ASSERT_FALSE(bus_->address().isEmpty()) << bus_->error().toStdString();
        platform_testing::reset_backend();
        // Set in the process environment before a controller exists, because the player it starts
        // inherits these values. With WAYLAND_DISPLAY removed, only the private X display is on
        // offer.
        qputenv("DISPLAY", session_->display().toLocal8Bit());
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().toLocal8Bit());
        // The bus outlives single tests, so a lock or battery state left by the previous one is
        // cleared before any controller can see it.
        bus_->set_locked(false);
        bus_->set_on_battery(false);
        root = test::make_temp_dir(QStringLiteral("desktop-tree"));
        path_testing::set_roots(root, root, false);
        ASSERT_TRUE(test::write_player_config());
        video = root + QStringLiteral("/clip.mp4");
        ASSERT_TRUE(test::make_video(video));
        x = std::make_unique<XClient>(session_->display());
        ASSERT_TRUE(x->is_open());
        // Every test starts from the defaults.
        Config& config = get_config();
        config.set_pause_when_covered(true);
        config.set_pause_when_locked(true);
        config.set_pause_on_battery(false);
    }

    // Windows go first: the X session is shared, and a full-screen window left open would pause
    // the player of the next test.
    void TearDown() override
    {
        for (const xcb_window_t w : opened)
            x->close_window(w);
        if (controller)
            controller->stop();
        controller.reset();
    }

    // Returns with the video already playing. A second call in one test builds the new controller
    // before the assignment destroys the old one, so references returned earlier are dead
    // afterwards.
    WallpaperController& start_playing()
    {
        controller = std::make_unique<WallpaperController>();
        WallpaperController::TestSeam::timing(*controller).ready_timeout_s = 20.0;
        controller->set_video_success_callback(
            [this](const std::optional<QString>&, bool success) { successes += success ? 1 : 0; });
        controller->start_video(video);
        // Read without pumping events, so the callback has to run before start_video returns.
        // EXPECT is used since ASSERT cannot stand in a function that returns a value. The count
        // must be 0 on entry.
        EXPECT_EQ(successes, 1);
        EXPECT_NE(controller->wallpaper_surface(), nullptr);
        return *controller;
    }

    // Each window is noted in opened, so TearDown closes it even when an assertion ends the test
    // early.
    xcb_window_t open(const QString& title, bool fullscreen = false)
    {
        const xcb_window_t w = x->open_window(title, fullscreen);
        opened.push_back(w);
        return w;
    }

    // Takes the window off the list as well, or TearDown would close the same id a second time.
    void close(xcb_window_t w)
    {
        x->close_window(w);
        opened.erase(std::remove(opened.begin(), opened.end(), w), opened.end());
    }

    // The window manager maintains this list on the root window, so an entry means it has taken
    // the window over, not merely that a client created it.
    bool managed(xcb_window_t w)
    {
        const auto list = x->windows("_NET_CLIENT_LIST_STACKING");
        return std::find(list.begin(), list.end(), w) != list.end();
    }

    static XSession* session_;
    static FakeSystemBus* bus_;
    QString root;
    QString video;
    std::unique_ptr<XClient> x;
    std::vector<xcb_window_t> opened;
    test::MessageBoxAnswerer answerer;
    std::unique_ptr<WallpaperController> controller;
    int successes = 0;
};

XSession* DesktopVideo::session_ = nullptr;
FakeSystemBus* DesktopVideo::bus_ = nullptr;

// The same desktop split into two monitors side by side.
class TwoMonitorDesktop : public DesktopVideo {
protected:
    // Hides the base version, so googletest calls this one for the suite. It fills the same static
    // pointers, and the inherited TearDownTestSuite frees them.
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty())
            return;
        XSession::Options options;
        options.width = 2560;
        options.height = 720;
        // The two rectangles tile the screen without gap or overlap: x runs from 0 to 1279 and
        // from 1280 to 2559, which makes up the width of 2560.
        options.monitors = {QRect(0, 0, 1280, 720), QRect(1280, 0, 1280, 720)};
        session_ = new XSession(options);
        bus_ = new FakeSystemBus();
    }

    // The rectangle is given so that it lies inside one monitor, which is how a test selects the
    // monitor to be covered.
    xcb_window_t open_full_screen(const QString& title, QRect where)
    {
        const xcb_window_t w = x->open_window(title, true, where);
        opened.push_back(w);
        return w;
    }

    bool is_full_screen(xcb_window_t w)
    {
        const auto state = x->atom_names(w, "_NET_WM_STATE");
        return std::find(state.begin(), state.end(), QStringLiteral("_NET_WM_STATE_FULLSCREEN")) != state.end();
    }
};

TEST_F(DesktopVideo, ThePlayerWindowIsADesktopWindowBelowAWindowOpenedAfterIt)
{
    auto& c = start_playing();
    ASSERT_TRUE(c.wallpaper_surface());
    const auto wallpaper = static_cast<xcb_window_t>(c.wallpaper_surface()->window_id());
    ASSERT_TRUE(test::wait_until([&] { return managed(wallpaper); }, kWaitMs));

    EXPECT_EQ(x->atom_names(wallpaper, "_NET_WM_WINDOW_TYPE"),
              std::vector<QString>{QStringLiteral("_NET_WM_WINDOW_TYPE_DESKTOP")});
    const auto state = x->atom_names(wallpaper, "_NET_WM_STATE");
    for (const char* wanted : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(state.begin(), state.end(), QString::fromLatin1(wanted)), state.end())
            << wanted << " in " << QStringList(state.begin(), state.end()).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(x->cardinal(wallpaper, "_NET_WM_DESKTOP"), 0xFFFFFFFFu) << "on every workspace";
    EXPECT_EQ(x->accepts_input(wallpaper), false);
    EXPECT_EQ(x->geometry(wallpaper), QRect(0, 0, 1280, 720)) << "covers the whole screen";

    const xcb_window_t editor = open(QStringLiteral("an editor"));
    // Waiting for the focus as well as the list means the stacking order is read after the window
    // manager has dealt with the new window.
    ASSERT_TRUE(test::wait_until([&] { return managed(editor) && x->active_window() == editor; }, kWaitMs));
    // Bottom first: the wallpaper stays under the window that came after it.
    const auto stacking = x->windows("_NET_CLIENT_LIST_STACKING");
    // Position counted from the bottom. A window not in the list gets the list's size, so a
    // wallpaper that had vanished would fail the comparison instead of slipping through.
    const auto at = [&](xcb_window_t w) { return std::find(stacking.begin(), stacking.end(), w) - stacking.begin(); };
    EXPECT_LT(at(wallpaper), at(editor));
    EXPECT_NE(x->active_window(), wallpaper);
    EXPECT_EQ(player_paused(), false) << "a normal window does not pause the wallpaper";
}

TEST_F(DesktopVideo, AFullScreenWindowPausesThePlayerAndClosingItResumes)
{
    auto& c = start_playing();
    ASSERT_EQ(player_paused(), false);

    const xcb_window_t game = open(QStringLiteral("a game"), true);
    ASSERT_TRUE(wait_paused(true));
    EXPECT_TRUE(c.is_paused_unseen());

    close(game);
    ASSERT_TRUE(wait_paused(false));
    EXPECT_FALSE(c.is_paused_unseen());
}

TEST_F(DesktopVideo, TheCoverSettingTakesEffectAtOnceAndIsStored)
{
    auto& c = start_playing();
    open(QStringLiteral("a film"), true);
    ASSERT_TRUE(wait_paused(true));

    c.set_pause_when_covered(false);
    // The film stays open throughout, so only the setting changes. No wait stands between the call
    // and the check: the player must have obeyed by the time the setter returns.
    EXPECT_EQ(player_paused(), false) << "turned off, the player runs again at once";
    EXPECT_FALSE(get_config().get_pause_when_covered());
    c.set_pause_when_covered(true);
    EXPECT_EQ(player_paused(), true);
    EXPECT_TRUE(get_config().get_pause_when_covered());
}

TEST_F(DesktopVideo, TheSessionLockPausesAndTheUnlockResumes)
{
    start_playing();
    test::pump_for(300); // the watch has found the session
    bus_->set_locked(true);
    ASSERT_TRUE(wait_paused(true));
    bus_->set_locked(false);
    ASSERT_TRUE(wait_paused(false));
}

TEST_F(DesktopVideo, BatteryPausesOnlyWhenTheUserAskedForIt)
{
    auto& c = start_playing();
    EXPECT_FALSE(c.pause_on_battery()) << "off unless asked for";
    bus_->set_on_battery(true);
    // Nothing is expected to happen, so there is no condition to wait for. The fixed time lets a
    // wrong pause show itself.
    test::pump_for(500);
    EXPECT_EQ(player_paused(), false);

    // The bus already reports battery here, so switching the setting on has to act on the present
    // state and not wait for the next change.
    c.set_pause_on_battery(true);
    EXPECT_EQ(player_paused(), true);
    bus_->set_on_battery(false);
    ASSERT_TRUE(wait_paused(false));
}

TEST_F(DesktopVideo, ANewVideoStartedWhileCoveredStartsPaused)
{
    auto& c = start_playing();
    open(QStringLiteral("a game"), true);
    ASSERT_TRUE(wait_paused(true));
    c.stop();
    // start_playing expects exactly one success, so the one from the first start has to be
    // cleared. The game window stays open across both starts.
    successes = 0;
    start_playing();
    test::pump_for(200);
    EXPECT_EQ(player_paused(), true);
}

TEST_F(TwoMonitorDesktop, AFullScreenWindowOnOneMonitorLeavesTheOtherPlaying)
{
    auto& c = start_playing();
    ASSERT_EQ(player_paused(), false);

    // The starting rectangle covers x from 100 to 499, inside the left monitor.
    const xcb_window_t left = open_full_screen(QStringLiteral("a game on the left"), {100, 100, 400, 300});
    // Confirms that the window really is full screen before checking that nothing paused. Without
    // it, the check could pass merely because the window had not got there yet.
    ASSERT_TRUE(test::wait_until([&] { return managed(left) && is_full_screen(left); }, kWaitMs));
    test::pump_for(500); // well past the watch's settling time
    EXPECT_EQ(player_paused(), false) << "the right monitor still shows the wallpaper";
    EXPECT_FALSE(c.is_paused_unseen());

    // From x 1500 to 1899, inside the right monitor, which begins at 1280.
    const xcb_window_t right = open_full_screen(QStringLiteral("a film on the right"), {1500, 100, 400, 300});
    ASSERT_TRUE(test::wait_until([&] { return managed(right) && is_full_screen(right); }, kWaitMs));
    ASSERT_TRUE(wait_paused(true)) << "both monitors are covered";

    // The left window stays full screen, so the player must resume as soon as one monitor is
    // uncovered.
    close(right);
    ASSERT_TRUE(wait_paused(false));
    EXPECT_FALSE(c.is_paused_unseen());
}

} // namespace
