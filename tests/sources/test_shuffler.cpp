#include "sources/shuffler.h"
#include "support/log_capture.h"
#include "support/stand_in.h"

#include "loopback_http_server.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

using namespace velloria;
using tools::HttpExchange;
using tools::LoopbackHttpServer;
using tools::ReplyScript;

namespace {

struct Signals {
    QStringList success;
    QStringList failed;
    // Tests compare this with 1, which catches a run that reports twice or not at all, even when
    // the expected signal did arrive.
    int total() const { return static_cast<int>(success.size() + failed.size()); }
};

Signals run_shuffle(bool animated, double timeout_seconds = 10)
{
    Signals out;
    Shuffler shuffler(animated);
    shuffler.set_request_timeout(timeout_seconds);
    // Connected without a context object, so the lambda runs directly in the emitting thread and
    // the result is filled by the time run returns.
    QObject::connect(&shuffler, &Shuffler::success, [&](const QString& url) { out.success << url; });
    QObject::connect(&shuffler, &Shuffler::failed, [&](const QString& message) { out.failed << message; });
    shuffler.run();
    return out;
}

// Points the service and the connectivity test somewhere for one test, and back afterwards.
class ScopedEnv {
public:
    void set(const char* name, const QString& value)
    {
        // Only the first call for a name stores the old value. Setting a name to "a" and then to
        // "b" still restores what was there before "a".
        if (!saved_.contains(QLatin1String(name)))
            saved_.insert(QLatin1String(name),
                          qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QString());
        qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnv()
    {
        // A null string marks a variable that did not exist and is removed again. The test is for
        // null, not for empty, so a variable that was set to nothing is not mistaken for a missing
        // one.
        for (auto it = saved_.begin(); it != saved_.end(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().toLatin1().constData());
            else
                qputenv(it.key().toLatin1().constData(), it.value().toLocal8Bit());
        }
    }

private:
    QHash<QString, QString> saved_;
};

class ShufflerStandInTest : public ::testing::Test {
protected:
    // One service is started for the whole suite. What tests change in it, its records and faults,
    // is therefore cleared around each of them.
    static void SetUpTestSuite()
    {
        service = new test::StandIn();
        ASSERT_TRUE(service->start()) << service->error().toStdString();
    }
    static void TearDownTestSuite() { delete service; }
    void SetUp() override
    {
        // Done before each test body, so a ScopedEnv inside the body saves these values and puts
        // them back at its end.
        service->export_to_process_environment();
        service->reset_records();
    }
    // Runs even when an assertion has left the test early, so a fault cannot leak into the next
    // test.
    void TearDown() override { service->clear_faults(); }

    static int shuffle_posts()
    {
        int count = 0;
        for (const QJsonValue& request : service->records().value(QLatin1String("requests")).toArray()) {
            const QJsonObject r = request.toObject();
            // The path is compared without the query, so image and video requests count alike.
            // Requests for other paths or with other methods are skipped.
            if (r.value(QLatin1String("method")).toString() == QLatin1String("POST") &&
                r.value(QLatin1String("path")).toString() == QLatin1String("/program/wybierz_tapete_2025.php"))
                ++count;
        }
        return count;
    }
    static void fault(const char* name, const char* value)
    {
        QUrlQuery query;
        query.addQueryItem(QString::fromLatin1(name), QString::fromLatin1(value));
        ASSERT_TRUE(service->set_faults(QStringLiteral("/program/wybierz_tapete_2025.php"), query));
    }

