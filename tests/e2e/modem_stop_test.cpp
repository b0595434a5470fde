// A Stop in the middle of a modem test: the stopped copy takes its modem off
// line in full (guard silence, "+++", the hang-up string), as the virtual
// link's modems report, so neither modem stays in the call and the next test
// on the same line connects.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct StopCase {
    const char* name;
    bool stopMaster;  // else the slave is stopped
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ModemStop : public testing::TestWithParam<StopCase> {};

// The slave answers on end a (COM1), masters call from end b (COM2).
Copy StartSlave(const std::string& dir, const LinkSim& link, const char* name, bool* held) {
    Copy slave = StartCopy(dir, {"-V"}, name);
    *held = WaitCopyHoldsPort(slave, link.a, true, 10000);
    SleepMs(1000);  // the slave sets its modem to answer
    return slave;
}

}  // namespace

TEST_P(ModemStop, TheStoppedCopyHangsUpAndTheNextTestConnects) {
    const StopCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/F1.DAT", 3000, 1);
    WriteRandomFile(dir + "/BIG.DAT", 400000, 2);  // some 35 s on the line: under way at the Stop
    WriteFileText(dir + "/master.txt", "F1.DAT\nBIG.DAT\n");
    WriteFileText(dir + "/second.txt", "F1.DAT\n");
    WriteFileText(dir + "/slave.txt", "F1.DAT\n");
    WritePairSettings(dir, "Baud=115200\nBidirectional=0\nConnectmode=3\n");
    const std::string linkOut = dir + "/link.out";
    LinkSim link = StartLinkSim(dir, {"--baud", "115200", "--modem", "--report"}, linkOut);
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    bool slaveHeld = false;
    Copy slave = StartSlave(dir, link, "slave", &slaveHeld);
    Copy master = StartCopy(dir, {"-S"}, "master");
    bool masterHeld = WaitCopyHoldsPort(master, link.b, true, 10000);
    // F1 has come through: BIG.DAT is on the line.
    bool underWay = WaitForCount(dir + "/KOV_COM1.TXT", "Received\tf1.dat\t", 1, 30000);
    SleepMs(1000);

    Copy& stopped = c.stopMaster ? master : slave;
    const char end = c.stopMaster ? 'b' : 'a';
    const std::string modem = std::string("linksim: modem ") + end + " ";
    SignalCopy(stopped, SIGTERM);
    bool escaped = WaitForCount(linkOut, modem + "+++\n", 1, 10000);
    bool hungUp = WaitForCount(linkOut, modem + "ATH S0=0\n", 1, 10000);
    // The stopped copy's test is over (its port given back), its window open.
    bool freed = WaitCopyHoldsPort(stopped, c.stopMaster ? link.b : link.a, false, 10000);
    int stillOpen = WaitCopyExit(stopped, 0);

    // A new test on the same line: a stopped master is replaced by a new
    // one while the slave waits for the next call; a stopped slave's master
    // ended on the dropped carrier, and both are started again.
    CloseCopy(master);
    if (!c.stopMaster) {
        CloseCopy(slave);
        slave = StartSlave(dir, link, "slave", &slaveHeld);
    }
    // Either way the slave sets its modem to answer once more before the
    // next call comes.
    bool answering = WaitForCount(linkOut, "linksim: modem a ATS0=1\n", 2, 15000);
    std::remove((dir + "/KOV_COM2.TXT").c_str());
    Copy again = StartCopy(dir, {"-S", dir + "/second.txt"}, "again");
    bool againHeld = WaitCopyHoldsPort(again, link.b, true, 10000);
    bool againEnded = againHeld && WaitCopyHoldsPort(again, link.b, false, 60000);
    int againExit = CloseCopy(again);
    CloseCopy(slave);
    StopLinkSim(link);
    const std::string all = DumpRun(dir) + "--- link.out\n" + ReadFileText(linkOut);

    ASSERT_TRUE(slaveHeld && masterHeld) << all;
    ASSERT_TRUE(underWay) << all;
    EXPECT_TRUE(escaped) << "the stopped copy's modem never saw the escape\n" << all;
    EXPECT_TRUE(hungUp) << "the stopped copy's modem never saw the hang-up string\n" << all;
    EXPECT_TRUE(freed) << all;
    EXPECT_EQ(stillOpen, -1) << "one Stop closed the window";
    ASSERT_TRUE(answering) << "the slave did not wait for the next call\n" << all;
    ASSERT_TRUE(againEnded) << "the next test did not get through\n" << all;
    EXPECT_EQ(againExit, 0);
    EXPECT_EQ(RowsOf(ReadFileText(dir + "/KOV_COM2.TXT"), "Sent").size(), 1u) << all;
}

INSTANTIATE_TEST_SUITE_P(Sides, ModemStop, testing::Values(StopCase{"Master", true}, StopCase{"Slave", false}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });
