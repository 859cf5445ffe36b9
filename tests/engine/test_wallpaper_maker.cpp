/*
 * Runs WallpaperMaker against real and fake ffmpeg programs and checks the texts it emits, the
 * video it writes and the command line it builds. The fixture tests create a maker, attach a
 * Recorder before starting its thread, let the thread end and then read the recorded texts. The
 * source videos are made once per suite and shared, while the output folder is made anew for each
 * test. Without ffmpeg and ffprobe the fixture tests skip. The plain tests at the end call the
 * progress, frame rate and filter functions directly and need neither tool.
 */
#include "engine/wallpaper_maker.h"

#include "engine/argv_dump_reader.h"
#include "platform/silent_process.h"
#include "support/log_capture.h"
#include "support/qt_print.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <mutex>

using namespace velloria;
using velloria::test::LogCapture;

namespace {

// Texts keep their order within one list, but the order between different signals is not recorded.
struct Outcome {
    QStringList progress;
    QStringList done;
    QStringList errors;
};

// Collects the maker's signals from its thread.
class Recorder {
public:
    // Direct connections run the lambdas in the emitting thread. With queued delivery the test
    // thread would sit in wait() without an event loop and find the lists empty afterwards. The
    // lambdas capture this, so the recorder has to outlive the last signal of the maker.
    explicit Recorder(WallpaperMaker& maker)
    {
        QObject::connect(
            &maker, &WallpaperMaker::progress, &maker, [this](const QString& t) { add(&Outcome::progress, t); },
            Qt::DirectConnection);
        QObject::connect(
            &maker, &WallpaperMaker::done, &maker, [this](const QString& t) { add(&Outcome::done, t); },
            Qt::DirectConnection);
        QObject::connect(
            &maker, &WallpaperMaker::error, &maker, [this](const QString& t) { add(&Outcome::errors, t); },
            Qt::DirectConnection);
    }
    // Returns a copy taken under the lock, so a caller may look while the maker's thread is still
    // adding texts.
    Outcome outcome() const
    {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

private:
    // The member pointer selects the list, which lets the three connections share one locked
    // append.
    void add(QStringList Outcome::*list, const QString& text)
    {
        std::lock_guard lock(mutex_);
        (outcome_.*list) << text;
    }
    mutable std::mutex mutex_;
    Outcome outcome_;
};

// The recorder is connected before start(), otherwise the first progress text could be emitted
// unheard. The outcome is copied after the wait, when a finished thread can add nothing more.
Outcome build(WallpaperMaker& maker)
{
    Recorder recorder(maker);
    maker.start();
    EXPECT_TRUE(maker.wait(120000)) << "the build did not end";
    return recorder.outcome();
}

// The body follows the shebang line and must not bring its own. The file is closed before anyone
// runs it, because Linux refuses to execute a file that is still open for writing.
QString write_script(const QString& path, const QByteArray& body)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class WallpaperMakerTest : public ::testing::Test {
protected:
    // Returning early leaves media_ null, which SetUp reads as the sign to skip. The folder name
    // holds a space and a non-ASCII letter, so each source path also exercises argument quoting
    // and encoding.
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            return;
        media_ = new QString(velloria::test::make_temp_dir(QStringLiteral("maker media é")));
        make_video(QStringLiteral("testsrc=size=320x180:rate=30"), QStringLiteral("source 320.mp4"));
        make_video(QStringLiteral("testsrc=size=161x90:rate=25"), QStringLiteral("odd width.mp4"));
        // A bare H.264 stream has no container to store a length, so ffprobe reports its duration
        // as N/A.
        make_video(QStringLiteral("testsrc=size=64x36:rate=10"), QStringLiteral("raw.h264"));
    }
    static void TearDownTestSuite()
    {
        delete media_;
        media_ = nullptr;
    }
    // With yuv444p the chroma planes are not subsampled, so libx264 accepts the odd width of 161;
    // yuv420p would need even sizes. A failed assertion leaves just this helper, and the suite
    // set-up goes on with the next video.
    static void make_video(const QString& source, const QString& name)
    {
        SilentRunOptions options;
        options.timeout_ms = 60000;
        const SilentRunResult run =
            run_silent_blocking({get_tool("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "0.3",
                                 "-pix_fmt", "yuv444p", "-c:v", "libx264", *media_ + QLatin1Char('/') + name},
                                options);
        ASSERT_TRUE(run.succeeded()) << run.standard_error.toStdString();
    }
    static QString get_tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }
    static QString media(const QString& name) { return *media_ + QLatin1Char('/') + name; }

