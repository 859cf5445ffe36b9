/*
 * Tests the start of child processes: joining an argument list into a Windows command line,
 * starting a child without waiting, and running one to its end or until a timeout or stop request.
 * Quoting cases are compared with a literal line and then split again by crt_split, so both the
 * form and the meaning are held. Tests of detached children name a dump file in an environment
 * variable that the child inherits, then read back what it received. The Windows branch is called
 * through silent_process_testing with working and failing setups, and its log lines are compared.
 * The variable has to be set before a child starts, which SetUp does.
 */
#include "platform/silent_process.h"

#include "engine/argv_dump_reader.h"
#include "support/log_capture.h"
#include "support/qt_print.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>

using namespace velloria;
using velloria::test::LogCapture;

namespace {

// Splits a command line the way the C runtime builds argv: the program name up to its closing
// quote or the first blank, then arguments where 2n backslashes before a quote give n and a
// delimiter, 2n+1 give n and a literal quote, and other backslashes are literal.
QStringList crt_split(const QString& line)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    const auto blank = [&](qsizetype at) { return line[at] == QLatin1Char(' ') || line[at] == QLatin1Char('\t'); };

    // The program name follows a simpler rule than the arguments: a quote just toggles and is
    // dropped, and a backslash never escapes. "C:\a b\" therefore gives C:\a b\, where the same
    // text as an argument would take the last quote as literal.
    QString program;
    bool in_quotes = false;
    for (; i < n && (in_quotes || !blank(i)); ++i) {
        if (line[i] == QLatin1Char('"'))
            in_quotes = !in_quotes;
        else
            program += line[i];
    }
    // An empty line still gives one element, the empty program name.
    out << program;

    for (;;) {
        // Blanks are skipped before the end is tested, so trailing blanks do not add an empty
        // argument.
        while (i < n && blank(i))
            ++i;
        if (i >= n)
            break;
        // An argument is appended even if it stays empty: in p "" x the two quotes toggle and add
        // nothing, which gives the empty element.
        QString arg;
        in_quotes = false;
        while (i < n && (in_quotes || !blank(i))) {
            if (line[i] == QLatin1Char('\\')) {
                // The whole run is counted first, because its meaning depends on whether a quote
                // follows it.
                qsizetype count = 0;
                while (i < n && line[i] == QLatin1Char('\\')) {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == QLatin1Char('"')) {
                    arg += QString(count / 2, QLatin1Char('\\'));
                    // For a\\\\\"b the count is 5: 5 / 2 gives two backslashes, and the odd one
                    // makes the quote literal. After an even count the quote is left in place, so
                    // the next pass toggles in_quotes with it.
                    if (count % 2 == 1) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    // No quote follows the run, so \\server keeps both of its backslashes.
                    arg += QString(count, QLatin1Char('\\'));
                }
            } else if (line[i] == QLatin1Char('"')) {
                in_quotes = !in_quotes;
                ++i;
            } else {
                arg += line[i++];
            }
        }
        out << arg;
    }
    return out;
}

// The name becomes part of the test name, and parts is both the input of the join and the result
// wanted from splitting the line again.
struct QuotingCase {
    const char* name;
    QStringList parts;
    QString expected;
};

class WindowsQuoting : public ::testing::TestWithParam<QuotingCase> {};

// The exact text also catches needless quoting, which the split alone would accept. The split in
// turn checks that the expected line was itself written correctly.
TEST_P(WindowsQuoting, JoinsToTheLineTheChildSplitsBack)
{
    const QuotingCase& c = GetParam();
    const QString line = join_windows_command_line(c.parts);
    EXPECT_EQ(line, c.expected);
    EXPECT_EQ(crt_split(line), c.parts) << line.toStdString();
}

