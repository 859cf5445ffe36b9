/*
 * Turns one video into a wide one that shows the same picture several times side by side, by
 * running ffprobe and ffmpeg as child processes on a worker thread. run() calls build(), which
 * probes the frame rate and duration, composes a filter graph, starts ffmpeg and follows its
 * progress output until it exits. Problems along the way are thrown as exceptions, and run() turns
 * them into a single error signal, while a finished build ends in done with the output path.
 * Cancelling only raises a shared flag, which the waits and the steps between them check, so a
 * cancelled build ends through the same error path.
 */
#include "engine/wallpaper_maker.h"

#include "core/path_utils.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "platform/silent_process.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velloria {

namespace {

constexpr int kProbeTimeoutMs = 60000;
// Upper bound on each wait while ffmpeg runs, and so roughly how long a cancel can go unnoticed
// during the encode.
constexpr int kPollMs = 100;

// Absolute with symbolic links resolved, as far as the path exists.
QString resolved_path(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // A file that does not exist yet, such as an output still to be written, gets its folder
    // resolved and its name appended. Only the direct parent is tried; when that is missing too,
    // the path is merely made absolute.
    const QFileInfo parent(info.absolutePath());
    if (parent.exists())
        return QDir(parent.canonicalFilePath()).filePath(info.fileName());
    return info.absoluteFilePath();
}

QString trimmed_text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).trimmed();
}

// One line, since the text ends up on the status line.
[[noreturn]] void throw_probe_failure(const SilentRunResult& run)
{
    // The runner's own error text wins; the exit status is named only when there is none.
    const QString why = run.error.isEmpty() ? QStringLiteral("exit status %1").arg(run.exit_code) : run.error;
    const QString said = QString::fromUtf8(run.standard_error).simplified();
    throw WallpaperMaker::Failure((said.isEmpty() ? QStringLiteral("ffprobe failed (%1)").arg(why)
                                                  : QStringLiteral("ffprobe failed (%1): %2").arg(why, said))
                                      .toStdString());
}

// Rounded to one decimal the way the shortest printed form would round it.
double round_one_decimal(double value)
{
    // Two values that print alike come back as the identical double, so the progress reader can
    // compare percentages with a plain inequality. For example, 33.349 prints as 33.3 and is read
    // back as 33.3.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return std::strtod(text, nullptr);
}

// Kills ffmpeg on every way out of the build while it still runs.
class ProcessReaper {
public:
    // Holds only a reference, so it must be declared after the process it guards: it is then
    // destroyed first, while the process object still exists.
    explicit ProcessReaper(QProcess& process) : process_(process) {}
    ~ProcessReaper()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    ProcessReaper(const ProcessReaper&) = delete;
    ProcessReaper& operator=(const ProcessReaper&) = delete;

private:
    QProcess& process_;
};

} // namespace

WallpaperMaker::WallpaperMaker(const QString& input_video_, const QString& output_video_, int copies_,
                               int target_height_, int crf_, const QString& preset_, QObject* parent)
    : QThread(parent), input_video(input_video_), output_video(output_video_), copies(copies_),
      target_height(target_height_), crf(crf_), preset(preset_), ffmpeg_path(get_ffmpeg_path()),
      ffprobe_path(get_ffprobe_path())
{
    log_debug(QStringLiteral("Initialting maker instance with input:%1 output:%2 copies:%3")
                  .arg(input_video, output_video)
                  .arg(copies));
}

// The thread must have ended before the members it uses go away, so destruction raises the flag
// and then blocks until run() returns.
WallpaperMaker::~WallpaperMaker()
{
    cancel();
    wait();
}

// Returns at once without waiting for the thread. Nothing here lowers the flag again, so a
// cancelled object cannot complete a later build.
void WallpaperMaker::cancel()
{
    cancelled_.store(true);
}

void WallpaperMaker::throw_if_cancelled() const
{
    if (cancelled_.load())
        throw Failure("build cancelled");
}

