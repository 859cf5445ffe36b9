#include "core/config.h"
#include "core/set_logging.h"
#include "log/error_hook.h"
#include "log/logging.h"
#include "maintenance/error_reporter.h"
#include "sources/login_payload.h"
#include "sources/login_worker.h"
#include "sources/token_validate_thread.h"
#include "support/log_capture.h"
#include "support/qt_print.h"
#include "support/stand_in.h"
#include "support/test_env.h"

#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace velloria;
using tools::HttpExchange;
using tools::LoopbackHttpServer;
using tools::ReplyScript;

namespace {

// Recognisable in every spelling but base64: "hunter42" is never escaped.
const QString kPassword = QString::fromUtf8("Zq7 hunter42&pass=word+plus %41 \u00fc");
// Leaks are searched for by this piece because the whole password changes its look when escaped.
// In a form query it reads Zq7+hunter42%26pass%3Dword%2Bplus+%2541+%C3%BC, where a search for the
// plain password would find nothing.
const QString kMarker = QStringLiteral("hunter42");

// What one run() saw. Both kinds of signal are collected in lists, so a test can also notice a
// signal sent twice or a success that comes with a failure.
struct Outcome {
    std::vector<QJsonObject> successes;
    QStringList failures;
    bool delivered_on_gui_thread = true;
    bool finished = false;
    qint64 elapsed_ms = 0;
};

// Runs a worker to its end; the signals are received by an object of the GUI thread.
template <typename Worker> Outcome run(Worker& worker, int timeout_ms = 20000)
{
    Outcome outcome;
    // Signals emitted in the worker thread are queued to this object's thread, which is the one
    // that calls run(). It is declared after outcome and so destroyed first, which cuts the
    // connections before the lambdas' reference to outcome could go stale.
    QObject receiver;
    const auto note_thread = [&outcome, &receiver] {
        // The &= keeps the flag false once a single delivery came on another thread.
        outcome.delivered_on_gui_thread &= QThread::currentThread() == receiver.thread();
    };
    // The branch must be chosen at compile time: the two workers have different signals, and
    // connecting one worker to the other's signals would not compile.
    if constexpr (std::is_same_v<Worker, LoginWorker>) {
        QObject::connect(&worker, &LoginWorker::success, &receiver, [&, note_thread](const QJsonObject& reply) {
            note_thread();
            outcome.successes.push_back(reply);
        });
        QObject::connect(&worker, &LoginWorker::failed, &receiver, [&, note_thread](const QString& text) {
            note_thread();
            outcome.failures << text;
        });
    } else {
        QObject::connect(&worker, &TokenValidateThread::valid, &receiver, [&, note_thread] {
            note_thread();
            // The valid signal carries no data, so an empty object stands for it and only the
            // number of successes has a meaning here.
            outcome.successes.push_back({});
        });
        QObject::connect(&worker, &TokenValidateThread::invalid, &receiver, [&, note_thread](const QString& text) {
            note_thread();
            outcome.failures << text;
        });
    }
    QEventLoop loop;
    // Queued, so that quit waits in this thread's event queue. A direct call from a worker that
    // ends before exec() is entered would be lost, and the loop would then run until the timeout.
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Keeps a hanging worker from blocking the test run; the loop then ends with the thread still
    // running, and finished stays false.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    loop.exec();
    outcome.elapsed_ms = timer.elapsed();
    outcome.finished = worker.isFinished();
    // Delivers what is still queued for the receiver before the outcome is handed back.
    QCoreApplication::processEvents();
    return outcome;
}

FormFields form(const QString& user, const QString& password, const QString& lang = QStringLiteral("pl"))
{
    return LoginPayload{user, password, lang}.payload();
}

// Gets a port on which nothing listens, to provoke a refused connection. The system picks a free
// one, and the number is read before close() because serverPort() gives 0 afterwards. A result of
// 0 means that listening failed, which callers must check.
quint16 closed_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

TEST(LoginPayloadTest, FieldsGoInServiceOrderAndEncodeAsAFormQuery)
{
    const FormFields fields = form(QStringLiteral("a b@x.pl"), QStringLiteral("p&q=r+s t%"));
    ASSERT_EQ(fields.size(), 3);
    // The payload holds the raw values; escaping happens later, when the URL is built.
    EXPECT_EQ(fields[0], (QPair<QString, QString>{"login", "a b@x.pl"}));
    EXPECT_EQ(fields[1], (QPair<QString, QString>{"haslo", "p&q=r+s t%"}));
    EXPECT_EQ(fields[2], (QPair<QString, QString>{"lang", "pl"}));

    // A space becomes + and a real + becomes %2B, so the two stay distinct; & and = are escaped
    // because they would otherwise split the password into further fields.
    EXPECT_EQ(
        LoginWorker::form_url(QStringLiteral("http://127.0.0.1:1/program/login_2025.php"), fields)
            .toString(QUrl::FullyEncoded),
        QStringLiteral("http://127.0.0.1:1/program/login_2025.php?login=a+b%40x.pl&haslo=p%26q%3Dr%2Bs+t%25&lang=pl"));
    // A query already in the address is kept, and the form is appended after it. LoginServiceTest
    // relies on this when it puts fault switches into the login address.
    EXPECT_EQ(LoginWorker::form_url(QStringLiteral("http://127.0.0.1:1/login?v=2"), fields).query(QUrl::FullyEncoded),
              QStringLiteral("v=2&login=a+b%40x.pl&haslo=p%26q%3Dr%2Bs+t%25&lang=pl"));
}

// Holds the scripted server. The path of a request selects the behaviour, so a test chooses a
// success, a failure or a delay just by the address it gives to the worker.
class LoginWorkerLoopbackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new LoopbackHttpServer([](const HttpExchange& request) -> ReplyScript {
            const QByteArray path = request.path();
            const QByteArray ok = R"({"is_ok": true, "login": "tester", "key": "k-1"})";
            if (path == "/ok")
                return LoopbackHttpServer::reply(request, 200, ok, "application/json");
            // Sends the posted body back, which lets a test read in the success signal what the
            // worker sent.
            if (path == "/echo")
                return LoopbackHttpServer::reply(request, 200, request.body.isEmpty() ? ok : request.body,
                                                 "application/json");
            if (path == "/moved")
                return LoopbackHttpServer::redirect(302, "/ok");
            if (path == "/html")
                return LoopbackHttpServer::reply(request, 200, "<html>down for maintenance</html>", "text/html");
            // Valid JSON, but not an object, so it must be refused like text that cannot be
            // parsed.
            if (path == "/array")
                return LoopbackHttpServer::reply(request, 200, "[true]", "application/json");
            // Three MiB of blanks hold no JSON value, so the expected text is the same however
            // much of the body is read.
            if (path == "/huge")
                return LoopbackHttpServer::reply(request, 200, QByteArray(3 * 1024 * 1024, ' '), "application/json");
            if (path == "/denied")
                return LoopbackHttpServer::reply(request, 401, "<html>who are you?</html>", "text/html");
            // Announces 100000 bytes, sends 8 and then pauses for 8 s. A worker that waited for
            // the rest would miss the 5 s limit in FailuresGiveTheirTexts.
            if (path == "/broken")
                // The promised body never comes: only the status may be read.
                return {LoopbackHttpServer::bytes(LoopbackHttpServer::head(500, {{"Content-Length", "100000"}})),
                        LoopbackHttpServer::bytes("{\"is_ok\""), LoopbackHttpServer::pause(8000)};
            if (path == "/slow")
                return {LoopbackHttpServer::pause(8000)};
            // The ordinary reply with a pause of 1.5 s put before its steps.
            if (path == "/late") {
                ReplyScript script{LoopbackHttpServer::pause(1500)};
                for (const auto& step : LoopbackHttpServer::reply(request, 200, ok, "application/json"))
                    script.push_back(step);
                return script;
            }
            // Paths not listed above end here; the "/missing" case depends on it.
            return LoopbackHttpServer::reply(request, 404, "", "text/plain");
        });
        ASSERT_TRUE(server->start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { server->clear_requests(); }

    // Needs the running server, so it may be used in test bodies but not in static initialisers.
    static QString url(const char* path) { return server->url(QString::fromLatin1(path)); }
    static LoopbackHttpServer* server;
};

LoopbackHttpServer* LoginWorkerLoopbackTest::server = nullptr;

// Goes through "/moved", so one login covers both the query encoding and the redirect: two
// requests reach the server, but one success is signalled.
TEST_F(LoginWorkerLoopbackTest, GetSendsTheFormAsQueryAndPassesTheReplyOn)
{
    LoginWorker worker(url("/moved"), form(QStringLiteral("tester"), QStringLiteral("p&q=r+s t")),
                       QStringLiteral("GET"));
    const Outcome outcome = run(worker);
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(outcome.successes.size(), 1u);
    EXPECT_EQ(outcome.successes[0].value(QStringLiteral("is_ok")), QJsonValue(true));
    EXPECT_EQ(outcome.successes[0].value(QStringLiteral("key")).toString(), QStringLiteral("k-1"));
    EXPECT_TRUE(outcome.delivered_on_gui_thread);

    const std::vector<HttpExchange> requests = server->requests();
    ASSERT_EQ(requests.size(), 2u); // the redirect is followed
    EXPECT_EQ(requests[0].method, QByteArray("GET"));
    EXPECT_EQ(requests[0].target, QByteArray("/moved?login=tester&haslo=p%26q%3Dr%2Bs+t&lang=pl"));
}

TEST_F(LoginWorkerLoopbackTest, PostSendsTheFormAsJson)
{
    // No method is given: the request checked below shows that the default is POST.
    LoginWorker worker(url("/echo"), form(QStringLiteral("tester"), QStringLiteral("pw")));
    const Outcome outcome = run(worker);
    ASSERT_EQ(outcome.successes.size(), 1u);
    // "/echo" returned the request body, so this compares the JSON that was sent. Object
    // comparison goes by key, so the order of the fields does not matter here.
    EXPECT_EQ(outcome.successes[0], (QJsonObject{{"login", "tester"}, {"haslo", "pw"}, {"lang", "pl"}}));
    const std::vector<HttpExchange> requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    // The target has no query, so the form travels in the body alone.
    EXPECT_EQ(requests[0].target, QByteArray("/echo"));
    EXPECT_TRUE(requests[0].header("Content-Type").startsWith("application/json"));
}

TEST_F(LoginWorkerLoopbackTest, FailuresGiveTheirTexts)
{
    const quint16 closed = closed_port();
    ASSERT_NE(closed, 0);
    struct Case {
        QString address;
        double timeout;
        QString text;
    };
    // Timeouts are in seconds. "/slow" pauses for 8 s against a timeout of 1 s, so the timeout has
    // to fire well before any reply could come.
    const Case cases[] = {
        {url("/html"), LoginWorker::kTimeoutSeconds, "Invalid JSON response"},
        {url("/array"), LoginWorker::kTimeoutSeconds, "Invalid JSON response"},
        {url("/huge"), LoginWorker::kTimeoutSeconds, "Invalid JSON response"},
        {url("/missing"), LoginWorker::kTimeoutSeconds, "HTTP 404"},
        {url("/denied"), LoginWorker::kTimeoutSeconds, "HTTP 401"},
        {url("/broken"), LoginWorker::kTimeoutSeconds, "HTTP 500"},
        {url("/slow"), 1, "Request timed out"},
        {QStringLiteral("http://127.0.0.1:%1/program/login_2025.php").arg(closed), LoginWorker::kTimeoutSeconds,
         "Network connection error"},
    };
    for (const Case& c : cases) {
        LoginWorker worker(c.address, form(QStringLiteral("tester"), QStringLiteral("pw")), QStringLiteral("GET"));
        worker.set_timeout(c.timeout);
        const Outcome outcome = run(worker);
        EXPECT_TRUE(outcome.successes.empty()) << c.address.toStdString();
        // Comparing the whole list also proves that the failure was signalled exactly once.
        EXPECT_EQ(outcome.failures, QStringList{c.text}) << c.address.toStdString();
        EXPECT_TRUE(outcome.delivered_on_gui_thread);
        // Neither the refused status's body nor the stalled server is waited for.
        EXPECT_LT(outcome.elapsed_ms, 5000) << c.address.toStdString();
    }
}

// The reply comes after 1.5 s, longer than the 1 s set in the timeout cases, and must still count
// as a success when no timeout is set.
TEST_F(LoginWorkerLoopbackTest, DefaultTimeOutOutlastsASlowService)
{
    LoginWorker worker(url("/late"), form(QStringLiteral("tester"), QStringLiteral("pw")), QStringLiteral("GET"));
    const Outcome outcome = run(worker);
    EXPECT_TRUE(outcome.failures.isEmpty()) << outcome.failures.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(outcome.successes.size(), 1u);
}

TEST_F(LoginWorkerLoopbackTest, StoppedOrUnknownMethodSendsNothingAndSignalsNothing)
{
    test::LogCapture log;
    {
        LoginWorker worker(url("/ok"), form(QStringLiteral("tester"), QStringLiteral("pw")), QStringLiteral("GET"));
        // Stopped before it is started: the thread still runs to its end, but must neither send a
        // request nor emit a signal.
        worker.stop();
        const Outcome outcome = run(worker);
        EXPECT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.successes.empty());
        EXPECT_TRUE(outcome.failures.isEmpty());
    }
    {
        // An unknown method leaves a trace only in the log; a caller that waits for success or
        // failed would get neither.
        LoginWorker worker(url("/ok"), form(QStringLiteral("tester"), QStringLiteral("pw")), QStringLiteral("PUT"));
        const Outcome outcome = run(worker);
        EXPECT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.successes.empty());
        EXPECT_TRUE(outcome.failures.isEmpty());
        EXPECT_TRUE(log.has(LogLevel::Error, QStringLiteral("Invalid login method")));
    }
    EXPECT_TRUE(server->requests().empty());
}

