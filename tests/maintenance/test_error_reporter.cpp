/*
 * Tests the error reporter from the payload it builds to the request it sends. The first fixture
 * works on log files in a fresh folder and on the functions that find a log, read its tail, build
 * the payload and encode it under the size cap. The second one sends to a test service that
 * records reports and can be told to fail. Reporters made by the fixture run on a hand-moved
 * clock, so the rate limit and the back-off pass without real waiting. Settings are changed before
 * make() is called, and wait_until_idle() comes before a look at the outcome of a send.
 */
#include "core/config.h"
#include "log/error_hook.h"
#include "loopback_http_server.h"
#include "maintenance/error_reporter.h"
#include "support/log_capture.h"
#include "support/stand_in.h"
#include "support/stand_in_suite.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

using namespace velloria;

namespace {

// A clock in seconds that moves when a test says so. The function from fn() keeps a pointer to
// this object, so the clock must outlive the reporter: here it is a fixture member, while the
// reporters are locals of the test bodies.
struct FakeClock {
    std::atomic<double> now{1000.0};
    ErrorReporter::Clock fn()
    {
        return [this] { return now.load(); };
    }
    void advance(double seconds) { now.store(now.load() + seconds); }
};

// An ASSERT in a helper needs a void function and returns from the helper only; the test body
// itself goes on after a failure.
void write_file(const QString& path, const QByteArray& content, std::optional<QDateTime> modified = std::nullopt)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    // Buffered bytes written later, on close, would change the modification time again, so they go
    // out before the time is set.
    file.flush();
    if (modified) {
        ASSERT_TRUE(file.setFileTime(*modified, QFileDevice::FileModificationTime));
    }
}

QJsonObject decode(const QByteArray& encoded)
{
    return QJsonDocument::fromJson(QByteArray::fromBase64(encoded)).object();
}

class ErrorReporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logs = test::make_temp_dir(QStringLiteral("logs"));
        // Tests that send a report put the address of their own server here first.
        settings.report_url = QStringLiteral("http://127.0.0.1:9/program/logi_2025.php");
        settings.app_name = QStringLiteral("Velloria");
        settings.app_version = QStringLiteral("1.2.3");
        settings.log_tail_lines = 5;
        settings.log_folder = logs;
    }

    // Builds the reporter from the settings as they stand at the call, with the hand-moved clock
    // in place of the real one. A test passes its own timeout when it wants a request to run into
    // it.
    std::unique_ptr<ErrorReporter> make(int timeout_ms = ErrorReporter::kRequestTimeoutMs)
    {
        ErrorReporter::Options options;
        options.clock = clock.fn();
        options.timeout_ms = timeout_ms;
        return std::make_unique<ErrorReporter>(settings, options);
    }
    QString log_path(const char* name) const { return QDir(logs).filePath(QString::fromLatin1(name)); }

    QString logs;
    ErrorReporterSettings settings;
    FakeClock clock;
};

