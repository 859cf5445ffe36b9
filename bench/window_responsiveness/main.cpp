// The longest stall of the window's event loop while each flow runs, and the 99th percentile of
// a 10 ms probe timer's lateness. The real window (offscreen) on the simulated Windows desktop
// with the fake weebp tool and the stand-in player, the stand-in service on loopback answering
// every request late (_delay_ms). Runs in a private HOME; prints the figures.
//
//   bench_window_responsiveness [--rounds N] [--delay-ms N]

#include "ui_main_window.h"

#include "core/config.h"
#include "core/path_utils.h"
#include "engine/video_tree.h"
#include "engine/wallpaper_controller.h"
#include "platform/system_utils.h"
#include "support/message_box_answerer.h"
#include "support/stand_in.h"
#include "support/test_env.h"
#include "ui/icon_resources.h"
#include "ui/velloria_app_test_seam.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace velloria;

namespace {

// Both the timer's interval and the amount p99_delay takes off each gap, so the two stay in step.
constexpr int kProbeMs = 10;
// Bounds every wait. A timed wait that reaches it comes back false and counts as a failure of that
// round, so a stuck flow does not hang the run.
constexpr int kFlowTimeoutMs = 90000;

// Ticks every 10 ms and keeps the gap between ticks.
class Probe {
public:
    // The precise timer type keeps millisecond accuracy, so a long gap points at the loop and not
    // at timer rounding.
    Probe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kProbeMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A tick is delivered only when the event loop turns, so a handler that blocks for 250
            // ms shows up here as one gap of at least 250 ms.
            const qint64 now = clock_.nsecsElapsed();
            gaps_ms_.push_back((now - last_) / 1e6);
            last_ = now;
        });
    }
    // One probe serves all flows, so each start drops the gaps of the round before. Setting last_
    // to 0 matches the clock restarted here, and the first gap therefore counts from this call.
    void start()
    {
        gaps_ms_.clear();
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // The gap up to now counts too: a flow may end inside a stall.
    void stop()
    {
        gaps_ms_.push_back((clock_.nsecsElapsed() - last_) / 1e6);
        timer_.stop();
    }
    // The raw gap with the probe interval still in it: an idle loop reads about 10 ms here, while
    // p99_delay reads about 0 for the same gaps.
    double longest() const { return gaps_ms_.empty() ? 0 : *std::max_element(gaps_ms_.begin(), gaps_ms_.end()); }
    double p99_delay() const
    {
        if (gaps_ms_.empty())
            return 0;
        std::vector<double> delays;
        // Only lateness is kept: a gap of 35 ms gives 25, and a tick that came early, after 9 ms,
        // gives 0 and not -1.
        for (double gap : gaps_ms_)
            delays.push_back(std::max(0.0, gap - kProbeMs));
        std::sort(delays.begin(), delays.end());
        // The index is cut down to a whole number: 200 gaps give 198, the second largest delay.
        // With up to 100 gaps it lands on the last entry, so a short flow reports its largest
        // delay.
        return delays[std::min(delays.size() - 1, static_cast<std::size_t>(delays.size() * 0.99))];
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> gaps_ms_;
};

// Turns the main loop (the way the program's own loop does) until `done`, bounded.
bool run_until(const std::function<bool()>& done, int timeout_ms = kFlowTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout_ms) {
        // Each turn runs a nested loop for about 5 ms, in which the window's events and the
        // probe's ticks are delivered, then looks at the condition again. The time limit is
        // checked only between turns, so a blocking handler can overrun it.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Asked once more, so a condition that came true in the last turn before the limit still
    // counts. The condition is therefore evaluated again after success and must have no side
    // effects.
    return done();
}

// Flows take these five buttons being enabled as the sign that the window is idle again. They may
// also be enabled before any work began, so the timed waits pair this with a check of the expected
// result.
bool buttons_enabled(VelloriaApp& w)
{
    const Ui::MainWindow& ui = *seam(w).ui();
    return ui.randomButton->isEnabled() && ui.randomAnimButton->isEnabled() && ui.loadUrlButton->isEnabled() &&
           ui.resetButton->isEnabled() && ui.startButton->isEnabled();
}

// Takes a copy, so sorting leaves the caller's round order alone. An even count averages the
// middle two: 400, 410, 430, 900 gives 420. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Each vector gets one entry per round. Failed rounds are included, so a timeout also pulls at the
// medians.
struct Figures {
    std::vector<double> duration;
    std::vector<double> longest;
    std::vector<double> p99;
    int failures = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is built, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // What ctest gives the tests: where the build's programs and the sources are.
    for (const auto& [name, value] :
         {std::pair{"VELLORIA_BUILD_ROOT", BENCH_BUILD_ROOT}, std::pair{"VELLORIA_DEV_ROOT", BENCH_DEV_ROOT},
          std::pair{"VELLORIA_SOURCE_ROOT", BENCH_SOURCE_ROOT}}) {
        // A value already in the environment wins over the one built in.
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    }
    test::install_test_environment();
    QApplication app(argc, argv);
    int rounds = 5;
    int delay_ms = 400;
    const QStringList args = app.arguments();
    // Stops one short of the end so that args[i + 1] exists; an option given last without a value
    // is ignored. Text that is no number converts to 0, which becomes 1 round or no delay. At
    // least one round keeps the medians from being empty.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--delay-ms"))
            delay_ms = std::max(0, args[i + 1].toInt());
    }
    velloria_init_icon_resources();

    test::StandIn service;
    if (!service.start()) {
        std::printf("failed: the stand-in service did not start: %s\n", qPrintable(service.error()));
        return 1;
    }
    service.export_to_process_environment();

    test::VideoTree tree;
    const WindowHandle player = tree.add_player_window();
    tree.set_listing(test::VideoTree::listing_line(player));
    if (!ensure_collection_folders())
        return 1;
    const QString videos[2] = {tree.root() + QStringLiteral("/a.mp4"), tree.root() + QStringLiteral("/b.mp4")};
    for (const QString& v : videos) {
        if (!test::make_video(v)) {
            std::printf("skipped: ffmpeg could not make the test videos\n");
            return 0;
        }
    }

    Config& config = get_config();
    const QString port = QString::number(service.port());
    // The entries carry the port, which is known only once the service runs, and cover both
    // spellings of the loopback host.
    config.set(QStringLiteral("allowed_domains"),
               QStringList{QStringLiteral("127.0.0.1:") + port, QStringLiteral("localhost:") + port});
    set_connectivity_target(QStringLiteral("127.0.0.1"), service.port());

    test::MessageBoxAnswerer answerer;
    auto window = std::make_unique<VelloriaApp>();
    window->show();
    // The flows hold this reference, so none of them may run after the window is reset at the end.
    VelloriaApp& w = *window;
    const QUrlQuery slow{{QStringLiteral("_delay_ms"), QString::number(delay_ms)}};
    const auto slow_everything = [&] { return service.set_faults(QStringLiteral("/"), slow, -1); };

    // The lambdas capture locals of main by reference. A run reports its result through expect and
    // returns only when its wait is over.
    struct Flow {
        const char* name;
        std::function<void(int round)> prepare; // untimed
        std::function<void(int round)> run;     // timed, until the flow has ended
    };
    const auto saved = [](const QString& name) { return QDir(SAVES_DIR()).filePath(name); };
    const auto clear_saves = [] {
        QDir saves(SAVES_DIR());
        for (const QString& name : saves.entryList(QDir::Files))
            saves.remove(name);
    };
    const auto type_and_load = [&](const QString& text) {
        seam(w).ui()->urlInput->setText(text);
        seam(w).ui()->loadUrlButton->click();
    };
    // Sticky within a round: one false condition keeps it false until the round loop sets it
    // again.
    bool ok = true;
    const auto expect = [&](bool condition) { ok = ok && condition; };

    std::vector<Flow> flows{
        {"video start (one monitor, Windows 11)", [&](int) { seam(w).controller()->stop(); },
         [&](int round) {
             const QString file = videos[round % 2];
             type_and_load(file);
             expect(run_until([&] {
                 return buttons_enabled(w) && seam(w).controller()->current_is_video() &&
                        config.get_last_video() == file;
             }));
         }},
        {"video start, player answers after 2 s",
         [&](int) {
             seam(w).controller()->stop();
             // A child process gets its environment when it is started, so this must be set before
             // run starts the player. The run removes it once its wait ends, even on a timeout, to
             // keep later flows unaffected.
             qputenv("VELLORIA_STAND_IN_PLAYER_READY_MS", "2000");
         },
         [&](int round) {
             const QString file = videos[round % 2];
             type_and_load(file);
             expect(run_until([&] {
                 return buttons_enabled(w) && seam(w).controller()->current_is_video() &&
                        config.get_last_video() == file;
             }));
             qunsetenv("VELLORIA_STAND_IN_PLAYER_READY_MS");
         }},
        {"video switch",
         [&](int round) {
             // With nothing playing, the other file is started first: round 0 starts videos[1],
             // and the timed part then loads videos[0].
             if (!seam(w).controller()->current_is_video()) {
                 type_and_load(videos[(round + 1) % 2]);
                 run_until([&] { return buttons_enabled(w) && seam(w).controller()->current_is_video(); });
             }
         },
         [&](int round) {
             const QString file = videos[round % 2];
             type_and_load(file);
             expect(run_until([&] { return buttons_enabled(w) && config.get_last_video() == file; }));
         }},
        {"image over a playing video",
         [&](int round) {
             if (!seam(w).controller()->current_is_video()) {
                 type_and_load(videos[round % 2]);
                 run_until([&] { return buttons_enabled(w) && seam(w).controller()->current_is_video(); });
             }
         },
         [&](int round) {
             const QString image = tree.make_image(QStringLiteral("over-%1.png").arg(round), Qt::blue);
             // No wait is needed: the result is checked as soon as the call returns, and by then
             // the controller must own no player process. The time to make the image is part of
             // the figure.
             expect(w._apply_image(image) && !seam(w).controller()->current_is_video() &&
                    seam(w).controller()->owned_processes().empty());
         }},
        {"image over a player that ignores SIGTERM",
         [&](int round) {
             // A player already running was started without the variable below, so it is ended
             // first and a new one takes its place.
             if (seam(w).controller()->current_is_video())
                 seam(w).controller()->force_stop();
             qputenv("VELLORIA_STAND_IN_PLAYER_IGNORE_TERM", "1");
             type_and_load(videos[round % 2]);
             run_until([&] { return buttons_enabled(w) && seam(w).controller()->current_is_video(); });
             // The playing process has its own copy of the environment by now, so removing the
             // variable affects only later players.
             qunsetenv("VELLORIA_STAND_IN_PLAYER_IGNORE_TERM");
         },
         [&](int round) {
             const QString image = tree.make_image(QStringLiteral("stubborn-%1.png").arg(round), Qt::green);
             expect(w._apply_image(image) && !seam(w).controller()->current_is_video() &&
                    seam(w).controller()->owned_processes().empty());
         }},
        {"typed address (image download)",
         [&](int) {
             clear_saves();
             slow_everything();
         },
         [&](int) {
             type_and_load(service.url(QStringLiteral("/files/wallpaper_1.jpg")));
             // The last video setting is the end marker for images too; it must name the file in
             // the saves folder.
             expect(
                 run_until([&] { return buttons_enabled(w) && config.get_last_video() == saved("wallpaper_1.jpg"); }));
         }},
        {"service address (/app_uri/img/1)",
         [&](int) {
             clear_saves();
             slow_everything();
         },
         [&](int round) {
             // A new id each round gives a new file name to wait for: round 0 expects bench0.jpg.
             const QString id = QStringLiteral("bench%1").arg(round);
             w.apply_wallpaper_from_uris(service.www_url(QStringLiteral("/app_uri/img/1")), WallpaperType::STATIC,
                                         {{QStringLiteral("id"), id}});
             expect(run_until([&] { return buttons_enabled(w) && config.get_last_video() == saved(id + ".jpg"); }));
         }},
        {"online shuffle (image)",
         [&](int) {
             clear_saves();
             slow_everything();
             config.set_last_video(std::nullopt);
         },
         [&](int) {
             seam(w).ui()->randomButton->click();
             // Which image the shuffle picks is not known beforehand, so any value will do. This
             // works because the setting is empty when the run begins.
             expect(run_until([&] { return buttons_enabled(w) && config.get_last_video().has_value(); }));
         }},
        {"login (login panel)",
         [&](int) {
             // Being logged in from the round before would end the wait at once. Logging out comes
             // before the delay is set, so it is not slowed.
             if (seam(w).isLogin())
                 w.handle_log_out();
             slow_everything();
         },
         [&](int) {
             seam(w).ui()->emailInput->setText(service.options().account_login);
             seam(w).ui()->passwordInput->setText(service.options().account_password);
             seam(w).ui()->logInBnt->click();
             expect(run_until([&] { return buttons_enabled(w) && seam(w).isLogin(); }));
         }},
    };

    std::printf("window responsiveness: %d rounds per flow, every service answer %d ms late, probe every %d ms\n",
                rounds, delay_ms, kProbeMs);
    std::printf("%-40s %10s %14s %14s %10s\n", "flow", "duration", "longest stall", "p99 delay", "failures");
    Probe probe;
    for (const Flow& flow : flows) {
        Figures figures;
        for (int round = 0; round < rounds; ++round) {
            // Takes away the delay set in the round before, so preparation starts with prompt
            // answers.
            service.clear_faults();
            flow.prepare(round);
            // Lets work begun by prepare finish first, so that it is not counted in the timed
            // part.
            run_until([&] { return buttons_enabled(w); });
            // Must come after prepare, which may itself load a video. With the setting empty, a
            // match in the timed part can only come from this round.
            config.set_last_video(std::nullopt);
            ok = true;
            QElapsedTimer flow_clock;
            flow_clock.start();
            probe.start();
            flow.run(round);
            probe.stop();
            figures.duration.push_back(flow_clock.elapsed());
            figures.longest.push_back(probe.longest());
            figures.p99.push_back(probe.p99_delay());
            if (!ok)
                ++figures.failures;
        }
        std::printf("%-40s %7.0f ms %11.1f ms %11.1f ms %10d\n", flow.name, median(figures.duration),
                    median(figures.longest), median(figures.p99), figures.failures);
        // Shows each row as soon as its flow ends, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    service.clear_faults();
    // The controller is reached through the window, so the player has to be stopped before the
    // window is destroyed.
    seam(w).controller()->force_stop();
    window.reset();
    std::printf("(medians over the rounds; goal: longest stall below 100 ms in every flow)\n");
    return 0;
}
