// End-to-end: real velloria processes from a private copy of the development layout.
#include "app/single_application.h"
#include "support/app_tree.h"
#include "support/test_env.h"
#include "support/x_display.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velloria;
using velloria::test::AppTree;

namespace {

// An upper limit for each single wait, not a delay: the waits return as soon as their condition
// holds.
constexpr int kWaitMs = 20000;

// Owns the processes of one test and starts them all from the same tree and environment, so they
// compete for the same lock and channel. Ending the object ends whatever still runs.
class Instances {
public:
    // The tree is kept by reference and must outlive this object. The tests declare the AppTree
    // first, so it is destroyed last.
    Instances(const AppTree& tree, QProcessEnvironment env = test::child_environment()) : m_tree(tree), m_env(env) {}
    // Kills instead of asking, because a primary left over from a failed test would hold the lock
    // and take the messages of the next one.
    ~Instances()
    {
        for (auto& p : m_procs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QProcess* start(const QStringList& args)
    {
        // The vector holds pointers, so the QProcess returned to the caller stays at its address
        // when later starts make the vector grow.
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(m_env);
        p->setProgram(m_tree.executable());
        p->setArguments(args);
        // The development build also prints every line: never let a full pipe block the child.
        p->setStandardOutputFile(m_tree.root() + QStringLiteral("/out-%1.txt").arg(m_procs.size()));
        // The number is the index in start order, taken before the process is added: the first
        // start writes err-0.txt, which standard_error(0) reads.
        p->setStandardErrorFile(m_tree.root() + QStringLiteral("/err-%1.txt").arg(m_procs.size()));
        p->start();
        EXPECT_TRUE(p->waitForStarted(kWaitMs));
        m_procs.push_back(std::move(p));
        return m_procs.back().get();
    }

    // Starts a primary and waits until it serves its relay channel.
    QProcess* start_primary(const QStringList& args = {QStringLiteral("--tray-start")})
    {
        // The log is kept across starts in one tree, so a line from an earlier primary is no
        // proof. With one such line already there, the loop waits for a second.
        const int before = m_tree.read_log().count(QStringLiteral("Entering Qt event loop..."));
        QProcess* p = start(args);
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired() && m_tree.read_log().count(QStringLiteral("Entering Qt event loop...")) <= before)
            QThread::msleep(20);
        EXPECT_EQ(p->state(), QProcess::Running);
        return p;
    }

    // Runs a secondary to its end; answers its exit status (-1 when it did not end).
    int run(const QStringList& args)
    {
        QProcess* p = start(args);
        if (!p->waitForFinished(kWaitMs))
            return -1;
        // A crash answers -2, so it can be mistaken neither for an exit code nor for the -1 of a
        // process that did not end.
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

    QString standard_error(int index) const
    {
        QFile f(m_tree.root() + QStringLiteral("/err-%1.txt").arg(index));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    const AppTree& m_tree;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_procs;
};

// Counts occurrences of the text and not of whole lines, so "message-1" would also match
// "message-10". Callers add an ending such as a line break where that matters.
int count(const AppTree& tree, const QString& text)
{
    return tree.read_log().count(text);
}

// Where the log first holds the text; -1 when it does not.
qsizetype position(const AppTree& tree, const QString& text)
{
    return tree.read_log().indexOf(text);
}

// Opens a connection and sends nothing. `keep` owns the socket and so decides how long the
// connection stays open; the returned pointer is valid until that entry is removed.
QLocalSocket* connect_raw(std::vector<std::unique_ptr<QLocalSocket>>& keep)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(SingleApplication::server_name());
    EXPECT_TRUE(socket->waitForConnected(kWaitMs));
    keep.push_back(std::move(socket));
    return keep.back().get();
}

// Sends a complete command without a closing zero byte: here the end of the connection marks the
// end of the message. The wait makes sure the bytes have left before the socket closes.
void send_whole(const QByteArray& message)
{
    QLocalSocket socket;
    socket.connectToServer(SingleApplication::server_name());
    ASSERT_TRUE(socket.waitForConnected(kWaitMs));
    socket.write(message);
    socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
}

// Environment without a runtime folder, so the program falls back to the temporary folder.
QProcessEnvironment without_runtime_dir(const QString& tmp)
{
    // Starts from the normal child environment and changes two names only. Callers that also set
    // XDG_CACHE_HOME decide where the fallback folder for lock and socket appears.
    QProcessEnvironment env = test::child_environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    return env;
}

// For user id 1000 and /tmp this gives /tmp/velloria-1000, a name that anyone with access to the
// shared folder can work out and occupy in advance.
QString private_folder_in(const QString& tmp)
{
    return QDir(tmp).filePath(QStringLiteral("velloria-%1").arg(::getuid()));
}

// The Polish letters show that the arguments cross the channel as UTF-8 without loss, and the log
// line shows them joined by a single blank. Both starts go to the same primary, which is why the
// counts at the end are 2 for the relays and 1 for everything a primary does.
TEST(SingleInstance, SecondStartRelaysItsArgumentsAndExits)
{
    AppTree tree;
    Instances instances(tree);
    instances.start_primary();

    EXPECT_EQ(instances.run({QStringLiteral("velloria:set/żółw?x=ą"), QStringLiteral("second")}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: velloria:set/żółw?x=ą second\n")))
        << tree.read_log().toStdString();

    // A start without arguments still has something to say: it sends "open", which the dispatcher
    // answers by showing the window.
    EXPECT_EQ(instances.run({}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: open\n")));
    EXPECT_EQ(count(tree, QStringLiteral("Secondary instance passed message to primary.")), 2);
    EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 1);
    // A secondary builds nothing: it never reaches the stylesheet or the event loop.
    EXPECT_EQ(count(tree, QStringLiteral("Stylesheet applied.")), 1);
    EXPECT_EQ(count(tree, QStringLiteral("Entering Qt event loop...")), 1);
}

TEST(SingleInstance, ManyParallelStartsGiveOnePrimaryAndLoseNoMessage)
{
    // All starts race for one lock. Whoever wins must be listening before the others give up, so
    // the test covers both the election of a single primary and the patience of the losers.
    AppTree tree;
    Instances instances(tree);
    constexpr int n = 20;
    std::vector<QProcess*> procs;
    for (int i = 0; i < n; ++i)
        procs.push_back(instances.start({QStringLiteral("message-%1-end").arg(i)}));

    // All but one end by themselves; the one left running is the primary.
    QDeadlineTimer deadline(60000);
    // No event loop runs here, so QProcess learns of a child's end only inside a wait call.
    // waitForFinished(0) gives it that chance without blocking before the state is read.
    auto running = [&] {
        std::vector<int> left;
        for (int i = 0; i < n; ++i) {
            procs[i]->waitForFinished(0);
            if (procs[i]->state() != QProcess::NotRunning)
                left.push_back(i);
        }
        return left;
    };
    std::vector<int> left = running();
    while (left.size() > 1 && !deadline.hasExpired()) {
        QThread::msleep(50);
        left = running();
    }
    // Zero processes left would mean that the primary ended too, and more than one that two
    // claimed the role or that a secondary got stuck.
    ASSERT_EQ(left.size(), 1u) << "processes still running: " << left.size();
    const int primary = left.front();
    for (int i = 0; i < n; ++i) {
        if (i != primary) {
            EXPECT_EQ(procs[i]->exitStatus(), QProcess::NormalExit) << i;
            EXPECT_EQ(procs[i]->exitCode(), 0) << i;
        }
    }
    EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 1);
    for (int i = 0; i < n; ++i) {
        // The primary's own argument never crosses the channel, so no "Primary received" line
        // exists for it.
        if (i == primary)
            continue;
        EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: message-%1-end\n").arg(i), 5000))
            << i << "\n"
            << tree.read_log().toStdString();
        // Exactly one line: a sender that retries after a successful delivery would show up here
        // as a duplicate.
        EXPECT_EQ(count(tree, QStringLiteral("Primary received: message-%1-end\n").arg(i)), 1);
    }
}

// SIGKILL cannot be handled, so the first primary gets no chance to remove its lock file or
// socket. The next start has to recognise both as leftovers and take them over.
TEST(SingleInstance, KilledPrimaryIsReplacedAndTheRelayWorksAgain)
{
    AppTree tree;
    Instances instances(tree);
    QProcess* first = instances.start_primary();
    ::kill(pid_t(first->processId()), SIGKILL);
    // This wait also collects the dead child. Until then its process id would still exist, and a
    // check whether the lock's owner is alive could find it.
    ASSERT_TRUE(first->waitForFinished(kWaitMs));

    instances.start_primary();
    // Both primaries write to the same log, so the second success brings the count to 2.
    EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 2);
    EXPECT_EQ(instances.run({QStringLiteral("after-crash")}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: after-crash\n")));
}

// The two programs differ in their tree and in their runtime folder. Each must become a primary,
// and a message sent in one scope must not show up in the log of the other.
TEST(SingleInstance, SeparateScopesNeverShareALockOrChannel)
{
    AppTree tree_a(QStringLiteral("scope-a"));
    AppTree tree_b(QStringLiteral("scope-b"));
    QProcessEnvironment env_b = test::child_environment();
    const QString runtime_b = test::make_temp_dir(QStringLiteral("runtime-b"));
    // A runtime folder is expected to be open to its owner only, so the new folder is given mode
    // 0700 before a program uses it.
    QFile::setPermissions(runtime_b, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env_b.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_b);

    Instances a(tree_a);
    Instances b(tree_b, env_b);
    a.start_primary();
    b.start_primary();
    EXPECT_EQ(count(tree_a, QStringLiteral("Primary instance started (lock + IPC OK)")), 1);
    EXPECT_EQ(count(tree_b, QStringLiteral("Primary instance started (lock + IPC OK)")), 1);

    EXPECT_EQ(b.run({QStringLiteral("for-b")}), 0);
    EXPECT_TRUE(tree_b.wait_for_log(QStringLiteral("Primary received: for-b\n")));
    EXPECT_FALSE(tree_a.read_log().contains(QStringLiteral("for-b")));
}

// Raw relay connections, as a hostile or broken sender would make them.
TEST(SingleInstance, RelayReadsWholeMessagesAndDropsBadOnes)
{
    AppTree tree;
    Instances instances(tree);
    instances.start_primary();

    // Pauses after every chunk, the last one included, so the close is a separate event for the
    // reader. Three chunks with 200 ms each take about 600 ms, well inside the 2000 ms that the
    // primary allows a sender.
    auto send = [](const QList<QByteArray>& chunks, int pause_ms) {
        QLocalSocket socket;
        socket.connectToServer(SingleApplication::server_name());
        ASSERT_TRUE(socket.waitForConnected(kWaitMs));
        for (const QByteArray& chunk : chunks) {
            socket.write(chunk);
            socket.waitForBytesWritten(kWaitMs);
            QThread::msleep(pause_ms);
        }
        socket.disconnectFromServer();
    };

    // Written in pieces with pauses: still one message.
    send({"velloria:part-one", "/part-two", "/part-three"}, 200);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: velloria:part-one/part-two/part-three\n")))
        << tree.read_log().toStdString();

    // The bytes 0xFF and 0xFE occur in no valid UTF-8 text. The message must be dropped whole,
    // which the search for "bad-" confirms: not even its readable part may reach the log.
    send({QByteArray("velloria:bad-\xff\xfe-bytes")}, 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Relayed message dropped: not valid UTF-8.")));
    EXPECT_FALSE(tree.read_log().contains(QStringLiteral("bad-")));

    // Nine bytes of prefix and 204800 letters make 204809 bytes. The full text is expected in the
    // log, so a limit on message length or a single short read would fail the test.
    const QByteArray long_message = "velloria:" + QByteArray(200 * 1024, 'a');
    send({long_message}, 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: ") + QString::fromLatin1(long_message) + "\n"));

    // A connection that never sends is closed without effect, and the primary keeps serving.
    {
        QLocalSocket idle;
        idle.connectToServer(SingleApplication::server_name());
        ASSERT_TRUE(idle.waitForConnected(kWaitMs));
        // Waits up to 6000 ms, longer than the 2000 ms limit for silent senders, so the primary is
        // normally the side that closes. The relay afterwards is the actual check.
        idle.waitForDisconnected(6000);
    }
    EXPECT_EQ(instances.run({QStringLiteral("still-serving")}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: still-serving\n")));
}

// The lock is held by a live process that serves no channel: the start gives up, says so and exits 0.
TEST(SingleInstance, UnreachablePrimaryIsReportedAndTheStartEnds)
{
    AppTree tree;
    // The test process itself is the live lock holder. The lock is therefore not stale and cannot
    // be taken over, while nobody listens at the socket name.
    QLockFile held(SingleApplication::lock_file_path());
    ASSERT_TRUE(held.tryLock(1000));
    Instances instances(tree);
    EXPECT_EQ(instances.run({QStringLiteral("lost-message")}), 0);
    EXPECT_TRUE(tree.read_log().contains(
        QStringLiteral("Could not connect to primary. (Failsafe: multiple instances allowed)")));
    EXPECT_FALSE(tree.read_log().contains(QStringLiteral("Primary instance started")));
}

TEST(SingleInstance, InterruptEndsThePrimaryWithStatusZero)
{
    AppTree tree;
    Instances instances(tree);
    QProcess* primary = instances.start_primary();
    ::kill(pid_t(primary->processId()), SIGINT);
    ASSERT_TRUE(primary->waitForFinished(kWaitMs));
    // A normal exit shows that the signal was handled. With the default action for SIGINT the
    // process would end as killed, and its exit code would say nothing.
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
    EXPECT_TRUE(tree.read_log().contains(QStringLiteral("Application interrupted by user")));
}

} // namespace

namespace {

// Silent senders are each timed out on their own while the event loop serves everything else:
// a real command, a termination request, and a sender that finishes later than another.
TEST(SingleInstance, SilentConnectionsHoldUpNeitherCommandsNorTermination)
{
    AppTree tree;
    Instances instances(tree);
    QProcess* primary = instances.start_primary();
    constexpr int silent = 25;
    // The log line serves as a counter: one is expected for each silent connection, so the text
    // must match the program's message exactly, limit included.
    const QString nothing = QStringLiteral("Relay connection closed: nothing received within 2000 ms.");

    std::vector<std::unique_ptr<QLocalSocket>> held;
    // The silent connections are opened first, so a primary that served its connections one after
    // another would spend 2000 ms on each before reaching the real command: 25 times 2 seconds is
    // 50 seconds, far beyond the 15 seconds allowed below.
    for (int i = 0; i < silent; ++i)
        connect_raw(held);
    // Begun first, finished last: delivered after the one that completed before it.
    QLocalSocket* slow = connect_raw(held);
    // Half a message keeps this connection unfinished while the next sender delivers a whole one.
    // Delivery goes by completion and not by arrival.
    slow->write("velloria:first-");
    slow->waitForBytesWritten(kWaitMs);
    send_whole("velloria:after-silent");
    ASSERT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: velloria:after-silent\n"), 15000))
        << tree.read_log().toStdString();
    slow->write("done");
    slow->waitForBytesWritten(kWaitMs);
    slow->disconnectFromServer();
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: velloria:first-done\n"), 15000))
        << tree.read_log().toStdString();
    const qsizetype first_timeout = position(tree, nothing);
    // A negative position means that no silent connection has timed out yet, which is just as
    // good. Otherwise the command must stand before the first timeout in the log.
    EXPECT_TRUE(first_timeout < 0 ||
                position(tree, QStringLiteral("Primary received: velloria:after-silent")) < first_timeout)
        << tree.read_log().toStdString();
    EXPECT_LT(position(tree, QStringLiteral("Primary received: velloria:after-silent")),
              position(tree, QStringLiteral("Primary received: velloria:first-done")));

    // Each silent connection is closed after its own limit, without effect.
    QDeadlineTimer deadline(30000);
    // The counter can only grow, so the loop ends at 25 or at the deadline, and the exact
    // comparison after it catches a missing line or one too many.
    while (count(tree, nothing) < silent && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(count(tree, nothing), silent);
    // Closes the first group before the second is opened, so the termination check starts with a
    // known number of open connections.
    held.clear();

    // A termination request does not wait behind silent connections either.
    for (int i = 0; i < silent; ++i)
        connect_raw(held);
    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(primary->waitForFinished(kWaitMs));
    EXPECT_EQ(primary->exitCode(), 0);
    const QString log = tree.read_log();
    const qsizetype ended = log.indexOf(QStringLiteral("Termination requested. Exiting."));
    ASSERT_GE(ended, 0) << log.toStdString();
    // Up to the termination line the log may hold the 25 timeouts of the first group only. A
    // further one would mean that the program sat out a silent connection before it ended.
    EXPECT_EQ(log.left(ended).count(nothing), silent) << log.toStdString();
}

// Without a runtime folder the lock and the socket live in a folder of the user's own, in the
// user's cache folder.
TEST(SingleInstance, WithoutRuntimeFolderTheNamesLieInAPrivateFolder)
{
    // This test calls SingleApplication inside its own process, so it has to change its own
    // environment. The old values are kept for the tests that follow.
    const QByteArray saved_runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray saved_tmp = qgetenv("TMPDIR");
    const QString tmp = test::make_temp_dir(QStringLiteral("shared-tmp"));
    ::chmod(QFile::encodeName(tmp).constData(), 01777);
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // Both paths are worked out from the environment at the time of the call, so they must be
    // fetched between the change above and the restoring below.
    const QString lock_folder = QFileInfo(SingleApplication::lock_file_path()).path();
    const QString socket_folder = QFileInfo(SingleApplication::server_name()).path();
    qputenv("XDG_RUNTIME_DIR", saved_runtime);
    qputenv("TMPDIR", saved_tmp);

    EXPECT_EQ(lock_folder, socket_folder);
    EXPECT_FALSE(lock_folder.startsWith(tmp)) << "never in the shared temporary folder";
    EXPECT_TRUE(lock_folder.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/')))
        << lock_folder.toStdString();
    // lstat looks at the entry itself. With stat, a symbolic link to a suitable folder would pass
    // as a folder.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(lock_folder).constData(), &st), 0) << lock_folder.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    // The mask keeps the nine permission bits and drops the file type. Only 0700 passes: full
    // access for the owner and none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Hostile entries another user could plant; `folder` is where, `scratch` a folder beside it.
struct Plant {
    const char* name;
    // `folder` must not exist before the call, since each entry creates it in its own way.
    std::function<void(const QString& folder, const QString& scratch)> plant;
    // The ending of the refusal message for this entry; the test with the box joins it to the
    // folder's path and expects the exact sentence.
    const char* reason;
    bool needs_root;
};

// One table for two tests: planted in the shared temporary folder an entry must have no effect,
// and planted at the fallback folder it must stop the start. Each entry is wrong in one respect,
// so the reason reported can only be that one.
const std::vector<Plant>& hostile_entries()
{
    static const std::vector<Plant> plants = {
        {"a folder open to others",
         [](const QString& folder, const QString&) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0777);
         },
         "other users may enter it (mode 777)", false},
        {"a folder only the others may pass through",
         [](const QString& folder, const QString&) {
             // Mode 0701 lets others neither list nor write, only pass through. That is enough for
             // a refusal, because whoever can pass through can reach a socket inside by its name.
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0701);
         },
         "other users may enter it (mode 701)", false},
        {"a symbolic link",
         [](const QString& folder, const QString& scratch) {
             // The target is an ordinary folder with mode 0700, so the link itself is the only
             // thing to object to.
             const QString target = scratch + QStringLiteral("/elsewhere");
             QDir().mkpath(target);
             ::chmod(QFile::encodeName(target).constData(), 0700);
             QFile::link(target, folder);
         },
         "it is a symbolic link", false},
        {"a file",
         [](const QString& folder, const QString&) {
             QFile f(folder);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         "it is not a folder", false},
        {"another user's folder",
         [](const QString& folder, const QString&) {
             // The mode is 0700 here as well, which leaves the foreign owner as the only reason
             // for a refusal.
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0700);
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
         },
         "it belongs to another user (uid 65534)", true},
    };
    return plants;
}

// Without a runtime folder the start never depends on a name in the shared temporary folder,
// which any user may take first.
TEST(SingleInstance, AnEntryPlantedInTheSharedTemporaryFolderBlocksNothing)
{
    for (const Plant& c : hostile_entries()) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::getuid() != 0)
            continue; // only root can hand a folder to another user
        const QString tmp = test::make_temp_dir(QStringLiteral("shared-tmp"));
        ::chmod(QFile::encodeName(tmp).constData(), 01777);
        const QString planted = private_folder_in(tmp);
        c.plant(planted, tmp);
        const QFileInfo before(planted);

        AppTree tree;
        QProcessEnvironment env = without_runtime_dir(tmp);
        // Every round gets an empty cache folder, so the program has to create its fallback folder
        // anew and cannot profit from the previous round.
        const QString cache = test::make_temp_dir(QStringLiteral("cache"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        Instances instances(tree, env);
        instances.start_primary();
        EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 1)
            << tree.read_log().toStdString();
        // The secondary has the same environment, so a successful relay proves that both processes
        // settle on the same private folder.
        EXPECT_EQ(instances.run({QStringLiteral("relayed-privately")}), 0);
        EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: relayed-privately\n")))
            << tree.read_log().toStdString();
        // The planted entry is left as it was.
        const QFileInfo after(planted);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.permissions(), before.permissions());
    }
}

// The fallback folder itself is not trusted blindly either: a start that must be refused says
// why on standard error, in the log and in a box, and ends with status 1 once the box is closed.
TEST(SingleInstance, AnUntrustworthyFallbackFolderIsRefusedWithABox)
{
    const QString display = qEnvironmentVariable("VELLORIA_TEST_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "needs the test display (VELLORIA_TEST_DISPLAY) to close the box";
    test::XDisplay x(display);
    ASSERT_TRUE(x.ok()) << "cannot connect to " << display.toStdString();

    for (const Plant& c : hostile_entries()) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::getuid() != 0)
            continue;
        const QString tmp = test::make_temp_dir(QStringLiteral("shared-tmp"));
        const QString cache = test::make_temp_dir(QStringLiteral("cache"));
        // Must equal the name the program forms for itself: a fixed prefix and at most 32
        // characters of the host name. With a different name the planted entry would be passed by
        // unnoticed and no box would appear.
        const QString folder = cache + QStringLiteral("/velloria-run-") + QSysInfo::machineHostName().left(32);
        c.plant(folder, cache);

        AppTree tree;
        QProcessEnvironment env = without_runtime_dir(tmp);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        // The refusal is shown in a real window that the test finds and closes over X11, so the
        // child needs the xcb platform and the test display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        Instances instances(tree, env);
        QProcess* start = instances.start({QStringLiteral("never-relayed")});

        QDeadlineTimer deadline(kWaitMs);
        std::vector<xcb_window_t> windows;
        // The loop gives up early if the process is seen to have ended, so a start that fails
        // without a box is reported without the full wait.
        while (windows.empty() && !deadline.hasExpired() && start->state() == QProcess::Running) {
            QThread::msleep(50);
            windows = x.visible_windows_of(start->processId());
        }
        ASSERT_FALSE(windows.empty()) << "no box appeared";
        // The process waits for its box, so the close request has to come before the wait for its
        // end. Asking every visible window avoids guessing which one is the box.
        for (xcb_window_t w : windows)
            x.request_close(w);
        ASSERT_TRUE(start->waitForFinished(kWaitMs)) << "still running after its box was closed";
        EXPECT_EQ(start->exitCode(), 1);

        // Both values go into one arg() call, which replaces them in a single pass, so a "%2"
        // inside the folder's path would stay as it is.
        const QString expected = QStringLiteral("Velloria cannot start: the folder \"%1\" for its single-instance lock "
                                                "is not private: %2.")
                                     .arg(folder, QString::fromLatin1(c.reason));
        EXPECT_TRUE(tree.read_log().contains(expected)) << tree.read_log().toStdString();
        EXPECT_TRUE(instances.standard_error(0).contains(expected)) << instances.standard_error(0).toStdString();
        EXPECT_FALSE(tree.read_log().contains(QStringLiteral("Primary instance started")));
    }
}

// A listener of another user at the socket's name never receives the command line.
TEST(SingleInstance, TheSecondaryChecksWhoListensBeforeSending)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    AppTree tree;
    // With the lock held here, the start below becomes a secondary and has to look for a listener,
    // which is the forked child.
    QLockFile held(SingleApplication::lock_file_path());
    ASSERT_TRUE(held.tryLock(1000));
    const QByteArray path = QFile::encodeName(SingleApplication::server_name());
    // bind() fails if the name already exists, so a socket file left by an earlier test has to go
    // first.
    QLocalServer::removeServer(SingleApplication::server_name());

    // The child reports twice through this pipe: L once it is listening, and later R or N for
    // whether it received any bytes.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The child uses plain system calls and leaves through _exit, so neither the test framework
    // nor destructors of the parent's objects run a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bound by root in the private folder, listening as nobody: the peer credentials say nobody.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof(addr.sun_path) - 1));
        // The order matters. Binding needs root because the folder is private to it; the group has
        // to change before the user, since the right to do so is lost with root; and listen comes
        // last because the kernel records the credentials a connecting peer sees at that moment.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0 || ::listen(fd, 8) != 0)
            ::_exit(3);
        [[maybe_unused]] auto w = ::write(report[1], "L", 1);
        long received = 0;
        pollfd p{fd, POLLIN, 0};
        // Both waits are limited, 15 s for a connection and 3 s for each piece of data, so the
        // child ends by itself even when nobody connects. A connection without data still counts
        // as nothing received.
        if (::poll(&p, 1, 15000) == 1) {
            const int conn = ::accept(fd, nullptr, nullptr);
            char buf[256];
            pollfd q{conn, POLLIN, 0};
            while (::poll(&q, 1, 3000) == 1) {
                const ssize_t n = ::read(conn, buf, sizeof(buf));
                if (n <= 0)
                    break;
                received += n;
            }
        }
        const char verdict = received > 0 ? 'R' : 'N';
        w = ::write(report[1], &verdict, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    // The parent has closed its own writing end. If the child fails and leaves early, the read
    // returns 0 instead of blocking, and the assertion reports it.
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'L');

    Instances instances(tree);
    EXPECT_EQ(instances.run({QStringLiteral("for-my-own-instance-only")}), 0);
    char verdict = 0;
    // Blocks until the child has made up its mind, which the limits on its waits guarantee.
    // Checking the log alone would not prove that no byte was sent.
    EXPECT_EQ(::read(report[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'N') << "the foreign listener received the command line";
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(
        tree.read_log().contains(QStringLiteral("Relay refused: the instance listening at %1 belongs to another user.")
                                     .arg(SingleApplication::server_name())))
        << tree.read_log().toStdString();
    EXPECT_FALSE(tree.read_log().contains(QStringLiteral("Secondary instance passed message to primary.")));
    QFile::remove(SingleApplication::server_name());
}

// The lock owner is not yet listening when the secondary first tries: it retries and gets through.
TEST(SingleInstance, TheSecondaryRetriesUntilThePrimaryListens)
{
    AppTree tree;
    // Holding the lock without listening reproduces the short gap in which a primary has won the
    // lock but not yet opened its channel.
    QLockFile held(SingleApplication::lock_file_path());
    ASSERT_TRUE(held.tryLock(1000));
    QLocalServer::removeServer(SingleApplication::server_name());
    Instances instances(tree);
    QProcess* secondary = instances.start({QStringLiteral("velloria:late-listener")});
    ASSERT_TRUE(tree.wait_for_log(QStringLiteral("Starting Velloria..."), kWaitMs));
    QThread::msleep(600); // past its lock attempt and into the connection attempts
    ASSERT_EQ(secondary->state(), QProcess::Running) << "gave up before the primary listened";

    QLocalServer server;
    // From here on the test plays the primary. It sends no greeting, and the secondary is still
    // expected to deliver the plain text, without a closing zero byte.
    ASSERT_TRUE(server.listen(SingleApplication::server_name())) << server.errorString().toStdString();
    ASSERT_TRUE(server.waitForNewConnection(kWaitMs));
    QLocalSocket* connection = server.nextPendingConnection();
    ASSERT_NE(connection, nullptr);
    QByteArray received;
    QDeadlineTimer deadline(kWaitMs);
    while (connection->state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        connection->waitForReadyRead(100);
        received += connection->readAll();
    }
    // The sender may close right after its last bytes. The loop then ends on the state change, and
    // this read picks up what is still in the buffer.
    received += connection->readAll();
    EXPECT_EQ(received, "velloria:late-listener");
    ASSERT_TRUE(secondary->waitForFinished(kWaitMs));
    EXPECT_EQ(secondary->exitCode(), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Secondary instance passed message to primary.")));
}

} // namespace

namespace {

// What a sender writes after its time limit is never delivered, and the primary keeps serving.
TEST(SingleInstance, AHalfSentCommandFinishedAfterItsLimitIsNotDelivered)
{
    AppTree tree;
    Instances instances(tree);
    instances.start_primary();
    // The two endings a sender may use: closing the connection, or a zero byte after the text. The
    // length 15 is 14 letters and signs plus that zero byte, which a plain string literal would
    // lose.
    for (const QByteArray& rest : {QByteArray("late-old-style"), QByteArray("late-new-style\0", 15)}) {
        SCOPED_TRACE(rest.constData());
        // Both rounds share one log, so the number of earlier drops is the baseline: the second
        // round starts at 1 and waits for 2.
        const int dropped_before =
            count(tree, QStringLiteral("Relayed message dropped: the sender did not finish within 2000 ms."));
        QLocalSocket socket;
        socket.connectToServer(SingleApplication::server_name());
        ASSERT_TRUE(socket.waitForConnected(kWaitMs));
        socket.write("velloria:half-");
        socket.waitForBytesWritten(kWaitMs);
        QDeadlineTimer deadline(kWaitMs);
        while (count(tree, QStringLiteral("Relayed message dropped: the sender did not finish within 2000 ms.")) ==
                   dropped_before &&
               !deadline.hasExpired())
            QThread::msleep(20);
        // Sent only after the drop has been logged. Whether the write succeeds is left open,
        // because the primary may already have closed the connection.
        socket.write(rest);
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        // A complete command sent afterwards serves as a marker. Once it is in the log, the
        // primary has gone on serving, and the check for "half-" looks at a log with later entries
        // in it.
        EXPECT_EQ(instances.run({QStringLiteral("after-the-late-one")}), 0);
        ASSERT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: after-the-late-one\n")));
        EXPECT_FALSE(tree.read_log().contains(QStringLiteral("half-"))) << tree.read_log().toStdString();
        EXPECT_EQ(count(tree, QStringLiteral("Relayed message dropped: the sender did not finish within 2000 ms.")),
                  dropped_before + 1);
    }
}

// A listener that greets but closes before answering has not taken the command: the secondary
// does not call it passed, and tries again until it gives up.
TEST(SingleInstance, ACommandThatWasNotTakenIsNotReportedAsPassed)
{
    AppTree tree;
    // The test holds the lock and listens itself, so every start is a secondary that talks to this
    // imitation of a primary.
    QLockFile held(SingleApplication::lock_file_path());
    ASSERT_TRUE(held.tryLock(1000));
    QLocalServer::removeServer(SingleApplication::server_name());
    QLocalServer server;
    ASSERT_TRUE(server.listen(SingleApplication::server_name())) << server.errorString().toStdString();
    Instances instances(tree);
    QProcess* secondary = instances.start({QStringLiteral("velloria:not-taken")});

    int greeted = 0;
    QByteArray first;
    QDeadlineTimer deadline(kWaitMs);
    // waitForFinished(0) lets QProcess notice the end of the child, and the state is asked as well
    // because the call answers false for a process that has already ended. One pass of the loop
    // serves one connection attempt.
    while (!secondary->waitForFinished(0) && secondary->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (!server.waitForNewConnection(100))
            continue;
        QLocalSocket* connection = server.nextPendingConnection();
        connection->write(SingleApplication::kRelayHello);
        connection->waitForBytesWritten(1000);
        QByteArray received;
        QDeadlineTimer read_deadline(5000);
        // After the greeting the command comes with a closing zero byte, so that byte and not the
        // end of the connection tells that it is complete.
        while (!received.contains('\0') && !read_deadline.hasExpired() && connection->waitForReadyRead(100))
            received += connection->readAll();
        received += connection->readAll();
        if (greeted++ == 0)
            first = received;
        connection->abort(); // gone before taking it
        // The server would keep the socket as its child until the end of the test, while the
        // secondary may connect many times.
        delete connection;
    }
    ASSERT_TRUE(secondary->state() == QProcess::NotRunning || secondary->waitForFinished(kWaitMs));
    EXPECT_EQ(secondary->exitCode(), 0);
    // Nine characters of prefix, nine of "not-taken" and the zero byte make 19. The length has to
    // be given, or the comparison would stop before the zero byte.
    EXPECT_EQ(first, QByteArray("velloria:not-taken\0", 19));
    // One attempt would mean that the secondary gave up at once or took the greeting for a
    // confirmation.
    EXPECT_GE(greeted, 2) << "the secondary did not try again";
    const QString log = tree.read_log();
    EXPECT_FALSE(log.contains(QStringLiteral("Secondary instance passed message to primary."))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("The running instance ended before it took the command; trying again.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not connect to primary. (Failsafe: multiple instances allowed)")));
}

// The primary is stopped while a secondary waits on it, then killed: the command is not lost,
// the secondary becomes the primary and carries it out itself.
TEST(SingleInstance, APrimaryThatDiesBeforeTakingTheCommandIsReplacedByTheSender)
{
    // A stopped process still owns its lock, and the kernel still accepts connections for its
    // socket. To the secondary it looks alive but silent, until SIGKILL makes it disappear.
    AppTree tree;
    Instances instances(tree);
    QProcess* primary = instances.start_primary();
    ::kill(pid_t(primary->processId()), SIGSTOP);
    QProcess* secondary = instances.start({QStringLiteral("velloria:kill-cycle")});
    QDeadlineTimer deadline(kWaitMs);
    // Each start logs this line, the primary too, so the second one shows that the sender is
    // running.
    while (count(tree, QStringLiteral("Starting Velloria...")) < 2 && !deadline.hasExpired())
        QThread::msleep(10);
    QThread::msleep(300); // into its relay, most likely: the outcome below holds either way
    ::kill(pid_t(primary->processId()), SIGKILL);
    ASSERT_TRUE(primary->waitForFinished(kWaitMs));

    // "Handling URI" is logged by the process that carries the link out. No relay confirmation may
    // be in the log, so this has to be the former sender acting for itself.
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Handling URI: velloria:kill-cycle"), kWaitMs))
        << tree.read_log().toStdString();
    EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 2);
    EXPECT_EQ(secondary->state(), QProcess::Running) << "the sender became the primary";
    EXPECT_FALSE(tree.read_log().contains(QStringLiteral("Secondary instance passed message to primary.")));
}

// A primary stopped for longer than the greeting limit (busy, not gone): the sender ends its
// command and keeps waiting. Back again, the primary takes it and confirms; dead instead, its lock
// goes to the sender, which carries the command out itself. Neither way is the command lost.
TEST(SingleInstance, APrimaryBusyPastTheGreetingLimitStillGetsTheCommandOrHandsItBack)
{
    // Both cases begin the same way and differ only in the signal that ends the pause. The link
    // names differ so that a failure message tells which case it belongs to.
    struct Case {
        const char* link;
        bool dies;
    };
    for (const Case& c : {Case{"velloria:busy-then-back", false}, Case{"velloria:busy-then-gone", true}}) {
        SCOPED_TRACE(c.link);
        AppTree tree;
        Instances instances(tree);
        QProcess* primary = instances.start_primary();
        const auto pid = pid_t(primary->processId());
        ::kill(pid, SIGSTOP);
        QProcess* secondary = instances.start({QString::fromLatin1(c.link)});
        QDeadlineTimer started(kWaitMs);
        // Waits for the sender's own start line, so the pause that follows is measured from a
        // sender that is already running.
        while (count(tree, QStringLiteral("Starting Velloria...")) < 2 && !started.hasExpired())
            QThread::msleep(10);
        // Past the greeting limit: a sender that gave up on the greeting has closed by now.
        QThread::msleep(SingleInstance::kRelayHelloMs + 500);
        if (c.dies) {
            ::kill(pid, SIGKILL);
            ASSERT_TRUE(primary->waitForFinished(kWaitMs));
            EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Handling URI: %1").arg(QLatin1String(c.link)), kWaitMs))
                << tree.read_log().toStdString();
            // The log has one line from the first primary and one from the sender that took over
            // its lock, which makes 2.
            EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 2);
            EXPECT_EQ(secondary->state(), QProcess::Running) << "the sender became the primary";
            EXPECT_FALSE(tree.read_log().contains(QStringLiteral("Secondary instance passed message to primary.")));
        } else {
            ::kill(pid, SIGCONT);
            ASSERT_TRUE(secondary->waitForFinished(kWaitMs));
            EXPECT_EQ(secondary->exitCode(), 0);
            const QString received = QStringLiteral("Primary received: %1\n").arg(QLatin1String(c.link));
            EXPECT_TRUE(tree.wait_for_log(received, kWaitMs)) << tree.read_log().toStdString();
            // The sender waited through a long silence, so this is where a command sent twice
            // would show: it has to arrive once, be confirmed once and leave a single primary.
            EXPECT_EQ(count(tree, received), 1);
            EXPECT_EQ(count(tree, QStringLiteral("Secondary instance passed message to primary.")), 1);
            EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 1);
            EXPECT_EQ(primary->state(), QProcess::Running);
        }
    }
}

// A picture given to a start, first or second, as a path (relative or absolute) or a file://
// URI, goes through the upload area's own flow; a velloria: link given beside it wins.
TEST(SingleInstance, APictureGivenToAStartIsAppliedLikeABrowsedFile)
{
    // Uses real files because a path only counts if it exists. Blanks in folder and file name and
    // the upper-case extension are part of the test.
    AppTree tree;
    const QString folder = test::make_temp_dir(QStringLiteral("pictures with blank"));
    const QString picture = folder + QStringLiteral("/first pick.png");
    const QString second = folder + QStringLiteral("/second.JPG");
    const QString notes = folder + QStringLiteral("/notes.txt");
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The format is passed explicitly, so the content does not depend on how the extension is
    // written.
    ASSERT_TRUE(image.save(picture, "PNG"));
    ASSERT_TRUE(image.save(second, "JPG"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture\n");
    }
    // Follows one path through three log lines: taken from the command line, passed on as a
    // browsed file, and set as wallpaper. The line break after the path keeps a longer path from
    // matching.
    const auto applied = [&tree](const QString& path) {
        return tree.wait_for_log(QStringLiteral("Handling file: %1\n").arg(path)) &&
               tree.wait_for_log(QStringLiteral("Handling browsed file: %1\n").arg(path)) &&
               tree.wait_for_log(QStringLiteral("Setting image wallpaper: %1\n").arg(path));
    };

    Instances instances(tree);
    // The first start has nobody to relay to, so it must handle the picture itself.
    instances.start_primary({QStringLiteral("--tray-start"), picture});
    EXPECT_TRUE(applied(picture)) << tree.read_log().toStdString();

    // Relative to the second start's own working folder, which the primary does not share.
    const QProcessEnvironment env = test::child_environment();
    // Built by hand because Instances offers no way to set a working folder.
    QProcess relay;
    relay.setProcessEnvironment(env);
    relay.setWorkingDirectory(folder);
    relay.setStandardOutputFile(QProcess::nullDevice());
    relay.start(tree.executable(), {QStringLiteral("second.JPG")});
    ASSERT_TRUE(relay.waitForFinished(kWaitMs));
    EXPECT_EQ(relay.exitCode(), 0);
    EXPECT_TRUE(applied(second)) << tree.read_log().toStdString();

    EXPECT_EQ(instances.run({QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded)}), 0);
    EXPECT_TRUE(tree.wait_for_log(
        QStringLiteral("Primary received: %1\n").arg(QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded))));
    EXPECT_EQ(count(tree, QStringLiteral("Setting image wallpaper: %1\n").arg(picture)), 2)
        << tree.read_log().toStdString();

    EXPECT_EQ(instances.run({notes}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Command-line file is neither a picture nor a video: %1").arg(notes)));
    EXPECT_EQ(instances.run({picture, QStringLiteral("velloria:wins")}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Handling URI: velloria:wins")));
    // Still 2, from the first start and from the URI: the picture beside the link has not been
    // applied a third time.
    EXPECT_EQ(count(tree, QStringLiteral("Handling browsed file: %1\n").arg(picture)), 2);
}

} // namespace
