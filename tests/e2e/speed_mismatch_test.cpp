// Two ends set to different speeds: over a link that relays whatever the
// settings, the slave measures the master's files at about twice its own
// line and says so in its log; over a link that behaves like a real line
// (--strict-rates) nothing gets through and the test fails.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* FILE_NAME = "MISMATCH.DAT";

struct MismatchRun {
    int masterStatus = -1;
    int slaveStatus = -1;
    bool slaveOpened = false;
    std::string slaveLog;
    std::string slaveTxt;
    std::string linkOut;
    std::string dump;
};

// The slave at 57600 bit/s, the master at 115200, the link paced at 115200.
MismatchRun RunMismatched(const std::vector<std::string>& linkOptions) {
    MismatchRun run;
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/" + FILE_NAME, 20000, 3);
    WriteFileText(dir + "/master.txt", std::string(FILE_NAME) + "\n");
    WritePairSettings(dir, "Connectmode=0\n");
    std::vector<std::string> options = {"--baud", "115200", "--report"};
    options.insert(options.end(), linkOptions.begin(), linkOptions.end());
    LinkSim link = StartLinkSim(dir, options, dir + "/link.out");
    if (link.pid <= 0) return run;
    Copy slave = StartCopy(dir, {"--slave", "--port", "COM1", "--baud", "57600", "--mode", "0", "--idle-timeout", "3"},
                           "slave");
    run.slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir,
                            {"--master", "--port", "COM2", "--baud", "115200", "--mode", "0", "--one-way",
                             "--idle-timeout", "3", "--list", "master.txt"},
                            "master");
    run.masterStatus = WaitCopyExit(master, 30000);
    run.slaveStatus = WaitCopyExit(slave, 15000);
    run.dump = DumpRun(dir);
    if (master.pid > 0) CloseCopy(master);
    if (slave.pid > 0) CloseCopy(slave);
    StopLinkSim(link);
    run.slaveLog = ReadFileText(dir + "/KOV_COM1.LOG");
    run.slaveTxt = ReadFileText(dir + "/KOV_COM1.TXT");
    run.linkOut = ReadFileText(dir + "/link.out");
    run.dump += "--- link.out\n" + run.linkOut;
    return run;
}

}  // namespace

TEST(SpeedMismatch, TheSlaveSaysAFileCameInAboveItsOwnLineRate) {
    MismatchRun run = RunMismatched({});
    ASSERT_TRUE(run.slaveOpened) << run.dump;
    EXPECT_EQ(run.masterStatus, 0) << run.dump;
    EXPECT_EQ(run.slaveStatus, 0) << run.dump;
    std::smatch m;
    const std::regex warning(R"(\*\*\* mismatch\.dat arrived at ([0-9]\.[0-9]{3}) of this port's rate: )"
                             R"(do both ends use the same speed\? \*\*\*)");
    ASSERT_TRUE(std::regex_search(run.slaveLog, m, warning)) << run.dump;
    const double ratio = std::stod(m[1].str());
    EXPECT_GT(ratio, 1.9) << run.dump;
    EXPECT_LT(ratio, 2.01) << run.dump;
    // The record itself keeps its form: one Received row for the file.
    EXPECT_EQ(RowsOf(run.slaveTxt, "Received").size(), 1u) << run.dump;
    // The link says which rates the ends use.
    EXPECT_NE(run.linkOut.find("linksim: rates differ a=57600 b=115200\n"), std::string::npos) << run.dump;
}

TEST(SpeedMismatch, OverAStrictLineNothingGetsThroughAndTheTestFails) {
    MismatchRun run = RunMismatched({"--strict-rates"});
    ASSERT_TRUE(run.slaveOpened) << run.dump;
    // Both ends hear only garbage: the far end is silent for them.
    EXPECT_EQ(run.masterStatus, 3) << run.dump;
    EXPECT_EQ(run.slaveStatus, 3) << run.dump;
    EXPECT_TRUE(RowsOf(run.slaveTxt, "Received").empty()) << run.dump;
    EXPECT_EQ(run.slaveLog.find("arrived at"), std::string::npos) << run.dump;
    EXPECT_NE(run.linkOut.find("linksim: rates differ a=57600 b=115200: the bytes arrive as garbage\n"),
              std::string::npos)
        << run.dump;
}
