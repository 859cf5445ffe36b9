#include "core/service_config.h"
#include "support/stand_in.h"
#include "support/stand_in_suite.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

using velloria::test::StandIn;
using velloria::test::StandInSuite;

namespace {

// A body that is not a JSON object gives an empty object, so a bad answer shows up as a failed
// comparison in the test.
QJsonObject json_of(const StandIn::Reply& reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// Values are percent-encoded first because addQueryItem() expects encoded text; a raw "&" or "+"
// could otherwise change meaning. "text/html" is added as "text%2Fhtml".
QUrlQuery fields(std::initializer_list<std::pair<QString, QString>> items)
{
    QUrlQuery query;
    for (const auto& [key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query;
}

class StandInTest : public StandInSuite<> {
protected:
    // Stops a test at once when the shared service is gone. Clearing the records lets a test count
    // entries, such as the 4 login attempts, without those of earlier tests.
    void SetUp() override
    {
        ASSERT_TRUE(service && service->running());
        ASSERT_TRUE(service->reset_records());
    }

    // Both host forms, for the rows that must answer on either.
    static QStringList origins() { return {service->base(), service->www_base()}; }
};

TEST_F(StandInTest, ListsNameServedFilesOfTheRightKind)
{
    const struct {
        QString pokaz;
        int count;
        QStringList types;
    } cases[] = {
        {QStringLiteral("all"), 5, {"img", "mp4"}},
        {QStringLiteral("all_img"), 3, {"img"}},
        {QStringLiteral("all_mp4"), 2, {"mp4"}},
    };
    for (const QString& origin : origins()) {
        for (const auto& c : cases) {
            SCOPED_TRACE((origin + " " + c.pokaz).toStdString());
            const auto reply =
                service->get(origin + "/program/wybierz_tapete_2025.php?pokaz=" + c.pokaz + "&x=800&y=600&lang=pl");
            ASSERT_EQ(reply.status, 200);
            EXPECT_TRUE(reply.content_type.startsWith("application/json"));
            const QJsonObject wall = json_of(reply).value("wall").toObject();
            ASSERT_EQ(wall.size(), c.count);
            for (const QJsonValue entry : wall) {
                const QString url = entry.toObject().value("url").toString();
                // The file address must repeat the host form the list was asked on: a list from
                // localhost may not point to 127.0.0.1.
                EXPECT_TRUE(url.startsWith(origin + "/files/")) << url.toStdString();
                EXPECT_TRUE(c.types.contains(entry.toObject().value("type").toString()));
                const auto file = service->get(url);
                EXPECT_EQ(file.status, 200);
                EXPECT_EQ(file.headers.value("content-length").toLongLong(), file.body.size());
                EXPECT_GT(file.body.size(), 100);
            }
        }
    }
    // Relies on the order of the loops: the last case is all_mp4 on the www form, and QJsonObject
    // walks its entries by sorted key, so the second video is fetched last. It also shows that
    // reading the records adds no entry after it.
    const QJsonObject last = service->requests().last().toObject();
    EXPECT_EQ(last.value("path").toString(), QStringLiteral("/files/video_2.webm"));
}

TEST_F(StandInTest, FavouritesBelongToTheAccountOnly)
{
    const QString path = QStringLiteral("/program/wybierz_tapete_2025.php?user=%1&pokaz=ulubione_tap&x=1&y=1&hd=1");
    const auto mine = service->get(service->www_base() + path.arg("tester"));
    EXPECT_EQ(json_of(mine).value("wall").toObject().size(), 3);
    // %40 is an encoded "@". It comes through intact because a single arg() call does not look for
    // place markers in the text it inserts.
    const auto by_mail = service->get(service->www_base() + path.arg("tester%40example.invalid"));
    EXPECT_EQ(json_of(by_mail).value("wall").toObject().size(), 3);
    // An unknown user is no error here: the answer is still 200, with an empty wall.
    const auto other = service->get(service->www_base() + path.arg("someone"));
    EXPECT_EQ(other.status, 200);
    EXPECT_TRUE(json_of(other).value("wall").toObject().isEmpty());
}

TEST_F(StandInTest, ShuffleAnswersOneWallpaperOfTheAskedKind)
{
    for (const auto& [pokaz, type] : {std::pair{"all_mp4", "mp4"}, std::pair{"all_img", "img"}}) {
        // The wallpaper may differ from call to call, so each kind is asked three times. The
        // choice goes out both in the query and in the form body.
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("/program/wybierz_tapete_2025.php?pokaz=%1&x=1920&y=1080").arg(pokaz);
            const auto reply =
                service->post(service->url(path), QByteArray("x=1920&y=1080&pokaz=") + pokaz + "&lang=en",
                              "application/x-www-form-urlencoded");
            ASSERT_EQ(reply.status, 200);
            EXPECT_TRUE(reply.content_type.contains("application/json"));
            // A shuffle answer has the shape of a list, with its wallpaper under the key "1".
            const QJsonObject one = json_of(reply).value("wall").toObject().value("1").toObject();
            EXPECT_EQ(one.value("type").toString(), QLatin1String(type));
            EXPECT_EQ(service->get(one.value("url").toString()).status, 200);
        }
    }
}

TEST_F(StandInTest, LoginAcceptsTheOneAccountAndRecordsEveryAttempt)
{
    const struct {
        QString login;
        QString password;
        bool accepted;
    } cases[] = {
        {QStringLiteral("tester"), QStringLiteral("secret pass&=+"), true},
        {QStringLiteral("TESTER@example.invalid"), QStringLiteral("secret pass&=+"), true},
        {QStringLiteral("tester"), QStringLiteral("secret pass"), false},
        {QStringLiteral("other"), QStringLiteral("secret pass&=+"), false},
    };
    for (const auto& c : cases) {
        QUrlQuery q;
        q.addQueryItem("login", QString::fromLatin1(QUrl::toPercentEncoding(c.login)));
        // Writes spaces the way a form does. "secret pass&=+" becomes "secret%20pass%26%3D%2B" and
        // then "secret+pass%26%3D%2B"; the password's own "+" is already %2B, so the two cannot be
        // confused.
        q.addQueryItem("haslo", QString::fromLatin1(QUrl::toPercentEncoding(c.password)).replace("%20", "+"));
        q.addQueryItem("lang", "pl");
        const auto reply = service->get(service->base() + "/program/login_2025.php?" + q.toString(QUrl::FullyEncoded));
        ASSERT_EQ(reply.status, 200);
        const QJsonObject body = json_of(reply);
        EXPECT_EQ(body.value("is_ok").toBool(), c.accepted) << c.login.toStdString();
        // A refused login still answers 200; what tells it apart is is_ok being false and the key
        // being empty.
        EXPECT_EQ(body.value("key").toString(), c.accepted ? QStringLiteral("key-0123456789") : QString());
        // The second row signs in by mail address in another letter case, and must still get the
        // plain login name back.
        if (c.accepted) {
            EXPECT_EQ(body.value("login").toString(), QStringLiteral("tester"));
        }
    }
    // Refused attempts are recorded too, in the order sent, so index 3 below is the unknown login.
    const QJsonArray attempts = service->login_attempts();
    ASSERT_EQ(attempts.size(), 4);
    const QJsonObject first = attempts[0].toObject();
    EXPECT_EQ(first.value("haslo").toString(), QStringLiteral("secret pass&=+"));
    EXPECT_EQ(first.value("lang").toString(), QStringLiteral("pl"));
    // keys() returns the names sorted, not in the order they were added to the query.
    EXPECT_EQ(first.value("query").toObject().keys(), (QStringList{"haslo", "lang", "login"}));
    EXPECT_FALSE(attempts[3].toObject().value("accepted").toBool());

    // This request carries no bearer key, so the endpoint must refuse it.
    const auto bearer = service->request("GET", service->url("/program/token_2025.php"), {}, {}, false, 5000);
    EXPECT_EQ(bearer.status, 401);
}

TEST_F(StandInTest, WallpaperPagesRedirectToMediaOnBothHosts)
{
    // The url rows name an outside address, plain or percent-encoded, yet must lead to one of the
    // service's own files of the same kind. The 404 rows cover index 0, an unknown kind, a missing
    // file and an id that is not a number.
    const struct {
        QString path;
        int status;
        QByteArray type_prefix;
    } cases[] = {
        {"/app_uri/2", 302, "image/"},
        {"/app_uri/img/1", 302, "image/"},
        {"/app_uri/id-img/7", 302, "image/"},
        {"/app_uri/mp4/1", 302, "video/"},
        {"/app_uri/id-mp4/2", 302, "video/"},
        {"/app_uri/url/https://elsewhere.example/clip.webm", 302, "video/"},
        {"/app_uri/url/https%3A%2F%2Felsewhere.example%2Fpicture.jpg", 302, "image/"},
        {"/app_uri/url/wallpaper_3.webp", 302, "image/webp"},
        {"/program/pobierz_jpeg_v2.php?id=12", 302, "image/"},
        {"/app_uri/0", 404, ""},
        {"/app_uri/gif/1", 404, ""},
        {"/app_uri/url/https://elsewhere.example/missing.mp4", 404, ""},
        {"/program/pobierz_jpeg_v2.php?id=abc", 404, ""},
    };
    for (const QString& origin : origins()) {
        for (const auto& c : cases) {
            SCOPED_TRACE((origin + c.path).toStdString());
            // HEAD shows the redirect itself, with no body. The GET further down then follows it
            // and must reach the file in exactly one step.
            const auto head = service->head(origin + c.path);
            EXPECT_EQ(head.status, c.status);
            EXPECT_TRUE(head.body.isEmpty());
            // The 404 rows have no target to follow.
            if (c.status != 302)
                continue;
            EXPECT_TRUE(head.headers.value("location").startsWith((origin + "/files/").toUtf8()));
            const auto followed = service->get(origin + c.path, true);
            EXPECT_EQ(followed.status, 200);
            EXPECT_EQ(followed.redirects, 1);
            EXPECT_TRUE(followed.content_type.startsWith(c.type_prefix)) << followed.content_type.toStdString();
            EXPECT_TRUE(followed.final_url.startsWith(origin + "/files/"));
        }
    }
}

TEST_F(StandInTest, ErrorReportsAreRecordedDecoded)
{
    // The Polish letters show whether UTF-8 text survives Base64, URL encoding and the service's
    // decoding.
    const QByteArray payload = QJsonDocument(QJsonObject{{"context", "zażółć test"}, {"n", 1}}).toJson();
    const QByteArray b64 = payload.toBase64();
    // Base64 text can contain "+", "/" and "=", which have meanings of their own in a query or
    // form, so it is encoded once more. The same value goes into both the address and the body,
    // which the "same" field of the report reflects.
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromLatin1(b64));
    const auto reply =
        service->post(service->www_url("/program/logi_2025.php?dane_b64=" + QString::fromLatin1(encoded)),
                      "dane_b64=" + encoded, "application/x-www-form-urlencoded");
    EXPECT_EQ(reply.status, 200);
    const QJsonArray reports = service->error_reports();
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject report = reports[0].toObject();
    EXPECT_TRUE(report.value("same").toBool());
    EXPECT_EQ(report.value("decoded").toObject().value("context").toString(), QStringLiteral("zażółć test"));
    // isNull() is false for a missing member, so the report has to contain api_key with an
    // explicit null.
    EXPECT_TRUE(report.value("api_key").isNull());
    // The address takes reports by POST only; a GET is answered with 405.
    EXPECT_EQ(service->get(service->www_url("/program/logi_2025.php")).status, 405);
}

TEST_F(StandInTest, ManifestOffersTheInstallerWithItsDigest)
{
    const auto reply = service->get(service->www_url("/program/exe/update_2025.json"));
    ASSERT_EQ(reply.status, 200);
    const QJsonObject manifest = json_of(reply);
    for (const char* member : {"latest_version", "download_url", "changelog", "checksum", "critical_update"})
        EXPECT_TRUE(manifest.contains(QLatin1String(member))) << member;
    EXPECT_EQ(manifest.value("latest_version").toString(), QStringLiteral("99.0.0"));
    // Follows the manifest's own address, as an updater would, so the digest is compared with the
    // bytes really served.
    const auto installer = service->get(manifest.value("download_url").toString());
    ASSERT_EQ(installer.status, 200);
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(installer.body, QCryptographicHash::Sha256).toHex()),
              manifest.value("checksum").toString());
    EXPECT_EQ(manifest.value("checksum").toString(), service->installer_sha256());

