/*
 * Exercises the log from the set-up call down to the rotating file, always in a temporary folder.
 * The first tests call InitLogging, log a few lines, drop the outputs and then read back the file
 * or the captured console text. The rotation tests bypass that set-up and write to
 * RotatingFileOutput directly, with limits small enough to count bytes and files. Several of them
 * put two outputs on one path or many threads on one log, then read the backups to show that lines
 * stay whole and none is lost.
 */
#include "core/path_utils.h"
#include "core/set_logging.h"
#include "log/log_outputs.h"
#include "log/logging.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using namespace velloria;

namespace {

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed count or
// a failed search in the caller.
QString read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::make_temp_dir(QStringLiteral("logs"));
        log_file = dir + QStringLiteral("/app.log");
    }
    // The outputs are shared by the whole process. Dropping them here keeps one test from writing
    // into the folder of the one before, even when an ASSERT left the test early.
    void TearDown() override { logging::clear_outputs(); }

    // Must come before InitLogging, which adds console output when packaged is false and writes to
    // the file alone when it is true.
    void use_mode(bool packaged) { path_testing::set_roots(dir, dir, packaged); }

    QString dir;
    QString log_file;
};

TEST_F(LoggingTest, FileLinesHaveTimeLevelAndMessage)
{
    use_mode(true);
    ASSERT_TRUE(InitLogging(log_file));
    log_info(QStringLiteral("Starting Velloria..."));
    log_warning(QStringLiteral("careful"));
    log_error(QStringLiteral("it broke"), QStringLiteral("std::runtime_error: disk full"));
    log_critical(QStringLiteral("worse"));
    logging::clear_outputs();

    const QStringList lines = read_all(log_file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Six lines: the announcement made by the set-up, the four messages, and the error's details
    // on a line of their own.
    ASSERT_EQ(lines.size(), 6) << read_all(log_file).toStdString();
    const QRegularExpression stamp(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[([A-Z]+)\] -> (.*)$)"));
    const QStringList expected_levels = {"INFO", "INFO", "WARNING", "ERROR", "CRITICAL"};
    const QStringList expected_text = {"Logging initialized with: rotating log file", "Starting Velloria...", "careful",
                                       "it broke", "worse"};
    int at = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i] == QLatin1String("std::runtime_error: disk full")) {
            EXPECT_EQ(i, 4) << "details follow their message";
            continue;
        }
        const auto m = stamp.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(m.captured(1), expected_levels[at]);
        EXPECT_EQ(m.captured(2), expected_text[at]);
        ++at;
    }
}

