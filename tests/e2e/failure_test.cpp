// Two real copies over the virtual link when something goes wrong: a file of
// the list is missing, no slave answers, the line is cut in the middle of a
// file. In each case the test ends (or goes on) the way
// the program promises, nothing hangs, and the log files tell what happened.
#include <gtest/gtest.h>

#include <cstdio>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

const char* const TXT_COLUMNS = "Event\tFile\tBytes\tSeconds\tBPS\tRemarks";

// ---------------------------------------------------------------- missing file

struct MissingFileRun {
    std::string dir;
    std::string missingPath;  // as the program names it
    std::string masterErr, slaveErr;
    std::string masterLog, masterTxt, slaveLog, slaveTxt;
    bool errorShown = false;
    bool portFreed = false;
    int masterRunning = 0;  // exit status to a wait of 0 ms after the test ended: -1 while it runs
    int masterExit = -1;    // after one close request
    int slaveExit = -1;
};

// A master whose list names F1.DAT, F2.DAT, a file that does not exist, and
// F3.DAT, against a one-way slave.
MissingFileRun RunMissingFile() {
    MissingFileRun run;
    run.dir = TestDir() + "/work";
    const std::string& dir = run.dir;
    WritePrintableFile(dir + "/F1.DAT", 6000, 1);
    WritePrintableFile(dir + "/F2.DAT", 100000, 2);  // outlasts the transmit queue: F1's result comes back meanwhile
    WritePrintableFile(dir + "/F3.DAT", 6000, 3);
    WriteFileText(dir + "/master.txt", "F1.DAT\nF2.DAT\nMISSING.DAT\nF3.DAT\n");
    WriteFileText(dir + "/slave.txt", "F3.DAT\n");
    WritePairSettings(dir, "Baud=921600\nConnectmode=0\nBidirectional=0\n");
    run.missingPath = std::filesystem::canonical(dir).string() + "/MISSING.DAT";

    LinkSim link = StartLinkSim(dir, {"--baud", "921600"});
    if (link.pid <= 0) return run;
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir, {"-S"}, "master");

    run.errorShown = WaitForCount(master.errPath, "File not found", 1, 30000);
    // The test has ended once the port is given back (and another opener
    // could take it); then one close request closes the window, where a
    // running test would only stop at the first.
    run.portFreed = run.errorShown && WaitCopyHoldsPort(master, link.b, false, 10000) && !PortInUse(link.b);
    SleepMs(300);
    run.masterRunning = WaitCopyExit(master, 0);
    SignalCopy(master, SIGTERM);
    run.masterExit = WaitCopyExit(master, 10000);
    if (run.masterExit == -1) CloseCopy(master);
    run.slaveExit = CloseCopy(slave);
    StopLinkSim(link);

    run.masterErr = ReadFileText(dir + "/master.err");
    run.slaveErr = ReadFileText(dir + "/slave.err");
    run.masterLog = ReadFileText(dir + "/KOV_COM2.LOG");
    run.masterTxt = ReadFileText(dir + "/KOV_COM2.TXT");
    run.slaveLog = ReadFileText(dir + "/KOV_COM1.LOG");
    run.slaveTxt = ReadFileText(dir + "/KOV_COM1.TXT");
    return run;
}

}  // namespace

