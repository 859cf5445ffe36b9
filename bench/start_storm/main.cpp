// Start storms: with a primary running, N starts at once each relay a link and end. Prints, for
// each build given, the time of a single start and each storm's median and slowest start, as
// medians over interleaved rounds, and the slowest start of a storm as a multiple of a single
// start. Every build runs in a private HOME, settings folder and runtime folder of its own.
//
//   bench_start_storm [--rounds R] [--storms 10,50] [layout-folder ...]
//
// A layout folder holds a velloria executable with its shipped data (a build's app/ folder);
// without one the bench uses this build's. Pin it with taskset to measure on fewer cores.

#include "support/app_tree.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace velloria;

namespace {

// Sorts its own copy. {1, 2, 3, 10} gives 2.5, and an empty list gives 0, which the final report
// takes as "no figure".
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One layout under test with its own application tree and environment. The map is ordered by name,
// which sets the order of the printed rows: digits sort before letters, so the storms come ahead
// of "single start".
struct Build {
    QString layout;
    std::unique_ptr<test::AppTree> tree;
    QProcessEnvironment env;
    std::map<QString, std::vector<double>> figures; // name -> one value per round
};

// Returns as soon as the start is requested, not when the program is ready; run_round() watches
// the log for that. The caller owns the process, and destroying the QProcess kills it if it still
// runs.
std::unique_ptr<QProcess> launch(const Build& build, const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(build.env);
    p->setProgram(build.tree->executable());
    p->setArguments(args);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start();
    return p;
}

// Starts `count` relaying starts at once; answers each one's seconds from its start to its end.
std::vector<double> storm(const Build& build, int count, int round)
{
    std::vector<std::unique_ptr<QProcess>> procs;
    // A slot stays at -1 until its process has finished. Both vectors get their full size up front
    // because the handlers below write to them by index.
    std::vector<double> seconds(count, -1);
    std::vector<QElapsedTimer> clocks(count);
    QEventLoop loop;
    int left = count;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(build.env);
        p->setProgram(build.tree->executable());
        // Each start in a storm gets a link of its own: the fourth of 10 in round 0 relays
        // velloria:bench/10/0/3.
        p->setArguments({QStringLiteral("velloria:bench/%1/%2/%3").arg(count).arg(round).arg(i)});
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setStandardErrorFile(QProcess::nullDevice());
        // Runs in this thread from the event loop, so the plain counter is enough. i is captured
        // by value because the loop variable moves on; everything else is captured by reference
        // and must outlive the processes' signals.
        QObject::connect(p.get(), &QProcess::finished, &loop, [&, i] {
            seconds[i] = clocks[i].nsecsElapsed() / 1e9;
            if (--left == 0)
                loop.quit();
        });
        // Started just before its own process, so the cost of creating the process counts, but the
        // time spent launching earlier ones does not.
        clocks[i].start();
        p->start();
        procs.push_back(std::move(p));
    }
    // Upper limit of 300 seconds for the whole storm. The loop is the timer's receiver, so a timer
    // still pending when storm() returns does nothing.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    if (left > 0)
        loop.exec();
    // Only a storm that hit the limit has processes left here. Waiting for a killed one emits
    // finished, so its slot then holds the time until it was killed.
    for (auto& p : procs) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    return seconds;
}

// Reads the log again every 20 ms until text occurs at least count times; false means the time ran
// out.
bool wait_for_log(const test::AppTree& tree, const QString& text, int count, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        if (tree.read_log().count(text) >= count)
            return true;
        QThread::msleep(20);
    }
    return false;
}

void run_round(Build& build, int round, const std::vector<int>& storms)
{
    // Counted before the launch because the log can still hold lines from earlier rounds. If it
    // has two already, the new primary is up once there are three.
    const int primaries = build.tree->read_log().count(QStringLiteral("Entering Qt event loop..."));
    auto primary = launch(build, {QStringLiteral("--tray-start")});
    if (!wait_for_log(*build.tree, QStringLiteral("Entering Qt event loop..."), primaries + 1, 60000)) {
        std::fprintf(stderr, "%s: the primary did not come up\n", qPrintable(build.layout));
        // Nothing is recorded for this round, so a build can have fewer values than there are
        // rounds. Leaving the function destroys primary, which kills the process.
        return;
    }
    // Five single starts run one after another through the same storm() code, so they are timed
    // exactly like the storms; their median is the round's one value.
    std::vector<double> singles;
    for (int i = 0; i < 5; ++i)
        singles.push_back(storm(build, 1, round).front());
    build.figures[QStringLiteral("single start")].push_back(median(singles));
    for (const int n : storms) {
        const std::vector<double> s = storm(build, n, round);
        // The number is padded to two characters, so " 5 at once" sorts and prints before "10 at
        // once".
        build.figures[QStringLiteral("%1 at once, median").arg(n, 2)].push_back(median(s));
        build.figures[QStringLiteral("%1 at once, slowest").arg(n, 2)].push_back(*std::max_element(s.begin(), s.end()));
    }
    // Asks politely and allows 20 seconds before killing. The primary has to be gone before the
    // next round starts one in the same environment.
    primary->terminate();
    if (!primary->waitForFinished(20000)) {
        primary->kill();
        primary->waitForFinished(5000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    test::install_test_environment();
    QCoreApplication app(argc, argv);
    int rounds = 3;
    std::vector<int> storms{10, 50};
    QStringList layouts;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size()) {
            rounds = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--storms") && i + 1 < args.size()) {
            storms.clear();
            for (const QString& n : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                storms.push_back(std::max(1, n.toInt()));
        } else {
            layouts << args[i];
        }
    }
    if (layouts.isEmpty())
        layouts << QStringLiteral(VELLORIA_BENCH_LAYOUT);

    std::vector<Build> builds(layouts.size());
    for (int b = 0; b < layouts.size(); ++b) {
        builds[b].layout = layouts[b];
        builds[b].tree = std::make_unique<test::AppTree>(QStringLiteral("build-%1").arg(b), layouts[b]);
        builds[b].env = test::private_child_environment(QStringLiteral("env-%1").arg(b));
    }
    std::printf("start storms with a primary running: %d interleaved rounds, %d cores available\n", rounds,
                QThread::idealThreadCount());
    for (int r = 0; r < rounds; ++r)
        for (Build& build : builds)
            run_round(build, r, storms);

    for (const Build& build : builds) {
        std::printf("\n%s\n", qPrintable(build.layout));
        const double single = median(build.figures.count(QStringLiteral("single start"))
                                         ? build.figures.at(QStringLiteral("single start"))
                                         : std::vector<double>{});
        for (const auto& [name, values] : build.figures) {
            const double m = median(values);
            std::printf("  %-22s %8.3f s", qPrintable(name), m);
            if (single > 0 && name != QLatin1String("single start"))
                std::printf("   %6.1f x a single start", m / single);
            std::printf("\n");
        }
    }
    return 0;
}
