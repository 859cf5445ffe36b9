// Processes are told apart by id and start time, so a recorded process is never confused with
// a stranger that got its id later.

#include "platform/process_table.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

// Starts a real sleep process for each test and records its identity, then checks that the running
// check and the ending of a process tree act on that very process only. One test ends it, another
// alters the recorded start time and expects the process to survive. A separate test without the
// fixture builds three levels of processes and ends them through the root.
class ProcessTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(sleeper.waitForStarted());
        const auto seen = inspect_process(sleeper.processId());
        ASSERT_TRUE(seen);
        identity = *seen;
    }

    // After a test that already ended the process, kill() does nothing. Waiting afterwards
    // collects the exit status, so no zombie is left behind.
    void TearDown() override
    {
        sleeper.kill();
        sleeper.waitForFinished();
    }

    QProcess sleeper;
    ProcessIdentity identity;
};

TEST_F(ProcessTable, TheRecordedProcessIsRecognisedAndEnded)
{
    EXPECT_EQ(identity.pid, sleeper.processId());
    EXPECT_TRUE(is_process_running(identity));
    EXPECT_TRUE(end_process_tree(identity, 2000));
    EXPECT_TRUE(sleeper.waitForFinished(3000));
}

TEST_F(ProcessTable, TheSameIdWithAnotherStartTimeIsAStrangerAndLeftAlone)
{
    // What a record of an earlier process that had this id looks like.
    for (const quint64 start : {identity.start_time - 1, identity.start_time + 1, quint64{0}}) {
        // With a real start time of 5000 the loop tries 4999, 5001 and 0: a near miss on either
        // side must count as another process, and so must an unset time.
        ProcessIdentity earlier = identity;
        earlier.start_time = start;
        EXPECT_FALSE(is_process_running(earlier)) << start;
        // True means that the recorded process no longer runs, not that something was ended.
        EXPECT_TRUE(end_process_tree(earlier, 500)) << "nothing of the recorded process runs";
    }
    EXPECT_FALSE(sleeper.waitForFinished(1000)) << "the stranger was ended";
    EXPECT_EQ(sleeper.state(), QProcess::Running);
}

TEST(ProcessTree, EndingTheRootEndsEveryLevelBelowIt)
{
    // root shell -> child shell -> grandchild sleep; each level notes its id, then waits.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ids = dir.filePath(QStringLiteral("ids"));
    QProcess root;
    // The inner script stands in single quotes, so the root shell leaves its $$ and $! alone:
    // there $$ is the child shell and $! the sleep it has just started. Each shell writes its own
    // id before starting the next level, so the lines run from the root downwards.
    root.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("echo $$ >> '%1'; /bin/sh -c 'echo $$ >> \"%1\"; "
                                                     "sleep 60 & echo $! >> \"%1\"; wait' & wait")
                                          .arg(ids)});
    ASSERT_TRUE(root.waitForStarted());
    QList<QByteArray> lines;
    // The file may be missing or half filled at first. An empty one splits into a single empty
    // line, so only three lines count as ready.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile f(ids);
            lines = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split('\n') : QList<QByteArray>{};
            return lines.size() == 3;
        },
        10000));
    // The identities are recorded while everything still runs, because the start time of a process
    // can no longer be looked up once it is gone.
    std::vector<ProcessIdentity> levels;
    for (const QByteArray& line : lines) {
        const auto p = inspect_process(line.toLongLong());
        ASSERT_TRUE(p) << line.toStdString();
        levels.push_back(*p);
    }
    ASSERT_EQ(levels.front().pid, root.processId());

    // Only the root is handed over; the two lower levels have to be found from it.
    EXPECT_TRUE(end_process_tree(levels.front(), 3000));
    for (const ProcessIdentity& p : levels)
        EXPECT_FALSE(is_process_running(p)) << "level with pid " << p.pid << " outlived the tree's end";
    root.waitForFinished(3000);
}

} // namespace
