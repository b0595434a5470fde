// A slave that stays up across masters: a second master's opening sync
// brings its own settings even though the slave is still answering the
// first master's test (one that ended, or one that was killed mid-file and
// never ended for the slave), and a two-way one gets the slave's list back.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct FirstMaster {
    const char* name;
    size_t fileSize;  // the first master's file
    bool killed;      // SIGKILL a second into its file
};

void PrintTo(const FirstMaster& c, std::ostream* os) { *os << c.name; }

class NewMaster : public testing::TestWithParam<FirstMaster> {};

}  // namespace

TEST_P(NewMaster, ATwoWayMasterAfterAOneWayOneGetsTheSlavesListBack) {
    const FirstMaster& c = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", c.fileSize, 1);
    WriteRandomFile(dir + "/M2.DAT", 20000, 3);
    WriteRandomFile(dir + "/S1.DAT", 3000, 2);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WriteFileText(dir + "/second.txt", "M2.DAT\n");
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");
    WritePairSettings(dir, "Baud=115200\nConnectmode=0\nBidirectional=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    // The slave runs in its window and so stays in the one-way test that
    // the first master began: only the syncs can tell it of the second.
    // The frame silence and the sync re-send run five times shorter at both
    // ends, in the same order.
    ShortWaits waits(5);
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    ASSERT_TRUE(WaitCopyHoldsPort(slave, link.a, true, 10000)) << DumpRun(dir);
    // The second waits up to 15 s (shortened: 3 s) for the answer to its
    // first sync, which a slave still inside the killed master's file takes
    // as data.
    const std::vector<std::string> common = {"--master", "--mode", "0", "--baud", "115200", "--idle-timeout", "30"};
    std::vector<std::string> oneWay = common;
    oneWay.push_back("--one-way");
    Copy first = StartCopy(dir, oneWay, "master");
    int firstStatus = -1;
    if (c.killed) {
        WaitCopyHoldsPort(first, link.b, true, 10000);
        SleepMs(1000);
        SignalCopy(first, SIGKILL);
        WaitCopyExit(first, 5000);
    } else {
        firstStatus = WaitCopyExit(first, 30000);
        if (firstStatus < 0) CloseCopy(first);
    }

    std::vector<std::string> twoWay = common;
    twoWay.insert(twoWay.end(), {"--two-way", "--list", "second.txt"});
    Copy second = StartCopy(dir, twoWay, "again");
    int secondStatus = WaitCopyExit(second, 60000);
    if (secondStatus < 0) CloseCopy(second);
    SleepMs(300);
    CloseCopy(slave);
    StopLinkSim(link);
    const std::string dump = DumpRun(dir);

    if (!c.killed) {
        EXPECT_EQ(firstStatus, 0) << dump;
    }
    EXPECT_EQ(secondStatus, 0) << dump;
    const std::string masterTxt = ReadFileText(dir + "/KOV_COM2.TXT");
    // The second master's file arrived, and it got the slave's file.
    std::vector<std::string> sent = RowsOf(masterTxt, "Sent");
    ASSERT_FALSE(sent.empty()) << dump;
    EXPECT_EQ(FileOf(sent.back()), "m2.dat") << dump;
    std::vector<std::string> received = RowsOf(masterTxt, "Received");
    ASSERT_EQ(received.size(), 1u) << dump;
    EXPECT_EQ(FileOf(received[0]), "s1.dat") << dump;
    EXPECT_EQ(RowsOf(ReadFileText(dir + "/KOV_COM1.TXT"), "Sent").size(), 1u) << dump;
}

INSTANTIATE_TEST_SUITE_P(First, NewMaster,
                         testing::Values(FirstMaster{"EndedByItself", 20000, false},
                                         FirstMaster{"KilledMidFile", 200000, true}),
                         [](const testing::TestParamInfo<FirstMaster>& info) { return info.param.name; });
