/*
 * Runs parse_uri_command over links of many shapes and checks what a caller can observe: the
 * action, the parameters, the addresses probed for reachability and the lines logged. The fixture
 * sets the service base address and the allowed domains before each of its tests, and its helper
 * swaps the network probe for a lookup in a fixed list, so the tables need no server. Captured log
 * lines and the list of probed addresses are shared by all rows of a table and are emptied before
 * each row. The last test leaves the probe at its default and watches the real requests arrive at
 * a loopback server.
 */
#include "core/config.h"
#include "sources/uri_parser.h"
#include "support/log_capture.h"
#include "support/qt_print.h"

#include "loopback_http_server.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace velloria;
using tools::HttpExchange;
using tools::LoopbackHttpServer;
using tools::ReplyScript;

namespace {

// SetUp exports this same value as the service base, so the parser and the expected addresses
// below agree on it.
const QString kWww = QStringLiteral("https://www.velloria.test");
const QString kRewrite = kWww + QStringLiteral("/app_uri/url/");

class UriParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before a link is parsed, because the rewrite cases expect addresses that
        // start with this base.
        qputenv("VELLORIA_SERVICE_WWW_BASE", kWww.toUtf8());
        // The configuration object is shared by the whole process, so the list is written again
        // for each test and a change made by one test does not reach the next one in this fixture.
        // The mixed-case entry lets a row with "makers.example" show that entries are compared
        // without regard to case.
        get_config().set(QStringLiteral("allowed_domains"),
                         QStringList{QStringLiteral("velloria.test"), QStringLiteral("www.velloria.test"),
                                     QStringLiteral("Makers.Example")});
    }
    // Only the environment variable is undone. The domain list stays as the test left it until the
    // next SetUp overwrites it.
    void TearDown() override { qunsetenv("VELLORIA_SERVICE_WWW_BASE"); }

    // Answers true for the addresses in `reachable` and records every address it is asked about.
    UriCommand parse(const QString& uri)
    {
        // After the call the list holds only what this link caused to be probed. A link refused
        // before the probe leaves it empty, and the tables rely on that.
        asked.clear();
        // The second argument takes the place of the built-in HTTP check, which the last test uses
        // by leaving the argument out.
        return parse_uri_command(uri, [this](const QString& url) {
            asked << url;
            return reachable.contains(url);
        });
    }

    // An address that is not listed counts as unreachable. The comparison is exact, so the parser
    // has to hand over "Clip.WEBM" with its case unchanged.
    QStringList reachable{
        kRewrite + QStringLiteral("https://cdn.other.example/Clip.WEBM"),
        kRewrite + QStringLiteral("https://cdn.other.example/pic.png"),
        QStringLiteral("https://cdn.velloria.test/a.mp4"),
        QStringLiteral("https://velloria.test/b.jpg"),
    };
    // Keeps order and repeats, so a second probe of the same address shows up as a difference.
    QStringList asked;
    test::LogCapture log;
};

// Builds the expected map from plain literals. With {"id", "12345"} it gives one entry; the rows
// that expect a present but empty map use UriParams{} instead.
UriParams params(std::initializer_list<std::pair<const char*, QString>> pairs)
{
    UriParams map;
    for (const auto& [key, value] : pairs)
        map.insert(QString::fromUtf8(key), value);
    return map;
}

// One link with everything its parse must produce. Three outcomes without parameters have to be
// told apart: a refusal has a null action and no map, an unreachable address has the UNREACHABLE
// action and no map, and a plain action such as "abc" has an action and an empty map.
struct Case {
    QString uri;
    QString action;                  // null: refused
    std::optional<UriParams> params; // null map
    QStringList asked;               // addresses whose reachability was checked
    QString warning;                 // the one warning line expected, if any
};

// A default-constructed QString is null, which differs from an empty one only under isNull().
const QString kNull;
// Every domain refusal in the table expects this same line, whether the address came bare, in the
// path, after an action prefix or in a query.
const QString kBlocked = QStringLiteral("Blocked: URL not from allowed domain.");