    // Skipping here keeps the test body from running, so the bodies can dereference media_ without
    // a check.
    void SetUp() override
    {
        if (!media_)
            GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
        out_ = velloria::test::make_temp_dir(QStringLiteral("maker out ü"));
    }

    // Reads the first entry of "streams" from ffprobe's JSON. When the tool fails or prints
    // something else, the chain falls through empty JSON values to {0, 0}, which matches no
    // expected size.
    static std::pair<int, int> frame_size(const QString& path)
    {
        const SilentRunResult run = run_silent_blocking({get_tool("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                                         "-show_entries", "stream=width,height", "-of", "json", path});
        const QJsonObject stream =
            QJsonDocument::fromJson(run.standard_output).object().value("streams").toArray().first().toObject();
        return {stream.value("width").toInt(), stream.value("height").toInt()};
    }

    // Shared by the tests of the suite. Null means that no media was made, a state separate from
    // an empty path.
    static inline QString* media_ = nullptr;
    QString out_;
    LogCapture log_;
};

// Odd sizes are rounded down. In the first case the height 181 becomes 180, a copy stays 320 wide,
// and two copies give 640 x 180. In the second, 161 x 90 is trimmed to 160 x 90, the height 91
// becomes 90, and three copies give 480 x 90.
TEST_F(WallpaperMakerTest, BuildsCopiesSideBySideAtTheEvenHeight)
{
    struct Case {
        const char* source;
        int copies;
        int target_height;
        std::pair<int, int> size;
    };
    for (const Case& c : {Case{"source 320.mp4", 2, 181, {640, 180}}, Case{"odd width.mp4", 3, 91, {480, 90}}}) {
        SCOPED_TRACE(c.source);
        const QString output = out_ + QStringLiteral("/wallpaper %1.mp4").arg(c.copies);
        WallpaperMaker maker(media(QString::fromUtf8(c.source)), output, c.copies, c.target_height);
        const Outcome outcome = build(maker);

        ASSERT_TRUE(outcome.errors.isEmpty()) << outcome.errors.join('|').toStdString();
        ASSERT_EQ(outcome.done, QStringList{QFileInfo(output).absoluteFilePath()});
        EXPECT_EQ(frame_size(output), c.size);

        // The shortest valid run has three texts: the analysis, the final 100% and the ready
        // message. Stopping here on fewer keeps first() and the slices below within the list.
        ASSERT_GE(outcome.progress.size(), 3);
        EXPECT_EQ(outcome.progress.first(), QStringLiteral("Analyzing video\u2026"));
        EXPECT_EQ(outcome.progress.mid(outcome.progress.size() - 2),
                  (QStringList{QStringLiteral("Applying wallpapaer...100%"), QStringLiteral("Wallpaper ready")}));
        // The ends are written as bare 0 and 100, values between them with exactly one decimal. So
        // 6.2% and 50.0% match, while 100.0% and 6% do not.
        static const QRegularExpression step(QStringLiteral(R"(^Applying wallpapaer\.\.\.(0|100|\d{1,2}\.\d)%$)"));
        // With n texts this walks indexes 1 to n - 2, leaving out the analysis text and the ready
        // message.
        for (const QString& text : outcome.progress.mid(1, outcome.progress.size() - 2))
            EXPECT_TRUE(step.match(text).hasMatch()) << text.toStdString();
        EXPECT_TRUE(log_.has(LogLevel::Info, QStringLiteral("Applying wallpapaer...")));
    }
}

TEST_F(WallpaperMakerTest, FailuresEmitOneErrorAndNoDone)
{
    struct Case {
        const char* name;
        QString input;
        int copies;
        QString expected; // empty: only the common prefix is fixed
    };
    const QString missing = out_ + QStringLiteral("/missing.mp4");
    QFile text_file(out_ + QStringLiteral("/notes.mp4"));
    ASSERT_TRUE(text_file.open(QIODevice::WriteOnly));
    text_file.write("this is not a video\n");
    text_file.close();
    // The first case has a good input, so the copy count alone must cause its failure. The others
    // get past that check with two copies and fail on the file itself.
    const Case cases[] = {
        {"copies 1", media(QStringLiteral("source 320.mp4")), 1,
         QStringLiteral("Wallpaper modification failed: copies must be >= 2")},
        {"missing input", missing, 2, QStringLiteral("Wallpaper modification failed: ") + missing},
        {"duration not a number", media(QStringLiteral("raw.h264")), 2,
         QStringLiteral("Wallpaper modification failed: could not read the duration: 'N/A'")},
        {"not a video", text_file.fileName(), 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, since both the expected error line and the absent progress line must
        // belong to this build.
        log_.clear();
        const QString output = out_ + QStringLiteral("/never.mp4");
        WallpaperMaker maker(c.input, output, c.copies, 180);
        const Outcome outcome = build(maker);
        EXPECT_TRUE(outcome.done.isEmpty());
        // Fatal, because the checks below call first(), which is not allowed on an empty list.
        ASSERT_EQ(outcome.errors.size(), 1);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(outcome.errors.first(), c.expected);
        }
        EXPECT_TRUE(outcome.errors.first().startsWith(QStringLiteral("Wallpaper modification failed: ")));
        EXPECT_TRUE(log_.has(LogLevel::Error, outcome.errors.first()));
        // None of them gets as far as ffmpeg.
        EXPECT_FALSE(log_.has(LogLevel::Info, QStringLiteral("Applying wallpapaer...")));
        EXPECT_FALSE(QFile::exists(output));
    }
}

// A single copy is refused, so both runs end quickly. One recorder spans the two starts, where
// build() would attach a new one each time, and the total of one error shows that the second start
// stayed silent.
TEST_F(WallpaperMakerTest, ASecondStartReportsNothingMore)
{
    WallpaperMaker maker(media(QStringLiteral("source 320.mp4")), out_ + QStringLiteral("/x.mp4"), 1, 180);
    Recorder recorder(maker);
    for (int i = 0; i < 2; ++i) {
        maker.start();
        ASSERT_TRUE(maker.wait(30000));
    }
    EXPECT_EQ(recorder.outcome().errors.size(), 1);
}

TEST_F(WallpaperMakerTest, RunsFfmpegWithTheFixedArgumentsAndReportsItsFailure)
{
    const QString dump = out_ + QStringLiteral("/ffmpeg-args.bin");
    // The child process inherits these variables, so they are set before the build. They are
    // removed right after it and ahead of the assertions, because a fatal one would leave the test
    // and let them reach later tests.
    qputenv("VELLORIA_ARGV_DUMP_FILE", QFile::encodeName(dump));
    qputenv("VELLORIA_ARGV_DUMP_EXIT", "1");
    const QString input = media(QStringLiteral("source 320.mp4"));
    const QString output = out_ + QStringLiteral("/wide.mp4");
    // The odd height 1081 must show up as 1080 in the graph, and 18 and veryfast as the values of
    // -crf and -preset.
    WallpaperMaker maker(input, output, 3, 1081, 18, QStringLiteral("veryfast"));
    maker.ffmpeg_path = QStringLiteral(VELLORIA_ARGV_DUMP);
    const Outcome outcome = build(maker);
    qunsetenv("VELLORIA_ARGV_DUMP_FILE");
    qunsetenv("VELLORIA_ARGV_DUMP_EXIT");

    EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Wallpaper modification failed: FFmpeg failed")});
    EXPECT_TRUE(outcome.done.isEmpty());
    const auto args = velloria::test::read_argv_dump(dump, 1000);
    ASSERT_TRUE(args.has_value());
    // The first scale trims odd source sizes, for example trunc(161/2)*2 = 160. In the later ones
    // -2 lets ffmpeg choose an even width that keeps the aspect ratio at height 1080.
    const QString graph =
        QStringLiteral("[0:v]fps=30.0,scale=trunc(iw/2)*2:trunc(ih/2)*2,split=3[v0][v1][v2];"
                       "[v0]scale=-2:1080:flags=lanczos,setsar=1[v0s];[v1]scale=-2:1080:flags=lanczos,setsar=1[v1s];"
                       "[v2]scale=-2:1080:flags=lanczos,setsar=1[v2s];[v0s][v1s][v2s]hstack=inputs=3[v]");
    // The input is expected in canonical form and the output in absolute form: Qt returns an empty
    // canonical path for a file that does not exist yet. The pair -progress pipe:1 sends the
    // key=value lines to standard output.
    EXPECT_EQ(args->arguments, (QStringList{"-y",
                                            "-nostats",
                                            "-progress",
                                            "pipe:1",
                                            "-i",
                                            QFileInfo(input).canonicalFilePath(),
                                            "-filter_complex",
                                            graph,
                                            "-map",
                                            "[v]",
                                            "-an",
                                            "-c:v",
                                            "libx264",
                                            "-crf",
                                            "18",
                                            "-preset",
                                            "veryfast",
                                            "-pix_fmt",
                                            "yuv420p",
                                            "-movflags",
                                            "+faststart",
                                            QFileInfo(output).absoluteFilePath()}));
}

TEST_F(WallpaperMakerTest, CancelOrDestroyEndsARunningFfmpeg)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "cancel");
        // The flag becomes 0 or 1 in the name, so the second round cannot pick up the pid left by
        // the first.
        const QString pid_file = out_ + QStringLiteral("/ffmpeg-%1.pid").arg(destroy);
        // $$ is the shell's pid, and exec turns that same process into sleep, so the recorded pid
        // is the one the maker started. Without exec, sleep would be a separate child. The N/A
        // line gives the reader a value that is not a number before the long silence.
        const QString fake =
            write_script(out_ + QStringLiteral("/fake-ffmpeg-%1").arg(destroy),
                         "echo $$ > '" + QFile::encodeName(pid_file) + "'\necho out_time_ms=N/A\nexec sleep 60\n");
        auto maker = std::make_unique<WallpaperMaker>(media(QStringLiteral("source 320.mp4")),
                                                      out_ + QStringLiteral("/slow.mp4"), 2, 180);
        maker->ffmpeg_path = fake;
        auto recorder = std::make_unique<Recorder>(*maker);
        maker->start();
        // The redirection creates the file before echo fills it, so existence alone is not enough;
        // an early read would give an empty pid.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pid_file) && QFileInfo(pid_file).size() > 0; }, 30000));
        QFile file(pid_file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        // A pid of 0 would address the test's own process group, and the liveness probe would
        // succeed for the wrong reason.
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing and merely tells whether the process exists. A process that
        // has ended but was not yet reaped still counts as existing, so the later check also needs
        // the maker to have collected its child.
        ASSERT_EQ(::kill(pid, 0), 0);

        if (destroy) {
            // The recorder is still alive here, so an error emitted during destruction is captured
            // too.
            maker.reset();
        } else {
            maker->cancel();
            EXPECT_TRUE(maker->wait(10000));
        }
        EXPECT_NE(::kill(pid, 0), 0) << "ffmpeg was left running";
        const Outcome outcome = recorder->outcome();
        EXPECT_TRUE(outcome.done.isEmpty());
        EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Wallpaper modification failed: build cancelled")});
    }
}

// Reads progress lines from a stand-in process that prints them.
QStringList read_progress(const QByteArray& lines, double duration)
{
    QProcess proc;
    // The shell's printf turns each backslash-n into a line break. The text sits inside single
    // quotes as the format string, so it must contain neither single quotes nor percent signs.
    proc.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("printf '%1'").arg(QString::fromUtf8(lines))});
    EXPECT_TRUE(proc.waitForStarted(10000));
    // This maker is never started; its reader is called directly on the test's thread, and the two
    // paths need not exist.
    WallpaperMaker maker(QStringLiteral("in.mp4"), QStringLiteral("out.mp4"), 2, 180);
    QStringList texts;
    maker.read_ffmpeg_progress(proc, duration,
                               [&](double percent) { texts << WallpaperMaker::progress_text(percent); });
    proc.waitForFinished(10000);
    return texts;
}

