// A report made while the program loads, before any application object exists (the settings
// store, the language controller and the folders come up first).
#include "log/error_hook.h"
#include "loopback_http_server.h"
#include "maintenance/error_reporter.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <vector>

using namespace velloria;

namespace {

// Needs a process in which no application object has been made yet, so a test that creates one
// must not run before it here.
TEST(ErrorReporterBeforeTheApplication, TheReportIsKeptUntilItCanBeSentAndStartsNoBackOff)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    tools::LoopbackHttpServer server([](const tools::HttpExchange& request) {
        return tools::LoopbackHttpServer::reply(request, 200, "ok", "text/plain");
    });
    ASSERT_TRUE(server.start());

    ErrorReporterSettings settings;
    settings.report_url = server.url(QStringLiteral("/program/logi_2025.php"));
    settings.log_folder = test::make_temp_dir(QStringLiteral("logs"));
    {
        QFile log(QDir(settings.log_folder).filePath(QStringLiteral("app.log")));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("loading\n");
    }
    ErrorReporter reporter(settings);
    // The report is accepted although it cannot go out yet.
    ASSERT_TRUE(reporter.report_error(ErrorInfo{"std::runtime_error", "too early", "std::runtime_error: too early"},
                                      QStringLiteral("startup")));
    // A report that is merely kept does not count as work in progress, so this returns in time.
    ASSERT_TRUE(reporter.wait_until_idle(5000));
    // Leaves time for a send started too early to reach the server, so that the empty request list
    // means something.
    QThread::msleep(200);
    EXPECT_EQ(reporter.failure_count(), 0);
    EXPECT_FALSE(reporter.backoff_end()) << "a report that could not be sent yet is no failed send";
    EXPECT_TRUE(server.requests().empty());

    // Qt keeps referring to argc and argv, so both have to live as long as the application object.
    int argc = 1;
    char name[] = "test_error_reporter_early";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QDeadlineTimer deadline(15000);
    // No second report_error() is made and this loop only sleeps, so the kept report has to go out
    // by itself once the application exists, without an event loop running here.
    while (server.requests().empty() && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(reporter.wait_until_idle(15000));
    const std::vector<tools::HttpExchange> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    const QByteArray b64 = QByteArray::fromPercentEncoding(seen.front().body.mid(9));
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromBase64(b64)).object();
    EXPECT_EQ(report.value("context").toString(), QStringLiteral("startup"));
    EXPECT_EQ(report.value("error").toObject().value("message").toString(), QStringLiteral("too early"));
    EXPECT_TRUE(reporter.last_sent());
    EXPECT_FALSE(reporter.backoff_end());
}

} // namespace

// Runs the tests without creating an application object, as the test above requires.
int main(int argc, char** argv)
{
    velloria::test::install_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
