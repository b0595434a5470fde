// Two real copies over the virtual link where the drivers used to go wrong:
// a two-way slave that sent its list again after the closing sync, a slave
// list left without a word, and a stop that took half a minute.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

// Bits per second of a TXT row "file\tbytes\tsec\tbps\tremarks".
double BpsOf(const std::string& row) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at = row.find('\t', at) + 1;
    return std::stod(row.substr(at, row.find('\t', at) - at));
}

// Runs one master test to its end against a running slave; the master's
// TXT rows of that test come from its own log directory.
struct MasterRun {
    bool ended = false;
    int exitCode = -1;
    std::string log, txt;
};

// Starts the virtual link at `baud` and a slave on its end a; false when
// either did not come up.
bool StartLinkAndSlave(const std::string& dir, const char* baud, LinkSim* link, Copy* slave) {
    *link = StartLinkSim(dir, {"--baud", baud});
    if (link->pid <= 0) return false;
    *slave = StartCopy(dir, {"-V"}, "slave");
    return WaitCopyHoldsPort(*slave, link->a, true, 10000);
}

MasterRun RunOneMaster(const std::string& dir, const LinkSim& link, const std::string& name) {
    MasterRun run;
    for (const char* f : {"KOV_COM2.LOG", "KOV_COM2.TXT"}) std::remove((dir + "/" + f).c_str());
    Copy master = StartCopy(dir, {"-S"}, name);
    run.ended = WaitCopyHoldsPort(master, link.b, true, 10000) && WaitCopyHoldsPort(master, link.b, false, 60000);
    run.exitCode = CloseCopy(master);
    run.log = ReadFileText(dir + "/KOV_COM2.LOG");
    run.txt = ReadFileText(dir + "/KOV_COM2.TXT");
    return run;
}

}  // namespace

// The same line, the same files: the same figures within 1 %.
bool SameFigures(const MasterRun& a, const MasterRun& b) {
    std::vector<std::string> ra = RowsOf(a.txt, "Received"), rb = RowsOf(b.txt, "Received");
    std::vector<std::string> sa = RowsOf(a.txt, "Sent"), sb = RowsOf(b.txt, "Sent");
    if (ra.size() != 1 || rb.size() != 1 || sa.size() != 2 || sb.size() != 2) return false;
    auto near = [](const std::string& x, const std::string& y) { return std::abs(BpsOf(y) / BpsOf(x) - 1.0) <= 0.01; };
    return near(ra[0], rb[0]) && near(sa[0], sb[0]) && near(sa[1], sb[1]);
}

TEST(Drivers, ASecondMasterTestAgainstTheSameTwoWaySlaveGetsTheSameFigures) {
    const std::string dir = TestDir() + "/work";
    WritePrintableFile(dir + "/M1.DAT", 10000, 1);
    WritePrintableFile(dir + "/M2.DAT", 10000, 2);
    WritePrintableFile(dir + "/S1.DAT", 30000, 3);
    WriteFileText(dir + "/master.txt", "M1.DAT\nM2.DAT\n");
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");
    WritePairSettings(dir, "Baud=115200\nConnectmode=0\nBidirectional=1\n");
    LinkSim link;
    Copy slave;
    ASSERT_TRUE(StartLinkAndSlave(dir, "115200", &link, &slave)) << DumpRun(dir);

    // A fault of the slave shows in every later test; a busy machine that
    // woke a copy late now and then shows in one. So masters follow each
    // other, up to four, until two in a row get the same figures.
    std::vector<MasterRun> runs{RunOneMaster(dir, link, "master")};
    bool same = false;
    while (!same && runs.size() < 4 && runs.back().ended) {
        // After answering the closing sync the slave must stay quiet: give a
        // stray list time to start before the next master comes.
        SleepMs(1500);
        runs.push_back(RunOneMaster(dir, link, "again"));
        same = SameFigures(runs[runs.size() - 2], runs.back());
    }
    int slaveExit = CloseCopy(slave);
    StopLinkSim(link);
    std::string all;
    for (const MasterRun& run : runs) all += run.txt;
    ASSERT_GE(runs.size(), 2u) << DumpRun(dir);
    for (const MasterRun& run : runs) {
        ASSERT_TRUE(run.ended) << DumpRun(dir);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.log.find("***"), std::string::npos) << run.log;
        EXPECT_EQ(RowsOf(run.txt, "Sent").size(), 2u) << run.txt;
        EXPECT_EQ(RowsOf(run.txt, "Received").size(), 1u) << run.txt;
    }
    EXPECT_EQ(slaveExit, 0);
    const std::string slaveLog = ReadFileText(dir + "/KOV_COM1.LOG");
    EXPECT_EQ(slaveLog.find("***"), std::string::npos) << slaveLog;
    // The slave sent its list once per test: one "Sent" record of s1.dat each.
    EXPECT_EQ(RowsOf(ReadFileText(dir + "/KOV_COM1.TXT"), "Sent").size(), runs.size());
    EXPECT_TRUE(same) << "no two tests in a row got the same figures within 1 %\n" << all;
}

