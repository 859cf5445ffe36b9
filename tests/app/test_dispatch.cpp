/*
 * Feeds relayed messages and command-line arguments to MessageDispatcher and checks which hand-off
 * each one ends in. RecordingTarget stands at the receiving end and CaptureLog replaces the log
 * outputs, so a test compares plain string lists of calls and log lines. DispatchTest wires both
 * up before a test and undoes the global log outputs and error reporter after it, because these
 * outlive a single test. The remaining tests use the same captured log for the stylesheet loader
 * and Qt's message handler, and check title_case on its own.
 */
#include "app/dispatcher.h"
#include "app/entry.h"
#include "log/error_hook.h"
#include "log/log_outputs.h"
#include "log/logging.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace velloria;

namespace {

// Keeps every line the root log receives.
class CaptureLog : public LogOutput {
public:
    // Stores a line as LEVEL|message, for example "INFO|Stylesheet applied.", so that one string
    // comparison covers both the level and the text. The source location is left out because it
    // would change with every edit of the logging code.
    void write(LogLevel level, const QString& message, const std::source_location&) override
    {
        lines << QStringLiteral("%1|%2").arg(QLatin1String(log_level_name(level)), message);
    }
    QStringList lines;
};

// Turns each hand-off into one tagged string in a single list, so a comparison with the expected
// list checks the kind of call, its argument, the order and the absence of further calls at once.
class RecordingTarget : public DispatchTarget {
public:
    void show_from_tray() override { calls << QStringLiteral("show"); }
    void handle_startup_uri(const QString& action, const QVariantMap& params) override
    {
        calls << QStringLiteral("uri:%1:%2").arg(action, params.value(QStringLiteral("uri")).toString());
    }
    void apply_local_file(const QString& path) override { calls << QStringLiteral("file:%1").arg(path); }
    QStringList calls;
};

class DispatchTest : public ::testing::Test {
protected:
    // The outputs are replaced, not added to, so the captured lines hold just what the code under
    // test logs. A new CaptureLog per test keeps exact comparisons of the whole list possible.
    void SetUp() override
    {
        log = std::make_shared<CaptureLog>();
        logging::set_outputs({log});
    }
    // Both settings are process-wide. A reporter left behind would still refer to local variables
    // of a test that has already returned.
    void TearDown() override
    {
        logging::clear_outputs();
        set_error_reporter({});
    }
    std::shared_ptr<CaptureLog> log;
    RecordingTarget target;
    QStringList parsed;