// Order is checked on the raw text, because a QJsonObject sorts its keys and would hide it.
// Content is then checked on the parsed object, and a second payload without error, context and
// extra shows the default values.
TEST_F(ErrorReporterTest, PayloadMembersComeInOrderWithTheirContent)
{
    write_file(log_path("app.log"), "first\nsecond\n");
    auto reporter = make();
    ErrorInfo error{QStringLiteral("std::runtime_error"), QStringLiteral("disk full"),
                    QStringLiteral("std::runtime_error: disk full")};
    ErrorReporter::Payload payload =
        reporter->_build_payload(error, QStringLiteral("apply image – zażółć"), {{QStringLiteral("path"), "/x/ä.jpg"}});
    const QByteArray json = payload.to_json();

    // Starting at -1 makes a missing member fail too: indexOf() returns -1 for it, which is not
    // greater than any earlier position.
    qsizetype last = -1;
    for (const char* member :
         {"\"app\":", "\"version\":", "\"timestamp\":", "\"platform\":", "\"system\":", "\"release\":",
          "\"qt_version\":", "\"context\":", "\"error\":", "\"type\":", "\"message\":", "\"traceback\":",
          "\"log_tail\":", "\"source\":", "\"lines_requested\":", "\"lines\":", "\"extra\":"}) {
        const qsizetype at = json.indexOf(member);
        ASSERT_GT(at, last) << member << " out of order in " << json.toStdString();
        last = at;
    }
    // An uncut tail has no such member at all; later tests read its absence as false through
    // toBool().
    EXPECT_FALSE(json.contains("truncated"));
    EXPECT_TRUE(json.contains(QStringLiteral("zażółć").toUtf8())) << "non-ASCII is written as it is";

    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(object.value("app").toString(), QStringLiteral("Velloria"));
    EXPECT_EQ(object.value("version").toString(), QStringLiteral("1.2.3"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$)"))
                    .match(object.value("timestamp").toString())
                    .hasMatch())
        << object.value("timestamp").toString().toStdString();
    EXPECT_EQ(object.value("platform").toObject().value("system").toString(), QStringLiteral("Linux"));
    EXPECT_EQ(object.value("error").toObject().value("type").toString(), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(object.value("error").toObject().value("message").toString(), QStringLiteral("disk full"));
    const QJsonObject tail = object.value("log_tail").toObject();
    EXPECT_EQ(tail.value("source").toString(), log_path("app.log"));
    EXPECT_EQ(tail.value("lines_requested").toInt(), 5);
    EXPECT_EQ(tail.value("lines").toArray(), (QJsonArray{"first", "second"}));
    EXPECT_EQ(object.value("extra").toObject().value("path").toString(), QStringLiteral("/x/ä.jpg"));

    const QJsonObject none = QJsonDocument::fromJson(reporter->_build_payload(std::nullopt, {}, {}).to_json()).object();
    EXPECT_EQ(none.value("error").toObject(),
              (QJsonObject{{"type", "Unknown"}, {"message", ""}, {"traceback", "<no traceback available>"}}));
    EXPECT_EQ(none.value("context").toString(), QString());
    EXPECT_EQ(none.value("extra").toObject(), QJsonObject());
}

// The times are set by hand so that name and age pull in different directions: the three newest
// files have names that must not count, and the choice falls on app.log.2 at 20 seconds over
// app.log at 10.
TEST_F(ErrorReporterTest, TheNewestLogByModificationTimeAmongAppLogAndNumberedCopies)
{
    const QDateTime base = QDateTime::currentDateTime().addSecs(-1000);
    write_file(log_path("app.log"), "current\n", base.addSecs(10));
    write_file(log_path("app.log.2"), "rotated\n", base.addSecs(20));
    write_file(log_path("app.log.bak"), "not a copy\n", base.addSecs(30));
    write_file(log_path("app.log.1x"), "not a copy\n", base.addSecs(40));
    write_file(log_path("other.log"), "not the log\n", base.addSecs(50));
    // A folder whose name fits and which is newer than the files must be passed over as well.
    QDir(logs).mkdir(QStringLiteral("app.log.9"));
    EXPECT_EQ(ErrorReporter::_find_latest_log(logs), log_path("app.log.2"));

    // Rewriting app.log at 25 seconds puts it ahead of the 20 of app.log.2, so neither name has a
    // fixed rank.
    write_file(log_path("app.log"), "current\n", base.addSecs(25));
    EXPECT_EQ(ErrorReporter::_find_latest_log(logs), log_path("app.log"));

    test::LogCapture log;
    const QString empty = test::make_temp_dir(QStringLiteral("empty"));
    EXPECT_FALSE(ErrorReporter::_find_latest_log(empty));
    EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("[ErrorReporter] No log files found in: ") + empty));
    EXPECT_FALSE(ErrorReporter::_find_latest_log(logs + QStringLiteral("/gone")));
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        QStringLiteral("[ErrorReporter] Log folder not found: ") + logs + QStringLiteral("/gone")));

    // With no log at all the payload still has a tail: a marker as its source and one line that
    // names the folder.
    settings.log_folder = empty;
    const QJsonObject tail = QJsonDocument::fromJson(make()->_build_payload(std::nullopt, {}, {}).to_json())
                                 .object()
                                 .value("log_tail")
                                 .toObject();
    EXPECT_EQ(tail.value("source").toString(), QStringLiteral("<no log file found>"));
    EXPECT_EQ(tail.value("lines").toArray(), QJsonArray{QStringLiteral("<no log file found in: %1>").arg(empty)});
}

