/*
 * Checks the command line, the JSON messages and the pipe exchange that steer a running mpv, and
 * the watch that reports its end. The exchange tests make calls from the test thread to a
 * FakePlayer, a local socket server on its own thread that records each request line and replies
 * as a lambda tells it. Both sides meet through the fixture's pipe name, so the player must be
 * listening before a call is made. Outcomes are read from return values, from the captured log and
 * from what the player received. The last fixture repeats the exchange with an installed mpv.
 */
#include "engine/mpv_ipc.h"
#include "engine/player_watch.h"

#include "engine/argv_dump_reader.h"
#include "platform/silent_process.h"
#include "support/log_capture.h"
#include "support/qt_print.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

using namespace velloria;
using velloria::test::LogCapture;

namespace {

// A player stand-in on its own thread: for every request line it receives it sends the lines the
// behaviour returns (none: it keeps the connection and never answers). With `announce_first` it
// behaves like mpv with an event pending: it first sends the event to a new client, a moment
// after the connection, and drops the client's commands unread when that write fails.
class FakePlayer : public QThread {
public:
    using Behaviour = std::function<QList<QByteArray>(const QJsonObject& request)>;

    // Returns only once the server has tried to listen, so a client call made straight after
    // construction cannot come too early.
    FakePlayer(const QString& pipe_name, Behaviour behaviour, bool announce_first = false)
        : path_(mpv_pipe_path(pipe_name)), behaviour_(std::move(behaviour)), announce_first_(announce_first)
    {
        // Started in the body, when every member is initialised, because run() uses them at once
        // from the other thread.
        start();
        std::unique_lock lock(mutex_);
        // Waits for an answer, not for success: a failed listen also ends the wait and shows up in
        // listening(). The predicate also covers a notification sent before this wait began.
        ready_.wait(lock, [this] { return listening_.has_value(); });
    }
    // The thread must end before the members it uses are destroyed. Leaving run() also closes the
    // server and any connection, which is how a test makes a player vanish.
    ~FakePlayer() override
    {
        stop_ = true;
        wait();
    }

    // Needs no lock: the value is written once, before the constructor returns, and is present
    // from then on.
    bool listening() const { return *listening_; }
    // Gives a copy taken under the lock, since the player thread may be appending at the same
    // moment.
    QList<QByteArray> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

protected:
    // The server and its sockets are created here because Qt ties them to the thread that makes
    // them. Blocking waits take the place of an event loop, and one client is served at a time:
    // the next is picked up only when the current connection is over.
    void run() override
    {
        QLocalServer server;
        // A socket file left under this name would make listen() fail on Unix. Several tests start
        // one player after another on the same name.
        QLocalServer::removeServer(path_);
        const bool ok = server.listen(path_);
        {
            std::lock_guard lock(mutex_);
            listening_ = ok;
        }
        ready_.notify_all();
        while (ok && !stop_) {
            // The short wait bounds how late stop_ is noticed, and with it how long the destructor
            // blocks.
            if (!server.waitForNewConnection(20))
                continue;
            QLocalSocket* socket = server.nextPendingConnection();
            if (announce_first_) {
                // Gives a hasty client time to write its command and leave. If it has gone, the
                // write or the state check below fails and its command never reaches received_.
                QThread::msleep(100);
                socket->write("{\"event\":\"playback-restart\"}\n");
                if (!socket->waitForBytesWritten(200) || socket->state() != QLocalSocket::ConnectedState) {
                    delete socket;
                    continue;
                }
            }
            while (!stop_ && socket->state() == QLocalSocket::ConnectedState) {
                // The result is ignored: a time-out is only a chance to look at stop_ again, and
                // canReadLine() decides whether there is work.
                socket->waitForReadyRead(20);
                // Several lines may arrive together, and an unfinished one stays buffered until
                // its newline comes. Lines already buffered are still handled after the client has
                // closed, as the state is tested only by the outer loop.
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine();
                    {
                        // Recorded before the reply is written, so a caller that holds a reply
                        // also finds its request in received(). The lock ends before the behaviour
                        // runs.
                        std::lock_guard lock(mutex_);
                        received_ << line;
                    }
                    for (const QByteArray& reply : behaviour_(QJsonDocument::fromJson(line).object()))
                        socket->write(reply + '\n');
                    socket->flush();
                }
            }
            delete socket;
        }
    }

private:
    QString path_;
    Behaviour behaviour_;
    bool announce_first_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    // Empty until listen() has been tried, then its result; the constructor waits for the change
    // from empty.
    std::optional<bool> listening_;
    QList<QByteArray> received_;
};

