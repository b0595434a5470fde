// Two real copies in the middle of a test when the line itself goes away: the
// virtual link ends, its pseudo-terminals vanish, and neither copy can move
// another byte. Both say so in their LOG files and end their tests as a Stop
// would, keeping what they logged before; their windows stay open.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct LostCase {
    const char* name;
    bool modem;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LinkLost : public testing::TestWithParam<LostCase> {};

// The lines of a copy's LOG file that tell of a lost link.
std::vector<std::string> LostLines(const std::string& path) { return LinesStartingWith(path, "*** Link lost: "); }

struct Side {
    const char* what;
    Copy copy;
    std::string log{}, txt{};
    bool logged = false;  // the line arrived within the bound
    int stillOpen = 0;    // WaitCopyExit with no wait once the test was over: -1 while the window is open
    int exitStatus = -1;  // after one close request
};

}  // namespace

TEST_P(LinkLost, BothCopiesLogItAndEndTheirTests) {
    const LostCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/F1.DAT", 6000, 1);
    WriteRandomFile(dir + "/BIG.DAT", 400000, 2);  // some 35 s on the line: still under way when the link goes
    WriteFileText(dir + "/master.txt", "F1.DAT\nBIG.DAT\n");
    WriteFileText(dir + "/slave.txt", "F1.DAT\n");
    WriteFileText(dir + "/KOVLAN.INI",
                  std::string("[General]\nPassCount=1\nShowModem=1\nBaud=115200\nBidirectional=0\nConnectmode=") +
                      (c.modem ? "3" : "0") +
                      "\n[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                      "[SecondCopy]\nPort=2\nFileList=master.txt\n[Ports]\nCOM1=" +
                      dir + "/a\nCOM2=" + dir + "/b\n");
    std::vector<std::string> options = {"--baud", "115200"};
    if (c.modem) options.push_back("--modem");
    LinkSim link = StartLinkSim(dir, options);
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    Side slave{"slave", StartCopy(dir, {"-V"}, "slave")};
    bool slaveOpened = WaitCopyHoldsPort(slave.copy, link.a, true, 10000);
    if (c.modem) SleepMs(1000);  // the slave sets its modem to answer
    Side master{"master", StartCopy(dir, {"-S"}, "master")};
    bool masterOpened = WaitCopyHoldsPort(master.copy, link.b, true, 10000);
    // Direct: the sync, F1 and its result take well under a second. Modem:
    // the set-up, the dial and the answer take a few seconds more.
    SleepMs(c.modem ? 9000 : 3000);
    bool bothRan = CopyRunning(master.copy) && CopyRunning(slave.copy);

    StopLinkSim(link);
    for (Side* s : {&master, &slave}) {
        // The log files are complete once the test is over; the copy then
        // waits with its window open and closes at the first request.
        s->logged = WaitForCount(dir + "/KOV_COM" + (s == &slave ? "1" : "2") + ".LOG", "*** Link lost: ", 1, 10000);
    }
    SleepMs(500);
    for (Side* s : {&master, &slave}) {
        s->stillOpen = WaitCopyExit(s->copy, 0);
        SignalCopy(s->copy, SIGTERM);
        s->exitStatus = WaitCopyExit(s->copy, 5000);
        if (s->exitStatus == -1 && s->stillOpen == -1) CloseCopy(s->copy);
    }
    slave.log = ReadFileText(dir + "/KOV_COM1.LOG");
    slave.txt = ReadFileText(dir + "/KOV_COM1.TXT");
    master.log = ReadFileText(dir + "/KOV_COM2.LOG");
    master.txt = ReadFileText(dir + "/KOV_COM2.TXT");
    const std::string all = "--- master\n" + master.log + ReadFileText(master.copy.errPath) + "--- slave\n" +
                            slave.log + ReadFileText(slave.copy.errPath);

    ASSERT_TRUE(slaveOpened && masterOpened) << all;
    ASSERT_TRUE(bothRan) << all;
    for (Side* s : {&master, &slave}) {
        SCOPED_TRACE(s->what);
        EXPECT_TRUE(s->logged) << all;
        EXPECT_EQ(s->stillOpen, -1) << "the copy went away by itself";
        EXPECT_EQ(s->exitStatus, 0) << "one close request did not close the copy: its test was still running";

        // One line, with the system's reason, and after it only the test's
        // summary.
        const std::string& log = s->log;
        std::vector<std::string> lost = LostLines(dir + "/KOV_COM" + (s == &slave ? "1" : "2") + ".LOG");
        ASSERT_EQ(lost.size(), 1u) << log;
        EXPECT_GT(lost[0].size(), std::string("*** Link lost:  ***").size()) << lost[0];
        EXPECT_EQ(lost[0].substr(lost[0].size() - 4), " ***") << lost[0];
        std::string tail = log.substr(log.find("*** Link lost: "));
        std::size_t end = tail.find('\n');
        ASSERT_NE(end, std::string::npos) << tail;
        std::string after = tail.substr(end + 1);
        EXPECT_EQ(after.rfind("Summary: ", 0), 0u) << "lines after the lost link:\n" << tail;
        EXPECT_EQ(after.find('\n'), after.size() - 1) << "lines after the lost link:\n" << tail;
        EXPECT_EQ(s->txt.find("***"), std::string::npos) << s->txt;

        // Standard error: the driver's line, and no box (closing the port of
        // a lost link is no error).
        std::string err = ReadFileText(s->copy.errPath);
        EXPECT_NE(err.find("hung up"), std::string::npos) << err;
        EXPECT_EQ(err.find("KOVCOM"), std::string::npos) << err;
    }
    // What came before is kept: F1 went through, BIG was cut.
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM2.TXT", "Sent\tf1.dat\t").size(), 1u) << master.txt;
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM1.TXT", "Received\tf1.dat\t").size(), 1u) << slave.txt;
    EXPECT_EQ(master.txt.find("big.dat"), std::string::npos) << master.txt;
    EXPECT_EQ(slave.txt.find("big.dat"), std::string::npos) << slave.txt;
}

INSTANTIATE_TEST_SUITE_P(Modes, LinkLost, testing::Values(LostCase{"Direct", false}, LostCase{"Modem", true}),
                         [](const testing::TestParamInfo<LostCase>& info) { return info.param.name; });