TEST_F(UriParserTest, EveryFormInItsOrder)
{
    // Expected by three spellings of the rewrite link: "/url/", "url/" and "///url/". The
    // upper-case ending also shows that the video endings are matched without regard to case,
    // since the action is DIRECT_URL_MP4.
    const QString clip = kRewrite + QStringLiteral("https://cdn.other.example/Clip.WEBM");
    const Case cases[] = {
        // Numbers, in the authority and opaque; the query of the authority form is ignored.
        {"velloria:12345", URIActions::ID, params({{"id", "12345"}}), {}, {}},
        {"velloria://12345", URIActions::ID, params({{"id", "12345"}}), {}, {}},
        {"velloria://12345?x=1", URIActions::ID, params({{"id", "12345"}}), {}, {}},
        {"VELLORIA://12345", URIActions::ID, params({{"id", "12345"}}), {}, {}},
        {" \x01velloria:12\n3\t45", URIActions::ID, params({{"id", "12345"}}), {}, {}},
        // Identifier forms; the kind is case-sensitive and the id may hold "/".
        {"velloria://id-mp4/987", URIActions::MP4_ID, params({{"id", "987"}}), {}, {}},
        {"velloria://img/a/b", URIActions::IMG, params({{"id", "a/b"}}), {}, {}},
        {"velloria://id-img/42/", URIActions::IMG_ID, params({{"id", "42"}}), {}, {}},
        {"velloria://mp4/x?y=1", URIActions::MP4, params({{"id", "x"}}), {}, {}},
        {"velloria://ID-MP4/5", "5", UriParams{}, {}, {}},
        // Refusals before any form.
        {"https://velloria.test/12345", kNull, std::nullopt, {}, "Invalid scheme: https"},
        {"velloria", kNull, std::nullopt, {}, "Invalid scheme: "},
        {"velloria:", kNull, std::nullopt, {}, "Invalid URI received."},
        {"velloria://", kNull, std::nullopt, {}, "Invalid URI received."},
        {"velloria:///", kNull, std::nullopt, {}, "Invalid URI received."},
        // The service's rewrite address, with no domain test on the raw value.
        {"velloria:/url/", kNull, std::nullopt, {}, "Empty value in velloria:/url/ command."},
        {"velloria:/url/ /", kNull, std::nullopt, {}, "Empty value in velloria:/url/ command."},
        {"velloria:/url/https://cdn.other.example/Clip.WEBM",
         URIActions::DIRECT_URL_MP4,
         params({{"url", clip}}),
         {clip},
         {}},
        {"velloria:url/https://cdn.other.example/Clip.WEBM",
         URIActions::DIRECT_URL_MP4,
         params({{"url", clip}}),
         {clip},
         {}},
        {"velloria:///url/https://cdn.other.example/Clip.WEBM",
         URIActions::DIRECT_URL_MP4,
         params({{"url", clip}}),
         {clip},
         {}},
        {"velloria:/url/https://cdn.other.example/pic.png",
         URIActions::DIRECT_URL_IMG,
         params({{"url", kRewrite + "https://cdn.other.example/pic.png"}}),
         {kRewrite + "https://cdn.other.example/pic.png"},
         {}},
        {"velloria:/url/https://cdn.other.example/gone.mov",
         URIActions::UNREACHABLE,
         std::nullopt,
         {kRewrite + "https://cdn.other.example/gone.mov"},
         "Resolved URL " + kRewrite + "https://cdn.other.example/gone.mov is not reachable."},
        // An address in the path: domain first, then reachability.
        {"velloria://url/https://cdn.velloria.test/a.mp4",
         URIActions::DIRECT_URL_MP4,
         params({{"url", "https://cdn.velloria.test/a.mp4"}}),
         {"https://cdn.velloria.test/a.mp4"},
         {}},
        {"velloria://url/https://velloria.test/b.jpg?ignored=1",
         URIActions::DIRECT_URL_IMG,
         params({{"url", "https://velloria.test/b.jpg"}}),
         {"https://velloria.test/b.jpg"},
         {}},
        {"velloria://url/https://evil.example/a.mp4", kNull, std::nullopt, {}, kBlocked},
        {"velloria://url/https://velloria.test/gone.jpg",
         URIActions::UNREACHABLE,
         std::nullopt,
         {"https://velloria.test/gone.jpg"},
         "Resolved URL https://velloria.test/gone.jpg is not reachable."},
        // Bare addresses: no network request; .avi and .mkv are not the three video endings.
        {"velloria:https://cdn.velloria.test/a.mkv",
         URIActions::DIRECT_URL_IMG,
         params({{"url", "https://cdn.velloria.test/a.mkv"}}),
         {},
         {}},
        {"velloria:HTTPS://makers.example/a.MOV",
         URIActions::DIRECT_URL_MP4,
         params({{"url", "HTTPS://makers.example/a.MOV"}}),
         {},
         {}},
        {"velloria:https://cdn.velloria.test:8443/a.jpg", kNull, std::nullopt, {}, kBlocked},
        {"velloria:https://user@velloria.test/a.jpg", kNull, std::nullopt, {}, kBlocked},
        {"velloria:https://notvelloria.test/a.jpg", kNull, std::nullopt, {}, kBlocked},
        {"velloria:httpfoo", kNull, std::nullopt, {}, kBlocked},
        // Action-prefix form: free action text, no reachability check.
        {"velloria:mp4_url:https://velloria.test/a.mp4",
         "mp4_url",
         params({{"url", "https://velloria.test/a.mp4"}}),
         {},
         {}},
        {"velloria: img : https://www.velloria.test/a.jpg ",
         "img",
         params({{"url", "https://www.velloria.test/a.jpg"}}),
         {},
         {}},
        {"velloria:mp4_url:https://evil.example/a.mp4", kNull, std::nullopt, {}, kBlocked},
        // A query makes a link generic; the action comes from the path, else the authority.
        {"velloria:https://velloria.test/x.jpg?size=1", "https://velloria.test/x.jpg", params({{"size", "1"}}), {}, {}},
        {"velloria:abc", "abc", UriParams{}, {}, {}},
        {"velloria://set?url=https%3A%2F%2Fvelloria.test%2Fb.jpg&url=https://evil.example/&x=a+b%21&empty=&flag",
         "set",
         params({{"url", "https://velloria.test/b.jpg"}, {"x", "a b!"}}),
         {"https://velloria.test/b.jpg"},
         {}},
        {"velloria://set/one/?x=1&x=2", "one", params({{"x", "1"}}), {}, {}},
        {"velloria://set/path?url=https://evil.example/a.jpg", kNull, std::nullopt, {}, kBlocked},
        {"velloria://set?url=https://velloria.test/missing.jpg",
         URIActions::UNREACHABLE,
         std::nullopt,
         {"https://velloria.test/missing.jpg"},
         "Resolved URL https://velloria.test/missing.jpg is not reachable."},
        // Only ASCII digits are a number.
        {QString::fromUtf8("velloria:\u0661\u0662"), QString::fromUtf8("\u0661\u0662"), UriParams{}, {}, {}},
    };
    for (const Case& c : cases) {
        // Without this, a warning from an earlier row would be counted against the current one.
        log.clear();
        const UriCommand command = parse(c.uri);
        // The link is the label of each failure, since all rows share the same assertion lines.
        const std::string name = c.uri.toStdString();
        EXPECT_EQ(command.action, c.action) << name;
        // Comparing QStrings with == treats null and empty as equal, so the line above would
        // accept an empty action where a refusal is expected. This line separates the two.
        EXPECT_EQ(command.action.isNull(), c.action.isNull()) << name;
        EXPECT_EQ(command.params, c.params) << name;
        // Proves the order of the checks as well as their result: a blocked address must not have
        // been probed at all, and an accepted one is probed at most once.
        EXPECT_EQ(asked, c.asked) << name;
        const QStringList warnings = log.messages(LogLevel::Warning);
        // The whole list is compared, so an extra warning fails the row just as a missing one
        // does. A row without a warning demands silence at this level.
        EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning}) << name;
        // Refusals in this table are warnings. Error lines belong to links that cannot be split
        // into parts, which the next test covers.
        EXPECT_TRUE(log.messages(LogLevel::Error).isEmpty()) << name;
    }
}

