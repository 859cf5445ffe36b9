/*
 * Runs the window and the built program on a private X display with a tray host, and checks the
 * tray icon and menu, closing, resetting and link handling against the real desktop setting and
 * the player processes. main prepares environment, display and QApplication in that order and
 * leaves the outcome in two globals, from which the fixture decides whether to skip. Tests on the
 * window itself hold it in this process and look inside through seam(). Those on the whole program
 * start it as a child and follow it through its log file and /proc. Configuration and desktop
 * picture are shared between tests, so what a test changes can reach the next.
 */
#include "core/config.h"
#include "core/path_utils.h"
#include "engine/mpv_ipc.h"
#include "engine/video_tree.h"
#include "engine/wallpaper_controller.h"
#include "platform/desktop_integration.h"
#include "sources/scheduler.h"
#include "support/app_tree.h"
#include "support/event_wait.h"
#include "support/log_capture.h"
#include "support/message_box_answerer.h"
#include "support/qt_print.h"
#include "support/stand_in.h"
#include "support/test_env.h"
#include "ui/velloria_app_test_seam.h"
#include "ui_main_window.h"
#include "window/private_display.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace velloria;
using velloria::test::MessageBoxAnswerer;

namespace {

// Points at a local of main, which lives until the tests are done.
test::PrivateDisplay* g_display = nullptr;
// True when the display started and a tray host appeared on it.
bool g_tray_ready = false;

QString gsettings_picture()
{
    QProcess p;
    p.start(QStringLiteral("gsettings"),
            {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri")});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Waits for the command to end, so a window built afterwards finds the new picture. The callers
// pass the value in its quoted form.
void gsettings_set_picture(const QString& uri)
{
    QProcess::execute(
        QStringLiteral("gsettings"),
        {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri"), uri});
}

// Tells from the process's stat line whether it still runs. A process that has ended but was not
// yet collected by its parent keeps its entry with state Z, and counts as dead here. For "4242
// (mpv) Z 1" the bracket is at index 9 and the letter at 11, so the answer is false.
bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program name inside the brackets may itself hold spaces or brackets, so the last closing
    // one is taken.
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// The players of this test's programs: they listen on the control socket of this test's
// runtime folder.
QString player_marker()
{
    return QStringLiteral("--input-ipc-server=") + mpv_pipe_path(mpv_pipe_name(0));
}

// The processes whose command line holds `needle`.
QList<qint64> processes_with(const QString& needle)
{
    QList<qint64> found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool ok = false;
        const qint64 pid = it.fileName().toLongLong(&ok);
        // /proc also holds folders that are no processes, such as "sys"; their names do not
        // convert to a number.
        if (!ok)
            continue;
        QFile cmd(it.filePath() + QStringLiteral("/cmdline"));
        // A process may end between the listing and this read; the open then fails and it is left
        // out. The arguments are separated by zero bytes, so the needle has to lie within a single
        // argument.
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(needle.toUtf8()) && alive(pid))
            found << pid;
    }
    return found;
}

// Clicks the icon until the click reaches it (the host may still be embedding it).
bool click_tray(const QSystemTrayIcon& tray, const test::LogCapture& log, int repeat = 1)
{
    const QString activated = QStringLiteral("Tray icon activated with reason: ");
    // Earlier clicks leave the same line in the log, so the count must rise above this value.
    const int before = log.count_starting(LogLevel::Debug, activated);
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Read afresh at each try, since the icon can still move while the host embeds it.
        const QPoint at = tray.geometry().center();
        // Sends a real pointer click through the X server, so the tray host takes part. With a
        // repeat of 2, the pause of 80 ms is short enough for the pair to count as a double click.
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                           QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(repeat),
                           QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
        // One new activation is enough, even for a double click, so a caller that needs the second
        // one has to wait for it itself. Five tries of 1.5 seconds make about 7.5 seconds at most,
        // plus the time of the command.
        if (test::wait_until([&] { return log.count_starting(LogLevel::Debug, activated) > before; }, 1500))
            return true;
    }
    return false;
}

// Qt's balloon class is private, so it can be told only by its class name. Null when none is on
// screen.
QWidget* visible_balloon()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QByteArray(w->metaObject()->className()) == "QBalloonTip" && w->isVisible())
            return w;
    return nullptr;
}

class TrayWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_tray_ready)
            GTEST_SKIP() << "no private display with a tray host: "
                         << (g_display ? g_display->error().toStdString() : std::string("none"));
        // The player reads its settings from this folder of the test environment. Plain X11 output
        // and software decoding let it run on a display without graphics hardware.
        const QString conf = test::test_env().config + QStringLiteral("/mpv");
        QDir().mkpath(conf);
        QFile file(conf + QStringLiteral("/mpv.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("vo=x11\nhwdec=no\nterminal=no\n");
    }
    // Also runs after a skip or a failed assertion, so the window may be null. The controller is
    // stopped first so that no player is left over from a test that broke off half way.
    void TearDown() override
    {
        if (window)
            seam(*window).controller()->stop();
        window.reset();
        // The balloon is a top-level widget of its own and can outlast the window; left visible,
        // it would be found by the next test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (QByteArray(w->metaObject()->className()) == "QBalloonTip")
                w->hide();
    }

    VelloriaApp& make_window()
    {
        window = std::make_unique<VelloriaApp>();
        // Software decoding on a busy machine can be slow to start, so the engine is given 20
        // seconds before it counts the player as failed.
        WallpaperController::TestSeam::timing(*seam(*window).controller()).ready_timeout_s = 20.0;
        return *window;
    }

    // A short video, playing as the wallpaper; answers the player's pid.
    qint64 play_video()
    {
        const QString video = test::make_temp_dir(QStringLiteral("video")) + QStringLiteral("/clip.mp4");
        // Zero stands for "no player", both when the clip could not be made and when the engine
        // owns no process. The callers assert a value above zero.
        if (!test::make_video(video))
            return 0;
        seam(*window).controller()->start_video(video);
        // Read right after the start without waiting, which relies on start_video returning once
        // the player is owned.
        const auto owned = seam(*window).controller()->owned_processes();
        return owned.empty() ? 0 : owned.front().pid;
    }

    template <typename T> T* child(const char* name) { return window->findChild<T*>(QLatin1String(name)); }

    // Finds an entry by the text it shows, so the result depends on the language in use. Null when
    // there is no such entry.
    QAction* menu_entry(const QString& text)
    {
        for (QAction* a : seam(*window).tray()->contextMenu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    MessageBoxAnswerer answerer;
    test::LogCapture log;
    std::unique_ptr<VelloriaApp> window;
};

TEST_F(TrayWindow, MenuEntriesInOrderAndTheStartAtLoginEntry)
{
    auto& w = make_window();
    ASSERT_NE(seam(w).tray(), nullptr);
    EXPECT_TRUE(seam(w).tray()->isVisible());
    EXPECT_EQ(seam(w).tray()->toolTip(), QStringLiteral("Velloria - Live Wallpaper Manager"));
    EXPECT_TRUE(log.has(LogLevel::Debug, QStringLiteral("Using custom tray icon")))
        << "the icon beside the executable, whatever the working folder";
    ASSERT_EQ(seam(w).tray()->contextMenu(), seam(w).tray_menu());

    QStringList entries;
    for (const QAction* a : seam(w).tray()->contextMenu()->actions())
        entries << (a->isSeparator() ? QStringLiteral("---") : a->text());
    // The whole list is compared, so a new, moved or renamed entry has to be entered here as well.
    EXPECT_EQ(entries,
              (QStringList{"Show Window", "---", "Open Velloria", "Shuffle Static Wallpaper",
                           "Shuffle Animated Wallpaper", "---", "Start at login",
                           "Pause the video behind full-screen windows", "Pause the video while the screen is locked",
                           "Pause the video on battery", "---", "Reset to Default Wallpaper", "Close"}));

    // The pause entries show the engine's settings and change them at once.
    QAction* covered = menu_entry(QStringLiteral("Pause the video behind full-screen windows"));
    QAction* battery = menu_entry(QStringLiteral("Pause the video on battery"));
    // The pointers are used below, so a missing entry must end the test here.
    ASSERT_TRUE(covered && battery && covered->isCheckable() && battery->isCheckable());
    EXPECT_EQ(covered->isChecked(), seam(w).controller()->pause_when_covered());
    EXPECT_TRUE(covered->isChecked());
    EXPECT_FALSE(battery->isChecked());
    // Triggering flips the check mark: battery goes from off to on, covered from on to off. Both
    // the engine and the stored configuration have to follow.
    battery->trigger();
    covered->trigger();
    EXPECT_TRUE(seam(w).controller()->pause_on_battery());
    EXPECT_FALSE(seam(w).controller()->pause_when_covered());
    EXPECT_TRUE(get_config().get_pause_on_battery());
    EXPECT_FALSE(get_config().get_pause_when_covered());
    // A second trigger puts both settings back, as the configuration is shared with the tests that
    // follow.
    battery->trigger();
    covered->trigger();

    QAction* autostart = menu_entry(QStringLiteral("Start at login"));
    ASSERT_NE(autostart, nullptr);
    ASSERT_TRUE(autostart->isCheckable());
    EXPECT_FALSE(autostart->isChecked());
    const QString entry = desktop_integration::autostart_entry_path();
    // The first trigger writes the autostart file and the second removes it, with no restart in
    // between. The program named in it is the running executable, which is this test.
    autostart->trigger();
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(
        QStringLiteral("Exec=%1 --autostart\n").arg(QCoreApplication::applicationFilePath()).toUtf8()));
    autostart->trigger();
    EXPECT_FALSE(QFile::exists(entry));

    // Translated, unlike the fixed entries.
    get_language_controller().on_language_changed(QStringLiteral("PL"));
    // The pointers found under the English texts are still used, so the entries must be renamed in
    // place and not rebuilt.
    EXPECT_EQ(autostart->text(), QStringLiteral("Uruchamiaj po zalogowaniu"));
    EXPECT_EQ(battery->text(), QStringLiteral("Wstrzymuj film przy zasilaniu z baterii"));
    EXPECT_EQ(menu_entry(QStringLiteral("Close")), seam(w).tray()->contextMenu()->actions().last());
    // The language holds for the whole process, and other tests look up entries by their English
    // texts.
    get_language_controller().on_language_changed(QStringLiteral("EN"));
}

// The tray's static shuffle picks among the images only, however often it is asked.
TEST_F(TrayWindow, ShuffleStaticWallpaperNeverPlaysAVideo)
{
    // The collection holds one picture and one video, so a shuffle over both would have a video to
    // pick.
    QDir().mkpath(SAVES_DIR());
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    const QString still = SAVES_DIR() + QStringLiteral("/still.png");
    ASSERT_TRUE(image.save(still));
    const QString clip = SAVES_DIR() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(test::make_video(clip));
    auto& w = make_window();
    QAction* shuffle = menu_entry(QStringLiteral("Shuffle Static Wallpaper"));
    ASSERT_NE(shuffle, nullptr);
    // If the pick were even between the two files, eight rounds without the video would happen by
    // chance about once in 256 runs.
    for (int i = 0; i < 8; ++i) {
        shuffle->trigger();
        EXPECT_FALSE(seam(w).controller()->current_is_video());
        EXPECT_TRUE(seam(w).controller()->owned_processes().empty()) << "no player started";
        // Despite its name, this setting also takes the path of a picture.
        EXPECT_EQ(get_config().get_last_video(), still);
    }
    // The folder is shared by the tests of this program, so the two files must not stay.
    QFile::remove(still);
    QFile::remove(clip);
}

TEST_F(TrayWindow, ClicksToggleTheWindowAndHidingShowsTheTrayMessage)
{
    auto& w = make_window();
    ASSERT_NE(seam(w).tray(), nullptr);
    // The icon has no place on the screen until the host has embedded it, and the click needs one.
    ASSERT_TRUE(test::wait_until([&] { return seam(w).tray()->geometry().isValid(); }, 5000));
    ASSERT_FALSE(w.isVisible());

    ASSERT_TRUE(click_tray(*seam(w).tray(), log));
    ASSERT_TRUE(test::wait_until([&] { return w.isVisible(); }, 5000))
        << "a click shows the window; icon at " << seam(w).tray()->geometry().x() << ","
        << seam(w).tray()->geometry().y() << " " << seam(w).tray()->geometry().width() << "x"
        << seam(w).tray()->geometry().height();
    // Waits longer than the double-click time, so that the next click is not joined to this one.
    // With an interval of 400 ms this makes 700 ms.
    test::pump_for(QApplication::doubleClickInterval() + 300);

    ASSERT_TRUE(click_tray(*seam(w).tray(), log));
    ASSERT_TRUE(test::wait_until([&] { return !w.isVisible(); }, 5000)) << "another click hides it";
    ASSERT_TRUE(test::wait_until([&] { return visible_balloon() != nullptr; }, 5000));
    QStringList texts;
    // The balloon offers no access to its texts, so they are read from its labels.
    for (const QLabel* label : visible_balloon()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Velloria keeps running in the system tray.")))
        << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Velloria is still running"))) << texts.join('|').toStdString();
    test::pump_for(QApplication::doubleClickInterval() + 300);

    // A double click acts once: the window comes up and stays.
    const QString double_click =
        QStringLiteral("Tray icon activated with reason: %1").arg(int(QSystemTrayIcon::DoubleClick));
    // A double click arrives as a plain activation followed by a double-click one. If both toggled
    // the window, it would show and hide again.
    ASSERT_TRUE(click_tray(*seam(w).tray(), log, 2));
    ASSERT_TRUE(test::wait_until([&] { return w.isVisible(); }, 5000));
    // click_tray is content with the first activation, so the second is awaited here, and then
    // given time to take effect, before the window is checked.
    ASSERT_TRUE(test::wait_until([&] { return log.has(LogLevel::Debug, double_click); }, 3000));
    test::pump_for(500);
    EXPECT_TRUE(w.isVisible()) << "the double click's second half hid the window again";
}

TEST_F(TrayWindow, CloseAsksAndEndsWithThePlayersStopped)
{
    auto& w = make_window();
    const qint64 player = play_video();
    ASSERT_GT(player, 0) << "the video did not start";
    QAction* close = menu_entry(QStringLiteral("Close"));
    ASSERT_NE(close, nullptr);

    // Two answers are queued in the order in which the boxes will come: the No button, then
    // closing the box without a button.
    answerer.then_press(QMessageBox::NoRole).then_close();
    // trigger() returns once its box has been answered, so the results can be checked without
    // waiting.
    close->trigger();
    close->trigger();
    ASSERT_EQ(answerer.count(), 2u);
    EXPECT_EQ(answerer.boxes()[0].title, QStringLiteral("Close Velloria"));
    EXPECT_EQ(answerer.boxes()[0].text, QStringLiteral("Do you really want to close Velloria?"));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("User chose No \u2013 do nothing")));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("User cancelled exit")));
    EXPECT_TRUE(alive(player)) << "No and Cancel change nothing";
    EXPECT_TRUE(seam(w).tray()->isVisible());

    // The stored flag is put back to what the panel shows.
    get_config().set_scheduler_enabled(!seam(w).ui()->enabledCheck->isChecked());
    answerer.then_press(QMessageBox::YesRole);
    close->trigger();
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("User confirmed exit")));
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Performing shutdown sequence")));
    EXPECT_TRUE(seam(w).controller()->owned_processes().empty());
    // The engine gives up the process first; the process itself may need a moment longer to end,
    // so this is polled.
    EXPECT_TRUE(test::wait_until([&] { return !alive(player); }, 5000)) << "the player outlived the program";
    // The stored flag was set to the opposite of the check box before the close, so they can agree
    // here only if the shutdown wrote it.
    EXPECT_EQ(get_config().get_scheduler_enabled(), seam(w).ui()->enabledCheck->isChecked())
        << "the scheduler settings are stored on the way out";
    EXPECT_TRUE(test::wait_until([&] { return !seam(w).tray()->isVisible(); }, 2000));
    EXPECT_TRUE(seam(w).shutdown_done());
}