// Each case replaces app.log and asks for its last lines. A break ends a line and does not start
// another, so a, two empty lines and b, asked for three, give the two empty lines and b. Bytes
// that are not UTF-8 come back as one replacement character each.
TEST_F(ErrorReporterTest, TheTailIsReadFromTheEnd)
{
    QByteArray many;
    for (int i = 1; i <= 200000; ++i)
        many += "line " + QByteArray::number(i) + "\n";
    struct Case {
        const char* name;
        QByteArray content;
        int count;
        QStringList expected;
    };
    const Case cases[] = {
        {"fewer lines than asked", "a\nb\n", 5, {"a", "b"}},
        {"no final line break", "a\nb\nc", 2, {"b", "c"}},
        {"windows line breaks", "a\r\nb\r\nc\r\n", 2, {"b", "c"}},
        {"empty lines are lines", "a\n\n\nb\n", 3, {"", "", "b"}},
        {"empty file", "", 3, {}},
        {"a large file", many, 3, {"line 199998", "line 199999", "line 200000"}},
        {"undecodable bytes", "ok\nbad \xff\xfe end\n", 2, {"ok", QStringLiteral("bad \uFFFD\uFFFD end")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(log_path("app.log"), c.content);
        EXPECT_EQ(ErrorReporter::_read_tail(log_path("app.log"), c.count), c.expected);
    }
    // A path that cannot be read as a file gives one line with the reason, and a folder gets the
    // same line as a missing file.
    EXPECT_EQ(ErrorReporter::_read_tail(log_path("missing.log"), 3),
              QStringList{QStringLiteral("<log file not found: %1>").arg(log_path("missing.log"))});
    EXPECT_EQ(ErrorReporter::_read_tail(logs, 3), QStringList{QStringLiteral("<log file not found: %1>").arg(logs)});
}

TEST_F(ErrorReporterTest, AnOversizedPayloadKeepsTheLastTenLinesAndIsMarkedTruncated)
{
    settings.log_tail_lines = 50;
    QByteArray content;
    for (int i = 1; i <= 60; ++i)
        content += QByteArray::number(i) + ":" + QByteArray(1500, 'x') + "\n";
    write_file(log_path("app.log"), content);
    auto reporter = make();

    test::LogCapture log;
    ErrorReporter::Payload payload = reporter->_build_payload(std::nullopt, {}, {});
    ASSERT_GT(payload.to_json().toBase64().size(), ErrorReporter::kPayloadCapBytes);
    const QJsonObject tail = decode(reporter->_encode_safe(payload)).value("log_tail").toObject();
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        QStringLiteral("[ErrorReporter] Payload exceeds size cap (64 KB) – truncating log tail.")));
    EXPECT_TRUE(tail.value("truncated").toBool());
    const QJsonArray lines = tail.value("lines").toArray();
    ASSERT_EQ(lines.size(), 10);
    EXPECT_TRUE(lines.first().toString().startsWith(QLatin1String("51:")));
    EXPECT_TRUE(lines.last().toString().startsWith(QLatin1String("60:")));
    EXPECT_EQ(lines.last().toString().size(), 1503);

    // One runaway 10 MB line: the tail reads only the end of the file and the result still fits.
    write_file(log_path("app.log"), QByteArray(10 * 1024 * 1024, 'y') + "\n");
    ErrorReporter::Payload huge = reporter->_build_payload(std::nullopt, {}, {});
    ASSERT_EQ(huge.log_tail.lines.size(), 1);
    EXPECT_LE(huge.log_tail.lines.first().size(), ErrorReporter::kTailWindowBytes + ErrorReporter::kCutLineMark.size());
    EXPECT_TRUE(huge.log_tail.lines.first().startsWith(ErrorReporter::kCutLineMark));
    const QByteArray encoded = reporter->_encode_safe(huge);
    EXPECT_LE(encoded.size(), ErrorReporter::kPayloadCapBytes);
    EXPECT_TRUE(decode(encoded).value("log_tail").toObject().value("truncated").toBool());
}

