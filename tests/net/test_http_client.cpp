#include "net/http_client.h"
#include "net/loggable_url.h"
#include "support/log_capture.h"
#include "support/loopback_tls_server.h"

#include "loopback_http_server.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velloria;
using tools::HttpExchange;
using tools::LoopbackHttpServer;
using tools::ReplyScript;

namespace {

// Routes by path; the fault routes are spelled out where they are used.
ReplyScript route(const HttpExchange& request)
{
    const QByteArray path = request.path();
    if (path == "/hello")
        return LoopbackHttpServer::reply(request, 200, "hello body", "text/plain", {{"X-Probe", "1"}});
    if (path == "/hop1")
        return LoopbackHttpServer::redirect(302, "/hop2");
    if (path == "/hop2")
        return LoopbackHttpServer::redirect(301, "/hello");
    if (path == "/loop")
        return LoopbackHttpServer::redirect(302, "/loop");
    if (path == "/missing")
        return LoopbackHttpServer::reply(request, 404, "nothing here", "text/html");
    if (path == "/no-head" && request.method == "HEAD")
        return LoopbackHttpServer::reply(request, 405, "", "text/plain");
    if (path == "/echo")
        return LoopbackHttpServer::reply(request, 200, request.body, request.header("Content-Type"));
    if (path == "/stall-after-headers")
        return {LoopbackHttpServer::bytes(LoopbackHttpServer::head(200, {{"Content-Length", "100"}})),
                LoopbackHttpServer::bytes("0123456789"), LoopbackHttpServer::pause(8000)};
    if (path == "/stall-before-headers")
        return {LoopbackHttpServer::pause(8000)};
    if (path == "/dribble") {
        ReplyScript script{LoopbackHttpServer::bytes(LoopbackHttpServer::head(200, {{"Content-Length", "80"}}))};
        for (int i = 0; i < 8; ++i) {
            script.push_back(LoopbackHttpServer::pause(150));
            script.push_back(LoopbackHttpServer::bytes("abcdefghij"));
        }
        return script;
    }
    if (path == "/cut")
        return {LoopbackHttpServer::bytes(LoopbackHttpServer::head(200, {{"Content-Length", "50000"}})),
                LoopbackHttpServer::bytes(QByteArray(20000, 'x'))};
    if (path == "/set-cookie")
        return LoopbackHttpServer::reply(request, 200, "set", "text/plain", {{"Set-Cookie", "sid=abc123; Path=/"}});
    if (path == "/echo-cookie")
        return LoopbackHttpServer::reply(request, 200, request.header("Cookie"), "text/plain");
    if (path == "/big")
        return LoopbackHttpServer::reply(request, 200, QByteArray(300000, 'b'));
    return LoopbackHttpServer::reply(request, 404, "", "text/plain");
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    QUrl url(const char* path) const { return QUrl(server.url(QString::fromLatin1(path))); }

    LoopbackHttpServer server{route};
};

} // namespace

TEST_F(HttpClientTest, GetKeepsStatusHeadersAndBody)
{
    const HttpReply reply = send_blocking(HttpRequest::get(url("/hello")).with_timeout(5));
    ASSERT_TRUE(reply.ok()) << reply.error_string.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello body");
    EXPECT_EQ(reply.header("x-probe"), "1");
    EXPECT_EQ(reply.header("CONTENT-TYPE"), "text/plain");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOrNotAsAsked)
{
    const HttpReply followed = send_blocking(HttpRequest::get(url("/hop1")).with_timeout(5));
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.url, url("/hello"));
    EXPECT_EQ(followed.body, "hello body");

    const HttpReply manual = send_blocking(HttpRequest::head(url("/hop1")).with_timeout(5).with_redirects(false));
    ASSERT_TRUE(manual.ok());
    EXPECT_EQ(manual.status, 302);
    EXPECT_EQ(manual.url, url("/hop1"));
    EXPECT_EQ(manual.header("location"), "/hop2");
}

TEST_F(HttpClientTest, RedirectLoopFailsAfterABoundedNumberOfHops)
{
    const HttpReply reply = send_blocking(HttpRequest::get(url("/loop")).with_timeout(5));
    EXPECT_EQ(reply.error, HttpError::TooManyRedirects);
    // Qt may send a hop again on a fresh connection; the count stays bounded all the same.
    EXPECT_GE(server.requests().size(), static_cast<size_t>(kMaxRedirects));
    EXPECT_LE(server.requests().size(), static_cast<size_t>(2 * (kMaxRedirects + 1)));
}

