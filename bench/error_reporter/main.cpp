// report_error on the caller's thread with a 5 MB log and a 50-line tail, side by side with
// reading the whole log file. The sends go to a scripted server on loopback and are awaited
// outside the timed region, so only the caller's cost is measured.

#include "log/logging.h"
#include "loopback_http_server.h"
#include "maintenance/error_reporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace velloria;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double median_ms;
    double p99_ms;
};

// Takes the samples by value, so sorting leaves the caller's vector in its order. There must be at
// least one sample, because size() - 1 would wrap round on an empty vector.
Figures summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        // Picks the nearest sample without interpolating. With 400 samples the median is index 0.5
        // * 399 + 0.5 = 200, and p99 is 395.51 cut to 395.
        const size_t index = std::min(samples.size() - 1, static_cast<size_t>(q * (samples.size() - 1) + 0.5));
        return samples[index];
    };
    return {at(0.5), at(0.99)};
}

// Discards what f returns, so callers pass results out through captured variables. The steady
// clock keeps changes of the system time out of the figures.
template <typename F> double time_ms(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What reading the tail costs without seeking: the whole file, decoded, split, last lines kept.
QStringList whole_file_tail(const QString& path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // A file ending in a newline splits into one extra empty string, which would otherwise take
    // one of the count places.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    logging::set_threshold(LogLevel::Error);

    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString log_path = QDir(folder.path()).filePath(QStringLiteral("app.log"));
    {
        // The inner scope closes the file, so all buffered lines are on disk before anything reads
        // the log.
        QFile log(log_path);
        if (!log.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray line =
            "[2025-03-04 10:15:00][INFO] -> Applying wallpaper from the saved collection: wallpaper_0001.jpg ok\n";
        qint64 written = 0;
        // Stops at the first whole line that reaches 5 MiB, so the file ends in a complete line
        // and may be slightly larger.
        while (written < 5 * 1024 * 1024)
            written += log.write(line);
    }

    tools::LoopbackHttpServer server([](const tools::HttpExchange& request) {
        return tools::LoopbackHttpServer::reply(request, 200, R"({"status":"ok"})", "application/json");
    });
    if (!server.start()) {
        std::fprintf(stderr, "could not start the loopback server\n");
        return 1;
    }

    ErrorReporterSettings settings;
    settings.report_url = server.url(QStringLiteral("/program/logi_2025.php"));
    settings.log_tail_lines = 50;
    settings.log_folder = folder.path();
    // The reporter's time comes from this variable instead of a real clock, so the loop can move
    // it forward without sleeping. Being atomic, it may be read from another thread, and it is
    // declared before the reporter so that it outlives it.
    std::atomic<double> now{1000.0};
    ErrorReporter::Options options;
    options.clock = [&now] { return now.load(); };
    ErrorReporter reporter(settings, options);

    const ErrorInfo error{QStringLiteral("std::runtime_error"), QStringLiteral("bench"),
                          QStringLiteral("std::runtime_error: bench")};
    constexpr int kWarmup = 10;
    constexpr int kReports = 400;
    std::vector<double> report_ms;
    int refused = 0;
    for (int i = 0; i < kWarmup + kReports; ++i) {
        now.store(now.load() + 61); // past the rate limit every time
        bool handed_on = false;
        const double ms = time_ms([&] { handed_on = reporter.report_error(error, QStringLiteral("bench")); });
        if (!handed_on)
            ++refused;
        // Outside the timed call, so the send is not counted and gets time to finish before the
        // next call is timed.
        reporter.wait_until_idle(10000);
        // The first 10 passes run in full but their times are dropped, which leaves 400 samples.
        if (i >= kWarmup)
            report_ms.push_back(ms);
    }

    constexpr int kWholeReads = 60;
    std::vector<double> whole_ms;
    // Sums the lines returned, 60 * 50 = 3000 when every read succeeds, and decides the exit code.
    qsizetype kept = 0;
    for (int i = 0; i < kWholeReads; ++i)
        whole_ms.push_back(time_ms([&] { kept += whole_file_tail(log_path, 50).size(); }));

    const Figures report = summarise(report_ms);
    const Figures whole = summarise(whole_ms);
    std::printf("log file: %.1f MB, tail %d lines, %d report_error calls (%d refused), %d whole-file reads\n",
                QFileInfo(log_path).size() / 1048576.0, settings.log_tail_lines, kReports, refused, kWholeReads);
    std::printf("%-32s %12s %12s\n", "", "median ms", "p99 ms");
    std::printf("%-32s %12.3f %12.3f\n", "report_error (caller's thread)", report.median_ms, report.p99_ms);
    std::printf("%-32s %12.3f %12.3f\n", "whole-file read of the tail", whole.median_ms, whole.p99_ms);
    std::printf("ratio whole-file / report_error: median %.1fx, p99 %.1fx\n", whole.median_ms / report.median_ms,
                whole.p99_ms / report.p99_ms);
    // The 2 ms limit applies to the p99 of report_error, while the 10x comparison uses the
    // medians.
    std::printf("target: p99 under 2 ms (%s), at least 10x cheaper (%s)\n", report.p99_ms < 2.0 ? "met" : "MISSED",
                whole.median_ms / report.median_ms >= 10 ? "met" : "MISSED");
    // Only whole-file reads that yielded no lines at all make the run fail; a missed target is
    // printed but does not change the exit code.
    return kept > 0 ? 0 : 1;
}