// The cap applies to the Base64 text that is sent, which is a third longer than the JSON.
TEST_F(ErrorReporterTest, TheSizeCapIsMeasuredOnTheBase64Text)
{
    settings.log_tail_lines = 50;
    struct Case {
        const char* name;
        int line_chars;
        bool truncated;
    };
    // 40 lines: about 56 KB of JSON (75 KB as Base64), then about 44 KB (59 KB as Base64).
    for (const Case c :
         {Case{"JSON under the cap, Base64 over it", 1400, true}, Case{"both under the cap", 1100, false}}) {
        SCOPED_TRACE(c.name);
        QByteArray content;
        for (int i = 1; i <= 40; ++i)
            content += QByteArray::number(i) + ":" + QByteArray(c.line_chars, 'x') + "\n";
        write_file(log_path("app.log"), content);
        auto reporter = make();
        ErrorReporter::Payload payload = reporter->_build_payload(std::nullopt, {}, {});
        const QByteArray json = payload.to_json();
        // The sizes are pinned before the real check: the JSON alone is under the cap in both
        // cases, so a cap measured on it would truncate in neither.
        ASSERT_LT(json.size(), ErrorReporter::kPayloadCapBytes);
        ASSERT_EQ(json.toBase64().size() > ErrorReporter::kPayloadCapBytes, c.truncated);

        // A new capture for each case, so the warning of the first is not found in the second.
        test::LogCapture log;
        const QByteArray encoded = reporter->_encode_safe(payload);
        const QJsonObject tail = decode(encoded).value("log_tail").toObject();
        EXPECT_EQ(tail.value("truncated").toBool(), c.truncated);
        EXPECT_EQ(tail.value("lines").toArray().size(), c.truncated ? 10 : 40);
        EXPECT_EQ(log.has(LogLevel::Warning,
                          QStringLiteral("[ErrorReporter] Payload exceeds size cap (64 KB) – truncating log tail.")),
                  c.truncated);
        EXPECT_LE(encoded.size(), ErrorReporter::kPayloadCapBytes);
    }
}

// A line cut at the edge of the read window is kept with a mark, and the tail says it was cut.
TEST_F(ErrorReporterTest, ALineCutAtTheWindowEdgeIsMarked)
{
    const qint64 window = ErrorReporter::kTailWindowBytes;
    const QByteArray cut_mark = ErrorReporter::kCutLineMark.toUtf8();
    struct Case {
        const char* name;
        QByteArray content;
        QStringList expected_after_first;
        QByteArray first_ends_with; // of the first line kept
        bool cut;
    };
    // Rotation writes one huge line at the start of a fresh file; later lines follow it.
    const QByteArray huge = QByteArray(2 * window, 'z');
    // Multi-byte letters: the window may begin inside one.
    QByteArray letters;
    // Each word takes 7 bytes, three letters of two and one of one, so the window edge may fall
    // between the two bytes of a letter.
    while (letters.size() < 2 * window)
        letters += "żółw";
    // The window begins exactly where a line begins: that line is whole and needs no mark.
    const QByteArray whole_line = QByteArray(window - 11, 'q');
    // In the last case the letters q take window - 11 bytes, and the break, "last line" and its
    // own break take the other 11, so the window starts right after the break of "earlier line".
    const Case cases[] = {
        {"a huge first line", huge + "\nafter 1\nafter 2\n", {"after 1", "after 2"}, "zzzz", true},
        {"a huge last line without a break", "before\n" + huge, {}, "zzzz", true},
        {"multi-byte letters at the edge", letters + "\nafter\n", {"after"}, "żółw", true},
        {"the window starts on a line", "earlier line\n" + whole_line + "\nlast line\n", {"last line"}, "qqqq", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(log_path("app.log"), c.content);
        // Starts as the opposite of the expected value, so the check also fails if _read_tail()
        // leaves the flag alone.
        bool cut = !c.cut;
        const QStringList lines = ErrorReporter::_read_tail(log_path("app.log"), 50, &cut);
        EXPECT_EQ(cut, c.cut);
        ASSERT_EQ(lines.size(), c.expected_after_first.size() + 1);
        EXPECT_EQ(lines.mid(1), c.expected_after_first);
        const QString first = lines.first();
        EXPECT_EQ(first.startsWith(ErrorReporter::kCutLineMark), c.cut) << first.left(40).toStdString();
        EXPECT_TRUE(first.endsWith(QString::fromUtf8(c.first_ends_with)));
        EXPECT_FALSE(first.contains(QChar(0xFFFD))) << "a letter split by the window is not garbled";
        if (!c.cut) {
            // Compared whole, since a byte lost at the edge would not show at the end of the line.
            EXPECT_EQ(first.toUtf8(), whole_line);
        }
    }

    // Through the reporter: the report says the tail was cut, and the mark survives the size cap.
    settings.log_tail_lines = 50;
    write_file(log_path("app.log"), huge + "\nafter 1\nafter 2\n");
    auto reporter = make();
    ErrorReporter::Payload payload = reporter->_build_payload(std::nullopt, {}, {});
    EXPECT_TRUE(payload.log_tail.truncated);
    const QJsonObject tail = decode(reporter->_encode_safe(payload)).value("log_tail").toObject();
    EXPECT_TRUE(tail.value("truncated").toBool());
    const QJsonArray lines = tail.value("lines").toArray();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.at(0).toString().startsWith(ErrorReporter::kCutLineMark));
    EXPECT_EQ(lines.at(2).toString(), QStringLiteral("after 2"));
}