TEST_F(HttpClientTest, ErrorStatusIsAReplyNotAFailure)
{
    const HttpReply missing = send_blocking(HttpRequest::get(url("/missing?token=abc")).with_timeout(5));
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "nothing here");
    EXPECT_EQ(missing.status_error(), QStringLiteral("404 Client Error: Not Found"));

    const HttpReply refused = send_blocking(HttpRequest::head(url("/no-head")).with_timeout(5));
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused.status, 405);
}

TEST_F(HttpClientTest, PostSendsFormFieldsInOrderAndJson)
{
    const HttpReply form = send_blocking(
        HttpRequest::post_form(url("/echo"), {{"x", "1920"}, {"y", "1080"}, {"pokaz", "all_img"}, {"lang", "p l&=+ż"}})
            .with_timeout(5));
    ASSERT_TRUE(form.ok());
    EXPECT_EQ(form.body, "x=1920&y=1080&pokaz=all_img&lang=p+l%26%3D%2B%C5%BC");
    EXPECT_EQ(form.header("content-type"), "application/x-www-form-urlencoded");

    const HttpReply json =
        send_blocking(HttpRequest::post_json(url("/echo"), QJsonDocument(QJsonObject{{"a", 1}})).with_timeout(5));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.body, "{\"a\":1}");
    EXPECT_EQ(json.header("content-type"), "application/json");
}

TEST_F(HttpClientTest, TransportFailuresAreClassified)
{
    const HttpReply refused = send_blocking(
        HttpRequest::get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(LoopbackHttpServer::unused_port())))
            .with_timeout(5));
    EXPECT_EQ(refused.error, HttpError::Connection);
    EXPECT_EQ(refused.status, 0);

    const HttpReply cut = send_blocking(HttpRequest::get(url("/cut")).with_timeout(5));
    EXPECT_EQ(cut.error, HttpError::Connection) << cut.error_string.toStdString();

    for (const char* bad : {"ftp://127.0.0.1/x", "http:///nohost", "not an address"}) {
        const HttpReply reply = send_blocking(HttpRequest::get(QUrl(QString::fromLatin1(bad))).with_timeout(5));
        EXPECT_EQ(reply.error, HttpError::InvalidUrl) << bad;
    }
}

TEST_F(HttpClientTest, WaitTimeOutBoundsEachWaitNotTheWholeTransfer)
{
    HttpRequest stalled = HttpRequest::get(url("/stall-after-headers"));
    stalled.connect_timeout_ms = 5000;
    stalled.wait_timeout_ms = 400;
    const HttpReply stall = send_blocking(stalled);
    EXPECT_EQ(stall.error, HttpError::Timeout);

    const HttpReply silent = send_blocking(HttpRequest::get(url("/stall-before-headers")).with_timeout(0.4));
    EXPECT_EQ(silent.error, HttpError::Timeout);

    // 8 pieces 150 ms apart: longer than the wait time-out in total, never between two pieces.
    HttpRequest slow = HttpRequest::get(url("/dribble"));
    slow.wait_timeout_ms = 1000;
    const HttpReply dribble = send_blocking(slow);
    ASSERT_TRUE(dribble.ok()) << dribble.error_string.toStdString();
    EXPECT_EQ(dribble.body.size(), 80);
}