    // Changes three fields and reads them back through the other host form, so both forms must
    // show the same manifest.
    ASSERT_TRUE(service->set_manifest(
        fields({{"latest_version", "1.2.3"}, {"critical_update", "true"}, {"checksum", "00ff"}})));
    const QJsonObject changed = json_of(service->get(service->url("/program/exe/update_2025.json")));
    EXPECT_EQ(changed.value("latest_version").toString(), QStringLiteral("1.2.3"));
    EXPECT_TRUE(changed.value("critical_update").toBool());
    EXPECT_EQ(changed.value("checksum").toString(), QStringLiteral("00ff"));
    // The service is shared, and this test itself expects 99.0.0 and the real digest at its start,
    // so the values are put back for whatever runs next or repeats it.
    ASSERT_TRUE(service->set_manifest(fields(
        {{"latest_version", "99.0.0"}, {"critical_update", "false"}, {"checksum", service->installer_sha256()}})));
}

TEST_F(StandInTest, PagesAndUnknownPaths)
{
    // maker_site() is already a full address, so unlike the user page it does not go through
    // www_url().
    for (const QString& address : {service->base() + "/", service->www_url("/user_tester"), service->maker_site()}) {
        const auto page = service->get(address);
        EXPECT_EQ(page.status, 200) << address.toStdString();
        EXPECT_TRUE(page.content_type.startsWith("text/html"));
    }
    EXPECT_EQ(service->get(service->url("/nothing/here")).status, 404);
    EXPECT_EQ(service->get(service->url("/files/absent.jpg")).status, 404);
}

