// Processes are told apart by id and start time, so a recorded process is never confused with
// a stranger that got its id later.

#include "platform/process_table.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace velloria;

namespace {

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
        ProcessIdentity earlier = identity;
        earlier.start_time = start;
        EXPECT_FALSE(is_process_running(earlier)) << start;
        EXPECT_TRUE(end_process_tree(earlier, 500)) << "nothing of the recorded process runs";
    }
    EXPECT_FALSE(sleeper.waitForFinished(1000)) << "the stranger was ended";
    EXPECT_EQ(sleeper.state(), QProcess::Running);
}

} // namespace