// Sends three reports to a local server and takes the recorded requests apart. The same Base64
// text travels twice, in the address and in the body, with different escaping: a/+= becomes
// a/%2B%3D in the address and a%2F%2B%3D in the body.
TEST_F(ErrorReporterTest, TheRequestCarriesTheFieldInTheQueryAndTheBodyWithTheHeaders)
{
    // Both are declared before the server, because its handler refers to them and must not outlive
    // them.
    std::mutex mutex;
    std::vector<tools::HttpExchange> seen;
    tools::LoopbackHttpServer server([&](const tools::HttpExchange& request) {
        std::lock_guard lock(mutex);
        seen.push_back(request);
        return tools::LoopbackHttpServer::reply(request, 200, R"({"status":"ok"})", "application/json");
    });
    ASSERT_TRUE(server.start());
    settings.report_url = server.url(QStringLiteral("/program/logi_2025.php"));
    settings.api_key = QStringLiteral("k-secret-123");
    write_file(log_path("app.log"), "x\n");
    auto reporter = make();

    test::LogCapture log;
    // Three lengths in a row: at least one Base64 text ends in padding.
    for (const char* context : {"a", "ab", "abc"}) {
        ASSERT_TRUE(reporter->report_error(std::nullopt, QString::fromLatin1(context)));
        ASSERT_TRUE(reporter->wait_until_idle(10000));
        // One second past the minute that follows a successful send; without it the second
        // report_error() would be refused.
        clock.advance(61);
    }
    ASSERT_EQ(seen.size(), 3u);
    bool padded = false;
    for (const tools::HttpExchange& request : seen) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.header("User-Agent"), "Velloria/1.2.3");
        EXPECT_EQ(request.header("X-Api-Key"), "k-secret-123");

        const QByteArray target = request.target;
        ASSERT_TRUE(target.startsWith("/program/logi_2025.php?dane_b64=")) << target.toStdString();
        const QByteArray query_value = target.mid(target.indexOf('=') + 1);
        ASSERT_TRUE(request.body.startsWith("dane_b64="));
        const QByteArray body_value = request.body.mid(9);
        EXPECT_FALSE(query_value.contains('+') || query_value.contains('=')) << "plus and equals are escaped";
        EXPECT_FALSE(body_value.contains('/') || body_value.contains('+') || body_value.contains('='));
        const QByteArray b64 = QByteArray::fromPercentEncoding(query_value);
        EXPECT_EQ(QByteArray::fromPercentEncoding(body_value), b64);
        EXPECT_EQ(query_value.count('/'), b64.count('/')) << "slashes stay as they are in the address";
        padded = padded || b64.endsWith('=');
        EXPECT_EQ(decode(b64).value("app").toString(), QStringLiteral("Velloria"));
    }
    EXPECT_TRUE(padded);
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("[ErrorReporter] Report sent – HTTP 200")));
    for (const auto& line : log.lines())
        EXPECT_FALSE(line.message.contains(QLatin1String("k-secret-123")) ||
                     line.details.contains(QLatin1String("k-secret-123")))
            << "the API key is never logged";

    // Without a key the header is left out, not sent empty. Names are compared in lower case, as
    // HTTP header names ignore case.
    settings.api_key.clear();
    seen.clear();
    auto keyless = make();
    ASSERT_TRUE(keyless->report_error(std::nullopt));
    ASSERT_TRUE(keyless->wait_until_idle(10000));
    ASSERT_EQ(seen.size(), 1u);
    for (const auto& header : seen.front().headers)
        EXPECT_NE(header.first.toLower(), "x-api-key");
}