// The blank in the folder name means that the program name needs quotes too.
const QString kWp = QStringLiteral(R"(C:\Program Files\Velloria\bin\wp.exe)");

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsQuoting,
    ::testing::Values(
        QuotingCase{"plain",
                    {QStringLiteral("taskkill"), QStringLiteral("/F"), QStringLiteral("/IM"), QStringLiteral("mpv.exe"),
                     QStringLiteral("/T")},
                    QStringLiteral("taskkill /F /IM mpv.exe /T")},
        QuotingCase{
            "blanks",
            {kWp, QStringLiteral("run"), QStringLiteral(R"(C:\Users\Public\My Videos\clip.mp4)")},
            QStringLiteral(R"("C:\Program Files\Velloria\bin\wp.exe" run "C:\Users\Public\My Videos\clip.mp4")")},
        QuotingCase{"tab", {QStringLiteral("p"), QStringLiteral("a\tb")}, QStringLiteral("p \"a\tb\"")},
        QuotingCase{"empty", {QStringLiteral("p"), QString(), QStringLiteral("x")}, QStringLiteral(R"(p "" x)")},
        QuotingCase{"quote", {QStringLiteral("p"), QStringLiteral(R"(say "hi")")}, QStringLiteral(R"(p "say \"hi\"")")},
        QuotingCase{
            "quote without blank", {QStringLiteral("p"), QStringLiteral(R"(a"b)")}, QStringLiteral(R"(p a\"b)")},
        QuotingCase{"backslashes before quote",
                    {QStringLiteral("p"), QStringLiteral(R"(a\\"b)")},
                    QStringLiteral(R"(p a\\\\\"b)")},
        QuotingCase{"trailing backslash quoted",
                    {QStringLiteral("p"), QStringLiteral(R"(C:\My Videos\)")},
                    QStringLiteral(R"(p "C:\My Videos\\")")},
        QuotingCase{"trailing backslash bare",
                    {QStringLiteral("p"), QStringLiteral(R"(C:\dir\)")},
                    QStringLiteral(R"(p C:\dir\)")},
        QuotingCase{"inner backslashes kept",
                    {QStringLiteral("p"), QStringLiteral(R"(\\server\share\a b)")},
                    QStringLiteral(R"(p "\\server\share\a b")")},
        QuotingCase{"non-ASCII",
                    {QStringLiteral("p"), QStringLiteral("Vidéos été/中文 😀.mp4")},
                    QStringLiteral("p \"Vidéos été/中文 😀.mp4\"")},
        QuotingCase{"pipe option",
                    {QStringLiteral("mpv"), QStringLiteral(R"(--input-ipc-server=\\.\pipe\mpv_wallpaper_0)")},
                    QStringLiteral(R"(mpv --input-ipc-server=\\.\pipe\mpv_wallpaper_0)")}),
    [](const auto& case_info) {
        std::string name = case_info.param.name;
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "non-ASCII"
        // becomes non_ASCII. The cast matters because isalnum is undefined for negative char
        // values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A file at dump_ is the sign that a child ran and received its arguments; the failure tests check
// that there is none.
class SilentProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = velloria::test::make_temp_dir(QStringLiteral("silent"));
        dump_ = dir_ + QStringLiteral("/argv.bin");
        // The child inherits the environment as it is at the start, so a later change would not
        // reach it.
        qputenv("VELLORIA_ARGV_DUMP_FILE", QFile::encodeName(dump_));
    }
    // Without this, children of later tests in the same process would inherit the old path.
    void TearDown() override { qunsetenv("VELLORIA_ARGV_DUMP_FILE"); }

    QString dir_;
    QString dump_;
    LogCapture log_;
};

TEST_F(SilentProcessTest, DetachedChildReceivesExactlyTheElements)
{
    const QString work = dir_ + QStringLiteral("/work dir é");
    ASSERT_TRUE(QDir().mkpath(work));
    // These are elements that a shell or a careless join would change: the empty one would vanish,
    // the quotes would be eaten, and the outer and doubled blanks would be lost.
    const QStringList args{QStringLiteral("/home/u/My Videos/clip é 中.mp4"),
                           QString(),
                           QStringLiteral("say \"hi\""),
                           QStringLiteral("trailing\\"),
                           QStringLiteral("--title=mpv_wallpaper_0"),
                           QStringLiteral("  two  blanks  ")};
    // The program comes first in the list but is not among the dumped arguments, which are
    // compared with args alone.
    const auto pid = run_and_forget_silent(QStringList{QStringLiteral(VELLORIA_ARGV_DUMP)} + args, work);
    ASSERT_TRUE(pid.has_value());
    EXPECT_GT(*pid, 0);

    const auto dump = velloria::test::read_argv_dump(dump_);
    ASSERT_TRUE(dump.has_value()) << "the child never wrote its arguments";
    EXPECT_EQ(dump->arguments, args);
    // Both sides are made canonical, so a symbolic link in the temporary folder's path makes no
    // difference.
    EXPECT_EQ(QFileInfo(dump->cwd).canonicalFilePath(), QFileInfo(work).canonicalFilePath());
    // The PID differs from run to run, so the line is matched by its beginning.
    EXPECT_EQ(log_.count_starting(LogLevel::Info, QStringLiteral("Non-Windows background process started - PID: ")), 1);
    EXPECT_EQ(log_.count_starting(LogLevel::Debug, QStringLiteral("Starting non-blocking silent command: [")), 1);
    EXPECT_TRUE(log_.has(LogLevel::Debug, QStringLiteral("Working directory: ") + work));
}

TEST_F(SilentProcessTest, ReturnsBeforeTheChildEnds)
{
    QElapsedTimer clock;
    clock.start();
    // The child sleeps for 30 s against a bound of 10 s: a call that waited for it would fail, and
    // a slow machine still has room.
    const auto pid = run_and_forget_silent({QStringLiteral("/bin/sleep"), QStringLiteral("30")});
    ASSERT_TRUE(pid.has_value());
    EXPECT_LT(clock.elapsed(), 10000);
    // Signal 0 delivers nothing and just asks whether the process exists. The SIGKILL after it
    // ends the sleeper, which would otherwise outlive the test.
    EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0) << "the child should still run";
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

TEST_F(SilentProcessTest, MissingProgramAnswersNothingAndLogs)
{
    const QString missing = dir_ + QStringLiteral("/no-such-tool");
    const auto pid = run_and_forget_silent({missing, QStringLiteral("arg")});
    EXPECT_FALSE(pid.has_value());
    EXPECT_EQ(log_.count_starting(LogLevel::Error, QStringLiteral("Non-Windows background process failed: ")), 1);
}

// The Windows branch's diagnosis and log lines, run here with the same start underneath.
struct FailureCase {
    const char* name;
    // Missing has no file at the path, NotExecutable has a file without execute permission, and
    // BadCwd has a working program but a working folder that was not created.
    enum Setup { Missing, NotExecutable, BadCwd } setup;
    // Compared as a beginning, so a reason may follow it; %1 is the program path.
    const char* first_line;
    // Compared in full; %1 is the bracketed list of quoted elements and %2 the elements joined by
    // blanks.
    const char* second_line;
};

// The base fixture is already a Test, so the parameter comes in through WithParamInterface.
class WindowsFailureTable : public SilentProcessTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WindowsFailureTable, LogsTheTwoLinesAndAnswersNothing)
{
    const FailureCase& c = GetParam();
    QString program = QStringLiteral(VELLORIA_ARGV_DUMP);
    std::optional<QString> cwd;
    if (c.setup == FailureCase::Missing) {
        program = dir_ + QStringLiteral("/wp.exe");
    } else if (c.setup == FailureCase::NotExecutable) {
        program = dir_ + QStringLiteral("/wp.exe");
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A newly written file has no execute bit, so the start fails on permission although the
        // path exists. Leaving the block closes the file before the start.
        file.write("not a program");
    } else {
        cwd = dir_ + QStringLiteral("/gone");
    }
    // The blank in the last element tells the two logged forms apart: the list keeps '--class mpv'
    // as one element, while the joined line loses that border.
    const QStringList parts{program, QStringLiteral("add"), QStringLiteral("--class mpv")};

    const auto pid = silent_process_testing::run_windows_branch(parts, cwd);

    EXPECT_FALSE(pid.has_value());
    const QStringList errors = log_.messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 2) << errors.join(QLatin1Char('|')).toStdString();
    const QString expected_first = QString::fromUtf8(c.first_line).replace(QLatin1String("%1"), program);
    EXPECT_TRUE(errors[0].startsWith(expected_first)) << errors[0].toStdString();
    const QString expected_second =
        QString::fromUtf8(c.second_line)
            .replace(QLatin1String("%1"), QStringLiteral("['%1', 'add', '--class mpv']").arg(program))
            .replace(QLatin1String("%2"), parts.join(QLatin1Char(' ')));
    EXPECT_EQ(errors[1], expected_second);
    EXPECT_TRUE(log_.has(LogLevel::Warning,
                         QStringLiteral("Starting Windows non-blocking command: ") + parts.join(QLatin1Char(' '))));
    // The dump program would have written this file, so its absence shows that nothing ran.
    EXPECT_FALSE(QFile::exists(dump_));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsFailureTable,
    ::testing::Values(FailureCase{"missing", FailureCase::Missing, "Executable not found for background command: %1",
                                  "Full background command: %1"},
                      FailureCase{"not_executable", FailureCase::NotExecutable,
                                  "Permission denied executing background command: %1", "Full background command: %1"},
                      FailureCase{"other", FailureCase::BadCwd,
                                  "Unexpected error starting background command: ", "Command that failed: %2"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(SilentProcessTest, WindowsBranchStartsAndLogsThePid)
{
    // A Windows path with a blank and a backslash must arrive as one unchanged element through
    // this branch too.
    const auto pid = silent_process_testing::run_windows_branch(
        {QStringLiteral(VELLORIA_ARGV_DUMP), QStringLiteral("C:\\My Videos\\a.mp4")}, std::nullopt);
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(
        log_.has(LogLevel::Debug, QStringLiteral("Background process started successfully - PID: %1").arg(*pid)));
    const auto dump = velloria::test::read_argv_dump(dump_);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->arguments, QStringList{QStringLiteral("C:\\My Videos\\a.mp4")});
}

TEST(SilentBlockingRun, CapturesOutputAndExitStatus)
{
    // Exit status 3 separates the two answers: the child finished but did not succeed. printf adds
    // no newline, so both streams can be compared exactly.
    const SilentRunResult run = run_silent_blocking(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("printf 'out é'; printf err >&2; exit 3")});
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.finished());
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(QString::fromUtf8(run.standard_output), QStringLiteral("out é"));
    EXPECT_EQ(run.standard_error, QByteArray("err"));
}

