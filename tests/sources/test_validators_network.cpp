/*
 * Checks the validators that send requests, against a local HTTP service started once and shared
 * by the tests of the fixture. Fault switches in the query make that service refuse HEAD, loop or
 * answer late. The last test uses its own scripted server instead, because it has to see the exact
 * requests and headers.
 */
#include "core/config.h"
#include "core/service_config.h"
#include "sources/validators.h"
#include "support/log_capture.h"
#include "support/stand_in.h"

#include "loopback_http_server.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace velloria;
using tools::HttpExchange;
using tools::LoopbackHttpServer;
using tools::ReplyScript;

namespace {

// Only the address is lower-cased, so the configured extensions have to be in lower case to match.
// A query at the end would hide the extension, which is why one caller passes just the path.
bool ends_with_media_extension(const QString& url)
{
    const QString lowered = url.toLower();
    for (const QString& ext : get_config().get_all_valid_extensions()) {
        if (lowered.endsWith(ext))
            return true;
    }
    return false;
}

class NetworkValidatorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        service = new test::StandIn();
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        // Comes after the start, so what is exported describes a running service.
        service->export_to_process_environment();
    }
    static void TearDownTestSuite() { delete service; }

    // A fault name becomes a query switch: "_head405" gives "?_head405=1". Without one the query
    // object stays empty.
    static QString url(const QString& path, const char* fault = nullptr)
    {
        QUrlQuery faults;
        if (fault)
            faults.addQueryItem(QString::fromLatin1(fault), QStringLiteral("1"));
        return service->url(path, faults);
    }
    // Points to a port on which nothing listens, so the connection fails at once and no timeout
    // has to pass.
    static QString refused()
    {
        return QStringLiteral("http://127.0.0.1:%1/a.jpg").arg(LoopbackHttpServer::unused_port());
    }

    static test::StandIn* service;
};

test::StandIn* NetworkValidatorsTest::service = nullptr;

} // namespace

TEST_F(NetworkValidatorsTest, ResolveRedirectFindsTheFileOrKeepsTheInput)
{
    const QString page = url(QStringLiteral("/app_uri/img/1"));
    const QString resolved = resolve_redirect(page);
    EXPECT_NE(resolved, page);
    EXPECT_TRUE(resolved.contains(QLatin1String("/files/"))) << resolved.toStdString();
    EXPECT_TRUE(ends_with_media_extension(QUrl(resolved).path())) << resolved.toStdString();

    // With HEAD answered by 405 the file can only be found through a second attempt with GET.
    const QString head_refused = url(QStringLiteral("/app_uri/mp4/2"), "_head405");
    const QString via_get = resolve_redirect(head_refused);
    EXPECT_TRUE(via_get.contains(QLatin1String("/files/"))) << via_get.toStdString();

    const QString direct = url(QStringLiteral("/files/wallpaper_2.png"));
    EXPECT_EQ(resolve_redirect(direct), direct);

    // A missing id, a redirect loop, a refused connection, malformed text and a null string all
    // have to return the input itself, so a caller always gets back something it can show or
    // retry.
    for (const QString& kept :
         {url(QStringLiteral("/app_uri/0")), url(QStringLiteral("/app_uri/1"), "_redirect_loop"), refused(),
          QStringLiteral("http://[::1"), QStringLiteral("not an address"), QString()}) {
        EXPECT_EQ(resolve_redirect(kept, 2), kept) << kept.toStdString();
    }
}

TEST_F(NetworkValidatorsTest, ReachabilityDoesNotFollowRedirects)
{
    test::LogCapture log;
    EXPECT_TRUE(is_url_reachable(url(QStringLiteral("/app_uri/img/1"))));
    EXPECT_TRUE(log.has(LogLevel::Debug,
                        QStringLiteral("Checking if URL is reachable: ") + url(QStringLiteral("/app_uri/img/1"))));
    EXPECT_TRUE(is_url_reachable(url(QStringLiteral("/files/video_2.webm"))));
    EXPECT_FALSE(is_url_reachable(url(QStringLiteral("/app_uri/0"))));
    // Unlike resolve_redirect, this check does not fall back to GET, so a refused HEAD means
    // unreachable.
    EXPECT_FALSE(is_url_reachable(url(QStringLiteral("/files/video_1.mp4"), "_head405")));
    EXPECT_FALSE(is_url_reachable(refused()));
    QUrlQuery slow;
    slow.addQueryItem(QStringLiteral("_delay_ms"), QStringLiteral("5000"));
    // The answer is held back for 5000 ms and the limit is 0.5 seconds, so the call has to give up
    // and report false.
    EXPECT_FALSE(is_url_reachable(service->url(QStringLiteral("/files/video_1.mp4"), slow), 0.5));
    EXPECT_FALSE(is_url_reachable(QStringLiteral("::")));
}

TEST_F(NetworkValidatorsTest, FastResolveAnswersOnlyMediaAddresses)
{
    const auto image = fast_resolve_velloria_redirect(url(QStringLiteral("/program/pobierz_jpeg_v2.php?id=12")));
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(ends_with_media_extension(*image)) << image->toStdString();

    // Neither an id that is not a number nor an address other than the download page gives a
    // result.
    EXPECT_FALSE(fast_resolve_velloria_redirect(url(QStringLiteral("/program/pobierz_jpeg_v2.php?id=x"))));
    EXPECT_FALSE(fast_resolve_velloria_redirect(url(QStringLiteral("/"))));

    // Created only now, so the count below covers this one failure and nothing from the calls
    // above.
    test::LogCapture log;
    EXPECT_FALSE(fast_resolve_velloria_redirect(refused()));
    EXPECT_EQ(log.count_starting(LogLevel::Error, QStringLiteral("Redirect resolution failed: ")), 1);
}

TEST(ResolveRedirectRequest, SendsTheBrowserHeadersAndIgnoresTheBody)
{
    LoopbackHttpServer server([](const HttpExchange& request) -> ReplyScript {
        // Refusing HEAD forces the GET path, which is the one that could be held up by a body.
        if (request.method == "HEAD")
            return LoopbackHttpServer::reply(request, 405, "");
        if (request.path() == "/page")
            return LoopbackHttpServer::redirect(302, "/big.mp4");
        // Headers, a little of the body, then silence: only the headers may be waited for.
        return {LoopbackHttpServer::bytes(LoopbackHttpServer::head(200, {{"Content-Length", "10000000"}})),
                LoopbackHttpServer::bytes(QByteArray(1000, 'v')), LoopbackHttpServer::pause(10000)};
    });
    ASSERT_TRUE(server.start());
    // The final answer announces 10000000 bytes, sends 1000 and then pauses for ten seconds.
    // Getting the address back shows that the body was not waited for.
    EXPECT_EQ(resolve_redirect(server.url(QStringLiteral("/page")), 3), server.url(QStringLiteral("/big.mp4")));

    const auto requests = server.requests();
    // HEAD /page, GET /page, then GET /big.mp4 after the redirect.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[2].method, "GET");
    const QByteArray referer = (service_config().base + QLatin1Char('/')).toUtf8();
    // The headers must be present on the request after the redirect as well, not just on the
    // first.
    for (const HttpExchange& request : requests) {
        EXPECT_EQ(request.header("User-Agent"), "Mozilla/5.0");
        EXPECT_EQ(request.header("Referer"), referer);
    }
}