TEST_F(TrayWindow, ResetRestoresTheWallpaperFoundAtStartAndThePlainButtons)
{
    const QString folder = test::make_temp_dir(QStringLiteral("img"));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/before.png")));
    const QString initial = QStringLiteral("'file://%1/before.png'").arg(folder);
    // Has to come before the window is built, because the window takes the wallpaper it finds at
    // its start as the one to restore.
    gsettings_set_picture(initial);
    ASSERT_EQ(gsettings_picture(), initial);
    auto& w = make_window();

    image.fill(Qt::darkCyan);
    const QString picture = folder + QStringLiteral("/mine.png");
    ASSERT_TRUE(image.save(picture));
    seam(w).controller()->start_image(picture);
    // Makes sure the picture really changed, or the check after the reset would pass with nothing
    // restored.
    ASSERT_NE(gsettings_picture(), initial);

    auto* random = child<QPushButton>("randomButton");
    auto* random_anim = child<QPushButton>("randomAnimButton");
    // Puts the two buttons by hand into the look of a running shuffle, so that the reset has
    // something to undo without any download.
    for (QPushButton* b : {random, random_anim}) {
        b->setCheckable(true);
        b->setChecked(true);
        VelloriaApp::set_button_class(b, QStringLiteral("primary"));
    }
    child<QLineEdit>("urlInput")->setText(QStringLiteral("https://example.invalid/a.jpg"));
    w.active_buttons(false);

    // No: nothing changes but the status line.
    answerer.then_press(QMessageBox::NoRole);
    w._perform_reset_with_confirmation();
    EXPECT_EQ(child<QLabel>("statusLabel")->text(), QStringLiteral("Reset cancelled"));
    EXPECT_NE(gsettings_picture(), initial);
    EXPECT_EQ(random->property("class").toString(), QStringLiteral("primary"));

    answerer.then_press(QMessageBox::YesRole);
    // The call to active_buttons(false) above can have disabled this button, and click() has no
    // effect on a disabled one.
    child<QPushButton>("resetButton")->setEnabled(true);
    child<QPushButton>("resetButton")->click();
    ASSERT_EQ(answerer.count(), 2u);
    EXPECT_EQ(answerer.last().title, QStringLiteral("Reset Velloria"));
    EXPECT_EQ(gsettings_picture(), initial);
    for (QPushButton* b : {random, random_anim}) {
        EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
        EXPECT_EQ(b->property("class").toString(), QStringLiteral("ghost")) << b->objectName().toStdString();
    }
    for (const char* name :
         {"randomButton", "randomAnimButton", "loadUrlButton", "logInBnt", "resetButton", "startButton"})
        EXPECT_TRUE(child<QPushButton>(name)->isEnabled()) << name;
    // With the schedule cleared, no source and no range is chosen, so none of these buttons may
    // look selected.
    for (const char* name : {"super_wallpaper_btn", "fvrt_wallpapers_btn", "added_wallpaper_btn", "range_all_bnt",
                             "range_wallpaper_bnt", "range_mp4_bnt"})
        EXPECT_EQ(child<QPushButton>(name)->property("class").toString(), QStringLiteral("ghost")) << name;
    EXPECT_TRUE(child<QLineEdit>("urlInput")->text().isEmpty());
    EXPECT_EQ(child<QLabel>("statusLabel")->text(), QStringLiteral("Reset completed"));

    // The reset also writes a plain schedule to the configuration: off, an interval of 30, and
    // neither source nor range. The last two may be without a value, which is what their checks
    // ask for.
    const SchedulerSettings stored = get_config().get_scheduler_settings();
    EXPECT_FALSE(Config::to_bool(stored.enabled));
    EXPECT_FALSE(stored.source);
    EXPECT_EQ(stored.interval, 30);
    EXPECT_FALSE(stored.range_type);
}