    static test::StandIn* service;
};

test::StandIn* ShufflerStandInTest::service = nullptr;

} // namespace

TEST_F(ShufflerStandInTest, ImageAndVideoRequestsAnswerAFileAddress)
{
    const Signals image = run_shuffle(false);
    ASSERT_EQ(image.success.size(), 1) << image.failed.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(image.total(), 1);
    EXPECT_TRUE(image.success[0].startsWith(QLatin1String("http://127.0.0.1:")));

    const Signals video = run_shuffle(true);
    ASSERT_EQ(video.success.size(), 1) << video.failed.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(video.total(), 1);
    // The suffix shows that the flag reached the service, as the loopback address alone would also
    // fit an image.
    EXPECT_TRUE(video.success[0].endsWith(QLatin1String(".mp4")) || video.success[0].endsWith(QLatin1String(".webm")))
        << video.success[0].toStdString();
    EXPECT_EQ(shuffle_posts(), 2);
}

TEST_F(ShufflerStandInTest, OfflineFailsBeforeAnyRequest)
{
    ScopedEnv env;
    // Nothing listens on an unused port, so the connectivity test is refused while the service
    // itself is still up. The count of 0 below therefore shows that the check comes before the
    // request.
    env.set("VELLORIA_CONNECTIVITY_PORT", QString::number(LoopbackHttpServer::unused_port()));
    const Signals out = run_shuffle(false);
    EXPECT_TRUE(out.success.isEmpty());
    EXPECT_EQ(out.failed, QStringList{QStringLiteral("Couldn't connecto to internet\nCheck your connection")});
    EXPECT_EQ(shuffle_posts(), 0);
}

TEST_F(ShufflerStandInTest, ServiceFailuresBecomeTheirTexts)
{
    struct Case {
        const char* field;
        const char* value;
        // Compared as a beginning, because some texts go on with details that vary, such as the
        // address.
        QString expected_start;
    };
    const Case cases[] = {
        {"_content_type", "text/html; charset=utf-8",
         QStringLiteral("API response was not JSON. Status: 200. Content Type: text/html; charset=utf-8")},
        {"_status", "503", QStringLiteral("HTTP error occurred: 503 Server Error: ")},
        {"_stall", "1", QStringLiteral("API request timed out (10 seconds).")},
        {"_redirect_loop", "1", QStringLiteral("An unexpected error occurred during API call: ")},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        fault(c.field, c.value);
        // The timeout of one second keeps the stalled case short. Its text still says 10 seconds,
        // so the number in the message does not follow the timeout set here.
        const Signals out = run_shuffle(false, 1.0);
        // Cleared before the assertions, so each case meets its own fault alone.
        service->clear_faults();
        ASSERT_EQ(out.total(), 1) << c.field;
        ASSERT_EQ(out.failed.size(), 1) << c.field;
        EXPECT_TRUE(out.failed[0].startsWith(c.expected_start)) << c.field << ": " << out.failed[0].toStdString();
        if (QByteArray(c.field) == "_status") {
            EXPECT_TRUE(out.failed[0].endsWith(QLatin1String(". Status: 503"))) << out.failed[0].toStdString();
        }
        // The level depends on the kind of failure, so either is accepted, but the logged text
        // must equal the one in the signal.
        const bool logged = log.has(LogLevel::Error, out.failed[0]) || log.has(LogLevel::Critical, out.failed[0]);
        EXPECT_TRUE(logged) << c.field;
    }
}

TEST_F(ShufflerStandInTest, ConnectionErrorWhenTheServiceIsGone)
{
    ScopedEnv env;
    // Only the service address is moved. The connectivity test still succeeds, so the run gets
    // past it and fails at the request, with a different text from the offline case.
    env.set("VELLORIA_SERVICE_BASE", QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::unused_port()));
    const Signals out = run_shuffle(true);
    EXPECT_EQ(out.failed, QStringList{QStringLiteral("API connection error. Check internet connection and firewall.")});
}

TEST_F(ShufflerStandInTest, ScreenSizeComesFromThePrimaryScreen)
{
    Shuffler shuffler(false);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(shuffler.x, screen->size().width());
    EXPECT_EQ(shuffler.y, screen->size().height());
    EXPECT_FALSE(shuffler.isAnimated);
    EXPECT_TRUE(Shuffler(true).isAnimated);
}

namespace {

// A service whose shuffle answers are scripted, to see the request and the type rules.
class ScriptedShuffleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both servers must be listening before their ports are read for the environment. Port 0
        // lets the system choose a free one.
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(connectivity.listen(QHostAddress::LocalHost, 0));
        env.set("VELLORIA_SERVICE_BASE", QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        env.set("VELLORIA_CONNECTIVITY_HOST", QStringLiteral("127.0.0.1"));
        env.set("VELLORIA_CONNECTIVITY_PORT", QString::number(connectivity.serverPort()));
    }

    // Answers the n-th request with replies[min(n, last)].
    void answer_with(std::vector<QByteArray> bodies, QByteArray content_type = "application/json")
    {
        // Replaces the replies but not the counter, so a test that needs its script to begin at
        // the first reply again resets the counter itself.
        replies = std::move(bodies);
        type = std::move(content_type);
    }

    ReplyScript handle(const HttpExchange& request)
    {
        // With two replies, successive requests get entries 0, 1, 1, 1. The list must not be
        // empty, because size() - 1 would wrap around to a huge number.
        const size_t n = std::min<size_t>(count++, replies.size() - 1);
        return LoopbackHttpServer::reply(request, 200, replies[n], type);
    }

    static QByteArray wall(const char* url, const char* type)
    {
        // Both values go in with a single arg call, so a percent sequence inside the address is
        // not taken for a placeholder.
        return QStringLiteral(R"({"wall":{"1":{"url":"%1","type":"%2","id":7}},"extra":1})")
            .arg(QString::fromLatin1(url), QString::fromLatin1(type))
            .toUtf8();
    }

    std::vector<QByteArray> replies{"{}"};
    QByteArray type;
    std::atomic<size_t> count{0};
    // Declared after the replies, the type and the counter because its handler reads them; members
    // are destroyed in reverse, so the server goes first.
    LoopbackHttpServer server{[this](const HttpExchange& request) { return handle(request); }};
    QTcpServer connectivity;
    ScopedEnv env;
};

} // namespace