TEST(FfmpegProgress, ReportsRoundedClampedChangesAndAlwaysTheEnd)
{
    // The values count microseconds despite the key's name. For 2 s, -5 is clamped to 0%, 1.5 adds
    // nothing, 123456 gives 6.17 and so 6.2%, its repeat is dropped, 1000000 gives 50.0% and
    // 3000000 is clamped to 100%. The end marker reports 100% again although nothing changed, and
    // the line after it adds no report.
    const QByteArray lines = "frame=1\\nout_time_ms=N/A\\nout_time_ms=-5\\nout_time_ms=1.5\\n"
                             "out_time_ms=123456\\nout_time_ms=123456\\n  out_time_ms=1000000 \\n"
                             "out_time_ms=3000000\\nprogress=continue\\nprogress=end\\nout_time_ms=1500000\\n";
    struct Case {
        double duration;
        QStringList expected;
    };
    // With a duration of 0 no percentage can be computed, so the end marker gives the sole report.
    for (const Case& c : {Case{2.0,
                               {"Applying wallpapaer...0%", "Applying wallpapaer...6.2%", "Applying wallpapaer...50.0%",
                                "Applying wallpapaer...100%", "Applying wallpapaer...100%"}},
                          Case{0.0, {"Applying wallpapaer...100%"}}}) {
        EXPECT_EQ(read_progress(lines, c.duration), c.expected) << "duration " << c.duration;
    }
    // Without the end marker the reading ends with the stream, without a final 100.
    EXPECT_EQ(read_progress("out_time_ms=500000", 1.0), QStringList{"Applying wallpapaer...50.0%"});
}