TEST_F(UriParserTest, MalformedAndHostileLinksAreRefusedWithoutFailingOutward)
{
    // Narrower than the row type of the previous test: warnings, probed addresses and the
    // parameters of accepted links are not compared here.
    struct Hostile {
        QString uri;
        QString error; // the error line, or empty when the link is refused or treated otherwise
        QString action;
    };
    // 102400 characters, enough to make parsing time that grows faster than the length visible
    // against the time limit below.
    const QString huge_tail(100 * 1024, QLatin1Char('a'));
    const Hostile cases[] = {
        {"velloria://[::1", "URI parsing error: Invalid IPv6 URL", kNull},
        {"velloria://host]/x", "URI parsing error: Invalid IPv6 URL", kNull},
        {"velloria:https://[velloria.test/a.jpg", {}, kNull},
        {"velloria://" + QString(100 * 1024, QLatin1Char('[')), "URI parsing error: Invalid IPv6 URL", kNull},
        {QString::fromUtf8("velloria://evil.example\uFF0F.velloria.test/x"),
         QString::fromUtf8("URI parsing error: netloc 'evil.example\uFF0F.velloria.test' contains invalid characters "
                           "under NFKC normalization"),
         kNull},
        {QString::fromUtf8("velloria:https://evil.example\uFF0F.velloria.test/x.jpg"), {}, kNull},
        {QString::fromUtf8("velloria:https://evil.example\uFF0Evelloria.test/x.jpg"), {}, kNull},
        {QStringLiteral("velloria:https://velloria.test") + QChar(0) + QStringLiteral(".evil.example/a.jpg"),
         {},
         kNull},
        {QStringLiteral("velloria://id-mp4/9") + QChar(0) + QStringLiteral("8"), {}, URIActions::MP4_ID},
        {QString::fromUtf8("velloria:\xff\xfe\xfd"), {}, QString(3, QChar::ReplacementCharacter)},
        {"velloria:https://cdn.velloria.test/" + huge_tail, {}, URIActions::DIRECT_URL_IMG},
        {"velloria://url/https://cdn.velloria.test/" + huge_tail, {}, URIActions::UNREACHABLE},
        {"velloria:" + huge_tail, {}, huge_tail},
    };
    for (const Hostile& c : cases) {
        log.clear();
        QElapsedTimer timer;
        timer.start();
        const UriCommand command = parse(c.uri);
        // Some links are over 100000 characters long, so the label is cut to keep a failure
        // readable.
        const std::string name = c.uri.left(80).toStdString();
        // The limit is in milliseconds and applies to each link. The probe is a list lookup here,
        // so no network wait is included.
        EXPECT_LT(timer.elapsed(), 2000) << name;
        EXPECT_EQ(command.action, c.action) << name;
        EXPECT_EQ(command.action.isNull(), c.action.isNull()) << name;
        // A refusal must never carry parameters. Unreachable links are not looked at here, because
        // they have an action.
        if (command.refused()) {
            EXPECT_FALSE(command.params.has_value()) << name;
        }
        // An empty expectation means that no error at all may be logged, even when the link was
        // refused.
        EXPECT_EQ(log.messages(LogLevel::Error), c.error.isEmpty() ? QStringList() : QStringList{c.error}) << name;
    }
}