// Joins the members as raw text, so a test can send a null or leave a member out. With members
// "data":1 and a request numbered 7 the line is {"data":1,"request_id":7}. A request without a
// number is answered with 0.
QByteArray reply_to(const QJsonObject& request, const QByteArray& members)
{
    return "{" + members + ",\"request_id\":" + QByteArray::number(request.value("request_id").toInteger()) + "}";
}

const QJsonArray kTimePos{QStringLiteral("get_property"), QStringLiteral("time-pos")};

// Pipe numbers count up from 100, which keeps them clear of number 0, the one RealMpvTest takes.
class MpvIpcTest : public ::testing::Test {
protected:
    // A name of its own per test, so a leftover socket of one test never meets another.
    QString pipe_ = mpv_pipe_name(100 + counter_++);
    LogCapture log_;
    static inline std::atomic<int> counter_{0};
};

// The whole list is compared, so an option added, lost or moved fails. Position counts elsewhere
// too: the video is expected at index 3, and RealMpvTest cuts off the first three elements to get
// mpv's own arguments.
TEST(MpvCommand, HasTheOptionsInOrder)
{
    const QString video = QStringLiteral("/home/u/My Videos/été 中.mp4");
    const QStringList expected{QStringLiteral("/opt/velloria/bin/wp.exe"),
                               QStringLiteral("run"),
                               QStringLiteral("mpv"),
                               video,
                               QStringLiteral("--screen=0"),
                               QStringLiteral("--title=mpv_wallpaper_0"),
                               QStringLiteral("--fullscreen"),
                               QStringLiteral("--no-border"),
                               QStringLiteral("--ontop=no"),
                               QStringLiteral("--keep-open=yes"),
                               QStringLiteral("--loop=inf"),
                               QStringLiteral("--panscan=0"),
                               QStringLiteral("--geometry=100%x100%"),
                               QStringLiteral("--hwdec=auto-safe"),
                               QStringLiteral("--no-audio"),
                               QStringLiteral("--no-osd-bar"),
                               QStringLiteral("--osd-level=0"),
                               QStringLiteral("--force-window=yes"),
                               QStringLiteral("--keepaspect=no"),
                               QStringLiteral("--input-ipc-server=") +
                                   mpv_pipe_path(QStringLiteral("mpv_wallpaper_0"))};
    EXPECT_EQ(_build_mpv_cmd(QStringLiteral("/opt/velloria/bin/wp.exe"), video, 0), expected);

    // The screen number appears in three places, the screen, the title and the pipe, and they must
    // agree.
    const QStringList second = _build_mpv_cmd(QStringLiteral("wp"), video, 2);
    EXPECT_EQ(second[4], QStringLiteral("--screen=2"));
    EXPECT_EQ(second[5], QStringLiteral("--title=mpv_wallpaper_2"));
    EXPECT_TRUE(second.last().endsWith(QStringLiteral("mpv_wallpaper_2")));
}