TEST(FrameRate, ParsesAndWritesTheShortestDecimal)
{
    struct Case {
        const char* rate;
        const char* written;
    };
    // The written form has the fewest digits that read back as the same double, and a whole number
    // keeps its ".0": 30/1 becomes 30.0, not 30.
    for (const Case& c :
         {Case{"30/1", "30.0"}, Case{"30000/1001", "29.97002997002997"}, Case{"24000/1001", "23.976023976023978"},
          Case{"60000/1001", "59.94005994005994"}, Case{"25/2", "12.5"}}) {
        EXPECT_EQ(WallpaperMaker::format_fps(WallpaperMaker::parse_fps(QString::fromLatin1(c.rate))),
                  QString::fromLatin1(c.written));
    }
    // A zero denominator, a missing slash, text, an empty string and a third part are each refused
    // with Failure.
    for (const char* bad : {"0/0", "30/0", "30", "abc", "", "1/2/3"})
        EXPECT_THROW(WallpaperMaker::parse_fps(QString::fromLatin1(bad)), WallpaperMaker::Failure) << bad;
}

TEST(FilterGraph, StacksEachEvenedCopy)
{
    EXPECT_EQ(WallpaperMaker::build_filter_graph(3, 1080, 30.0),
              QStringLiteral("[0:v]fps=30.0,scale=trunc(iw/2)*2:trunc(ih/2)*2,split=3[v0][v1][v2];[v0]scale=-2:1080:"
                             "flags=lanczos,setsar=1[v0s];[v1]scale=-2:1080:flags=lanczos,setsar=1[v1s];[v2]scale=-2:"
                             "1080:flags=lanczos,setsar=1[v2s];[v0s][v1s][v2s]hstack=inputs=3[v]"));
    // Between the ends one decimal is kept even when it is zero, as in 5.0%.
    EXPECT_EQ(WallpaperMaker::progress_text(45.3), QStringLiteral("Applying wallpapaer...45.3%"));
    EXPECT_EQ(WallpaperMaker::progress_text(5.0), QStringLiteral("Applying wallpapaer...5.0%"));
}

} // namespace
