// CPU time of the player (user + system, from /proc/<pid>/stat) over a fixed window of time,
// side by side in one run: the video wallpaper uncovered, and covered by a full-screen window
// (so the engine pauses it). Rounds alternate the two cases; medians are printed with their
// ratio. Runs its own Xvfb + openbox and a private HOME; nothing of the user's is touched.
//
//   bench_video_pause [seconds per measurement, default 10] [rounds, default 3]
// For the 2-core figure run it under `taskset -c 0,1` (the player inherits the affinity).

#include "core/path_utils.h"
#include "engine/mpv_ipc.h"
#include "engine/video_tree.h"
#include "engine/wallpaper_controller.h"
#include "platform/platform_backend.h"
#include "support/event_wait.h"
#include "support/message_box_answerer.h"
#include "support/test_env.h"
#include "support/x_session.h"
#include "ui/base/message_box_prompt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace velloria;

namespace {

bool make_video(const QString& path)
{
    // 1080p at 30 frames per second, 10 s: a typical wallpaper clip.
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "10", "-c:v",
                  "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path});
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0;
}

// User + system CPU time of the process, in seconds.
std::optional<double> cpu_seconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

double measure(qint64 pid, int seconds)
{
    const double before = cpu_seconds(pid).value_or(0);
    test::pump_for(seconds * 1000);
    return cpu_seconds(pid).value_or(0) - before;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::install_test_environment();
    QApplication app(argc, argv);
    velloria::MessageBoxPrompt::install();
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 3;

    test::XSession session(test::XSession::Options{1920, 1080, true});
    if (session.display().isEmpty()) {
        std::fprintf(stderr, "no X session: %s\n", qPrintable(session.error()));
        return 1;
    }
    qputenv("DISPLAY", session.display().toLocal8Bit());
    // No system bus here: only the full-screen window decides.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    const QString root = test::make_temp_dir(QStringLiteral("bench-pause"));
    path_testing::set_roots(root, root, false);
    if (!test::write_player_config())
        return 1;
    const QString video = root + QStringLiteral("/clip.mp4");
    if (!make_video(video)) {
        std::fprintf(stderr, "ffmpeg could not make the test video\n");
        return 1;
    }

    test::MessageBoxAnswerer answerer;
    WallpaperController controller;
    WallpaperController::TestSeam::timing(controller).ready_timeout_s = 30;
    bool ok = false;
    controller.set_video_success_callback([&](const std::optional<QString>&, bool success) { ok = success; });
    controller.start_video(video);
    if (!ok || controller.owned_processes().empty()) {
        std::fprintf(stderr, "the video wallpaper did not start\n");
        return 1;
    }
    const qint64 pid = controller.owned_processes().front().pid;
    test::XClient x(session.display());
    test::pump_for(1000); // past the start-up work

    std::vector<double> uncovered;
    std::vector<double> covered;
    for (int r = 0; r < rounds; ++r) {
        uncovered.push_back(measure(pid, seconds));

        const xcb_window_t cover = x.open_window(QStringLiteral("full screen"), true);
        if (!test::wait_until([] { return test::player_paused() == true; }, 15000)) {
            std::fprintf(stderr, "the player was not paused under the full-screen window\n");
            return 1;
        }
        covered.push_back(measure(pid, seconds));
        x.close_window(cover);
        if (!test::wait_until([] { return test::player_paused() == false; }, 15000)) {
            std::fprintf(stderr, "the player did not resume\n");
            return 1;
        }
        test::pump_for(500);
        std::printf("round %d: uncovered %.3f s CPU, covered %.3f s CPU\n", r + 1, uncovered.back(), covered.back());
        std::fflush(stdout);
    }
    controller.stop();

    const double u = median(uncovered);
    const double c = median(covered);
    std::printf("player CPU over %d s, median of %d rounds: uncovered %.3f s, covered %.3f s\n", seconds, rounds, u, c);
    std::printf("covered / uncovered = %.2f %% (goal < 5 %%)\n", u > 0 ? 100.0 * c / u : 0.0);
    return 0;
}
