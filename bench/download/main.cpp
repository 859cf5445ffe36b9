// Streamed download through VideoDownloadThread against curl, each download a fresh process,
// from one loopback server to one disk; idle, and with --busy while bench_busy_load keeps the
// other CPUs and the page cache busy.
//
//   bench_download [size_mb=1024] [rounds=5] [--busy] [--busy-runs N]
#include "sources/video_download_thread.h"

#include "bench_process.h"
#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace velloria;
using tools::HttpExchange;
using tools::LoopbackHttpServer;

namespace {

// kB figures of /proc/self/status.
long status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A matching line such as "VmRSS:    12345 kB" loses the field name, is trimmed to "12345 kB"
    // and split at the space, giving 12345. The caller's field must include the colon, because
    // otherwise the rest starts with ":" and converts to 0.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Lowers VmHWM to the current VmRSS, so the next peak belongs to what runs after.
bool reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs is the kernel's request to reset the peak. QFile may buffer the
    // byte, but it is flushed at the latest when clear is destroyed on return, before the caller
    // goes on.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Fills the file by writing one pseudo-random 1 MiB block over and over. The fixed seed gives the
// same content on every run.
bool make_file(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The block can start uninitialized because fillRange overwrites all of it: 1048576 / 4 =
    // 262144 words of 32 bits.
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    // The last write is cut to what is left. For 1.5 MiB the loop writes 1 MiB, then 0.5 MiB, and
    // left drops below zero and ends it.
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// A negative seconds value marks a failed download; the other fields are filled in either way.
struct WorkerRun {
    double seconds = -1;
    long rss_before_kb = 0;
    long peak_kb = 0;
    long progress_signals = 0;
};

// Downloads url to out once and blocks in a local event loop until the thread has finished.
// Success is taken from the done signal alone, so a thread that ends without it counts as failed.
WorkerRun run_worker(const QString& url, const QString& out)
{
    QFile::remove(out);
    WorkerRun run;
    VideoDownloadThread worker(url, out);
    QEventLoop loop;
    bool ok = false;
    // Lives in the calling thread and serves as the context of the connections below. Signals
    // emitted from the worker's thread are therefore queued and their lambdas run here, so run and
    // ok need no lock.
    QObject receiver;
    QObject::connect(&worker, &DownloadWorker::progress, &receiver,
                     [&](double, const QString&) { ++run.progress_signals; });
    QObject::connect(&worker, &DownloadWorker::done, &receiver, [&] { ok = true; });
    QObject::connect(&worker, &DownloadWorker::error, &receiver,
                     [](const QString& e) { std::fprintf(stderr, "worker error: %s\n", qPrintable(e)); });
    // Queued, so that quit is handled inside loop.exec() and after the progress and done events
    // posted before it. A direct quit could come before exec() had begun and be lost.
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The baseline is read and the peak reset just before the start, so that VmHWM afterwards
    // reflects the download and not the setup.
    run.rss_before_kb = status_kb("VmRSS:");
    reset_peak();
    QElapsedTimer clock;
    clock.start();
    worker.start();
    loop.exec();
    // finished is emitted while the thread is still winding down, so wait() makes sure it has
    // ended before worker is destroyed.
    worker.wait();
    QCoreApplication::processEvents();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peak_kb = status_kb("VmHWM:");
    if (!ok)
        run.seconds = -1;
    return run;
}

// One worker download in this process (started fresh by the orchestrator): prints the memory
// growth and the progress signals on stdout.
int worker_main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const WorkerRun run = run_worker(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // This line is the protocol with measure(), which reads the two numbers back with sscanf from
    // the start of the output. Errors go to stderr to keep stdout clear for it.
    std::printf("%ld %ld\n", run.peak_kb - run.rss_before_kb, run.progress_signals);
    QFile::remove(QString::fromLocal8Bit(argv[3]));
    return run.seconds < 0 ? 1 : 0;
}

// The vectors get one entry per round. growth_kb keeps the largest growth seen, and signals the
// count from the latest worker run.
struct Figures {
    std::vector<double> curl, worker, worker_user, worker_system, curl_user, curl_system;
    long growth_kb = 0;
    long signals = 0;
};

// Runs curl and the worker once each per round and appends their figures to f. The first failure
// returns false and leaves f partly filled, so callers must drop it.
bool measure(const std::string& self, const QString& url, const QString& dir, qint64 bytes, int runs, Figures& f)
{
    const std::string curl_out = QDir(dir).filePath(QStringLiteral("curl.bin")).toStdString();
    const std::string worker_out = QDir(dir).filePath(QStringLiteral("worker.bin")).toStdString();
    for (int round = 0; round < runs; ++round) {
        // Alternate the order so neither side always gets the warmer cache.
        for (int side = 0; side < 2; ++side) {
            // Round 0 runs curl on side 0 and the worker on side 1; round 1 makes the test false
            // on side 0, so the worker goes first.
            if ((side == 0) == (round % 2 == 0)) {
                const bench::ProcessRun r =
                    bench::run_process({"/usr/bin/curl", "-s", "-f", "-o", curl_out, url.toStdString()});
                // -f makes curl fail on an HTTP error status, and the size check also rejects a
                // file that is not exactly as long as the source.
                if (!r.ok || QFileInfo(QString::fromStdString(curl_out)).size() != bytes)
                    return false;
                QFile::remove(QString::fromStdString(curl_out));
                f.curl.push_back(r.wall);
                f.curl_user.push_back(r.user);
                f.curl_system.push_back(r.system);
            } else {
                // Starts this same program again with four arguments, which main() hands to
                // worker_main(). The wall time thus includes process start, as it does for curl.
                const bench::ProcessRun r = bench::run_process({self, "--worker", url.toStdString(), worker_out});
                long growth = 0, signals = 0;
                if (!r.ok || std::sscanf(r.output.c_str(), "%ld %ld", &growth, &signals) != 2)
                    return false;
                f.worker.push_back(r.wall);
                f.worker_user.push_back(r.user);
                f.worker_system.push_back(r.system);
                f.growth_kb = std::max(f.growth_kb, growth);
                f.signals = signals;
            }
        }
    }
    return true;
}

// Prints one set of figures and returns whether both targets are met. idle is null for the idle
// pass itself; otherwise its medians are printed for comparison.
bool report(const char* title, const Figures& f, double mb, const Figures* idle)
{
    using bench::maximum;
    using bench::median;
    const double curl = median(f.curl);
    const double worker = median(f.worker);
    // Both sides move the same bytes, so the throughput ratio worker/curl is the inverse ratio of
    // their times: curl 2.0 s and worker 2.5 s give 0.80, which just meets the target.
    const double ratio = curl / worker;
    std::printf("\n%s\n", title);
    std::printf("curl:                 median %.3f s (max %.3f)  %.1f MB/s  user %.2f s sys %.2f s\n", curl,
                maximum(f.curl), mb / curl, median(f.curl_user), median(f.curl_system));
    std::printf(
        "VideoDownloadThread:  median %.3f s (max %.3f)  %.1f MB/s  user %.2f s sys %.2f s  (%ld progress signals)\n",
        worker, maximum(f.worker), mb / worker, median(f.worker_user), median(f.worker_system), f.signals);
    if (idle)
        std::printf("idle medians:         curl %.3f s, worker %.3f s\n", median(idle->curl), median(idle->worker));
    const bool ratio_ok = ratio >= 0.8;
    const bool memory_ok = f.growth_kb < 16 * 1024;
    std::printf("throughput ratio worker/curl: %.2f (target >= 0.80)%s\n", ratio, ratio_ok ? "" : "  MISSED");
    std::printf("peak memory growth of a worker process during its download: %.1f MB (target < 16 MB)%s\n",
                f.growth_kb / 1024.0, memory_ok ? "" : "  MISSED");
    return ratio_ok && memory_ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the option parsing, which would take the URL and path for numbers. The
    // child has inherited the throw-away home from its parent's environment.
    if (argc == 4 && std::strcmp(argv[1], "--worker") == 0)
        return worker_main(argc, argv);
    qint64 size_mb = 1024;
    int rounds = 5;
    int busy_runs = 15;
    bool busy = false;
    std::vector<int> positional;
    // Words that are not options go through atoi, so a non-number becomes 0 and is refused below
    // when it lands as the size or the round count.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--busy")
            busy = true;
        else if (a == "--busy-runs" && i + 1 < argc)
            busy_runs = std::max(1, std::atoi(argv[++i]));
        else
            positional.push_back(std::atoi(argv[i]));
    }
    if (positional.size() > 0)
        size_mb = positional[0];
    if (positional.size() > 1)
        rounds = positional[1];

    // Settings and collection of a throw-away home, never the user's.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-download-XXXXXX"));
    // Set before the application object exists and before a child is started, so both see these
    // folders.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);

    const qint64 bytes = size_mb * 1024 * 1024;
    const QString source = QDir(home.path()).filePath(QStringLiteral("source.bin"));
    // The short circuit keeps a zero or negative size from reaching make_file(), and zero rounds
    // from leaving report() without samples.
    if (size_mb <= 0 || rounds <= 0 || !make_file(source, bytes)) {
        std::fprintf(stderr, "cannot prepare a %lld MB source file\n", static_cast<long long>(size_mb));
        return 1;
    }

    // The handler holds source by reference, so source has to outlive the server; it is declared
    // first and destroyed later.
    LoopbackHttpServer server([&](const HttpExchange& request) { return LoopbackHttpServer::file(request, source); });
    if (!server.start()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    const QString url = server.url(QStringLiteral("/source.bin"));
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const double mb = static_cast<double>(bytes) / 1048576.0;

    std::printf("file: %lld MB from a loopback server in the benchmark process, to %s; CPUs %s of %zu online; "
                "every download a fresh process\n",
                static_cast<long long>(size_mb), qPrintable(home.path()), bench::cpu_list(bench::own_cpus()).c_str(),
                bench::online_cpus().size());
    Figures idle;
    if (!measure(self, url, home.path(), bytes, rounds, idle)) {
        std::fprintf(stderr, "a download failed\n");
        return 1;
    }
    char title[128];
    std::snprintf(title, sizeof title, "== idle machine: %d rounds, medians ==", rounds);
    bool met = report(title, idle, mb, nullptr);
    if (busy) {
        // Created only after the idle pass is measured, and kept to the end of this block so that
        // it spans all the busy runs.
        bench::BusyMachine load(3072, home.path().toStdString());
        std::printf("\n%s\n", load.describe().c_str());
        Figures loaded;
        if (!measure(self, url, home.path(), bytes, busy_runs, loaded)) {
            std::fprintf(stderr, "a download failed\n");
            return 1;
        }
        std::snprintf(title, sizeof title, "== busy machine: %d runs of each, medians ==", busy_runs);
        // report() stands on the left so that it runs and prints even when the idle pass already
        // missed a target.
        met = report(title, loaded, mb, &idle) && met;
    }
    return met ? 0 : 1;
}