TEST_F(TrayWindow, ResetDuringAVideoEndsThePlayer)
{
    auto& w = make_window();
    const qint64 player = play_video();
    ASSERT_GT(player, 0) << "the video did not start";
    answerer.then_press(QMessageBox::YesRole);
    menu_entry(QStringLiteral("Reset to Default Wallpaper"))->trigger();
    EXPECT_TRUE(seam(w).controller()->owned_processes().empty());
    // The window and its tray stay alive after a reset, so the player has to end without help from
    // the program's exit.
    EXPECT_TRUE(test::wait_until([&] { return !alive(player); }, 5000));
    EXPECT_FALSE(seam(w).shutdown_done()) << "a reset is no shutdown";
    EXPECT_TRUE(seam(w).tray()->isVisible());
}

// What a reset and the shutdown leave on the desktop: the wallpaper found at start (before.png)
// comes back on a reset, and at shutdown only when a video was showing; a picture the user set
// with Velloria (mine.png) stays at shutdown.
struct EndCase {
    // Also becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // Whether before.png is really written. The desktop setting names it in either case.
    bool initial_exists;
    // Whether a video is started on top of mine.png before the end.
    bool video;
    bool reset; // otherwise the shutdown
    // The expected outcome: true for before.png, false for mine.png.
    bool initial_back;
};