TEST_F(UriParserTest, AllowedDomainIsTheWholeAuthorityOrASubDomain)
{
    const std::pair<QString, bool> cases[] = {
        {"https://velloria.test/x", true},
        {"https://WWW.VELLORIA.TEST/x", true},
        {"http://a.b.velloria.test", true},
        {"https://makers.example/", true}, // the setting's entry is compared in lower case
        {"//velloria.test/x", true},
        {QString::fromUtf8("https://w\u00e4ll.velloria.test/"), true},
        {"https://xn--wll-rla.velloria.test/", true},
        {" https://velloria.test/", true},
        {"https://notvelloria.test/", false},
        {"https://velloria.test.evil.example/", false},
        {"https://velloria.test:443/", false},
        {"https://me:pw@velloria.test/", false},
        {"https://velloria.test@evil.example/", false},
        {"https://evil.example#.velloria.test", false},
        {"https://evil.example/.velloria.test", false},
        {"https://evil.example?.velloria.test", false},
        {"https://velloria.test./", false},
        {"velloria.test", false},
        {"", false},
        {"https://[velloria.test/", false},
        {QString::fromUtf8("https://evil.example\uFF0F.velloria.test/"), false},
    };
    // Calls the domain test directly, so a failure here points to the comparison itself and not to
    // the way a link is taken apart.
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(_is_allowed_domain(address), allowed) << address.toStdString();
}

