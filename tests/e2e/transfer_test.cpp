// Two real copies over the virtual link, in every connect mode, one-way and
// two-way, one pass and two: every file of a list arrives once per pass as a
// "Received" record at the far end and as a "Sent" record with the same
// figures at the sending end, in both log files of both copies.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct Scenario {
    int mode;
    bool twoWay;
    int passes;
};

std::string Name(const Scenario& s) {
    return "Mode" + std::to_string(s.mode) + (s.twoWay ? "TwoWay" : "OneWay") + std::to_string(s.passes) + "Pass";
}

void PrintTo(const Scenario& s, std::ostream* out) { *out << Name(s); }

// TXT rows of one event, without the event word: "file\tbytes\tsec\tbps\tremarks".
std::vector<std::string> Rows(const std::string& path, const std::string& event) {
    std::vector<std::string> rows;
    for (const std::string& line : LinesStartingWith(path, event + "\t")) rows.push_back(line.substr(event.size() + 1));
    return rows;
}

std::map<std::string, int> CountByFile(const std::vector<std::string>& rows) {
    std::map<std::string, int> counts;
    for (const std::string& r : rows) ++counts[r.substr(0, r.find('\t'))];
    return counts;
}

class Transfer : public testing::TestWithParam<Scenario> {};

}  // namespace

TEST_P(Transfer, EveryFileArrivesOncePerPassAndBothEndsAgree) {
    const Scenario& s = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteRandomFile(dir + "/m2.dat", 13000, 2);
    WriteRandomFile(dir + "/S1.DAT", 9000, 3);
    WriteFileText(dir + "/master.txt", "M1.DAT\n\t m2.dat \n");
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");
    WriteFileText(dir + "/KOVLAN.INI", "[General]\nBaud=115200\nConnectmode=" + std::to_string(s.mode) +
                                           "\nBidirectional=" + std::string(s.twoWay ? "1" : "0") +
                                           "\nPassCount=" + std::to_string(s.passes) +
                                           "\nShowModem=1\n[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                                           "[SecondCopy]\nPort=2\nFileList=master.txt\n[Ports]\nCOM1=" +
                                           dir + "/a\nCOM2=" + dir + "/b\n");

    std::vector<std::string> options = {"--baud", "115200"};
    if (s.mode != 0) options.push_back("--modem");
    LinkSim link = StartLinkSim(dir, options);
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    // The pauses around each call (modes 1 and 2 call once per file or pass)
    // and the other long waits run five times shorter at both ends.
    ShortWaits waits(5);
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    SleepMs(1000);
    Copy master = StartCopy(dir, {"-S"}, "master");

    const int masterFiles = 2 * s.passes;
    // A two-way slave sends its own list (one file here) once after each of
    // the master's opening syncs: per pass in modes 0 and 2, per connection
    // (one per master file) in mode 1, and only once per test in mode 3.
    const int perTest = s.mode == 1 ? 2 * s.passes : s.mode == 3 ? 1 : s.passes;
    const int slaveFiles = s.twoWay ? perTest : 0;
    // The master's log files are complete once its test has ended.
    bool ended = WaitForCount(dir + "/KOV_COM2.TXT", "Sent\t", masterFiles, 150000);
    SleepMs(500);
    EXPECT_EQ(CloseCopy(master), 0);
    SleepMs(500);
    EXPECT_EQ(CloseCopy(slave), 0);
    StopLinkSim(link);
    ASSERT_TRUE(ended) << "master log:\n"
                       << ReadFileText(dir + "/KOV_COM2.LOG") << "\nslave log:\n"
                       << ReadFileText(dir + "/KOV_COM1.LOG") << "\nmaster err:\n"
                       << ReadFileText(master.errPath);

    const std::string masterTxt = dir + "/KOV_COM2.TXT";
    const std::string slaveTxt = dir + "/KOV_COM1.TXT";
    auto masterSent = Rows(masterTxt, "Sent");
    auto slaveReceived = Rows(slaveTxt, "Received");
    EXPECT_EQ(masterSent, slaveReceived);
    std::map<std::string, int> expected = {{"m1.dat", s.passes}, {"m2.dat", s.passes}};
    EXPECT_EQ(CountByFile(masterSent), expected);

    auto slaveSent = Rows(slaveTxt, "Sent");
    auto masterReceived = Rows(masterTxt, "Received");
    EXPECT_EQ(slaveSent, masterReceived);
    if (s.twoWay) {
        EXPECT_EQ(CountByFile(masterReceived), (std::map<std::string, int>{{"s1.dat", slaveFiles}}));
    } else {
        EXPECT_TRUE(masterReceived.empty());
    }

    // The screen log (LOG file) holds the same records as the TXT file.
    const std::string masterLog = ReadFileText(dir + "/KOV_COM2.LOG");
    const std::string slaveLog = ReadFileText(dir + "/KOV_COM1.LOG");
    EXPECT_EQ(CountOf(masterLog, "\nSent       "), masterFiles);
    EXPECT_EQ(CountOf(slaveLog, "\nReceived   "), masterFiles);
    EXPECT_EQ(CountOf(masterLog, "\nReceived   "), slaveFiles);
    EXPECT_EQ(CountOf(slaveLog, "\nSent       "), slaveFiles);
    EXPECT_EQ(CountOf(masterLog, "*** Receive Error"), 0) << masterLog;
    EXPECT_EQ(CountOf(slaveLog, "*** Receive Error"), 0) << slaveLog;
    // The master's hang-ups after its closing syncs are no lost carrier.
    EXPECT_EQ(CountOf(masterLog, "*** Carrier Lost"), 0) << masterLog;
    EXPECT_EQ(CountOf(slaveLog, "*** Carrier Lost"), 0) << slaveLog;
    if (s.mode != 0) {
        EXPECT_NE(masterLog.find("CONNECT"), std::string::npos) << masterLog;
        EXPECT_NE(slaveLog.find("CONNECT"), std::string::npos) << slaveLog;
        EXPECT_NE(masterLog.find("OK"), std::string::npos) << masterLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Transfer,
                         testing::Values(Scenario{0, false, 1}, Scenario{0, false, 2}, Scenario{0, true, 1},
                                         Scenario{0, true, 2}, Scenario{1, false, 1}, Scenario{1, false, 2},
                                         Scenario{1, true, 1}, Scenario{1, true, 2}, Scenario{2, false, 1},
                                         Scenario{2, false, 2}, Scenario{2, true, 1}, Scenario{2, true, 2},
                                         Scenario{3, false, 1}, Scenario{3, false, 2}, Scenario{3, true, 1},
                                         Scenario{3, true, 2}),
                         [](const testing::TestParamInfo<Scenario>& info) { return Name(info.param); });