// The service is reached from a static function, so it belongs to the suite and not to one test;
// records left by an earlier test are cleared before each one.
class ErrorReporterServiceTest : public test::StandInSuite<ErrorReporterTest> {
protected:
    void SetUp() override
    {
        // The base SetUp() fills report_url as well, so it has to run before the address of the
        // service goes in.
        ErrorReporterTest::SetUp();
        ASSERT_TRUE(service->reset_records());
        settings.report_url = service->www_url(QStringLiteral("/program/logi_2025.php"));
    }
    // Makes the service misbehave on the report path until clear_faults() is called; a test that
    // uses it clears the faults before it ends.
    static bool fail_reports(const char* field, const char* value)
    {
        QUrlQuery faults;
        faults.addQueryItem(QString::fromLatin1(field), QString::fromLatin1(value));
        return service->set_faults(QStringLiteral("/program/logi_2025.php"), faults, -1);
    }
};

// The first report goes out at 1000 on the clock. At 1010 the next one is refused, at 1061 one is
// accepted again, and the service has two reports in the end: the refused one is dropped, not sent
// later.
TEST_F(ErrorReporterServiceTest, ASuccessfulSendRateLimitsTheNextMinute)
{
    auto reporter = make();
    test::LogCapture log;
    ASSERT_TRUE(reporter->report_error(ErrorInfo{"std::logic_error", "first", "std::logic_error: first"}, "startup"));
    ASSERT_TRUE(reporter->wait_until_idle(10000));
    EXPECT_EQ(reporter->last_sent(), 1000.0);

    const QJsonArray reports = service->error_reports();
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject report = reports.at(0).toObject();
    EXPECT_TRUE(report.value("same").toBool()) << "query and body carry the same text";
    const QJsonObject decoded = report.value("decoded").toObject();
    EXPECT_EQ(decoded.value("context").toString(), QStringLiteral("startup"));
    EXPECT_EQ(decoded.value("error").toObject().value("message").toString(), QStringLiteral("first"));

    clock.advance(10);
    EXPECT_FALSE(reporter->report_error(std::nullopt));
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        QStringLiteral("[ErrorReporter] Rate limit hit – suppressing report (last sent 10s ago).")));
    clock.advance(51);
    EXPECT_TRUE(reporter->report_error(std::nullopt));
    ASSERT_TRUE(reporter->wait_until_idle(10000));
    EXPECT_EQ(service->error_reports().size(), 2);
}