// Expects a fraction: "30000/1001" gives about 29.97 and "30/1" gives 30. A plain "25" is refused
// because den_ok stays false without a second part, and "0/0" is refused by the zero test, which
// comes before the division.
double WallpaperMaker::parse_fps(const QString& r_frame_rate)
{
    const QStringList parts = r_frame_rate.trimmed().split(QLatin1Char('/'));
    bool num_ok = false;
    bool den_ok = false;
    const double num = parts.value(0).toDouble(&num_ok);
    const double den = parts.size() == 2 ? parts.value(1).toDouble(&den_ok) : 0.0;
    if (!num_ok || !den_ok || den == 0.0 || !std::isfinite(num / den) || num / den <= 0.0)
        throw Failure(QStringLiteral("invalid frame rate: '%1'").arg(r_frame_rate).toStdString());
    return num / den;
}

QString WallpaperMaker::format_fps(double fps)
{
    char text[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double,
    // and it ignores the locale, so the decimal mark is a point. 30 becomes "30" and then "30.0";
    // 30000/1001 keeps its full fraction. Six decimals are the fallback if the buffer is too
    // small.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, fps, std::chars_format::fixed);
    QString out = ec == std::errc() ? QString::fromLatin1(text, end - text) : QString::number(fps, 'f', 6);
    if (!out.contains(QLatin1Char('.')))
        out += QLatin1String(".0");
    return out;
}

// With 2 copies, height 1080 and 30 fps the graph splits the input into [v0] and [v1], scales each
// into [v0s] and [v1s], and joins those into [v], the label build() maps to the output. hstack
// needs at least two inputs of equal height, which the caller's check on copies and the shared
// height provide.
QString WallpaperMaker::build_filter_graph(int copies, int height, double fps)
{
    QString head =
        QStringLiteral("[0:v]fps=%1,scale=trunc(iw/2)*2:trunc(ih/2)*2,split=%2").arg(format_fps(fps)).arg(copies);
    QStringList scaled;
    QString stacked;
    for (int i = 0; i < copies; ++i) {
        head += QStringLiteral("[v%1]").arg(i);
        // A width of -2 lets ffmpeg keep the aspect ratio and round to an even number, which
        // yuv420p encoding needs; the joined width is then even too.
        scaled << QStringLiteral("[v%1]scale=-2:%2:flags=lanczos,setsar=1[v%1s]").arg(i).arg(height);
        stacked += QStringLiteral("[v%1s]").arg(i);
    }
    return head + QLatin1Char(';') + scaled.join(QLatin1Char(';')) + QLatin1Char(';') + stacked +
           QStringLiteral("hstack=inputs=%1[v]").arg(copies);
}

QString WallpaperMaker::progress_text(double percent)
{
    QString number;
    // The two ends are shown without a decimal, while values between keep one: 7 reads "7.0".
    if (percent <= 0.0)
        number = QStringLiteral("0");
    else if (percent >= 100.0)
        number = QStringLiteral("100");
    else
        number = QString::number(percent, 'f', 1);
    return QStringLiteral("Applying wallpapaer...%1%").arg(number);
}

QJsonObject WallpaperMaker::probe_video(const QString& path) const
{
    SilentRunOptions options;
    options.timeout_ms = kProbeTimeoutMs;
    options.should_stop = [this] { return cancelled_.load(); };
    const SilentRunResult run = run_silent_blocking(
        {ffprobe_path, QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=width,height,r_frame_rate"),
         QStringLiteral("-of"), QStringLiteral("json"), path},
        options);
    // Checked before the run's result, since a probe stopped by the flag would otherwise be
    // reported as an ffprobe failure.
    throw_if_cancelled();
    if (!run.succeeded())
        throw_probe_failure(run);
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(run.standard_output, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !document.isObject())
        throw Failure(QStringLiteral("ffprobe output is not JSON: %1").arg(parse_error.errorString()).toStdString());
    const QJsonArray streams = document.object().value(QLatin1String("streams")).toArray();
    if (streams.isEmpty() || !streams.first().isObject())
        throw Failure(QStringLiteral("no video stream in %1").arg(path).toStdString());
    return streams.first().toObject();
}

double WallpaperMaker::get_video_duration(const QString& path) const
{
    SilentRunOptions options;
    options.timeout_ms = kProbeTimeoutMs;
    options.should_stop = [this] { return cancelled_.load(); };
    const SilentRunResult run =
        run_silent_blocking({ffprobe_path, QStringLiteral("-v"), QStringLiteral("error"),
                             QStringLiteral("-show_entries"), QStringLiteral("format=duration"), QStringLiteral("-of"),
                             QStringLiteral("default=noprint_wrappers=1:nokey=1"), path},
                            options);
    throw_if_cancelled();
    if (!run.succeeded())
        throw_probe_failure(run);
    const QString text = trimmed_text(run.standard_output);
    bool ok = false;
    const double duration = text.toDouble(&ok);
    // Text such as "N/A" fails the conversion, and "nan" or "inf" fail the finite test. Zero
    // passes: the build still runs, but the progress reader then reports nothing before the end
    // marker.
    if (!ok || !std::isfinite(duration))
        throw Failure(QStringLiteral("could not read the duration: '%1'").arg(text).toStdString());
    return duration;
}

void WallpaperMaker::read_ffmpeg_progress(QProcess& proc, double duration,
                                          const std::function<void(double)>& on_progress) const
{
    // Lies outside the 0 to 100 range, so the first percentage is reported even when it is 0.
    double last_percent = -1.0;
    // Answers true at the end marker.
    const auto handle_line = [&](const QByteArray& raw) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return false;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("out_time_ms")) {
            bool ok = false;
            const qlonglong micros = value.toLongLong(&ok);
            if (!ok || duration <= 0.0)
                return false;
            // Despite its name, out_time_ms counts microseconds: 5000000 is 5 seconds, which in a
            // 20 second video gives 25.0 percent.
            const double seconds = static_cast<double>(micros) / 1000000.0;
            const double percent = std::clamp(round_one_decimal(seconds / duration * 100.0), 0.0, 100.0);
            if (percent != last_percent) {
                last_percent = percent;
                on_progress(percent);
            }
        } else if (key == QLatin1String("progress") && value == QLatin1String("end")) {
            // Marks only the end of the progress output; build() still judges success by the exit
            // code.
            on_progress(100.0);
            return true;
        }
        return false;
    };

    for (;;) {
        while (proc.canReadLine()) {
            if (handle_line(proc.readLine()))
                return;
        }
        if (proc.state() == QProcess::NotRunning) {
            // Once the process has ended, whatever is left is split by hand, because a last line
            // without a line break would never satisfy canReadLine().
            const QList<QByteArray> rest = proc.readAllStandardOutput().split('\n');
            for (const QByteArray& line : rest) {
                if (handle_line(line))
                    return;
            }
            return;
        }
        throw_if_cancelled();
        // This thread runs no event loop, so this wait is what moves data in and updates the
        // process state. Its result is not needed, as the loop looks at both again.
        proc.waitForReadyRead(kPollMs);
    }
}