TEST_F(LoggingTest, PackagedModePrintsNothingAndNamesOnlyTheFile)
{
    use_mode(true);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(InitLogging(log_file));
    log_info(QStringLiteral("quiet"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    logging::clear_outputs();
    EXPECT_EQ(out, "");
    // Using endsWith also shows that no second output is named after the file.
    EXPECT_TRUE(read_all(log_file)
                    .split(QLatin1Char('\n'))
                    .first()
                    .endsWith(QStringLiteral("[INFO] -> Logging initialized with: rotating log file")));
}

TEST_F(LoggingTest, DevelopmentModeAlsoPrintsColouredLinesWithSourceAndLine)
{
    use_mode(false);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(InitLogging(log_file));
    // The expected output contains the line number of the log_warning call, so that call must stay
    // directly below this one.
    const int line = __LINE__ + 1;
    log_warning(QStringLiteral("shown"));
    log_debug(QStringLiteral("never shown"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    logging::clear_outputs();

    EXPECT_NE(out.find("Logging initialized with: rotating log file, console output"), std::string::npos) << out;
    // Starts at the bracket that closes the time stamp, since the time itself cannot be predicted.
    // Unlike file lines, console lines carry the source name and line number, and end by resetting
    // the colour.
    const std::string expected =
        QStringLiteral("][WARNING][test_logging:%1] -> shown\033[0m\n").arg(line).toStdString();
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find("\033[33m["), std::string::npos) << "warning lines are yellow";
    EXPECT_NE(out.find("\033[32m["), std::string::npos) << "info lines are green";
    EXPECT_EQ(out.find("never shown"), std::string::npos);
    EXPECT_FALSE(read_all(log_file).contains(QStringLiteral("never shown")));
    EXPECT_TRUE(read_all(log_file).contains(QStringLiteral("[WARNING] -> shown")));
}

TEST_F(LoggingTest, SecondSetUpWritesNoLineTwice)
{
    use_mode(true);
    ASSERT_TRUE(InitLogging(log_file));
    // The second call has to replace the outputs of the first; if it added to them, the message
    // would reach the file twice.
    ASSERT_TRUE(InitLogging(log_file));
    log_info(QStringLiteral("once"));
    logging::clear_outputs();
    EXPECT_EQ(read_all(log_file).count(QStringLiteral("-> once")), 1);
}

// The window part sets the log up again without announcing it: a quiet set-up that works says
// nothing at all, neither the announcement nor a failure.
TEST_F(LoggingTest, AQuietSetUpThatWorksSaysNothing)
{
    use_mode(true);
    ASSERT_TRUE(InitLogging(log_file));
    ASSERT_TRUE(InitLogging(log_file, 5, 5, /*announce=*/false));
    logging::clear_outputs();
    const QString text = read_all(log_file);
    // The one announcement comes from the first call.
    EXPECT_EQ(text.count(QStringLiteral("Logging initialized with")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Logging setup failed"))) << text.toStdString();
}

// If the log file cannot be opened, the set-up returns false, and later log calls must still be
// harmless. The cause goes to standard output and the summary to standard error.
TEST_F(LoggingTest, MissingFolderReportsAndRunsWithoutFile)
{
    use_mode(true);
    const QString missing = dir + QStringLiteral("/no-such-folder/app.log");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(InitLogging(missing));
    log_info(QStringLiteral("goes nowhere"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the very start, so this message must be the first
    // thing printed.
    EXPECT_EQ(out.rfind("[Logging Error] File handler failed: ", 0), 0u) << out;
    EXPECT_NE(err.find("Logging setup failed \u2014 no handlers added!"), std::string::npos) << err;
    EXPECT_FALSE(QFile::exists(missing));
}

// The rotation happens before the line that would make the file reach the limit.
TEST_F(LoggingTest, RotatesBeforeTheLineThatWouldReachTheLimit)
{
    constexpr qint64 limit = 5242880;
    const QString message = QStringLiteral("boundary line");
    // The extra byte is the newline. The stamp has a fixed width, so a line formatted now is as
    // long as the one written later.
    const qint64 line_bytes = format_file_line(LogLevel::Info, message).toUtf8().size() + 1;

    struct Case {
        qint64 existing;
        bool rotates;
    };
    // With a line of L bytes, a file of limit - L - 1 grows to limit - 1 and stays, while one of
    // limit - L would reach the limit exactly and is moved away first.
    for (const Case c : {Case{limit - line_bytes - 1, false}, Case{limit - line_bytes, true}}) {
        // Each case starts from an empty folder, so a backup can only come from the case being
        // run.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        {
            QFile f(log_file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(c.existing, 'x'));
        }
        {
            // The inner scope closes the output before the sizes are checked.
            RotatingFileOutput out(log_file, limit, 5);
            out.write(LogLevel::Info, message, std::source_location::current());
        }
        EXPECT_EQ(QFile::exists(log_file + QStringLiteral(".1")), c.rotates) << c.existing;
        if (c.rotates) {
            // The backup keeps its old size and the new file holds just the one line, so the line
            // went in after the move.
            EXPECT_EQ(QFileInfo(log_file + QStringLiteral(".1")).size(), c.existing);
            EXPECT_EQ(QFileInfo(log_file).size(), line_bytes);
        } else {
            EXPECT_EQ(QFileInfo(log_file).size(), c.existing + line_bytes);
        }
    }
}

TEST_F(LoggingTest, ManyRotationsKeepFiveBackupsNewestFirst)
{
    // Each line is alone in its file at this limit, so every write rotates.
    {
        // A line such as "entry 00" takes 39 characters with its stamp and level, plus the
        // newline: 40 bytes, which alone reaches the limit.
        RotatingFileOutput out(log_file, 40, 5);
        for (int i = 0; i < 12; ++i)
            out.write(LogLevel::Info, QStringLiteral("entry %1").arg(i, 2, 10, QLatin1Char('0')), {});
    }
    QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names, (QStringList{"app.log", "app.log.1", "app.log.2", "app.log.3", "app.log.4", "app.log.5"}));
    EXPECT_TRUE(read_all(log_file).contains(QStringLiteral("entry 11")));
    // After the last write, entry 11 is in app.log, entry 10 in .1 and so on down to entry 06 in
    // .5.
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(read_all(log_file + QStringLiteral(".%1").arg(n))
                        .contains(QStringLiteral("entry %1").arg(11 - n, 2, 10, QLatin1Char('0'))))
            << n;
    // Entry 05 is the newest one pushed out, so it must not turn up under any name.
    for (const QString& name : names)
        EXPECT_FALSE(read_all(dir + QLatin1Char('/') + name).contains(QStringLiteral("entry 05")));
}

// Two processes append to the same log; each keeps its own descriptor (two outputs on one path
// stand for them). The files turn over once per limit whichever side notices, and neither keeps
// writing into a file the other has already moved away.
TEST_F(LoggingTest, TwoWritersOnOnePathRotateTogether)
{
    // Each line here takes 47 bytes, so 42 lines make 1974 and a 43rd would make 2021. The 150
    // lines therefore need three backups, and with room for five none is dropped.
    constexpr qint64 limit = 2000;
    constexpr int total = 150;
    RotatingFileOutput first(log_file, limit, 5);
    RotatingFileOutput second(log_file, limit, 5);
    ASSERT_TRUE(first.is_open() && second.is_open());
    qint64 longest = 0;
    for (int i = 0; i < total; ++i) {
        const QString message =
            QStringLiteral("line %1 from %2").arg(i, 3, 10, QLatin1Char('0')).arg(i % 3 ? "a" : "b");
        longest = std::max<qint64>(longest, format_file_line(LogLevel::Info, message).toUtf8().size() + 1);
        (i % 3 ? first : second).write(LogLevel::Info, message, {});
    }

    QStringList order;
    // Goes from the highest number, the oldest file, to .1 and then to the current file, which
    // puts the lines in the order they were written.
    for (int n = 5; n >= 1; --n) {
        const QString backup = log_file + QStringLiteral(".%1").arg(n);
        if (!QFile::exists(backup))
            continue;
        const qint64 size = QFileInfo(backup).size();
        EXPECT_LT(size, limit) << backup.toStdString();
        // A file is moved when the next line would bring it to the limit, so it can fall short by
        // no more than the longest line. A smaller backup would mean that both outputs turned the
        // file over.
        EXPECT_GE(size, limit - longest) << backup.toStdString() << " was turned over before it was full";
        order += read_all(backup).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    order += read_all(log_file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(order.size(), total) << "a line was lost or written twice";
    const QRegularExpression number(QStringLiteral(R"(-> line (\d+) from)"));
    for (int i = 0; i < total; ++i)
        EXPECT_EQ(number.match(order[i]).captured(1).toInt(), i) << "out of order: " << order[i].toStdString();
}

// Two outputs on one path written from two threads at once: each finds the file due at about the
// same time, and only the one that still finds it due under the exclusive lock may turn it over.
TEST_F(LoggingTest, TwoWritersInTwoThreadsRotateOnceAndLoseNoLine)
{
    constexpr qint64 limit = 4000;
    constexpr int per_writer = 3000;
    // One line is 54 bytes, so 74 fit into a file and the 6000 lines need about 81 backups.
    constexpr int backups = 200; // room for every turned-over file, so a lost line is a fault
    RotatingFileOutput first(log_file, limit, backups);
    RotatingFileOutput second(log_file, limit, backups);
    ASSERT_TRUE(first.is_open() && second.is_open());
    const auto message = [](int writer, int i) {
        return QStringLiteral("writer %1 line %2 end").arg(writer).arg(i, 4, 10, QLatin1Char('0'));
    };
    // Line numbers are padded to four digits, so this line is as long as any that the threads
    // write.
    const qint64 longest = format_file_line(LogLevel::Info, message(1, 9999)).toUtf8().size() + 1;
    std::thread a([&] {
        for (int i = 0; i < per_writer; ++i)
            first.write(LogLevel::Info, message(0, i), {});
    });
    std::thread b([&] {
        for (int i = 0; i < per_writer; ++i)
            second.write(LogLevel::Info, message(1, i), {});
    });
    a.join();
    b.join();

    std::vector<std::vector<int>> seen(2);
    const QRegularExpression id(QStringLiteral(R"(-> writer (\d) line (\d+) end$)"));
    // Oldest backup first, with 0 standing for the current file, which may be partly filled and so
    // is left out of the size checks.
    for (int n = backups; n >= 0; --n) {
        const QString path = n == 0 ? log_file : log_file + QStringLiteral(".%1").arg(n);
        if (!QFile::exists(path))
            continue;
        if (n > 0) {
            const qint64 size = QFileInfo(path).size();
            EXPECT_LT(size, limit) << path.toStdString();
            EXPECT_GE(size, limit - longest) << path.toStdString() << " was turned over before it was full";
        }
        for (const QString& line : read_all(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = id.match(line);
            ASSERT_TRUE(m.hasMatch()) << "cut or mixed line: " << line.toStdString();
            seen[m.captured(1).toInt()].push_back(m.captured(2).toInt());
        }
    }
    // Were the last backup name in use, older files could already have been dropped, and a missing
    // line would no longer point to a writing error.
    ASSERT_FALSE(QFile::exists(log_file + QStringLiteral(".%1").arg(backups))) << "more turn-overs than room";
    for (int w = 0; w < 2; ++w) {
        ASSERT_EQ(seen[w].size(), size_t(per_writer)) << "writer " << w << ": a line was lost or written twice";
        // Entry i must be line i, which rules out gaps, repeats and swaps at once. How the two
        // writers' lines fall between each other is left open.
        for (int i = 0; i < per_writer; ++i)
            ASSERT_EQ(seen[w][i], i) << "writer " << w << " out of order";
    }
}

// Unlike the two tests before it, this one has all threads share the single output that
// InitLogging sets up, and log through log_info.
TEST_F(LoggingTest, ThreadsNeverCutOrInterleaveLines)
{
    use_mode(true);
    ASSERT_TRUE(InitLogging(log_file));
    constexpr int threads = 8;
    constexpr int per_thread = 10000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                log_info(QStringLiteral("thread %1 line %2 end").arg(t).arg(i));
        });
    }
    for (auto& w : workers)
        w.join();
    logging::clear_outputs();

    // Backups are read along with the current file, in name order and not by age; that is enough
    // because lines are only checked for shape and counted.
    QString all;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("app.log*")}, QDir::Files))
        all += read_all(dir + QLatin1Char('/') + name);
    const QRegularExpression shape(QStringLiteral(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[INFO\] -> (thread \d line \d+ end|Logging initialized with: rotating log file)$)"));
    std::vector<int> seen(threads, 0);
    const QRegularExpression ids(QStringLiteral(R"(thread (\d) line (\d+))"));
    for (const QString& line : all.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        ASSERT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
        // The announcement has a valid shape but no thread number, so it passes the check above
        // and is not counted.
        const auto m = ids.match(line);
        if (m.hasMatch())
            ++seen[m.captured(1).toInt()];
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(seen[t], per_thread) << t;
}

} // namespace