// Each failure doubles the wait. From 1000 the first back-off ends at 1005, the second at 1015 and
// the third at 1035; two seconds before each end a report is refused, and exactly at the end one
// is accepted. A failed send does not start the minute of the rate limit, or the report at 1005
// would be refused.
TEST_F(ErrorReporterServiceTest, FailedSendsBackOffExponentiallyUntilASuccessClearsIt)
{
    ASSERT_TRUE(fail_reports("_status", "500"));
    auto reporter = make();
    test::LogCapture log;

    const double delays[] = {5, 10, 20};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(reporter->report_error(std::nullopt));
        ASSERT_TRUE(reporter->wait_until_idle(10000));
        const double delay = delays[attempt - 1];
        EXPECT_EQ(reporter->failure_count(), attempt);
        EXPECT_EQ(reporter->backoff_end(), clock.now.load() + delay);
        EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("[ErrorReporter] Send failed (attempt %1) – backing off "
                                                              "for %2s.")
                                                   .arg(attempt)
                                                   .arg(delay)));
        clock.advance(delay - 2);
        EXPECT_FALSE(reporter->report_error(std::nullopt));
        EXPECT_TRUE(log.has(LogLevel::Warning,
                            QStringLiteral("[ErrorReporter] In backoff – suppressing report (2s remaining).")));
        clock.advance(2);
    }
    // A 500 is an answer, so the line with its status is logged beside the warning, yet it counts
    // as a failed send.
    EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("[ErrorReporter] Report sent – HTTP 500")));
    EXPECT_GE(log.count_starting(LogLevel::Warning, QStringLiteral("[ErrorReporter] HTTP error 500: ")), 1);

    ASSERT_TRUE(service->clear_faults());
    ASSERT_TRUE(reporter->report_error(std::nullopt));
    ASSERT_TRUE(reporter->wait_until_idle(10000));
    EXPECT_EQ(reporter->failure_count(), 0);
    EXPECT_FALSE(reporter->backoff_end());
    EXPECT_TRUE(reporter->last_sent());
}

// The service answers after 3000 ms and the request gives up after 400, so the outcome is a
// network error and not an HTTP status. report_error() returns before that, which the wait of 0 ms
// shows: the reporter is still busy.
TEST_F(ErrorReporterServiceTest, AHangingServerNeverHoldsTheCallerAndEndsInBackOff)
{
    ASSERT_TRUE(fail_reports("_delay_ms", "3000"));
    auto reporter = make(400);
    test::LogCapture log;
    ASSERT_TRUE(reporter->report_error(std::nullopt));
    EXPECT_FALSE(reporter->wait_until_idle(0)) << "the caller is back while the send still waits";
    ASSERT_TRUE(reporter->wait_until_idle(10000));
    EXPECT_EQ(reporter->failure_count(), 1);
    EXPECT_GE(log.count_starting(LogLevel::Warning, QStringLiteral("[ErrorReporter] Network error: ")), 1);
    ASSERT_TRUE(service->clear_faults());
}

// Goes through the program-wide entry instead of a reporter held by the test. The error is passed
// as nullopt, yet the report has the type and text of the exception, because the call is made
// inside the catch block, while that exception is the current one.
TEST_F(ErrorReporterServiceTest, TheProgramWideEntryReachesTheInstalledReporter)
{
    Config& config = get_config();
    config.set_error_reporter_url(service->www_url(QStringLiteral("/program/logi_2025.php")));
    config.set_error_reporting_api_key(QStringLiteral("key-from-settings"));
    install_error_reporter(config);
    try {
        throw std::out_of_range("index 7");
    } catch (...) {
        EXPECT_TRUE(report_error(std::nullopt, QStringLiteral("update check"), {{QStringLiteral("url"), "u"}}));
    }
    // The test holds no reporter to wait on, so it asks the service every 20 ms, at most 500
    // times, which is about 10 seconds.
    QJsonArray reports;
    for (int i = 0; i < 500 && reports.isEmpty(); ++i) {
        QThread::msleep(20);
        reports = service->error_reports();
    }
    // Taken out before the ASSERT below, which on failure would leave the test with the reporter
    // still installed.
    set_error_reporter(nullptr);
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject report = reports.at(0).toObject();
    EXPECT_EQ(report.value("api_key").toString(), QStringLiteral("key-from-settings"));
    const QJsonObject decoded = report.value("decoded").toObject();
    EXPECT_EQ(decoded.value("context").toString(), QStringLiteral("update check"));
    EXPECT_EQ(decoded.value("error").toObject().value("type").toString(), QStringLiteral("std::out_of_range"));
    EXPECT_EQ(decoded.value("error").toObject().value("message").toString(), QStringLiteral("index 7"));
    EXPECT_EQ(decoded.value("extra").toObject().value("url").toString(), QStringLiteral("u"));
}

} // namespace