// Googletest finds this function by its argument type and prints the case by name instead of as
// raw bytes.
void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowEnd : public TrayWindow, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WindowEnd, LeavesTheRightWallpaperAndSaysSoOnlyWhenItDid)
{
    const EndCase& t = GetParam();
    const QString folder = test::make_temp_dir(QStringLiteral("img"));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    if (t.initial_exists) {
        ASSERT_TRUE(image.save(folder + QStringLiteral("/before.png")));
    }
    // Set even when the file was not written, which gives a start wallpaper that can no longer be
    // restored.
    const QString initial = QStringLiteral("'file://%1/before.png'").arg(folder);
    gsettings_set_picture(initial);
    auto& w = make_window();
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/mine.png")));
    ASSERT_TRUE(seam(w).controller()->start_image(folder + QStringLiteral("/mine.png")));
    const QString mine = gsettings_picture();
    // The two must differ, or the final comparison could not tell which picture is left.
    ASSERT_NE(mine, initial);
    if (t.video) {
        ASSERT_GT(play_video(), 0) << "the video did not start";
    }

    // A second capture, begun just before the end, so that the search below is not met by lines
    // from the start or the playback.
    test::LogCapture captured;
    if (t.reset) {
        answerer.then_press(QMessageBox::YesRole);
        menu_entry(QStringLiteral("Reset to Default Wallpaper"))->trigger();
    } else {
        w.shutdown_before_exit();
    }
    EXPECT_FALSE(seam(w).controller()->current_is_video());
    if (t.initial_back)
        EXPECT_EQ(gsettings_picture(), initial);
    else
        EXPECT_EQ(gsettings_picture(), mine);
    if (t.reset) {
        // Success may be announced only if there was a picture to go back to; with before.png
        // missing, neither the log line nor the status text may appear.
        const bool told = t.initial_exists;
        EXPECT_EQ(captured.has(LogLevel::Info, QStringLiteral("Reset completed successfully")), told);
        EXPECT_EQ(child<QLabel>("statusLabel")->text() == QStringLiteral("Reset completed"), told)
            << child<QLabel>("statusLabel")->text().toStdString();
    }
}

