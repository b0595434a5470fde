// A slave that stays up across masters: a second master's opening sync
// brings its own settings even though the slave is still answering the
// first master's test, and a two-way one gets the slave's list back.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

TEST(NewMaster, ATwoWayMasterAfterAOneWayOneGetsTheSlavesListBack) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 20000, 1);
    WriteRandomFile(dir + "/S1.DAT", 3000, 2);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");
    WritePairSettings(dir, "Baud=115200\nConnectmode=0\nBidirectional=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    // The slave runs in its window and so stays in the one-way test that
    // the first master began: only the syncs can tell it of the second.
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    ASSERT_TRUE(WaitCopyHoldsPort(slave, link.a, true, 10000)) << DumpRun(dir);
    const std::vector<std::string> common = {"--master", "--mode", "0", "--baud", "115200", "--idle-timeout", "10"};
    std::vector<std::string> oneWay = common;
    oneWay.push_back("--one-way");
    Copy first = StartCopy(dir, oneWay, "master");
    int firstStatus = WaitCopyExit(first, 30000);
    if (firstStatus < 0) CloseCopy(first);

    std::vector<std::string> twoWay = common;
    twoWay.push_back("--two-way");
    Copy second = StartCopy(dir, twoWay, "again");
    int secondStatus = WaitCopyExit(second, 30000);
    if (secondStatus < 0) CloseCopy(second);
    SleepMs(300);
    CloseCopy(slave);
    StopLinkSim(link);
    const std::string dump = DumpRun(dir);

    EXPECT_EQ(firstStatus, 0) << dump;
    EXPECT_EQ(secondStatus, 0) << dump;
    const std::string masterTxt = ReadFileText(dir + "/KOV_COM2.TXT");
    // Both masters' files arrived, and the second got the slave's file.
    EXPECT_EQ(RowsOf(masterTxt, "Sent").size(), 2u) << dump;
    ASSERT_EQ(RowsOf(masterTxt, "Received").size(), 1u) << dump;
    EXPECT_EQ(FileOf(RowsOf(masterTxt, "Received")[0]), "s1.dat") << dump;
    EXPECT_EQ(RowsOf(ReadFileText(dir + "/KOV_COM1.TXT"), "Sent").size(), 1u) << dump;
}