TEST(Failure, MissingFileEndsTheTestAfterItsBoxWithEarlierFilesLogged) {
    MissingFileRun run = RunMissingFile();
    ASSERT_TRUE(run.errorShown) << DumpRun(run.dir);

    // The box, as one line on standard error, and no other box.
    EXPECT_EQ(run.masterErr, "KOVCOM: File not found: " + run.missingPath + "\n");
    EXPECT_EQ(run.slaveErr, "");

    // The test ended by itself: the port was given back while the window
    // stayed open, and the window closed at the first request.
    EXPECT_TRUE(run.portFreed) << "the master still holds its port after the box";
    EXPECT_EQ(run.masterRunning, -1) << "the master went away by itself";
    EXPECT_EQ(run.masterExit, 0);
    EXPECT_EQ(run.slaveExit, 0);

    // Master: header, column names, and "Sent" records with the slave's
    // figures for both files handed over whole: the master waits for F2's
    // result frame before it ends the test. Nothing after the gap is sent.
    std::vector<std::string> txt = Lines(run.masterTxt);
    ASSERT_GE(txt.size(), 3u) << run.masterTxt;
    EXPECT_EQ(txt[1], TXT_COLUMNS);
    ASSERT_EQ(txt.size(), 4u) << run.masterTxt;
    std::vector<std::string> masterSent = RowsOf(run.masterTxt, "Sent");
    ASSERT_EQ(masterSent.size(), 2u) << run.masterTxt;
    EXPECT_EQ(FileOf(masterSent[0]), "f1.dat");
    EXPECT_EQ(FileOf(masterSent[1]), "f2.dat");

    std::vector<std::string> log = Lines(run.masterLog);
    ASSERT_GE(log.size(), 4u) << run.masterLog;
    EXPECT_EQ(log[0], txt[0]);  // the same header in both files
    EXPECT_EQ(log[1].rfind("COM2: ACX=", 0), 0u) << log[1];
    EXPECT_EQ(log[2].rfind("Round trip: ", 0), 0u) << log[2];
    EXPECT_EQ(log[3].rfind("Sent       f1.dat", 0), 0u) << log[3];
    // The box's words follow at once in the LOG file; F2's result frame
    // comes back after them, then the line that says why the test ended,
    // and the summary.
    ASSERT_EQ(log.size(), 8u) << run.masterLog;
    EXPECT_EQ(log[4], "*** File not found: " + run.missingPath + " ***");
    EXPECT_EQ(log[5].rfind("Sent       f2.dat", 0), 0u) << log[5];
    EXPECT_EQ(log[6], "*** Test ended: File not found ***");
    EXPECT_EQ(log[7].rfind("Summary: 2 files, ", 0), 0u) << log[7];

    // Slave: F1 received with the figures the master logged; nothing of the
    // files after the missing one.
    std::vector<std::string> slaveReceived = RowsOf(run.slaveTxt, "Received");
    ASSERT_FALSE(slaveReceived.empty()) << run.slaveTxt;
    EXPECT_EQ(slaveReceived[0], masterSent[0]);
    EXPECT_EQ(CountOf(run.slaveLog, "\nReceived   f1.dat"), 1) << run.slaveLog;
    EXPECT_EQ(run.slaveLog.find("f3.dat"), std::string::npos) << run.slaveLog;
    EXPECT_EQ(run.slaveLog.find("***"), std::string::npos) << run.slaveLog;
}

TEST(Failure, FileHandedOverBeforeAMissingOneStillReachesTheSlave) {
    // F2 was handed over whole before the missing file stopped the test; it
    // still goes out before the port is closed, so the slave logs it, with
    // the figures the master logged from its result frame.
    MissingFileRun run = RunMissingFile();
    ASSERT_TRUE(run.errorShown) << DumpRun(run.dir);
    std::vector<std::string> slaveReceived = RowsOf(run.slaveTxt, "Received");
    ASSERT_EQ(slaveReceived.size(), 2u) << run.slaveTxt;
    EXPECT_EQ(FileOf(slaveReceived[1]), "f2.dat");
    EXPECT_EQ(slaveReceived[1].substr(0, 14), "f2.dat\t100034\t");
    std::vector<std::string> masterSent = RowsOf(run.masterTxt, "Sent");
    ASSERT_EQ(masterSent.size(), 2u) << run.masterTxt;
    EXPECT_EQ(masterSent[1], slaveReceived[1]);
}

// ---------------------------------------------------------------- no slave

namespace {

struct NoSlaveCase {
    const char* name;
    bool modem;
};

void PrintTo(const NoSlaveCase& c, std::ostream* os) { *os << c.name; }

class NoSlave : public testing::TestWithParam<NoSlaveCase> {};

}  // namespace

TEST_P(NoSlave, MasterStopsAtTheFirstSigtermAndClosesAtTheSecond) {
    const NoSlaveCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    WritePrintableFile(dir + "/F1.DAT", 6000, 1);
    WriteFileText(dir + "/slave.txt", "F1.DAT\n");  // a lone copy is the first copy
    // In the modem mode the far modem rings unanswered; S7=1 makes the
    // master's modem give up after a second with NO ANSWER, and the master
    // dials again after its pause, as it would for ever.
    WritePairSettings(dir, std::string("Baud=921600\nBidirectional=0\nConnectmode=") + (c.modem ? "3" : "0") + "\n",
                      c.modem ? "ATSetup=&F W1 S7=1\n" : "");
    std::vector<std::string> options = {"--baud", "921600"};
    if (c.modem) options.push_back("--modem");
    LinkSim link = StartLinkSim(dir, options);
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    Copy master = StartCopy(dir, {"-S"}, "master");
    bool held = WaitCopyHoldsPort(master, link.a, true, 10000);
    // Direct: the sync frame is out at once. Modem: time for the set-up, a
    // dial and its NO ANSWER a second later.
    SleepMs(c.modem ? 3500 : 500);

    SignalCopy(master, SIGTERM);
    bool freed = held && WaitCopyHoldsPort(master, link.a, false, 15000) && !PortInUse(link.a);
    // The test is over but the window stays open.
    int afterFirst = WaitCopyExit(master, 1000);
    const std::string log = ReadFileText(dir + "/KOV_COM1.LOG");
    const std::string txt = ReadFileText(dir + "/KOV_COM1.TXT");
    SignalCopy(master, SIGTERM);
    int afterSecond = WaitCopyExit(master, 10000);
    if (afterFirst == -1 && afterSecond == -1) CloseCopy(master);
    StopLinkSim(link);

    ASSERT_TRUE(held) << "the master did not open its port\n" << log << ReadFileText(master.errPath);
    EXPECT_TRUE(freed) << "the port was not given back after the first SIGTERM";
    EXPECT_EQ(afterFirst, -1) << "the first SIGTERM closed the window instead of stopping the test";
    EXPECT_EQ(afterSecond, 0);
    EXPECT_EQ(ReadFileText(master.errPath), "");

    // LOG: the header, the port line, in the modem mode the modem's answers;
    // no record and no error. TXT: header and column names only, for
    // a test that moved nothing.
    std::vector<std::string> logLines = Lines(log);
    std::vector<std::string> txtLines = Lines(txt);
    ASSERT_GE(logLines.size(), 2u) << log;
    ASSERT_EQ(txtLines.size(), 2u) << txt;
    EXPECT_EQ(logLines[0], txtLines[0]);
    EXPECT_EQ(txtLines[1], TXT_COLUMNS);
    EXPECT_EQ(logLines[1].rfind("COM1: ACX=", 0), 0u) << logLines[1];
    if (c.modem) {
        EXPECT_NE(log.find("AT&F W1 S7=1"), std::string::npos) << log;
        EXPECT_NE(log.find("NO ANSWER"), std::string::npos) << log;
        // Every dial went unanswered, and the summary counts them.
        EXPECT_NE(logLines.back().find(" no_answer="), std::string::npos) << log;
        EXPECT_EQ(logLines.back().find(" no_answer=0"), std::string::npos) << log;
    } else {
        ASSERT_EQ(logLines.size(), 3u) << log;
    }
    EXPECT_EQ(logLines.back().rfind("Summary: 0 files, ", 0), 0u) << log;
    for (const std::string& line : logLines) {
        EXPECT_EQ(line.find("Sent"), std::string::npos) << line;
        EXPECT_EQ(line.find("Received"), std::string::npos) << line;
        EXPECT_EQ(line.find("***"), std::string::npos) << line;
        EXPECT_EQ(line.find("CONNECT"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, NoSlave, testing::Values(NoSlaveCase{"Direct", false}, NoSlaveCase{"Modem", true}),
                         [](const testing::TestParamInfo<NoSlaveCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- line cut

TEST(Failure, CarrierLostInTheMiddleOfAFileEndsTheMasterAndTheSlaveAnswersAgain) {
    const std::string dir = TestDir() + "/work";
    WritePrintableFile(dir + "/F1.DAT", 6000, 1);
    WritePrintableFile(dir + "/F2.DAT", 60000, 2);
    WriteFileText(dir + "/master.txt", "F1.DAT\nF2.DAT\n");
    WriteFileText(dir + "/slave.txt", "F1.DAT\n");
    WritePairSettings(dir, "Baud=921600\nConnectmode=3\nBidirectional=0\n");
    // Bytes on the line before F2's data: the opening sync and its answer
    // (12 each), F1 with its frames (6034) and its result (66). The cut falls
    // 20000 bytes into F2; it happens once, later calls work.
    const int cutAfter = 12 + 12 + 6034 + 66 + 20000;
    LinkSim link = StartLinkSim(dir, {"--baud", "921600", "--modem", "--cut-after", std::to_string(cutAfter)});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    const std::string slaveLog = dir + "/KOV_COM1.LOG";
    const std::string masterLog = dir + "/KOV_COM2.LOG";
    const std::string masterTxt = dir + "/KOV_COM2.TXT";

    Copy slave = StartCopy(dir, {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    SleepMs(1000);  // the slave sets its modem to answer
    Copy master = StartCopy(dir, {"-S"}, "master");

    // After the cut the master hangs up and gives its port back; its window
    // stays open and closes at the first request. Its log files are written
    // out when its test ends.
    bool opened = WaitCopyHoldsPort(master, link.b, true, 10000);
    bool freed = opened && WaitCopyHoldsPort(master, link.b, false, 30000);
    bool lost = freed && CountOf(ReadFileText(masterLog), "*** Carrier Lost ***") > 0;
    SleepMs(300);
    int masterRunning = WaitCopyExit(master, 0);
    SignalCopy(master, SIGTERM);
    int masterExit = WaitCopyExit(master, 10000);
    if (masterExit == -1 && masterRunning == -1) CloseCopy(master);
    const std::string firstLog = ReadFileText(masterLog);
    const std::string firstTxt = ReadFileText(masterTxt);

    // The slave goes back to answering: 1.5 s after the lost carrier it sets
    // its modem up for a call again, while the master was still hanging up.
    // A second master then runs its whole test against it.
    SleepMs(500);
    Copy again = StartCopy(dir, {"-S"}, "again");
    bool secondDone = lost && WaitCopyHoldsPort(again, link.b, true, 10000) &&
                      WaitCopyHoldsPort(again, link.b, false, 40000);
    int againExit = CloseCopy(again);
    bool slaveRunning = WaitCopyExit(slave, 0) == -1;
    int slaveExit = CloseCopy(slave);
    StopLinkSim(link);

    ASSERT_TRUE(opened) << DumpRun(dir);
    ASSERT_TRUE(freed) << "the master kept its port after the cut\n" << DumpRun(dir);
    ASSERT_TRUE(lost) << DumpRun(dir);
    EXPECT_EQ(masterRunning, -1) << "the master went away by itself";
    EXPECT_EQ(masterExit, 0);
    EXPECT_EQ(ReadFileText(master.errPath), "");

    // The first master: F1 went through, F2 was cut; one carrier line.
    EXPECT_EQ(CountOf(firstLog, "*** Carrier Lost ***"), 1) << firstLog;
    EXPECT_EQ(RowsOf(firstTxt, "Sent").size(), 1u) << firstTxt;
    EXPECT_EQ(firstTxt.find("f2.dat"), std::string::npos) << firstTxt;

    ASSERT_TRUE(secondDone) << DumpRun(dir);
    EXPECT_EQ(againExit, 0);
    EXPECT_TRUE(slaveRunning) << "the slave ended by itself";
    EXPECT_EQ(slaveExit, 0);
    EXPECT_EQ(ReadFileText(slave.errPath), "");
    EXPECT_EQ(ReadFileText(dir + "/again.err"), "");

    // The second master's records (after the first test's) match the
    // slave's: F1 twice in all, F2 once, nothing of the cut F2 on the slave.
    const std::string secondTxt = ReadFileText(masterTxt).substr(firstTxt.size());
    std::vector<std::string> secondSent = RowsOf(secondTxt, "Sent");
    std::vector<std::string> slaveReceived = RowsOf(ReadFileText(dir + "/KOV_COM1.TXT"), "Received");
    ASSERT_EQ(secondSent.size(), 2u) << secondTxt;
    ASSERT_EQ(slaveReceived.size(), 3u) << ReadFileText(dir + "/KOV_COM1.TXT");
    EXPECT_EQ(FileOf(slaveReceived[0]), "f1.dat");
    EXPECT_EQ(slaveReceived[0], RowsOf(firstTxt, "Sent")[0]);
    EXPECT_EQ(slaveReceived[1], secondSent[0]);
    EXPECT_EQ(slaveReceived[2], secondSent[1]);
    EXPECT_EQ(FileOf(secondSent[0]), "f1.dat");
    EXPECT_EQ(FileOf(secondSent[1]), "f2.dat");
    const std::string secondLog = ReadFileText(masterLog).substr(firstLog.size());
    EXPECT_EQ(secondLog.find("***"), std::string::npos) << secondLog;
    // The slave saw the carrier go in the middle of F2 and says so once;
    // otherwise nothing but records and modem lines (the second master's
    // closing hang-up is no loss), and its modem set up to answer once more
    // after the cut.
    const std::string slaveText = ReadFileText(slaveLog);
    EXPECT_EQ(CountOf(slaveText, "***"), 2) << slaveText;
    EXPECT_EQ(CountOf(slaveText, "*** Carrier Lost ***"), 1) << slaveText;
    EXPECT_LT(slaveText.find("*** Carrier Lost ***"), slaveText.find("ATS0=1 OK", slaveText.find("f1.dat")))
        << "the loss is logged before the slave answers again\n"
        << slaveText;
    EXPECT_GE(CountOf(slaveText, "ATS0=1 OK"), 2) << slaveText;
}