// The values stand for file exists, video playing, reset, start picture back. In the second case
// before.png is missing, so the reset leaves mine.png in place and reports no success. In the
// third nothing but the user's picture was showing, so the shutdown leaves it alone.
INSTANTIATE_TEST_SUITE_P(Cases, WindowEnd,
                         ::testing::Values(EndCase{"reset_after_a_video", true, true, true, true},
                                           EndCase{"reset_with_the_start_file_gone", false, true, true, false},
                                           EndCase{"shutdown_keeps_the_users_picture", true, false, false, false},
                                           EndCase{"shutdown_after_a_video", true, true, false, true}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(TrayWindow, ClosingTheWindowHidesWhenPackagedAndShutsDownInDevelopment)
{
    const QString app_root = get_app_root();
    const QString resource_root = get_resource_root();
    // Packaged comes first, so the loop ends on the development setting that main chose, and
    // nothing has to be put back.
    for (const bool packaged : {true, false}) {
        SCOPED_TRACE(packaged ? "packaged" : "development");
        path_testing::set_roots(app_root, resource_root, packaged);
        auto& w = make_window();
        w.show();
        ASSERT_TRUE(test::wait_until([&] { return w.isVisible(); }, 5000));
        const qint64 player = play_video();
        ASSERT_GT(player, 0);
        w.close();
        EXPECT_FALSE(w.isVisible());
        if (packaged) {
            EXPECT_TRUE(
                log.has(LogLevel::Info, QStringLiteral("Close event triggered, hiding to tray instead of exiting")));
            // Gives a balloon time to appear before its absence is checked. Hiding by a click on
            // the tray icon does show one.
            test::pump_for(500);
            EXPECT_EQ(visible_balloon(), nullptr) << "no tray message on close";
            EXPECT_TRUE(alive(player)) << "the wallpaper keeps playing";
            EXPECT_FALSE(seam(w).shutdown_done());
            EXPECT_TRUE(seam(w).tray()->isVisible());
        } else {
            EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Close event triggered, performing full shutdown")));
            EXPECT_TRUE(seam(w).shutdown_done());
            EXPECT_TRUE(test::wait_until([&] { return !alive(player); }, 5000));
            EXPECT_TRUE(test::wait_until([&] { return !seam(w).tray()->isVisible(); }, 2000));
        }
        // Stops the player that the packaged round leaves running and removes the window, so the
        // next round starts afresh with its own roots.
        seam(*window).controller()->stop();
        window.reset();
    }
}

// The real program, started at login with a video as its last wallpaper, then asked to end.
class ProgramEnd : public TrayWindow, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramEnd, AStartAtLoginResumesTheVideoAndATerminationRequestEndsThePlayer)
{
    const int signal_number = GetParam();
    test::AppTree tree(QStringLiteral("end"));
    // The signal number in the file name keeps the two runs apart in the log line awaited below.
    const QString video =
        test::make_temp_dir(QStringLiteral("last")) + QStringLiteral("/last-%1.mp4").arg(signal_number);
    ASSERT_TRUE(test::make_video(video));
    // Stored before the program starts, because the child reads it from the configuration during
    // its start.
    get_config().set_last_video(video);

    QProcess program;
    program.setProcessEnvironment(test::child_environment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(tree.executable(), {QLatin1String(desktop_integration::kAutostartArgument)});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(tree.wait_for_log(QStringLiteral("Resuming the last video wallpaper: ") + video, 30000))
        << tree.read_log().toStdString();
    QList<qint64> players;
    // The list is assigned inside the condition, so the players found by the last poll are kept
    // for the check after the exit.
    ASSERT_TRUE(test::wait_until([&] { return !(players = processes_with(player_marker())).isEmpty(); }, 20000));
    // The request to end is meant for a program in full operation, so the signal waits until the
    // event loop is about to run.
    ASSERT_TRUE(tree.wait_for_log(QStringLiteral("Entering Qt event loop..."), 20000));

    ::kill(pid_t(program.processId()), signal_number);
    ASSERT_TRUE(program.waitForFinished(30000));
    // A signal left to its default action would count as a crash here, so a normal exit with code
    // 0 shows that the program handled it and ended by itself.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString text = tree.read_log();
    EXPECT_TRUE(text.contains(signal_number == SIGINT
                                  ? QStringLiteral("Application interrupted by user (Ctrl+C). Exiting.")
                                  : QStringLiteral("Termination requested. Exiting.")));
    // The request and the end of the program may both lead to the shutdown, but the sequence must
    // run a single time.
    EXPECT_EQ(text.count(QStringLiteral("Performing shutdown sequence")), 1) << text.toStdString();
    // These were collected while the program still ran, so a player left behind is noticed even
    // though its parent is gone.
    for (const qint64 pid : players)
        EXPECT_TRUE(test::wait_until([&] { return !alive(pid); }, 5000)) << "player " << pid << " outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd, ::testing::Values(SIGTERM, SIGINT));

// The real program hidden in the tray, and links relayed to it by a second start, as the web
// site's links arrive.
class RelayedLinks : public TrayWindow {
protected:
    // One service for the whole suite, started before any fixture object exists, hence the static
    // pointer. If it does not start, the failure is recorded here and the tests stop at their own
    // check of running().
    static void SetUpTestSuite()
    {
        service = new test::StandIn();
        if (!service->start())
            ADD_FAILURE() << service->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    void SetUp() override
    {
        TrayWindow::SetUp();
        // A skip in the base class only leaves the base's SetUp, so it has to be asked for here,
        // or the rest would go on.
        if (IsSkipped())
            return;
        // With a last video stored, the program would resume it at start, and its player could
        // pass for one started by a link.
        get_config().set_last_video(std::nullopt);
        // The service's addresses carry the stand-in's port; an allowed domain is the whole authority.
        const QString port = QString::number(service->port());
        get_config().set(QStringLiteral("allowed_domains"),
                         QStringList{QStringLiteral("127.0.0.1:") + port, QStringLiteral("localhost:") + port});
        service->reset_records();
    }
    void TearDown() override
    {
        for (QProcess* p : {&primary}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            ::kill(pid_t(p->processId()), SIGTERM);
            // SIGTERM lets the program stop its player in an orderly way; killing it outright
            // could leave the player behind, so that is kept for a program that has not ended
            // within 20 seconds.
            if (!p->waitForFinished(20000))
                p->kill();
        }
        TrayWindow::TearDown();
    }

    // Starts the program hidden in the tray (an argument that is no link).
    void start_primary(const QString& executable, const QProcessEnvironment& env, const QString& log_file)
    {
        primary.setProcessEnvironment(env);
        primary.setProcessChannelMode(QProcess::ForwardedChannels);
        primary.start(executable, {QLatin1String(desktop_integration::kAutostartArgument)});
        ASSERT_TRUE(primary.waitForStarted(10000));
        // Must be set before the next line, as wait_log reads the file through it.
        log_path = log_file;
        ASSERT_TRUE(wait_log(QStringLiteral("Entering Qt event loop..."))) << primary_log().toStdString();
    }

    // Gives an empty text while the file does not exist yet, so a poll started early simply goes
    // on.
    QString primary_log() const
    {
        QFile f(log_path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Reads the whole file again at each poll and asks for at least this many occurrences. For a
    // line that has been logged before, the caller passes the old number plus one.
    bool wait_log(const QString& text, int count = 1, int timeout_ms = 30000) const
    {
        return test::wait_until([&] { return primary_log().count(text) >= count; }, timeout_ms);
    }
    // A second start that hands its link on and ends.
    void relay(const QString& executable, const QProcessEnvironment& env, const QString& link)
    {
        // Started with the same environment as the first program, so that it finds the running
        // one. It must end by itself with code 0 after handing over the link.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(executable, {link});
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), 0);
    }
    // Compares the path alone, among the requests recorded since SetUp cleared them.
    bool service_saw(const QString& path) const
    {
        for (const QJsonValue r : service->requests())
            if (r[QStringLiteral("path")].toString() == path)
                return true;
        return false;
    }
    static inline test::StandIn* service = nullptr;
    // A member and not a local, so that TearDown can end the program even when an assertion has
    // cut the test short.
    QProcess primary;
    QString log_path;
};

TEST_F(RelayedLinks, EveryActionFromASecondStartReachesTheRunningProgram)
{
    ASSERT_TRUE(service && service->running());
    test::AppTree tree(QStringLiteral("links"));
    const QProcessEnvironment env = service->child_environment();
    start_primary(tree.executable(), env, tree.log_file());

    struct Case {
        QString link;
        QString service_path; // asked of the service, empty for none
        QString applied;      // the log line of the applied wallpaper, empty for none
        QString shown;        // a log line the window writes
    };
    const QString files = service->base() + QStringLiteral("/files/");
    const QString image = QStringLiteral("Image wallpaper applied: ");
    const QString video = QStringLiteral("Video wallpaper applied successfully: ");
    const Case cases[] = {
        {QStringLiteral("velloria:121"), QStringLiteral("/app_uri/121"), image, {}},
        {QStringLiteral("velloria://id-img/5"), QStringLiteral("/app_uri/id-img/5"), image, {}},
        {QStringLiteral("velloria://img/7"), QStringLiteral("/app_uri/img/7"), image, {}},
        {QStringLiteral("velloria://id-mp4/7"), QStringLiteral("/app_uri/id-mp4/7"), video, {}},
        {QStringLiteral("velloria://mp4/77"), QStringLiteral("/app_uri/mp4/77"), video, {}},
        {QStringLiteral("velloria:") + files + QStringLiteral("wallpaper_2.png"),
         QStringLiteral("/files/wallpaper_2.png"), image,
         QStringLiteral("Executing direct URL command for URL: ") + files + QStringLiteral("wallpaper_2.png")},
        {QStringLiteral("velloria:") + files + QStringLiteral("video_1.mp4"), QStringLiteral("/files/video_1.mp4"),
         video, QStringLiteral("Executing direct URL command for URL: ") + files + QStringLiteral("video_1.mp4")},
        {QStringLiteral("velloria:setwallpaper"),
         {},
         {},
         QStringLiteral("Unsupported URI action received: setwallpaper")},
        {QStringLiteral("velloria:/url/") + files + QStringLiteral("missing.mp4"),
         {},
         {},
         QStringLiteral("Received URI action indicating unreachable URL.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // Several links end in the same log line, so the lines already there are counted first.
        // For the third picture link the count is 2, and the wait below asks for 3.
        const int applied_before = c.applied.isEmpty() ? 0 : primary_log().count(c.applied);
        relay(tree.executable(), env, c.link);
        ASSERT_TRUE(wait_log(QStringLiteral("Handling URI: ") + c.link)) << primary_log().toStdString();
        if (!c.shown.isEmpty()) {
            EXPECT_TRUE(wait_log(c.shown)) << primary_log().toStdString();
        }
        if (!c.service_path.isEmpty()) {
            EXPECT_TRUE(test::wait_until([&] { return service_saw(c.service_path); }, 20000));
        }
        if (!c.applied.isEmpty()) {
            // The time covers the download and, for a video, the start of the player. A failure
            // ends the test, because a late line would upset the count for the next link.
            ASSERT_TRUE(wait_log(c.applied, applied_before + 1, 60000)) << primary_log().toStdString();
            if (c.applied == image)
                EXPECT_TRUE(gsettings_picture().contains(SAVES_DIR())) << gsettings_picture().toStdString();
            else
                EXPECT_FALSE(processes_with(player_marker()).isEmpty()) << "no player for the downloaded video";
        }
    }
    // The window never came up, and each link's notification showed over the tray.
    EXPECT_FALSE(primary_log().contains(QStringLiteral("Showing window from system tray")));
    EXPECT_GE(primary_log().count(QStringLiteral("Showing tray notification: Velloria")), 8)
        << primary_log().toStdString();
}

TEST_F(RelayedLinks, TheDesktopHandsAnInstalledProgramItsLinks)
{
    ASSERT_TRUE(service && service->running());
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "xdg-open is not installed";
    const QString prefix = test::make_temp_dir(QStringLiteral("prefix"));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Installs the built tree into a temporary folder, so the desktop entry and icon are the ones
    // a user would get, without touching the system.
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), test::build_root(), QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    ASSERT_TRUE(QFile::exists(prefix + QStringLiteral("/share/applications/org.velloria.Velloria.desktop")));
    ASSERT_TRUE(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/256x256/apps/org.velloria.Velloria.png")));

    QProcessEnvironment env = service->child_environment();
    // The temporary folder comes first, so its desktop entry is preferred to one installed on the
    // machine; /usr/share stays for the data the desktop tools need.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), prefix + QStringLiteral("/share:/usr/share"));
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        env.remove(QLatin1String(name));
    const QString program = prefix + QStringLiteral("/lib/velloria/velloria");
    // xdg-open takes its generic path without a desktop name; the program sets the wallpaper
    // through GNOME's settings, which the test reads back.
    QProcessEnvironment program_env = env;
    program_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    // The installed program writes its log below the state folder of its environment, so the path
    // is made from the same environment.
    start_primary(program, program_env,
                  env.value(QStringLiteral("XDG_STATE_HOME")) + QStringLiteral("/Velloria/logs/app.log"));

    QProcess open;
    open.setProcessEnvironment(env);
    // The link takes the full way: xdg-open finds the installed entry, this starts the program a
    // second time, and that start hands the link to the first. The second one runs without a
    // desktop name, which does no harm, as the first sets the wallpaper.
    open.start(QStringLiteral("xdg-open"), {QStringLiteral("velloria://id-img/5")});
    ASSERT_TRUE(open.waitForFinished(30000));
    EXPECT_EQ(open.exitCode(), 0);
    ASSERT_TRUE(wait_log(QStringLiteral("Handling URI: velloria://id-img/5"))) << primary_log().toStdString();
    ASSERT_TRUE(wait_log(QStringLiteral("Image wallpaper applied: "), 1, 60000)) << primary_log().toStdString();
    EXPECT_TRUE(service_saw(QStringLiteral("/app_uri/id-img/5")));
    EXPECT_TRUE(gsettings_picture().contains(SAVES_DIR())) << gsettings_picture().toStdString();
    EXPECT_TRUE(primary_log().contains(QStringLiteral("Showing tray notification: Velloria")));
}

} // namespace

// The environment is prepared before anything can read it, and the display before QApplication,
// which connects while being constructed. The display is declared first and so outlives the
// application.
int main(int argc, char** argv)
{
    test::install_test_environment();
    // The window's shipped data (translations, stylesheet, tray icon) from the development layout.
    path_testing::set_roots(test::dev_root(), test::dev_root(), false);
    test::PrivateDisplay display;
    // Set even if the start fails, so that the fixture can give the display's error as its reason
    // to skip.
    g_display = &display;
    const bool started = display.start();
    // Lets QApplication start without a display, so that the tests are skipped and the program
    // does not abort.
    if (!started)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Without a display there is no tray to wait for, so the wait is left out.
    g_tray_ready = started && display.wait_for_tray();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
