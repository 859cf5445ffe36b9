// Times, side by side in one run and for the same two small videos:
//   - start_video until the controller reports that mpv plays (Linux, real mpv);
//   - a switch of the playing video ("loadfile" over the socket) until the new file plays;
//   - a full restart of the player (stop, then start_video) until the new file plays.
// Runs in a private HOME so nothing of the user's is touched. The player has no picture
// (--vo=null) unless VELLORIA_TEST_DISPLAY names an X display, where it plays there.

#include "core/path_utils.h"
#include "engine/mpv_ipc.h"
#include "engine/wallpaper_controller.h"
#include "platform/platform_backend.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"
#include "ui/base/message_box_prompt.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace velloria;

namespace {

constexpr int kRounds = 12;

bool make_video(const QString& path, const QString& size)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1:rate=30").arg(size), "-t",
                  "2", "-pix_fmt", "yuv420p", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

std::optional<QJsonValue> property(const QString& name)
{
    const auto reply = _mpv_ipc_json(mpv_pipe_name(0), QJsonArray{QStringLiteral("get_property"), name}, true, 1000);
    if (!reply || !reply->contains(QLatin1String("data")))
        return std::nullopt;
    return reply->value(QLatin1String("data"));
}

// Until the player reports the file as open and a playback position for it (bounded).
bool wait_playing(const QString& file, int timeout_ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        const auto path = property(QStringLiteral("path"));
        const auto position = path && path->toString() == file ? property(QStringLiteral("time-pos")) : std::nullopt;
        if (position && !position->isNull())
            return true;
        QThread::msleep(5);
    }
    return false;
}

// Until the player announces that playback of the newly loaded file began (bounded).
bool wait_restart_event(QLocalSocket& socket, int timeout_ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        while (socket.canReadLine()) {
            if (socket.readLine().contains("\"event\":\"playback-restart\""))
                return true;
        }
        if (socket.state() != QLocalSocket::ConnectedState)
            return false;
        socket.waitForReadyRead(50);
    }
    return false;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char** argv)
{
    test::install_test_environment();
    QApplication app(argc, argv);
    velloria::MessageBoxPrompt::install();
    if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
        std::printf("skipped: mpv is not installed\n");
        return 0;
    }
    const QByteArray display = qgetenv("VELLORIA_TEST_DISPLAY");
    const QString conf_dir = test::test_env().config + QStringLiteral("/mpv");
    QDir().mkpath(conf_dir);
    QFile conf(conf_dir + QStringLiteral("/mpv.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return 1;
    if (display.isEmpty()) {
        conf.write("vo=null\n");
        qunsetenv("DISPLAY");
    } else {
        conf.write("vo=x11\nhwdec=no\n");
        qputenv("DISPLAY", display);
    }
    conf.write("terminal=no\n");
    conf.close();

    const QString root = test::make_temp_dir(QStringLiteral("bench-video"));
    path_testing::set_roots(root, root, false);
    const QString videos[2] = {root + QStringLiteral("/a.mp4"), root + QStringLiteral("/b.mp4")};
    if (!make_video(videos[0], QStringLiteral("320x180")) || !make_video(videos[1], QStringLiteral("480x270"))) {
        std::printf("skipped: ffmpeg could not make the test videos\n");
        return 0;
    }

    test::MessageBoxAnswerer answerer;
    WallpaperController controller;
    std::optional<bool> outcome;
    controller.set_video_success_callback([&](const std::optional<QString>&, bool success) { outcome = success; });

    std::vector<double> start_ms, switch_ms, restart_ms, switch_reported_ms, restart_reported_ms;
    QElapsedTimer clock;
    for (int round = 0; round < kRounds; ++round) {
        const QString& from = videos[round % 2];
        const QString& to = videos[(round + 1) % 2];

        // A fresh start, until the controller confirms the player.
        controller.stop();
        outcome.reset();
        clock.start();
        controller.start_video(from);
        const double started = clock.nsecsElapsed() / 1e6;
        if (outcome != true || !wait_playing(from)) {
            std::printf("failed: the player did not start\n");
            return 1;
        }
        start_ms.push_back(started);

        // A switch of the running player, timed by the player's own event on a connection kept open,
        // since probing a player in a tight loop slows its loading down.
        QLocalSocket events;
        events.connectToServer(mpv_pipe_path(mpv_pipe_name(0)));
        if (!events.waitForConnected(2000))
            return 1;
        outcome.reset();
        clock.start();
        controller.start_video(to);
        switch_reported_ms.push_back(clock.nsecsElapsed() / 1e6);
        const bool switched = outcome == true && wait_restart_event(events);
        const double switch_playing = clock.nsecsElapsed() / 1e6;
        if (!switched || !wait_playing(to)) {
            std::printf("failed: the switch did not play the new file\n");
            return 1;
        }
        switch_ms.push_back(switch_playing);
        events.abort();

        // A full restart to the same file the switch went to.
        controller.stop();
        controller.start_video(from);
        if (!wait_playing(from))
            return 1;
        outcome.reset();
        clock.start();
        controller.stop();
        controller.start_video(to);
        restart_reported_ms.push_back(clock.nsecsElapsed() / 1e6);
        if (outcome != true || !wait_playing(to)) {
            std::printf("failed: the restart did not play the new file\n");
            return 1;
        }
        restart_ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    controller.stop();

    const double start = median(start_ms);
    const double sw = median(switch_ms);
    const double restart = median(restart_ms);
    const double sw_reported = median(switch_reported_ms);
    const double restart_reported = median(restart_reported_ms);
    std::printf("video output: %s, %d rounds, medians in ms\n", display.isEmpty() ? "null" : "x11", kRounds);
    std::printf("start_video until mpv confirmed            %8.1f\n", start);
    std::printf("                                  reported  until playing\n");
    std::printf("switch (loadfile over the socket) %8.1f  %8.1f\n", sw_reported, sw);
    std::printf("restart (stop, then start_video)  %8.1f  %8.1f\n", restart_reported, restart);
    std::printf("switch / restart                  %8.3f  %8.3f   (target: below 0.200)\n",
                sw_reported / restart_reported, sw / restart);
    return 0;
}
