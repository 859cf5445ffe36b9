// bench_download [size_mb=200] [rounds=3]
#include "sources/video_download_thread.h"

#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

bool make_file(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

double run_curl(const QString& url, const QString& out)
{
    QFile::remove(out);
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), out, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

struct WorkerRun {
    double seconds = -1;
    long rss_before_kb = 0;
    long peak_kb = 0;
    long progress_signals = 0;
};

WorkerRun run_worker(const QString& url, const QString& out)
{
    QFile::remove(out);
    WorkerRun run;
    VideoDownloadThread worker(url, out);
    QEventLoop loop;
    bool ok = false;
    QObject receiver;
    QObject::connect(&worker, &DownloadWorker::progress, &receiver,
                     [&](double, const QString&) { ++run.progress_signals; });
    QObject::connect(&worker, &DownloadWorker::done, &receiver, [&] { ok = true; });
    QObject::connect(&worker, &DownloadWorker::error, &receiver,
                     [](const QString& e) { std::fprintf(stderr, "worker error: %s\n", qPrintable(e)); });
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    run.rss_before_kb = status_kb("VmRSS:");
    reset_peak();
    QElapsedTimer clock;
    clock.start();
    worker.start();
    loop.exec();
    worker.wait();
    QCoreApplication::processEvents();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peak_kb = status_kb("VmHWM:");
    if (!ok)
        run.seconds = -1;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // Settings and collection of a throw-away home, never the user's.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-download-XXXXXX"));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);

    const qint64 size_mb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const qint64 bytes = size_mb * 1024 * 1024;
    const QString source = QDir(home.path()).filePath(QStringLiteral("source.bin"));
    const QString by_curl = QDir(home.path()).filePath(QStringLiteral("curl.bin"));
    const QString by_worker = QDir(home.path()).filePath(QStringLiteral("worker.bin"));
    if (size_mb <= 0 || rounds <= 0 || !make_file(source, bytes)) {
        std::fprintf(stderr, "cannot prepare a %lld MB source file\n", static_cast<long long>(size_mb));
        return 1;
    }

    LoopbackHttpServer server([&](const HttpExchange& request) { return LoopbackHttpServer::file(request, source); });
    if (!server.start()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    const QString url = server.url(QStringLiteral("/source.bin"));

    std::vector<double> curl_times;
    std::vector<double> worker_times;
    long growth_kb = 0;
    long signals = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order so neither side always gets the warmer cache.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                const double t = run_curl(url, by_curl);
                if (t < 0) {
                    std::fprintf(stderr, "curl failed\n");
                    return 1;
                }
                curl_times.push_back(t);
            } else {
                const WorkerRun run = run_worker(url, by_worker);
                if (run.seconds < 0) {
                    std::fprintf(stderr, "worker failed\n");
                    return 1;
                }
                worker_times.push_back(run.seconds);
                growth_kb = std::max(growth_kb, run.peak_kb - run.rss_before_kb);
                signals = run.progress_signals;
            }
        }
    }
    if (QFile(by_worker).size() != bytes || QFile(by_curl).size() != bytes) {
        std::fprintf(stderr, "size mismatch\n");
        return 1;
    }

    std::sort(curl_times.begin(), curl_times.end());
    std::sort(worker_times.begin(), worker_times.end());
    const double curl_median = curl_times[curl_times.size() / 2];
    const double worker_median = worker_times[worker_times.size() / 2];
    const double mb = static_cast<double>(bytes) / 1048576.0;
    std::printf("file: %lld MB, rounds: %d, loopback, same disk (%s)\n", static_cast<long long>(size_mb), rounds,
                qPrintable(home.path()));
    std::printf("curl:                 median %.3f s  %.1f MB/s\n", curl_median, mb / curl_median);
    std::printf("VideoDownloadThread:  median %.3f s  %.1f MB/s  (%ld progress signals)\n", worker_median,
                mb / worker_median, signals);
    std::printf("throughput ratio worker/curl: %.2f (target >= 0.80)\n", curl_median / worker_median);
    std::printf("peak memory growth during a worker download: %.1f MB (target < 16 MB)\n", growth_kb / 1024.0);
    return 0;
}
