// End-to-end: real velloria processes from a private copy of the development layout.
#include "app/single_application.h"
#include "support/app_tree.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace velloria;
using velloria::test::AppTree;

namespace {

constexpr int kWaitMs = 20000;

class Instances {
public:
    Instances(const AppTree& tree, QProcessEnvironment env = test::child_environment()) : m_tree(tree), m_env(env) {}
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
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(m_env);
        p->setProgram(m_tree.executable());
        p->setArguments(args);
        // The development build also prints every line: never let a full pipe block the child.
        p->setStandardOutputFile(m_tree.root() + QStringLiteral("/out-%1.txt").arg(m_procs.size()));
        p->setStandardErrorFile(m_tree.root() + QStringLiteral("/err-%1.txt").arg(m_procs.size()));
        p->start();
        EXPECT_TRUE(p->waitForStarted(kWaitMs));
        m_procs.push_back(std::move(p));
        return m_procs.back().get();
    }

    // Starts a primary and waits until it serves its relay channel.
    QProcess* start_primary(const QStringList& args = {QStringLiteral("--tray-start")})
    {
        const int before = m_tree.read_log().count(QStringLiteral("Entering Qt event loop..."));
        QProcess* p = start(args);
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired() &&
               m_tree.read_log().count(QStringLiteral("Entering Qt event loop...")) <= before)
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
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

private:
    const AppTree& m_tree;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_procs;
};

int count(const AppTree& tree, const QString& text)
{
    return tree.read_log().count(text);
}

TEST(SingleInstance, SecondStartRelaysItsArgumentsAndExits)
{
    AppTree tree;
    Instances instances(tree);
    instances.start_primary();

    EXPECT_EQ(instances.run({QStringLiteral("velloria:set/żółw?x=ą"), QStringLiteral("second")}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: velloria:set/żółw?x=ą second\n")))
        << tree.read_log().toStdString();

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
    AppTree tree;
    Instances instances(tree);
    constexpr int n = 20;
    std::vector<QProcess*> procs;
    for (int i = 0; i < n; ++i)
        procs.push_back(instances.start({QStringLiteral("message-%1-end").arg(i)}));

    // All but one end by themselves; the one left running is the primary.
    QDeadlineTimer deadline(60000);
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
        if (i == primary)
            continue;
        EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: message-%1-end\n").arg(i), 5000))
            << i << "\n" << tree.read_log().toStdString();
        EXPECT_EQ(count(tree, QStringLiteral("Primary received: message-%1-end\n").arg(i)), 1);
    }
}

TEST(SingleInstance, KilledPrimaryIsReplacedAndTheRelayWorksAgain)
{
    AppTree tree;
    Instances instances(tree);
    QProcess* first = instances.start_primary();
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(kWaitMs));

    instances.start_primary();
    EXPECT_EQ(count(tree, QStringLiteral("Primary instance started (lock + IPC OK)")), 2);
    EXPECT_EQ(instances.run({QStringLiteral("after-crash")}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: after-crash\n")));
}

TEST(SingleInstance, SeparateScopesNeverShareALockOrChannel)
{
    AppTree tree_a(QStringLiteral("scope-a"));
    AppTree tree_b(QStringLiteral("scope-b"));
    QProcessEnvironment env_b = test::child_environment();
    const QString runtime_b = test::make_temp_dir(QStringLiteral("runtime-b"));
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

    send({QByteArray("velloria:bad-\xff\xfe-bytes")}, 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Relayed message dropped: not valid UTF-8.")));
    EXPECT_FALSE(tree.read_log().contains(QStringLiteral("bad-")));

    const QByteArray long_message = "velloria:" + QByteArray(200 * 1024, 'a');
    send({long_message}, 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: ") + QString::fromLatin1(long_message) + "\n"));

    // A connection that never sends is closed without effect, and the primary keeps serving.
    {
        QLocalSocket idle;
        idle.connectToServer(SingleApplication::server_name());
        ASSERT_TRUE(idle.waitForConnected(kWaitMs));
        idle.waitForDisconnected(6000);
    }
    EXPECT_EQ(instances.run({QStringLiteral("still-serving")}), 0);
    EXPECT_TRUE(tree.wait_for_log(QStringLiteral("Primary received: still-serving\n")));
}

// The lock is held by a live process that serves no channel: the start gives up, says so and exits 0.
TEST(SingleInstance, UnreachablePrimaryIsReportedAndTheStartEnds)
{
    AppTree tree;
    QLockFile held(SingleApplication::lock_file_path());
    ASSERT_TRUE(held.tryLock(1000));
    Instances instances(tree);
    EXPECT_EQ(instances.run({QStringLiteral("lost-message")}), 0);
    EXPECT_TRUE(tree.read_log().contains(QStringLiteral("Could not connect to primary. (Failsafe: multiple instances allowed)")));
    EXPECT_FALSE(tree.read_log().contains(QStringLiteral("Primary instance started")));
}

TEST(SingleInstance, InterruptEndsThePrimaryWithStatusZero)
{
    AppTree tree;
    Instances instances(tree);
    QProcess* primary = instances.start_primary();
    ::kill(pid_t(primary->processId()), SIGINT);
    ASSERT_TRUE(primary->waitForFinished(kWaitMs));
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
    EXPECT_TRUE(tree.read_log().contains(QStringLiteral("Application interrupted by user")));
}

}  // namespace
