#include "app/dispatcher.h"
#include "app/uri_dispatch.h"
#include "core/config.h"
#include "log/error_hook.h"
#include "support/log_capture.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velloria;

namespace {

class RecordingTarget : public DispatchTarget {
public:
    void show_from_tray() override { calls << QStringLiteral("show"); }
    void handle_startup_uri(const QString& action, const QVariantMap& params) override
    {
        if (fail)
            throw std::runtime_error("window refused the command");
        QStringList pairs;
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value().toString();
        calls << action + QLatin1Char('|') + pairs.join(QLatin1Char(','));
    }
    void apply_local_file(const QString& path) override { calls << QStringLiteral("file|") + path; }
    QStringList calls;
    bool fail = false;
};

struct Report {
    QString message;
    QString context;
    QVariantMap extra;
};

class UriDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        get_config().set(QStringLiteral("allowed_domains"), QStringList{QStringLiteral("velloria.test")});
        // The callback writes into this fixture through the captured pointer, so TearDown has to
        // remove it before the fixture is destroyed.
        set_error_reporter([this](const std::optional<ErrorInfo>& e, const QString& context, const QVariantMap& extra) {
            reports.push_back({e ? e->message : QString(), context, extra});
            return true;
        });
    }
    void TearDown() override
    {
        set_error_reporter({});
        qunsetenv("VELLORIA_SERVICE_WWW_BASE");
    }

    RecordingTarget target;
    // Declared after target, so target exists when its address is taken and outlives the
    // dispatcher.
    MessageDispatcher dispatcher{&target, make_uri_parser()};
    std::vector<Report> reports;
    test::LogCapture log;
};

TEST_F(UriDispatchTest, ParsedCommandsReachTheWindow)
{
    // The second case shows that text before the link and a second link are dropped. The last
    // shows that an id may contain a slash but ends at the blank: "a/b with blank" gives id=a/b.
    const std::pair<const char*, QStringList> cases[] = {
        {"velloria://id-mp4/987", {"id-mp4|id=987"}},
        {"open velloria:12345 velloria:999", {"id|id=12345"}},
        {"velloria:https://cdn.velloria.test/a.webm", {"direct-url-mp4|url=https://cdn.velloria.test/a.webm"}},
        {"velloria:abc", {"abc|"}},
        {"velloria://img/a/b with blank", {"img|id=a/b"}},
    };
    for (const auto& [message, calls] : cases) {
        target.calls.clear();
        dispatcher.dispatch_message(QString::fromUtf8(message));
        EXPECT_EQ(target.calls, calls) << message;
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(UriDispatchTest, RefusedLinksAreLoggedAndDropped)
{
    struct Case {
        const char* message;
        QStringList warnings;
        QStringList errors;
    };
    // Whole lists are compared, so an extra or missing line fails too. An empty link warns twice,
    // while the broken address adds a parsing error to a single warning.
    const Case cases[] = {
        {"velloria:", {"Invalid URI received.", "Invalid URI received."}, {}},
        {"velloria:https://evil.example/a.jpg", {"Blocked: URL not from allowed domain.", "Invalid URI received."}, {}},
        {"velloria://[::1", {"Invalid URI received."}, {"URI parsing error: Invalid IPv6 URL"}},
    };
    for (const Case& c : cases) {
        log.clear();
        dispatcher.dispatch_message(QString::fromUtf8(c.message));
        EXPECT_EQ(log.messages(LogLevel::Info), QStringList{QStringLiteral("Handling URI: ") + c.message}) << c.message;
        EXPECT_EQ(log.messages(LogLevel::Warning), c.warnings) << c.message;
        EXPECT_EQ(log.messages(LogLevel::Error), c.errors) << c.message;
    }
    EXPECT_TRUE(target.calls.isEmpty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(UriDispatchTest, UnreachableRewriteAddressStillReachesTheWindow)
{
    // A port nobody listens on: the HEAD request is refused at once.
    QTcpServer probe;
    // No port is given, so the system picks a free one. It has to be read before close(), after
    // which serverPort() returns 0.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    qputenv("VELLORIA_SERVICE_WWW_BASE", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());

    dispatcher.dispatch_message(QStringLiteral("velloria:/url/https://cdn.other.example/a.mp4"));
    // The failed request still yields a command, "unreachable" without parameters, instead of
    // silence.
    EXPECT_EQ(target.calls, QStringList{QStringLiteral("unreachable|")});
    EXPECT_TRUE(log.has(LogLevel::Warning,
                        QStringLiteral("Resolved URL http://127.0.0.1:%1/app_uri/url/https://cdn.other.example/a.mp4 "
                                       "is not reachable.")
                            .arg(port)));
}

TEST_F(UriDispatchTest, WindowFailureIsLoggedReportedAndTheProgramGoesOn)
{
    target.fail = true;
    dispatcher.dispatch_message(QStringLiteral("velloria://id-img/5"));
    EXPECT_EQ(log.messages(LogLevel::Error),
              QStringList{QStringLiteral("URI handling error: window refused the command")});
    // A fatal check, because the next lines index the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, QStringLiteral("window refused the command"));
    EXPECT_EQ(reports[0].context, QStringLiteral("URI handler"));
    EXPECT_EQ(reports[0].extra, (QVariantMap{{QStringLiteral("uri"), QStringLiteral("velloria://id-img/5")}}));

    // The same dispatcher must deliver the next link after the exception.
    target.fail = false;
    dispatcher.dispatch_message(QStringLiteral("velloria://id-img/6"));
    EXPECT_EQ(target.calls, QStringList{QStringLiteral("id-img|id=6")});
}

} // namespace