TEST(MpvCommand, PipeLivesInThePrivateRuntimeFolder)
{
    EXPECT_EQ(mpv_pipe_name(0), QStringLiteral("mpv_wallpaper_0"));
    const QString path = mpv_pipe_path(QStringLiteral("mpv_wallpaper_0"));
#ifdef Q_OS_WIN
    EXPECT_EQ(path, QStringLiteral(R"(\\.\pipe\mpv_wallpaper_0)"));
#else
    EXPECT_EQ(path,
              QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/mpv_wallpaper_0"));
    // The folder must be the test environment's own, not that of the session running the tests.
    EXPECT_TRUE(path.startsWith(velloria::test::test_env().runtime));
#endif
}

TEST(MpvCommand, FileNamesCannotTurnIntoOptionsOrStreams)
{
    for (const QString& name : {QStringLiteral("--script=evil.lua"), QStringLiteral("av://lavfi:testsrc")}) {
        const QStringList cmd = _build_mpv_cmd(QStringLiteral("wp"), name, 0);
        EXPECT_TRUE(cmd[3].startsWith(QDir::currentPath() + QLatin1Char('/'))) << cmd[3].toStdString();
        EXPECT_EQ(cmd[3], QFileInfo(name).absoluteFilePath());
        EXPECT_EQ(mpv_loadfile_command(name).at(1).toString(), cmd[3]);
    }
    EXPECT_EQ(mpv_loadfile_command(QStringLiteral("/v/a.mp4")),
              (QJsonArray{QStringLiteral("loadfile"), QStringLiteral("/v/a.mp4"), QStringLiteral("replace")}));
}

TEST(MpvCommand, ReachesTheToolAsSeparateElements)
{
    const QString dump = velloria::test::make_temp_dir(QStringLiteral("mpvcmd")) + QStringLiteral("/argv.bin");
    // Set before the start, because the child inherits the environment as it is at that moment.
    qputenv("VELLORIA_ARGV_DUMP_FILE", QFile::encodeName(dump));
    const QStringList cmd =
        _build_mpv_cmd(QStringLiteral(VELLORIA_ARGV_DUMP), QStringLiteral("/home/u/My Videos/été 中 \"x\".mp4"), 0);
    ASSERT_TRUE(run_and_forget_silent(cmd).has_value());
    const auto received = velloria::test::read_argv_dump(dump);
    qunsetenv("VELLORIA_ARGV_DUMP_FILE");
    ASSERT_TRUE(received.has_value());
    // The first element is the program itself, so the received arguments are compared with the
    // rest.
    EXPECT_EQ(received->arguments, cmd.mid(1));
}

TEST(MpvMessage, IsOneAsciiJsonLine)
{
    const QString path = QStringLiteral("C:\\My Videos\\\"été\"\n😀.mp4");
    const QJsonArray command{QStringLiteral("loadfile"), path, QStringLiteral("replace")};
    const QByteArray message = mpv_message(command);
    EXPECT_EQ(message,
              QByteArray(R"({"command":["loadfile","C:\\My Videos\\\"\u00e9t\u00e9\"\n\ud83d\ude00.mp4","replace"]})"
                         "\n"));
    EXPECT_EQ(message.count('\n'), 1);
    for (const char c : message)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    // Parsing the line back shows that the escapes lose nothing of the name.
    EXPECT_EQ(QJsonDocument::fromJson(message).object().value("command").toArray(), command);

    // Numbers and booleans keep their JSON types, and a request_id is written only when one is
    // given.
    const QByteArray numbered = mpv_message(QJsonArray{QStringLiteral("seek"), 0, true}, 42);
    EXPECT_EQ(numbered, QByteArray("{\"command\":[\"seek\",0,true],\"request_id\":42}\n"));
}

// No server exists under this name. That is the normal state while a player starts, so single
// calls log at Debug and even the wait that runs out logs no Error.
TEST_F(MpvIpcTest, NoPipeYetIsNotReadyAndLogsAtDebug)
{
    EXPECT_FALSE(_mpv_ipc(pipe_, mpv_loadfile_command(QStringLiteral("/v/a.mp4"))));
    EXPECT_TRUE(log_.has(LogLevel::Debug, QStringLiteral("IPC pipe not ready yet: ") + pipe_));
    EXPECT_FALSE(_mpv_ipc_json(pipe_, kTimePos).has_value());
    EXPECT_TRUE(log_.has(LogLevel::Debug, QStringLiteral("IPC JSON failed: ") + pipe_));

    log_.clear();
    // The extra true silences both calls: they fail as before but leave no line in the log.
    EXPECT_FALSE(_mpv_ipc(pipe_, kTimePos, true));
    EXPECT_FALSE(_mpv_ipc_json(pipe_, kTimePos, true).has_value());
    EXPECT_TRUE(log_.lines().empty());

    EXPECT_FALSE(_wait_for_mpv_ready({pipe_}, 0.3));
    EXPECT_TRUE(log_.has(LogLevel::Warning, QStringLiteral("mpv playback did not become ready in time")));
    EXPECT_EQ(log_.count_starting(LogLevel::Error, QString()), 0);
}

// With no pipes there is nothing to wait for, so even a time-out of zero counts as ready.
TEST_F(MpvIpcTest, NoPipesRecordedIsReadyAtOnce)
{
    EXPECT_TRUE(_wait_for_mpv_ready({}, 0.0));
    EXPECT_TRUE(log_.has(LogLevel::Info, QStringLiteral("mpv playback confirmed on all monitors")));
}