TEST(Drivers, ATwoWaySlaveSaysWhereItsListWasCutShort) {
    const std::string dir = TestDir() + "/work";
    WritePrintableFile(dir + "/M1.DAT", 10000, 1);
    std::string slaveList;
    for (int i = 1; i <= 5; ++i) {
        std::string name = "S" + std::to_string(i) + ".DAT";
        WritePrintableFile(dir + "/" + name, 10000, static_cast<unsigned>(10 + i));
        slaveList += name + "\n";
    }
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WriteFileText(dir + "/slave.txt", slaveList);
    WritePairSettings(dir, "Baud=115200\nConnectmode=0\nBidirectional=1\n");
    LinkSim link;
    Copy slave;
    ASSERT_TRUE(StartLinkAndSlave(dir, "115200", &link, &slave)) << DumpRun(dir);
    MasterRun run = RunOneMaster(dir, link, "master");
    SleepMs(500);
    int slaveExit = CloseCopy(slave);
    StopLinkSim(link);
    ASSERT_TRUE(run.ended) << DumpRun(dir);
    EXPECT_EQ(slaveExit, 0);

    // One line names the first file the slave did not send; the master
    // received every file before it and none from it on.
    std::vector<std::string> cuts;
    for (const std::string& line : Lines(ReadFileText(dir + "/KOV_COM1.LOG")))
        if (line.find("***") != std::string::npos) cuts.push_back(line);
    ASSERT_EQ(cuts.size(), 1u) << DumpRun(dir);
    const std::string prefix = "*** Slave list cut short at s";
    ASSERT_EQ(cuts[0].rfind(prefix, 0), 0u) << cuts[0];
    EXPECT_EQ(cuts[0].substr(cuts[0].size() - 8), ".dat ***") << cuts[0];
    int cutAt = cuts[0][prefix.size()] - '0';
    ASSERT_GE(cutAt, 2);
    ASSERT_LE(cutAt, 5);
    std::vector<std::string> received = RowsOf(run.txt, "Received");
    ASSERT_EQ(received.size(), static_cast<size_t>(cutAt - 1)) << run.txt << cuts[0];
    for (int i = 1; i < cutAt; ++i) EXPECT_EQ(FileOf(received[i - 1]), "s" + std::to_string(i) + ".dat");
}

namespace {

// A lone master in connect mode 3 (the default) on a line with no modem at
// the far end: it talks to nobody, dialling and waiting for answers.
struct LoneMaster {
    std::string dir;
    LinkSim link;
    Copy master;
    bool held = false;
};

LoneMaster StartLoneModemMaster() {
    LoneMaster m;
    m.dir = TestDir() + "/work";
    WritePrintableFile(m.dir + "/F1.DAT", 1000, 1);
    WriteFileText(m.dir + "/KOVLAN.TXT", "F1.DAT\n");
    WriteFileText(m.dir + "/KOVLAN.INI", "[Ports]\nCOM1=" + m.dir + "/a\n");
    m.link = StartLinkSim(m.dir, {"--baud", "921600"});
    if (m.link.pid <= 0) return m;
    m.master = StartCopy(m.dir, {"-S"}, "master");
    m.held = WaitCopyHoldsPort(m.master, m.link.a, true, 10000);
    SleepMs(1500);  // in the middle of its modem dialogue
    return m;
}

}  // namespace

TEST(Drivers, AStopWithNoModemOnTheLineEndsTheTestWithinFiveSeconds) {
    LoneMaster m = StartLoneModemMaster();
    ASSERT_GT(m.link.pid, 0) << "kovlan-linksim did not start";
    ASSERT_TRUE(m.held) << ReadFileText(m.master.errPath);
    SignalCopy(m.master, SIGTERM);
    // The hang-up waits a few seconds for an answer to its hang-up string
    // that never comes, and no sync follows the stopped dial.
    bool freed = WaitCopyHoldsPort(m.master, m.link.a, false, 5000);
    int afterFirst = WaitCopyExit(m.master, 300);
    SignalCopy(m.master, SIGTERM);
    int afterSecond = WaitCopyExit(m.master, 4000);
    if (afterFirst == -1 && afterSecond == -1) CloseCopy(m.master);
    StopLinkSim(m.link);
    EXPECT_TRUE(freed) << "the test was still running 5 s after the Stop";
    EXPECT_EQ(afterFirst, -1) << "the first SIGTERM closed the window instead of stopping the test";
    EXPECT_EQ(afterSecond, 0);
}

TEST(Drivers, ASecondSigtermDuringTheUnwindingClosesTheProgram) {
    LoneMaster m = StartLoneModemMaster();
    ASSERT_GT(m.link.pid, 0) << "kovlan-linksim did not start";
    ASSERT_TRUE(m.held) << ReadFileText(m.master.errPath);
    SignalCopy(m.master, SIGTERM);
    SleepMs(200);  // the hang-up after the stop is under way
    SignalCopy(m.master, SIGTERM);
    int status = WaitCopyExit(m.master, 4000);
    if (status == -1) CloseCopy(m.master);
    StopLinkSim(m.link);
    EXPECT_EQ(status, 0) << "two close requests did not close the program";
    // The settings were saved as on any close.
    EXPECT_NE(ReadFileText(m.dir + "/KOVLAN.INI").find("[FirstCopy]"), std::string::npos);
}

TEST(Drivers, AMasterKilledMidFileDoesNotLockOutTheNextOne) {
    // The slave is left inside a file whose data never comes. The next
    // master's sync is taken for that data; after 10 s without a byte the
    // slave drops the frame, and 15 s after its sync the master sends it
    // again, which the slave now answers. Both waits run five times shorter
    // at both ends, in the same order; the dropped frame's line still names
    // the program's 10 s.
    ShortWaits waits(5);
    const std::string dir = TestDir() + "/work";
    WritePrintableFile(dir + "/BIG.DAT", 200000, 1);
    WritePrintableFile(dir + "/M1.DAT", 1000, 2);
    WriteFileText(dir + "/master.txt", "BIG.DAT\n");
    WriteFileText(dir + "/second.txt", "M1.DAT\n");
    WritePairSettings(dir, "Baud=115200\nConnectmode=0\nBidirectional=0\n");
    LinkSim link;
    Copy slave;
    ASSERT_TRUE(StartLinkAndSlave(dir, "115200", &link, &slave)) << DumpRun(dir);

    Copy doomed = StartCopy(dir, {"-S"}, "master");
    bool held = WaitCopyHoldsPort(doomed, link.b, true, 10000);
    SleepMs(2500);  // well inside BIG.DAT
    SignalCopy(doomed, SIGKILL);
    WaitCopyExit(doomed, 5000);

    Copy next = StartCopy(dir, {"-S", dir + "/second.txt"}, "again");
    bool started = WaitCopyHoldsPort(next, link.b, true, 10000);
    bool ended = started && WaitCopyHoldsPort(next, link.b, false, 60000);
    int nextExit = CloseCopy(next);
    int slaveExit = CloseCopy(slave);
    StopLinkSim(link);
    ASSERT_TRUE(held) << DumpRun(dir);
    ASSERT_TRUE(ended) << "the second master never got through\n" << DumpRun(dir);
    EXPECT_EQ(nextExit, 0);
    EXPECT_EQ(slaveExit, 0);

    const std::string slaveLog = ReadFileText(dir + "/KOV_COM1.LOG");
    EXPECT_EQ(CountOf(slaveLog, "*** Receive Error: No data for 10 s, frame dropped ***"), 1) << slaveLog;
    std::vector<std::string> sent = RowsOf(ReadFileText(dir + "/KOV_COM2.TXT"), "Sent");
    ASSERT_EQ(sent.size(), 1u) << DumpRun(dir);
    EXPECT_EQ(FileOf(sent[0]), "m1.dat");
    std::vector<std::string> received = RowsOf(ReadFileText(dir + "/KOV_COM1.TXT"), "Received");
    ASSERT_EQ(received.size(), 1u) << DumpRun(dir);
    EXPECT_EQ(received[0], sent[0]);
}

TEST(Drivers, ManySmallFilesAgainstOneLargeOneBothWaysKeepEveryResult) {
    // The slave's result frames for 300 small files wait behind its own
    // large file: far more than the start-up block holds.
    const std::string dir = TestDir() + "/work";
    std::string masterList;
    for (int i = 0; i < 300; ++i) masterList += "M.DAT\n";
    WritePrintableFile(dir + "/M.DAT", 100, 1);
    WritePrintableFile(dir + "/BIG.DAT", 60000, 2);  // longer on the line than all of M.DAT
    WriteFileText(dir + "/master.txt", masterList);
    WriteFileText(dir + "/slave.txt", "BIG.DAT\n");
    WritePairSettings(dir, "Baud=115200\nConnectmode=0\nBidirectional=1\n");
    LinkSim link;
    Copy slave;
    ASSERT_TRUE(StartLinkAndSlave(dir, "115200", &link, &slave)) << DumpRun(dir);
    MasterRun run = RunOneMaster(dir, link, "master");
    SleepMs(300);
    int slaveExit = CloseCopy(slave);
    StopLinkSim(link);
    ASSERT_TRUE(run.ended) << DumpRun(dir);
    EXPECT_EQ(slaveExit, 0);
    EXPECT_EQ(ReadFileText(slave.errPath), "");
    EXPECT_EQ(RowsOf(run.txt, "Sent").size(), 300u) << DumpRun(dir);
    ASSERT_EQ(RowsOf(run.txt, "Received").size(), 1u) << DumpRun(dir);
    EXPECT_EQ(RowsOf(ReadFileText(dir + "/KOV_COM1.TXT"), "Received").size(), 300u);
    EXPECT_EQ(run.log.find("***"), std::string::npos) << run.log;
}