    // Notes the link it is given and passes it back under the key "uri", which RecordingTarget
    // prints. `parsed` therefore shows what the dispatcher cut out of the message, and `calls`
    // what it did with the answer. The lambda captures the fixture, so the dispatcher must not
    // outlive the test.
    UriParser echo_parser()
    {
        return [this](const QString& uri) {
            parsed << uri;
            return std::pair<QString, QVariantMap>{QStringLiteral("set"), {{QStringLiteral("uri"), uri}}};
        };
    }
};

TEST_F(DispatchTest, MessagesReachTheRightHandOff)
{
    struct Case {
        const char* message;
        QStringList calls;
        QStringList parsed;
    };
    // Just the exact text "open" shows the window; "open " with a blank does nothing. A link is
    // the first word with the lower-case prefix and ends at white space: "\tvelloria:a/b\nmore"
    // yields "velloria:a/b", and of two links the second is ignored.
    const Case cases[] = {
        {"open", {"show"}, {}},
        {"open ", {}, {}},
        {"open velloria:set/1", {"uri:set:velloria:set/1"}, {"velloria:set/1"}},
        {"C:\\wallpapers\\a.jpg", {}, {}},
        {"x velloria:first velloria:second", {"uri:set:velloria:first"}, {"velloria:first"}},
        {"\tvelloria:a/b\nmore", {"uri:set:velloria:a/b"}, {"velloria:a/b"}},
        {"Velloria:upper velloria:lower", {"uri:set:velloria:lower"}, {"velloria:lower"}},
        {"velloria:with blank", {"uri:set:velloria:with"}, {"velloria:with"}},
    };
    for (const Case& c : cases) {
        target.calls.clear();
        parsed.clear();
        MessageDispatcher dispatcher(&target, echo_parser());
        dispatcher.dispatch_message(QString::fromUtf8(c.message));
        EXPECT_EQ(target.calls, c.calls) << c.message;
        EXPECT_EQ(parsed, c.parsed) << c.message;
    }
}

// Pictures and videos named on a command line, however they are written; links keep priority.
TEST_F(DispatchTest, LocalPicturesAndVideosReachTheUploadFlow)
{
    // The blanks in the folder name and in "clip one.mp4" are deliberate: they show that a path
    // survives both as a percent-encoded URI and as raw text.
    const QString dir = test::make_temp_dir(QStringLiteral("media dir"));
    const auto touch = [&dir](const QString& name) {
        QFile f(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    };
    const QString photo = touch(QStringLiteral("photo.JPG"));
    const QString clip = touch(QStringLiteral("clip one.mp4"));
    const QString text = touch(QStringLiteral("notes.txt"));
    const QString photo_url = QUrl::fromLocalFile(photo).toString(QUrl::FullyEncoded);
    const QString clip_url = QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded);
    struct Case {
        QString message;
        QStringList calls;
    };
    // The files must exist: a missing path, a URI to nowhere and a relative name lead to no call.
    // "photo.JPG" also covers an upper-case extension, and the case with a link beside the photo
    // expects the link's call alone.
    const Case cases[] = {
        {photo, {"file:" + photo}},
        {"--tray-start " + photo_url, {"file:" + photo}},
        {clip_url, {"file:" + clip}},
        {clip, {"file:" + clip}}, // an older sender relays the path as it is, blank and all
        {photo + " velloria:set/1", {"uri:set:velloria:set/1"}},
        {text, {}},
        {dir + "/missing.jpg", {}},
        {"file:///nowhere/a.png", {}},
        {"relative.jpg", {}},
    };
    for (const Case& c : cases) {
        target.calls.clear();
        MessageDispatcher dispatcher(&target, echo_parser());
        dispatcher.dispatch_message(c.message);
        EXPECT_EQ(target.calls, c.calls) << c.message.toStdString();
    }
    EXPECT_TRUE(log->lines.contains("WARNING|Command-line file is neither a picture nor a video: " + text));

    // What a start sends or dispatches: existing files as file:// URIs, everything else as given.
    const QString cwd = QDir::currentPath();
    // The names below are relative, so they can only be found from this folder. The old working
    // folder is restored afterwards because it belongs to the whole process.
    QDir::setCurrent(dir);
    EXPECT_EQ(MessageDispatcher::command_text({"photo.JPG", "--autostart", "velloria:x", "clip one.mp4", "absent.jpg"}),
              QStringList({photo_url, "--autostart", "velloria:x", clip_url, "absent.jpg"}).join(' '));
    QDir::setCurrent(cwd);
}

TEST_F(DispatchTest, LinesForMissingAndInvalidUris)
{
    // The empty pair is the parser's way of saying that a link is invalid. The first message has
    // no link and adds one line; the second adds the handling line and then the warning, which
    // makes the three lines compared below.
    MessageDispatcher invalid(&target, [](const QString&) { return std::pair<QString, QVariantMap>{}; });
    invalid.dispatch_message(QStringLiteral("no link here"));
    invalid.dispatch_message(QStringLiteral("velloria:???"));
    EXPECT_TRUE(target.calls.isEmpty());
    EXPECT_EQ(log->lines, (QStringList{"INFO|No URI supplied by secondary instance.", "INFO|Handling URI: velloria:???",
                                       "WARNING|Invalid URI received."}));
}

TEST_F(DispatchTest, ParserFailureIsLoggedAndReportedAndTheProgramGoesOn)
{
    QString reported_context;
    QVariantMap reported_extra;
    std::optional<ErrorInfo> reported;
    set_error_reporter([&](const std::optional<ErrorInfo>& e, const QString& context, const QVariantMap& extra) {
        reported = e;
        reported_context = context;
        reported_extra = extra;
        return true;
    });
    // The exception must stay inside dispatch_message: if it escaped, the test would fail here
    // before reaching its checks.
    MessageDispatcher dispatcher(
        &target, [](const QString&) -> std::pair<QString, QVariantMap> { throw std::runtime_error("bad authority"); });
    dispatcher.dispatch_message(QStringLiteral("velloria:broken"));

    ASSERT_GE(log->lines.size(), 2);
    EXPECT_TRUE(log->lines[1].startsWith(QStringLiteral("ERROR|URI handling error: bad authority\n")))
        << log->lines[1].toStdString();
    EXPECT_TRUE(log->lines[1].contains(QStringLiteral("runtime_error")));
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->message, QStringLiteral("bad authority"));
    EXPECT_EQ(reported_context, QStringLiteral("URI handler"));
    EXPECT_EQ(reported_extra.value(QStringLiteral("uri")).toString(), QStringLiteral("velloria:broken"));
}

TEST(TitleCase, LettersAfterNonLettersBecomeUpperCase)
{
    // Whatever is not a letter starts a new word, so the apostrophe in "it's" gives "It'S" and the
    // digit in "2nd" gives "2Nd". Letters inside a word are lowered, as "MPV" to "Mpv", and the
    // Polish letters count as letters instead of word breaks.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"window build failed", "Window Build Failed"},
        {"MPV NOT FOUND", "Mpv Not Found"},
        {"it's a 2nd try", "It'S A 2Nd Try"},
        {"zażółć gęślą", "Zażółć Gęślą"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(title_case(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(DispatchTest, StylesheetAppliedOrOneErrorLine)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QString dir = test::make_temp_dir(QStringLiteral("style"));
    const QString path = dir + QStringLiteral("/style.qss");
    {
        // The inner block closes the file, which flushes the text to disk before load_stylesheet
        // reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("QPushButton[class=\"primary\"] { color: red; }");
    }
    EXPECT_TRUE(load_stylesheet(*app, path));
    EXPECT_TRUE(app->styleSheet().contains(QStringLiteral("[class=\"primary\"]")));
    EXPECT_EQ(log->lines.last(), QStringLiteral("INFO|Stylesheet applied."));

    log->lines.clear();
    EXPECT_FALSE(load_stylesheet(*app, dir + QStringLiteral("/missing.qss")));
    ASSERT_EQ(log->lines.size(), 1);
    EXPECT_TRUE(log->lines[0].startsWith(QStringLiteral("ERROR|Stylesheet load failed: ")));
    // The sheet belongs to the shared application object and would otherwise stay in force for
    // later tests.
    app->setStyleSheet({});
}

TEST_F(DispatchTest, QtDiagnosticsGoToTheLogAtTheirLevel)
{
    // The handler is global to Qt, so it is installed only around the four messages and reset
    // before the checks, whose own output then takes the normal way.
    qInstallMessageHandler(qt_message_handler);
    qInfo("info text");
    qWarning("warning text");
    qCritical("critical text");
    qDebug("debug text");
    qInstallMessageHandler(nullptr);
    // The comparison covers the whole log: critical becomes ERROR, and the debug message must
    // leave no line.
    EXPECT_EQ(log->lines, (QStringList{"INFO|[QT INFO] info text", "WARNING|[QT WARNING] warning text",
                                       "ERROR|[QT CRITICAL] critical text"}));
}

} // namespace