TEST_F(HttpClientTest, HeadersOnlyGetDoesNotWaitForTheBody)
{
    HttpRequest request = HttpRequest::get(url("/stall-after-headers"));
    request.headers_only = true;
    request.wait_timeout_ms = 3000;
    const HttpReply reply = send_blocking(request);
    ASSERT_TRUE(reply.ok()) << reply.error_string.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST_F(HttpClientTest, OversizedBodyIsRefused)
{
    HttpRequest request = HttpRequest::get(url("/big")).with_timeout(5);
    request.max_body_bytes = 100000;
    const HttpReply reply = send_blocking(request);
    EXPECT_EQ(reply.error, HttpError::BodyTooLarge);
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST_F(HttpClientTest, StreamDeliversBoundedChunksAfterTheHead)
{
    QByteArray received;
    qint64 largest = 0;
    int heads = 0;
    StreamHandlers handlers;
    handlers.chunk_size = 8192;
    handlers.on_head = [&](const HttpReply& head) {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("content-length"), "300000");
        return true;
    };
    handlers.on_chunk = [&](const char* data, qint64 size) {
        EXPECT_EQ(heads, 1);
        largest = std::max(largest, size);
        received.append(data, size);
        return true;
    };
    const HttpReply reply = send_streamed(HttpRequest::get(url("/big")).with_timeout(5), handlers);
    ASSERT_TRUE(reply.ok()) << reply.error_string.toStdString();
    EXPECT_EQ(received, QByteArray(300000, 'b'));
    EXPECT_LE(largest, 8192);
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST_F(HttpClientTest, StreamInBlocksStillDeliversBoundedChunksAndThenTheirBlock)
{
    // Each block is exactly the chunks seen since the previous one, in order, and bounded.
    QByteArray chunks_since_block;
    QByteArray received;
    qint64 largest_chunk = 0;
    qint64 largest_block = 0;
    bool block_matched = true;
    StreamHandlers handlers;
    handlers.chunk_size = 8192;
    handlers.block_size = 64 * 1024;
    handlers.on_chunk = [&](const char* data, qint64 size) {
        largest_chunk = std::max(largest_chunk, size);
        chunks_since_block.append(data, size);
        return true;
    };
    handlers.on_block = [&](const char* data, qint64 size) {
        largest_block = std::max(largest_block, size);
        block_matched = block_matched && QByteArray(data, size) == chunks_since_block;
        chunks_since_block.clear();
        received.append(data, size);
        return true;
    };
    const HttpReply reply = send_streamed(HttpRequest::get(url("/big")).with_timeout(5), handlers);
    ASSERT_TRUE(reply.ok()) << reply.error_string.toStdString();
    EXPECT_EQ(received, QByteArray(300000, 'b'));
    EXPECT_TRUE(chunks_since_block.isEmpty()) << "chunks without their block";
    EXPECT_TRUE(block_matched);
    EXPECT_LE(largest_chunk, 8192);
    EXPECT_LE(largest_block, 64 * 1024);

    int blocks = 0;
    StreamHandlers stop_early;
    stop_early.on_block = [&](const char*, qint64) { return ++blocks < 2; };
    EXPECT_EQ(send_streamed(HttpRequest::get(url("/big")).with_timeout(5), stop_early).error, HttpError::Cancelled);
    EXPECT_EQ(blocks, 2);
}

TEST_F(HttpClientTest, StreamStopsWhenAHandlerOrTheCancelFlagSaysSo)
{
    int chunks = 0;
    StreamHandlers stop_early;
    stop_early.on_chunk = [&](const char*, qint64) { return ++chunks < 3; };
    const HttpReply stopped = send_streamed(HttpRequest::get(url("/big")).with_timeout(5), stop_early);
    EXPECT_EQ(stopped.error, HttpError::Cancelled);
    EXPECT_EQ(chunks, 3);

    std::atomic<bool> cancel{false};
    StreamHandlers waiting;
    waiting.cancel = &cancel;
    QTimer::singleShot(200, [&] { cancel = true; });
    QElapsedTimer clock;
    clock.start();
    const HttpReply cancelled = send_streamed(HttpRequest::get(url("/stall-before-headers")).with_timeout(30), waiting);
    EXPECT_EQ(cancelled.error, HttpError::Cancelled);
    // Far below the 30 s wait: the flag is polled, not only checked per chunk.
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST_F(HttpClientTest, NoLogLineOrErrorTextCarriesTheQueryOrUserPart)
{
    test::LogCapture capture;

    const HttpReply missing = send_blocking(HttpRequest::get(url("/missing?login=me&haslo=hunter2")).with_timeout(5));
    const HttpReply refused =
        send_blocking(HttpRequest::get(QUrl(QStringLiteral("http://user:pw1@127.0.0.1:%1/login?haslo=hunter2")
                                                .arg(LoopbackHttpServer::unused_port())))
                          .with_timeout(5));

    EXPECT_EQ(refused.error, HttpError::Connection);
    for (const auto& captured : capture.lines()) {
        const QString line = captured.message + captured.details;
        EXPECT_FALSE(line.contains(QLatin1String("hunter2"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("pw1"))) << line.toStdString();
    }
    for (const QString& text : {missing.describe(), refused.describe()}) {
        EXPECT_FALSE(text.contains(QLatin1String("hunter2"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("pw1"))) << text.toStdString();
    }
}

// A session keeps what the service told it between requests; separate requests share nothing.
TEST_F(HttpClientTest, SessionCarriesCookiesBetweenItsRequests)
{
    HttpSession session;
    ASSERT_EQ(session.send_blocking(HttpRequest::get(url("/set-cookie"))).status, 200);
    EXPECT_EQ(session.send_blocking(HttpRequest::get(url("/echo-cookie"))).body, QByteArray("sid=abc123"));

    ASSERT_EQ(send_blocking(HttpRequest::get(url("/set-cookie"))).status, 200);
    EXPECT_EQ(send_blocking(HttpRequest::get(url("/echo-cookie"))).body, QByteArray());
}

TEST(LoggableUrl, DropsUserPartQueryAndFragment)
{
    EXPECT_EQ(loggable_url(QStringLiteral("https://u:p@host.example:8443/a/b.php?haslo=x#frag")),
              QStringLiteral("https://host.example:8443/a/b.php?..."));
    EXPECT_EQ(loggable_url(QStringLiteral("http://host/plain.jpg")), QStringLiteral("http://host/plain.jpg"));
    EXPECT_FALSE(loggable_url(QStringLiteral("http://a b@[broken/?haslo=x")).contains(QLatin1String("haslo=x")));
}

namespace {

// Over real TLS on loopback: verification stays on, and a redirect from https to plain http is
// refused before anything is sent to the plain address.
TEST(HttpClientTls, VerifiesTheServerAndRefusesARedirectToPlainHttp)
{
    LoopbackHttpServer plain([](const HttpExchange& request) {
        return LoopbackHttpServer::reply(request, 200, "plain body", "text/plain");
    });
    ASSERT_TRUE(plain.start());
    const QByteArray plain_url = plain.url(QStringLiteral("/hello")).toUtf8();
    test::LoopbackTlsServer tls([&](const QByteArray&, const QByteArray& target) -> QByteArray {
        if (target == "/secure")
            return LoopbackHttpServer::head(200, {{"Content-Type", "text/plain"}, {"Content-Length", "11"}}) +
                   "secure body";
        if (target == "/to-https")
            return LoopbackHttpServer::head(302, {{"Location", "/secure"}, {"Content-Length", "0"}});
        if (target == "/to-http")
            return LoopbackHttpServer::head(302, {{"Location", plain_url}, {"Content-Length", "0"}});
        return LoopbackHttpServer::head(404, {{"Content-Length", "0"}});
    });
    QString error;
    ASSERT_TRUE(tls.start(&error)) << error.toStdString();

    // Not yet trusted: the handshake fails; nothing switches verification off.
    const HttpReply untrusted =
        send_blocking(HttpRequest::get(QUrl(tls.url(QStringLiteral("/secure")))).with_timeout(10));
    EXPECT_EQ(untrusted.error, HttpError::Tls) << untrusted.error_string.toStdString();

    tls.trust_in_this_process();
    const HttpReply secure = send_blocking(HttpRequest::get(QUrl(tls.url(QStringLiteral("/secure")))).with_timeout(10));
    ASSERT_TRUE(secure.ok()) << secure.error_string.toStdString();
    EXPECT_EQ(secure.status, 200);
    EXPECT_EQ(secure.body, "secure body");

    const HttpReply hop = send_blocking(HttpRequest::get(QUrl(tls.url(QStringLiteral("/to-https")))).with_timeout(10));
    ASSERT_TRUE(hop.ok()) << hop.error_string.toStdString();
    EXPECT_EQ(hop.body, "secure body");
    EXPECT_EQ(hop.url, QUrl(tls.url(QStringLiteral("/secure"))));

    const HttpReply down = send_blocking(HttpRequest::get(QUrl(tls.url(QStringLiteral("/to-http")))).with_timeout(10));
    EXPECT_EQ(down.error, HttpError::InsecureRedirect) << down.error_string.toStdString();
    EXPECT_TRUE(down.body.isEmpty());
    EXPECT_TRUE(plain.requests().empty()) << "the plain address was contacted";
    const std::vector<QByteArray> targets = tls.targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), QByteArray("/to-http")), targets.end());
}

} // namespace