TEST_F(ScriptedShuffleTest, PostCarriesTheFourFieldsInOrderToTheBuiltAddress)
{
    answer_with({wall("http://files.example/a.jpg", "img")});
    Shuffler shuffler(false);
    Signals out;
    QObject::connect(&shuffler, &Shuffler::success, [&](const QString& url) { out.success << url; });
    // Called directly instead of through run, so the size and language are chosen by the test and
    // not taken from the screen or the settings.
    shuffler.fetch_shuffled_wallpaper(1280, 720, false, QStringLiteral("en"));
    EXPECT_EQ(out.success, QStringList{QStringLiteral("http://files.example/a.jpg")});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/program/wybierz_tapete_2025.php?pokaz=all_img&x=1280&y=720");
    // The whole string is compared, which fixes the order of the fields as well as their values.
    // The language is sent in the body but is not part of the address above.
    EXPECT_EQ(requests[0].body, "x=1280&y=720&pokaz=all_img&lang=en");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");

    server.clear_requests();
    Shuffler defaults(true);
    answer_with({wall("http://files.example/v.mp4", "mp4")});
    // The language is left out, so the default "pl" must appear in the body, and the flag turns
    // "all_img" into "all_mp4".
    defaults.fetch_shuffled_wallpaper(10, 20, true);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "x=10&y=20&pokaz=all_mp4&lang=pl");
}

TEST_F(ScriptedShuffleTest, ImageRequestAnsweredWithAVideoIsAskedAgain)
{
    // The first reply has type "mp4" though an image was asked for. It is dropped without a
    // signal, and the second request gets the image.
    answer_with({wall("http://files.example/v.mp4", "mp4"), wall("http://files.example/b.png", "img")});
    const Signals out = run_shuffle(false);
    EXPECT_EQ(out.success, QStringList{QStringLiteral("http://files.example/b.png")});
    EXPECT_EQ(out.total(), 1);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ScriptedShuffleTest, RepeatsForAnImageAreBounded)
{
    answer_with({wall("http://files.example/v.mp4", "mp4")});
    test::LogCapture log;
    const Signals out = run_shuffle(false);
    ASSERT_EQ(out.failed.size(), 1);
    EXPECT_EQ(out.total(), 1);
    EXPECT_TRUE(out.failed[0].startsWith(QLatin1String("An unexpected error occurred during API call: ")));
    // The single scripted reply is served again and again, so an image never comes. The count is
    // the first request plus the allowed repeats, after which the run fails instead of asking
    // forever.
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(Shuffler::kMaxImageRepeats + 1));
    EXPECT_TRUE(log.has(LogLevel::Critical, out.failed[0]));
}

TEST_F(ScriptedShuffleTest, RepliesThatDoNotFitTheRules)
{
    struct Case {
        bool animated;
        QByteArray body;
        QByteArray content_type;
        QStringList success;
        QString failed_start;
    };
    // An empty success list means no success signal, while a list with one empty string means a
    // signal with an empty address: an image entry without "url" still succeeds. An image
    // answering a video request fails, and its text quotes the entry with the keys sorted as id,
    // type, url, not in the order sent. An empty content type is rejected before the body is
    // parsed.
    const Case cases[] = {
        {true,
         wall("http://files.example/a.jpg", "img"),
         "application/json",
         {},
         QStringLiteral(
             R"(JSON response is missing the 'url' key. Full response: {"id":7,"type":"img","url":"http://files.example/a.jpg"})")},
        {false, R"({"wall":{"1":{"type":"img"}}})", "application/json", {QString()}, {}},
        {false,
         R"({"list":[]})",
         "application/json",
         {},
         QStringLiteral("An unexpected error occurred during API call: ")},
        {false,
         R"({"wall":{"2":{}}})",
         "application/json",
         {},
         QStringLiteral("An unexpected error occurred during API call: ")},
        {false,
         R"({"wall": broken)",
         "application/json; charset=utf-8",
         {},
         QStringLiteral("Failed to decode JSON response from the server.")},
        {true, "", "", {}, QStringLiteral("API response was not JSON. Status: 200. Content Type: ")},
    };
    for (const Case& c : cases) {
        // The fixture is shared by all cases of this loop, so the counter is set back for each new
        // script.
        count = 0;
        answer_with({c.body}, c.content_type);
        const Signals out = run_shuffle(c.animated);
        EXPECT_EQ(out.total(), 1) << c.body.toStdString();
        EXPECT_EQ(out.success, c.success) << c.body.toStdString();
        // Cases that succeed have no failure text. For them the checks on the total and the
        // success list above already exclude a failed signal.
        if (!c.failed_start.isEmpty()) {
            ASSERT_EQ(out.failed.size(), 1) << c.body.toStdString();
            EXPECT_TRUE(out.failed[0].startsWith(c.failed_start)) << out.failed[0].toStdString();
        }
    }
}