TEST_F(StandInTest, FaultsFromTheQuery)
{
    const QString file = QStringLiteral("/files/video_1.mp4");
    // The untouched size is the reference for the faults below. It must be above 1000, so that
    // cuts to half and to 100 bytes really shorten the body.
    const qint64 size = service->get(service->url(file)).body.size();
    ASSERT_GT(size, 1000);

    auto reply = service->get(service->url(file, fields({{"_status", "503"}})));
    EXPECT_EQ(reply.status, 503);

    reply = service->get(service->url(file, fields({{"_content_type", "text/html"}})));
    EXPECT_EQ(reply.content_type, QByteArray("text/html"));
    EXPECT_EQ(reply.body.size(), size);

    // Only the header disappears; the client must still receive the whole body without being told
    // its length.
    reply = service->get(service->url(file, fields({{"_no_length", "1"}})));
    EXPECT_FALSE(reply.headers.contains("content-length"));
    EXPECT_EQ(reply.body.size(), size);

    // The header keeps promising the full size while fewer bytes follow, like a broken download.
    // Halving is integer division: 4001 bytes would be cut to 2000.
    reply = service->get(service->url(file, fields({{"_cut", "half"}})));
    EXPECT_EQ(reply.headers.value("content-length").toLongLong(), size);
    EXPECT_EQ(reply.body.size(), size / 2);
    reply = service->get(service->url(file, fields({{"_cut", "100"}})));
    EXPECT_EQ(reply.body.size(), 100);

    reply = service->get(service->url(file, fields({{"_empty", "1"}})));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.value("content-length"), QByteArray("0"));
    EXPECT_TRUE(reply.body.isEmpty());

    // Four hops stay below kMaxRedirects, which is 10, so the client reaches the file. The loop
    // below never ends by itself and runs into that limit, leaving the last 302 as the status.
    reply = service->get(service->url(file, fields({{"_redirect_chain", "4"}})), true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.redirects, 4);
    EXPECT_EQ(reply.body.size(), size);

    reply = service->get(service->url(file, fields({{"_redirect_loop", "1"}})), true);
    EXPECT_EQ(reply.error, QStringLiteral("too many redirects"));
    EXPECT_EQ(reply.status, 302);

    // The fault concerns HEAD alone: a GET with the same field still works, so a caller can fall
    // back to it.
    EXPECT_EQ(service->head(service->url(file, fields({{"_head405", "1"}}))).status, 405);
    EXPECT_EQ(service->get(service->url(file, fields({{"_head405", "1"}}))).status, 200);

    QElapsedTimer clock;
    clock.start();
    reply = service->get(service->url(file, fields({{"_delay_ms", "400"}})));
    // Asks for 20 ms less than the delay, which leaves room for timer rounding.
    EXPECT_GE(clock.elapsed(), 380);
    EXPECT_EQ(reply.status, 200);

    // The status line arrives and then nothing more, so the 700 ms timeout ends the call with
    // status 200, an error and an empty body. Callers must look at error as well as status.
    reply = service->get(service->url(file, fields({{"_stall", "1"}})), false, 700);
    EXPECT_EQ(reply.error, QStringLiteral("timed out"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST_F(StandInTest, FaultRulesApplyToTheNextRequestsUnderAPrefix)
{
    // The rule counts down only on paths below /files/. The two list requests in between leave it
    // untouched, so the file answers 500, 500 and then 200.
    ASSERT_TRUE(service->set_faults("/files/", fields({{"_status", "500"}}), 2));
    const QString list = service->url("/program/wybierz_tapete_2025.php?pokaz=all_img&x=1&y=1&lang=en");
    EXPECT_EQ(service->get(list).status, 200);
    const QString url =
        json_of(service->get(list)).value("wall").toObject().value("1").toObject().value("url").toString();
    EXPECT_EQ(service->get(url).status, 500);
    EXPECT_EQ(service->get(url).status, 500);
    EXPECT_EQ(service->get(url).status, 200);

    // With -1 the rule does not run out: both HEAD requests get 405, and only clear_faults()
    // brings the usual 302 back.
    ASSERT_TRUE(service->set_faults("/app_uri/", fields({{"_head405", "1"}}), -1));
    EXPECT_EQ(service->head(service->www_url("/app_uri/1")).status, 405);
    EXPECT_EQ(service->head(service->www_url("/app_uri/1")).status, 405);
    ASSERT_TRUE(service->clear_faults());
    EXPECT_EQ(service->head(service->www_url("/app_uri/1")).status, 302);
    // A fault rule without any fields is refused.
    EXPECT_EQ(service->post(service->url("/_control/faults"), {}, {}).status, 400);
}

// Qt's own HTTP stack resolves "localhost" itself; both forms must answer it too.
TEST_F(StandInTest, BothHostFormsAnswerQtNetwork)
{
    QNetworkAccessManager manager;
    for (const QString& origin : origins()) {
        QNetworkRequest request(QUrl(origin + "/app_uri/img/1"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Also bounds the wait below: a stalled transfer is aborted after 10 seconds, which emits
        // finished and ends the loop.
        request.setTransferTimeout(10000);
        // The reply is deleted at the end of each round, before the manager that made it, which
        // lives outside the loop.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        // Connecting after get() misses nothing, because finished is emitted only once the event
        // loop runs.
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        EXPECT_TRUE(reply->url().toString().startsWith(origin + "/files/wallpaper_1.jpg"));
        // JPEG data begins with these three bytes, so the body must be the picture itself and not
        // an error page.
        EXPECT_TRUE(reply->readAll().startsWith("\xFF\xD8\xFF"));
    }
}

TEST_F(StandInTest, TokenEndpointChecksTheBearerKey)
{
    QNetworkAccessManager manager;
    for (const auto& [key, status] : {std::pair{"key-0123456789", 200}, std::pair{"wrong", 401}}) {
        QNetworkRequest request(QUrl(service->url("/program/token_2025.php")));
        request.setRawHeader("Authorization", QByteArray("Bearer ") + key);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Reads the HTTP status rather than error(), since Qt also reports the expected 401 as a
        // network error.
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status) << key;
    }
}

TEST(StandInClient, EnvironmentPointsAtTheService)
{
    StandIn service;
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // Gives the export a value to replace, so that stop() can be seen to bring it back.
    // VELLORIA_SERVICE_WWW_BASE has to be unset before this test, as the check after stop()
    // expects it to be unset again.
    qputenv("VELLORIA_SERVICE_BASE", "http://before.invalid");
    service.export_to_process_environment();
    EXPECT_EQ(qEnvironmentVariable("VELLORIA_SERVICE_BASE"), service.base());
    EXPECT_EQ(qEnvironmentVariable("VELLORIA_SERVICE_WWW_BASE"), service.www_base());
    EXPECT_EQ(qEnvironmentVariable("VELLORIA_CONNECTIVITY_PORT"), QString::number(service.port()));
    const QProcessEnvironment child = service.child_environment();
    EXPECT_EQ(child.value("VELLORIA_MAKER_SITE"), service.maker_site());
    EXPECT_EQ(service.hosts(), (QStringList{QStringLiteral("127.0.0.1:%1").arg(service.port()),
                                            QStringLiteral("localhost:%1").arg(service.port())}));
    // What a settings store made with these variables allows by default.
    EXPECT_EQ(velloria::ServiceConfig::from_environment().default_allowed_domains(), service.hosts());
    // Read before stop(), so the address tried below does not depend on what stop() does to the
    // port.
    const int port = service.port();
    service.stop();
    EXPECT_EQ(qEnvironmentVariable("VELLORIA_SERVICE_BASE"), QStringLiteral("http://before.invalid"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("VELLORIA_SERVICE_WWW_BASE"));
    // A StandIn that was never started can still send requests, which makes it a way to see that
    // the old port no longer answers.
    EXPECT_NE(StandIn().get(QStringLiteral("http://127.0.0.1:%1/_control/health").arg(port), false, 1000).status, 200);
    // The blocking client is for loopback only, so any other host must end in an error.
    EXPECT_FALSE(StandIn().get(QStringLiteral("http://192.0.2.1/")).error.isEmpty());
    // stop() has restored the value set at the top of this test; it is removed so that later code
    // in this process does not pick it up.
    qunsetenv("VELLORIA_SERVICE_BASE");
}

} // namespace