TEST(SilentBlockingRun, KillsAChildThatOutlivesItsBoundOrIsStopped)
{
    // The clock covers both runs: two full sleeps would take 60 s, against the bound of 20 s at
    // the end.
    const auto started_at = std::chrono::steady_clock::now();
    SilentRunOptions options;
    options.timeout_ms = 300;
    const SilentRunResult timed = run_silent_blocking({QStringLiteral("/bin/sleep"), QStringLiteral("30")}, options);
    EXPECT_TRUE(timed.started);
    EXPECT_TRUE(timed.timed_out);
    EXPECT_FALSE(timed.succeeded());

    int polls = 0;
    SilentRunOptions stopping;
    // Answers false twice and true from the third call on, so the run has to keep asking while the
    // child works.
    stopping.should_stop = [&] { return ++polls >= 3; };
    const SilentRunResult stopped = run_silent_blocking({QStringLiteral("/bin/sleep"), QStringLiteral("30")}, stopping);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.succeeded());
    // Both children were ended instead of waited for (30 s each).
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(20));
}

TEST(SilentBlockingRun, MissingProgramDoesNotStart)
{
    const SilentRunResult run = run_silent_blocking({QStringLiteral("/nonexistent/ffprobe"), QStringLiteral("-v")});
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.error.isEmpty());
    // An empty list names no program, and the call must answer that instead of failing on a first
    // element that is not there.
    EXPECT_FALSE(run_silent_blocking({}).started);
}

} // namespace