// Sending must succeed whether or not the player replies, so both kinds are tried.
TEST_F(MpvIpcTest, SendWritesExactlyTheMessage)
{
    const QJsonArray command = mpv_loadfile_command(QStringLiteral("/v/My Videos/ü.mp4"));
    for (const bool answers : {true, false}) {
        FakePlayer player(pipe_, [&](const QJsonObject&) {
            return answers ? QList<QByteArray>{R"({"request_id":0,"error":"success"})"} : QList<QByteArray>{};
        });
        ASSERT_TRUE(player.listening());
        EXPECT_TRUE(_mpv_ipc(pipe_, command));
        // The call may return before the player's thread has read the line, so its arrival is
        // waited for.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player.received().isEmpty(); }, 5000));
        EXPECT_EQ(player.received(), QList<QByteArray>{mpv_message(command)});
    }
}

// This player writes an event 100 ms after the connection and drops a client that has already
// gone. A sender that closed right after writing would lose its quit command.
TEST_F(MpvIpcTest, SendStaysUntilAPlayerBusyWithEventsHasTakenTheCommand)
{
    FakePlayer player(
        pipe_, [](const QJsonObject&) { return QList<QByteArray>{R"({"request_id":0,"error":"success"})"}; }, true);
    ASSERT_TRUE(player.listening());
    EXPECT_TRUE(_mpv_ipc(pipe_, QJsonArray{QStringLiteral("quit")}));
    // Read without waiting, on purpose: the command must already have been taken when the call
    // returns.
    EXPECT_EQ(player.received().size(), 1);
}

// Only the fourth line carries the request's own number. Taking the first line with data would
// give 99, and ignoring numbers could give 3 from the event, instead of 1.5.
TEST_F(MpvIpcTest, ReplyIsMatchedPastEventsAndOtherReplies)
{
    FakePlayer player(pipe_, [](const QJsonObject& request) {
        return QList<QByteArray>{R"({"event":"playback-restart"})", R"({"data":99,"request_id":-5,"error":"success"})",
                                 R"({"event":"property-change","id":1,"data":3})",
                                 reply_to(request, R"("data":1.5,"error":"success")")};
    });
    ASSERT_TRUE(player.listening());
    const auto reply = _mpv_ipc_json(pipe_, kTimePos);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value("data").toDouble(), 1.5);
    EXPECT_TRUE(_wait_for_mpv_ready({pipe_}, 2.0));
}

// A position of 0 is ready, since playback starts there; a test for a non-zero value would miss
// it. A missing or null position is not ready, and those two cases use up the whole 0.4 seconds.
TEST_F(MpvIpcTest, ReadinessNeedsANonNullPosition)
{
    struct Case {
        QByteArray members;
        bool ready;
    };
    for (const Case& c :
         {Case{R"("error":"property unavailable")", false}, Case{R"("data":null,"error":"success")", false},
          Case{R"("data":0,"error":"success")", true}, Case{R"("data":12.25,"error":"success")", true}}) {
        FakePlayer player(pipe_,
                          [&](const QJsonObject& request) { return QList<QByteArray>{reply_to(request, c.members)}; });
        ASSERT_TRUE(player.listening());
        EXPECT_EQ(_wait_for_mpv_ready({pipe_}, 0.4), c.ready) << c.members.toStdString();
    }
}

TEST_F(MpvIpcTest, EveryPipeMustAnswer)
{
    const QString second = pipe_ + QStringLiteral("_b");
    FakePlayer ready(pipe_,
                     [](const QJsonObject& request) { return QList<QByteArray>{reply_to(request, R"("data":1)")}; });
    ASSERT_TRUE(ready.listening());
    // One player answers and the other pipe does not exist yet, so the wait has to fail as a
    // whole.
    EXPECT_FALSE(_wait_for_mpv_ready({pipe_, second}, 0.3));
    FakePlayer also(second,
                    [](const QJsonObject& request) { return QList<QByteArray>{reply_to(request, R"("data":2)")}; });
    ASSERT_TRUE(also.listening());
    EXPECT_TRUE(_wait_for_mpv_ready({pipe_, second}, 2.0));
}