// The login goes to the stand-in service as the program sends it; the password must arrive
// intact and must show up nowhere else: not in the log file (debug lines included), not in a
// failure text, not in an error report (which carries the log's tail).
class LoginServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::StandIn::Options options;
        // The service gets the same password that the tests send, so a login succeeds only if
        // every character survives the trip.
        options.account_password = kPassword;
        service = new test::StandIn(options);
        ASSERT_TRUE(service->start()) << service->error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(service->reset_records()); }
    void TearDown() override
    {
        // The hook set by a test refers to a reporter local to that test, so it must not stay
        // installed for the next one. Doing this here also covers a test that an ASSERT ends
        // early.
        set_error_reporter({});
        logging::clear_outputs();
    }

    static QString login_url(const QUrlQuery& faults = {})
    {
        return service->url(QStringLiteral("/program/login_2025.php"), faults);
    }
    static QUrlQuery fault(const char* name, const char* value)
    {
        QUrlQuery query;
        query.addQueryItem(QString::fromLatin1(name), QString::fromLatin1(value));
        return query;
    }

    static test::StandIn* service;
};

test::StandIn* LoginServiceTest::service = nullptr;

TEST_F(LoginServiceTest, PasswordArrivesIntactAndIsNowhereInTheLogOrTheReports)
{
    const QString folder = test::make_temp_dir(QStringLiteral("login-log"));
    const QString log_file = folder + QStringLiteral("/app.log");
    ASSERT_TRUE(InitLogging(log_file));
    logging::set_threshold(LogLevel::Debug);

    ErrorReporterSettings settings;
    settings.report_url = service->www_url(QStringLiteral("/program/logi_2025.php"));
    settings.api_key = QStringLiteral("test-api-key");
    // The same folder as the log file's, so that the reporter can find the log whose tail it
    // sends.
    settings.log_folder = folder;
    ErrorReporter reporter(settings);
    // Captures the reporter by reference, so the reporter has to outlive the calls to
    // report_error() made below.
    set_error_reporter([&reporter](const std::optional<ErrorInfo>& e, const QString& context,
                                   const QVariantMap& extra) { return reporter.report_error(e, context, extra); });

    const QString user = service->options().account_login;
    QStringList texts;
    {
        LoginWorker worker(login_url(), form(user, kPassword, QStringLiteral("de")), QStringLiteral("GET"));
        const Outcome outcome = run(worker);
        ASSERT_EQ(outcome.successes.size(), 1u) << outcome.failures.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(outcome.successes[0].value(QStringLiteral("is_ok")), QJsonValue(true));
        EXPECT_EQ(outcome.successes[0].value(QStringLiteral("key")).toString(), service->options().account_key);
    }
    // Read before the further logins below, so that exactly one attempt is expected.
    const QJsonArray attempts = service->login_attempts();
    ASSERT_EQ(attempts.size(), 1);
    // The password is chosen to expose a wrong decoding: decoded twice, %41 would turn into A and
    // the + into a space.
    EXPECT_EQ(attempts[0].toObject().value(QStringLiteral("haslo")).toString(), kPassword);
    EXPECT_EQ(attempts[0].toObject().value(QStringLiteral("login")).toString(), user);
    EXPECT_EQ(attempts[0].toObject().value(QStringLiteral("lang")).toString(), QStringLiteral("de"));

    // A refused login is a reply, not a failure.
    {
        LoginWorker worker(login_url(), form(user, kPassword + QStringLiteral("x")), QStringLiteral("GET"));
        const Outcome outcome = run(worker);
        ASSERT_EQ(outcome.successes.size(), 1u);
        EXPECT_EQ(outcome.successes[0].value(QStringLiteral("is_ok")), QJsonValue(false));
    }
    // Failures of every kind, each of which logs.
    const std::pair<QUrlQuery, double> failing[] = {
        {fault("_status", "500"), LoginWorker::kTimeoutSeconds},
        {fault("_empty", "1"), LoginWorker::kTimeoutSeconds},
        {fault("_cut", "half"), LoginWorker::kTimeoutSeconds},
        {fault("_redirect_loop", "1"), LoginWorker::kTimeoutSeconds},
        {fault("_stall", "1"), 1},
    };
    for (const auto& [faults, timeout] : failing) {
        LoginWorker worker(login_url(faults), form(user, kPassword), QStringLiteral("GET"));
        worker.set_timeout(timeout);
        const Outcome outcome = run(worker);
        // Only the number is checked for each fault; three of the texts are looked up after the
        // loop.
        EXPECT_EQ(outcome.failures.size(), 1) << faults.toString().toStdString();
        texts << outcome.failures;
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("HTTP 500")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Invalid JSON response")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Request timed out")));

    // One report, which carries the log's tail to the service.
    ASSERT_TRUE(report_error(ErrorInfo{QStringLiteral("RuntimeError"), QStringLiteral("after the logins"), {}},
                             QStringLiteral("login test")));
    // The service's records are read only after the reporter has gone idle, for which it gets up
    // to 15 s.
    ASSERT_TRUE(reporter.wait_until_idle(15000));
    const QJsonArray reports = service->error_reports();
    ASSERT_EQ(reports.size(), 1);
    const QString report_text = QString::fromUtf8(QJsonDocument(reports).toJson());
    EXPECT_TRUE(report_text.contains(QStringLiteral("after the logins")));
    // Without this, the searches for the password in the report could pass simply because no log
    // was attached. The report address has logi_2025.php, so it cannot cause the match by itself.
    EXPECT_TRUE(report_text.contains(QStringLiteral("/program/login_2025.php"))) << "the log tail is not in the report";

    // Detaches the log file before it is read. TearDown repeats the call for the case that the
    // test ends before this point.
    logging::clear_outputs();
    QFile file(log_file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log_text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(log_text.contains(QStringLiteral("HTTP 500"))) << "the failures did not reach the log";

    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(kMarker, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(log_text.contains(kMarker, Qt::CaseInsensitive)) << log_text.toStdString();
    // Catches the form query as such, even if the password in it were spelled in a way the marker
    // misses.
    EXPECT_FALSE(log_text.contains(QStringLiteral("haslo=")));
    EXPECT_FALSE(report_text.contains(kMarker, Qt::CaseInsensitive)) << report_text.toStdString();
    EXPECT_FALSE(report_text.contains(QStringLiteral("haslo=")));
}

class TokenValidateTest : public LoginServiceTest {
protected:
    void SetUp() override
    {
        LoginServiceTest::SetUp();
        get_config().set_token_validation_url(service->url(QStringLiteral("/program/token_2025.php")));
    }
};

TEST_F(TokenValidateTest, ValidInvalidAndUnreachable)
{
    test::LogCapture log;
    {
        TokenValidateThread thread(service->options().account_key);
        const Outcome outcome = run(thread);
        EXPECT_EQ(outcome.successes.size(), 1u);
        EXPECT_TRUE(outcome.failures.isEmpty());
        EXPECT_TRUE(outcome.delivered_on_gui_thread);
        EXPECT_TRUE(log.has(LogLevel::Info, QStringLiteral("Token validated successfully")));
    }
    {
        TokenValidateThread thread(QStringLiteral("not-the-key"));
        const Outcome outcome = run(thread);
        EXPECT_TRUE(outcome.successes.empty());
        // The signal and the log's warning carry the same text, with the status but without the
        // token.
        EXPECT_EQ(outcome.failures, QStringList{QStringLiteral("Token invalid: HTTP 401")});
        EXPECT_TRUE(log.has(LogLevel::Warning, QStringLiteral("Token invalid: HTTP 401")));
    }
    {
        const quint16 closed = closed_port();
        ASSERT_NE(closed, 0);
        // Must be set before the thread runs. It replaces the address from SetUp, which sets it
        // again for each test of this fixture.
        get_config().set_token_validation_url(QStringLiteral("http://127.0.0.1:%1/token").arg(closed));
        TokenValidateThread thread(QStringLiteral("secret-token-123"));
        const Outcome outcome = run(thread);
        EXPECT_TRUE(outcome.successes.empty());
        ASSERT_EQ(outcome.failures.size(), 1);
        // The wording of a connection error is left open: it must not be empty, must not contain
        // the token, and must be logged once as an error.
        EXPECT_FALSE(outcome.failures[0].isEmpty());
        EXPECT_FALSE(outcome.failures[0].contains(QStringLiteral("secret-token-123")));
        EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Token validation exception: ")), 1);
    }
}

} // namespace