TEST_F(UriParserTest, DomainListIsReadOnEveryCall)
{
    // Its domain is absent from the list written by SetUp, so the first two checks must refuse it.
    const QString address = QStringLiteral("https://cdn.new.example/a.jpg");
    EXPECT_FALSE(_is_allowed_domain(address));
    EXPECT_TRUE(parse("velloria:" + address).refused());

    // The same address is accepted right after this call, both directly and through the parser.
    // Keeping a copy of the list between calls would break that.
    get_config().add_allowed_domain(QStringLiteral("new.example"));
    EXPECT_TRUE(_is_allowed_domain(address));
    EXPECT_EQ(parse("velloria:" + address).action, URIActions::DIRECT_URL_IMG);

    // An empty entry must not let every host that ends in a dot through.
    get_config().set(QStringLiteral("allowed_domains"), QStringList{QString()});
    // A dot joined to the empty entry gives the suffix ".", and the authority "evil.example." does
    // end in it, so a plain suffix comparison would accept this host.
    EXPECT_FALSE(_is_allowed_domain(QStringLiteral("https://evil.example./")));
}

TEST(UriActionsTest, AllowedHoldsTheEightValues)
{
    // Compared as a set, so order does not matter but an added or removed value fails. The parser
    // can also return actions outside this set, such as "mp4_url" or "abc", which makes membership
    // a separate question for the caller.
    EXPECT_EQ(URIActions::allowed(), (QSet<QString>{"id", "id-img", "img", "id-mp4", "mp4", "direct-url-img",
                                                    "direct-url-mp4", "unreachable"}));
}

TEST(UriCommandTest, VariantParamsCarryTheMapOrNothing)
{
    const UriCommand command{URIActions::ID, params({{"id", "7"}})};
    EXPECT_EQ(command.variant_params(), (QVariantMap{{QStringLiteral("id"), QStringLiteral("7")}}));
    // Missing parameters turn into an empty map, so after the conversion they can no longer be
    // told from parameters that were present but empty.
    EXPECT_TRUE((UriCommand{URIActions::UNREACHABLE, std::nullopt}).variant_params().isEmpty());
}

// The default check is a real HEAD request without following redirects.
TEST_F(UriParserTest, DefaultCheckAsksTheServiceOverHttp)
{
    // The comparison with ".WEBM" is case-sensitive, so the 200 answer also depends on the path
    // arriving with its original case. Paths that match neither ending get 404.
    LoopbackHttpServer server([](const HttpExchange& request) -> ReplyScript {
        const QByteArray path = request.path();
        if (path.endsWith("/moved.webm"))
            return LoopbackHttpServer::redirect(302, "/elsewhere");
        if (path.endsWith(".WEBM"))
            return LoopbackHttpServer::reply(request, 200, "");
        return LoopbackHttpServer::reply(request, 404, "");
    });
    ASSERT_TRUE(server.start());
    const QString www = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    // Replaces the value from SetUp, because the port is known only once the server is running.
    // TearDown removes it again.
    qputenv("VELLORIA_SERVICE_WWW_BASE", www.toUtf8());

    const UriCommand found = parse_uri_command(QStringLiteral("velloria:/url/https://cdn.other.example/Clip.WEBM"));
    EXPECT_EQ(found.action, URIActions::DIRECT_URL_MP4);
    EXPECT_EQ(found.params, params({{"url", www + "/app_uri/url/https://cdn.other.example/Clip.WEBM"}}));

    // The 302 answer itself counts as reachable, and the action follows from the ending of the
    // requested address, not from the redirect target.
    const UriCommand moved = parse_uri_command(QStringLiteral("velloria:/url/https://cdn.other.example/moved.webm"));
    EXPECT_EQ(moved.action, URIActions::DIRECT_URL_MP4);

    const UriCommand missing = parse_uri_command(QStringLiteral("velloria:/url/https://cdn.other.example/x.mp4"));
    EXPECT_EQ(missing.action, URIActions::UNREACHABLE);
    EXPECT_FALSE(missing.params.has_value());

    const std::vector<HttpExchange> requests = server.requests();
    // Three links give three requests. Following the redirect to /elsewhere would add a fourth.
    // The test stops here on a mismatch because requests[0] is read below.
    ASSERT_EQ(requests.size(), 3u);
    for (const HttpExchange& request : requests)
        EXPECT_EQ(request.method, QByteArray("HEAD"));
    // The embedded address travels unescaped and keeps both slashes after "https:".
    EXPECT_EQ(requests[0].target, QByteArray("/app_uri/url/https://cdn.other.example/Clip.WEBM"));
}

} // namespace