// A line that is not JSON ends like a missing pipe does: no value, and the same Debug message.
TEST_F(MpvIpcTest, BrokenRepliesGiveNoValue)
{
    FakePlayer garbage(pipe_, [](const QJsonObject&) { return QList<QByteArray>{"not json at all"}; });
    ASSERT_TRUE(garbage.listening());
    EXPECT_FALSE(_mpv_ipc_json(pipe_, kTimePos).has_value());
    EXPECT_TRUE(log_.has(LogLevel::Debug, QStringLiteral("IPC JSON failed: ") + pipe_));
}

TEST_F(MpvIpcTest, SilentPlayerCannotHoldTheCallerPastTheTimeOut)
{
    FakePlayer mute(pipe_, [](const QJsonObject&) { return QList<QByteArray>{}; });
    ASSERT_TRUE(mute.listening());

    QElapsedTimer clock;
    clock.start();
    // The last argument is the time-out in milliseconds. The lower bound of 250 shows that the
    // call really waited for a reply, and the upper one leaves room for a busy machine.
    EXPECT_FALSE(_mpv_ipc_json(pipe_, kTimePos, false, 300).has_value());
    const qint64 one_read = clock.elapsed();
    EXPECT_GE(one_read, 250);
    EXPECT_LT(one_read, 3000);

    clock.restart();
    EXPECT_FALSE(_wait_for_mpv_ready({pipe_}, 1.0));
    // One short exchange at most beyond the time-out, never the player's silence.
    EXPECT_LT(clock.elapsed(), 1000 + 2000);
    // Counts the direct read's request together with those of the wait, so two is the least if
    // both reached the player.
    EXPECT_GE(mute.received().size(), 2);
}

class RealMpvTest : public MpvIpcTest {
protected:
    void SetUp() override
    {
        mpv_ = QStandardPaths::findExecutable(QStringLiteral("mpv"));
        ffmpeg_ = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        // Skipping here keeps the test body from running. TearDown still runs and finds no process
        // to end.
        if (mpv_.isEmpty() || ffmpeg_.isEmpty())
            GTEST_SKIP() << "mpv or ffmpeg is not installed";
        dir_ = velloria::test::make_temp_dir(QStringLiteral("mpv real"));
        // The test builds its command for screen 0, so mpv opens the pipe of that number. The name
        // is the same in every run, which is why a leftover socket is removed first.
        pipe_ = mpv_pipe_name(0);
        remove_stale_mpv_pipe(pipe_);
    }
    // A failed ASSERT leaves the test body at once with mpv still running, and it must not outlive
    // the test.
    void TearDown() override
    {
        if (player_.state() != QProcess::NotRunning) {
            player_.kill();
            player_.waitForFinished(5000);
        }
    }

    // Makes a clip of five frames, half a second at 10 per second. A failed ffmpeg run is reported
    // but the path is still returned, so the test goes on and fails later as well.
    QString make_video(const QString& name)
    {
        const QString path = dir_ + QLatin1Char('/') + name;
        const SilentRunResult run =
            run_silent_blocking({ffmpeg_, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=10", "-t",
                                 "0.5", "-pix_fmt", "yuv420p", path},
                                {std::nullopt, 60000, true, {}});
        EXPECT_TRUE(run.succeeded()) << run.standard_error.toStdString();
        return path;
    }

    // No reply and a reply without a string both give no value, so it can be polled while mpv is
    // between files.
    std::optional<QString> path_property()
    {
        const auto reply = _mpv_ipc_json(pipe_, QJsonArray{QStringLiteral("get_property"), QStringLiteral("path")});
        if (!reply || !reply->value("data").isString())
            return std::nullopt;
        return reply->value("data").toString();
    }

    QString mpv_;
    QString ffmpeg_;
    QString dir_;
    QProcess player_;
};