QString WallpaperMaker::build()
{
    if (copies < 2)
        throw Failure("copies must be >= 2");
    const QString input = resolved_path(input_video);
    const QString output = resolved_path(output_video);
    if (!QFileInfo::exists(input))
        throw Failure(input.toStdString());
    // An even height of 0 would make ffmpeg keep the source height.
    const int height = target_height - (target_height % 2);
    // Odd heights were rounded down, so 1081 builds at 1080, while 1 becomes 0 and is refused
    // here.
    if (height < 2)
        throw Failure(QStringLiteral("target height must be >= 2, got %1").arg(target_height).toStdString());

    Q_EMIT progress(QStringLiteral("Analyzing video\u2026"));
    const QJsonObject stream = probe_video(input);
    // A missing frame rate arrives as an empty string, which parse_fps() rejects.
    const double fps = parse_fps(stream.value(QLatin1String("r_frame_rate")).toString());
    const QString graph = build_filter_graph(copies, height, fps);
    const double duration = get_video_duration(input);
    throw_if_cancelled();

    QProcess proc;
    proc.setProgram(ffmpeg_path);
    // The -progress option sends key=value lines to standard output, where read_ffmpeg_progress()
    // picks them up. Since standard input is empty, -y is needed to overwrite an existing output
    // without a question. The sound is dropped by -an.
    proc.setArguments({QStringLiteral("-y"),
                       QStringLiteral("-nostats"),
                       QStringLiteral("-progress"),
                       QStringLiteral("pipe:1"),
                       QStringLiteral("-i"),
                       input,
                       QStringLiteral("-filter_complex"),
                       graph,
                       QStringLiteral("-map"),
                       QStringLiteral("[v]"),
                       QStringLiteral("-an"),
                       QStringLiteral("-c:v"),
                       QStringLiteral("libx264"),
                       QStringLiteral("-crf"),
                       QString::number(crf),
                       QStringLiteral("-preset"),
                       preset,
                       QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p"),
                       QStringLiteral("-movflags"),
                       QStringLiteral("+faststart"),
                       output});
    // ffmpeg polls standard input for keys; give it nothing to read there.
    proc.setStandardInputFile(QProcess::nullDevice());
    // Nobody reads this stream, and an unread pipe could fill up and stall ffmpeg.
    proc.setStandardErrorFile(QProcess::nullDevice());
    make_process_silent(proc);
    ProcessReaper reaper(proc);
    log_info(QStringLiteral("Applying wallpapaer..."));
    proc.start(QIODevice::ReadOnly | QIODevice::Text);
    if (!proc.waitForStarted(30000))
        throw Failure(QStringLiteral("FFmpeg could not be started: %1").arg(proc.errorString()).toStdString());

    read_ffmpeg_progress(proc, duration, [this](double percent) { Q_EMIT progress(progress_text(percent)); });
    // waitForFinished() also answers false when the process has already ended, so the state is
    // tested as well; without that the loop would not end.
    while (!proc.waitForFinished(kPollMs) && proc.state() != QProcess::NotRunning)
        throw_if_cancelled();
    throw_if_cancelled();
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0)
        throw Failure("FFmpeg failed");
    // A missing file has size 0 here too, so a clean exit that left nothing behind counts as a
    // failure.
    if (QFileInfo(output).size() <= 0)
        throw Failure(QStringLiteral("FFmpeg wrote no output to %1").arg(output).toStdString());

    Q_EMIT progress(QStringLiteral("Wallpaper ready"));
    return output;
}

void WallpaperMaker::run()
{
    // One build per object: a second start() must not report a second outcome.
    if (ran_.exchange(true))
        return;
    QString failure;
    QString details;
    try {
        const QString output = build();
        Q_EMIT done(output);
        return;
    } catch (const Failure& e) {
        // Expected failures, a cancel among them, are only logged and signalled; the other two
        // handlers also pass theirs to report_error().
        failure = QString::fromStdString(e.what());
        details = QStringLiteral("WallpaperMaker::Failure: %1").arg(failure);
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
        details = ErrorInfo::from(e).details();
        report_error(e, QStringLiteral("wallpaper maker"));
    } catch (...) {
        failure = QStringLiteral("unknown failure");
        details = failure;
        report_error(std::nullopt, QStringLiteral("wallpaper maker"));
    }
    const QString text = QStringLiteral("Wallpaper modification failed: %1").arg(failure);
    log_error(text, details);
    Q_EMIT error(text);
}

} // namespace velloria