TEST_F(RealMpvTest, PlaysAFileWithBlanksAndNonAsciiAndSwitchesOverThePipe)
{
    const QString first = make_video(QStringLiteral("clip é 中 😀.mp4"));
    const QString second = make_video(QStringLiteral("next \"ü\" 'x'.mp4"));

    // The player part of the command (after "wp run mpv"), kept headless.
    QStringList args = _build_mpv_cmd(QStringLiteral("wp"), first, 0).mid(3);
    // No window is opened, the user's own mpv settings stay out, and mpv stays up even with no
    // file to play.
    args << QStringLiteral("--vo=null") << QStringLiteral("--idle=yes") << QStringLiteral("--no-config")
         << QStringLiteral("--no-terminal");
    player_.setProgram(mpv_);
    player_.setArguments(args);
    player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player_.setStandardOutputFile(QProcess::nullDevice());
    player_.start();
    ASSERT_TRUE(player_.waitForStarted(10000));

    ASSERT_TRUE(_wait_for_mpv_ready({pipe_}, 15.0));
    EXPECT_EQ(path_property(), first);

    ASSERT_TRUE(_mpv_ipc(pipe_, mpv_loadfile_command(second)));
    // Sending does not wait for the switch, so the path is polled until it changes. Readiness is
    // asked again afterwards, because a new path does not yet mean a playback position.
    EXPECT_TRUE(QTest::qWaitFor([&] { return path_property() == second; }, 10000));
    EXPECT_TRUE(_wait_for_mpv_ready({pipe_}, 10.0));

    // A player that has quit leaves its socket behind: not ready, no error, and removable.
    ASSERT_TRUE(_mpv_ipc(pipe_, QJsonArray{QStringLiteral("quit")}));
    // The process must be gone before the next call, or a player still shutting down could answer
    // it.
    ASSERT_TRUE(player_.waitForFinished(10000));
    log_.clear();
    EXPECT_FALSE(_mpv_ipc(pipe_, kTimePos));
    EXPECT_TRUE(log_.has(LogLevel::Debug, QStringLiteral("IPC pipe not ready yet: ") + pipe_));
    EXPECT_EQ(log_.count_starting(LogLevel::Error, QString()), 0);
    remove_stale_mpv_pipe(pipe_);
    EXPECT_FALSE(QFileInfo::exists(mpv_pipe_path(pipe_)));
}

// The counterpart of the clean-up after quit: a socket with a server still listening has to stay,
// or a running player could no longer be reached.
TEST_F(MpvIpcTest, LiveSocketIsNotRemoved)
{
    FakePlayer player(pipe_, [](const QJsonObject&) { return QList<QByteArray>{}; });
    ASSERT_TRUE(player.listening());
    remove_stale_mpv_pipe(pipe_);
    EXPECT_TRUE(QFileInfo::exists(mpv_pipe_path(pipe_)));
}

// The watch of a running player hears of its end from the control channel closing or, where the
// channel outlives the process (a child of the player still holds it), from the process check;
// a player that goes on is never reported.
TEST_F(MpvIpcTest, PlayerWatchHearsTheEndFromTheChannelOrFromTheProcess)
{
    struct Case {
        const char* name;
        bool channel_closes;
        bool process_ends;
        const char* reason; // the start of what is heard; none: nothing may be heard
    };
    const Case cases[] = {
        {"the channel closes", true, false, "its control channel"},
        {"the process ends, its channel stays", false, true, "its process ended"},
        {"both stay", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = std::make_unique<FakePlayer>(pipe_, [](const QJsonObject&) { return QList<QByteArray>{}; });
        ASSERT_TRUE(player->listening());
        bool alive = true;
        QStringList heard;
        // Declared last, so it is destroyed first: before the flag and the list its lambdas refer
        // to, and before a player still open closes the channel at the end of the round.
        PlayerWatch watch(mpv_pipe_path(pipe_), [&alive] { return alive; });
        QObject::connect(&watch, &PlayerWatch::gone, [&heard](const QString& reason) { heard << reason; });
        // Past the connection and one process check before anything ends.
        QTest::qWait(1100);
        ASSERT_TRUE(heard.isEmpty()) << heard.join(QLatin1Char('\n')).toStdString();
        // Destroying the player ends its thread and closes the socket, while alive stays true, so
        // only the channel can bring the news.
        if (c.channel_closes)
            player.reset();
        // Here the socket stays open, so the end can be heard only when the watch calls the lambda
        // again.
        if (c.process_ends)
            alive = false;
        if (!c.reason) {
            // Silence can only be shown by waiting, here longer than the earlier wait that already
            // covers one process check.
            QTest::qWait(1500);
            EXPECT_TRUE(heard.isEmpty()) << heard.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.isEmpty(); }, 10000));
        EXPECT_TRUE(heard.first().startsWith(QLatin1String(c.reason))) << heard.first().toStdString();
    }
}

} // namespace
