// The log files of two real copies over the virtual link: what a copy logs is
// in its files while it still runs, and a log file that cannot take lines is
// reported once while the test goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

TEST(LogFiles, RecordsAreInTheFilesWhileTheCopiesRunAndAFullDiskIsReportedOnce) {
    const std::string dir = TestDir() + "/work";
    for (unsigned i = 1; i <= 3; ++i) {
        WriteRandomFile(dir + "/F" + std::to_string(i) + ".DAT", 3000, i);
    }
    WriteFileText(dir + "/master.txt", "F1.DAT\nF2.DAT\nF3.DAT\n");
    WriteFileText(dir + "/slave.txt", "F1.DAT\n");
    WriteFileText(dir + "/KOVLAN.INI",
                  "[General]\nBaud=921600\nPassCount=1\nConnectmode=0\nBidirectional=0\n"
                  "[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                  "[SecondCopy]\nPort=2\nFileList=master.txt\n"
                  "[Ports]\nCOM1=" +
                      dir + "/a\nCOM2=" + dir + "/b\n");
    // The slave's LOG file is as long as the slave's files may grow (its
    // file size limit): a disk without room for one more line of it, while
    // its TXT file still has room.
    constexpr rlim_t FULL_SIZE = 65536;
    WriteFileText(dir + "/KOV_COM1.LOG", std::string(FULL_SIZE, '.'));
    const std::string slaveLog = std::filesystem::canonical(dir).string() + "/KOV_COM1.LOG";

    LinkSim link = StartLinkSim(dir, {"--baud", "921600"});
    ASSERT_GT(link.pid, 0);
    FileSizeLimit full(FULL_SIZE);  // the slave inherits it
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    full.Lift();
    ASSERT_TRUE(WaitCopyHoldsPort(slave, link.a, true, 10000));
    Copy master = StartCopy(dir, {"-S"}, "master");

    // Both copies still run (the master's window stays open after its test):
    // every record is already in the files.
    bool slaveRows = WaitForCount(dir + "/KOV_COM1.TXT", "\nReceived\t", 3, 30000);
    bool masterRows = WaitForCount(dir + "/KOV_COM2.TXT", "\nSent\t", 3, 30000);
    bool masterLines = WaitForCount(dir + "/KOV_COM2.LOG", "\nSent       ", 3, 30000);
    EXPECT_TRUE(CopyRunning(slave));
    EXPECT_TRUE(CopyRunning(master));

    EXPECT_EQ(CloseCopy(master), 0);
    EXPECT_EQ(CloseCopy(slave), 0);
    StopLinkSim(link);

    EXPECT_TRUE(slaveRows) << ReadFileText(dir + "/KOV_COM1.TXT");
    EXPECT_TRUE(masterRows) << ReadFileText(dir + "/KOV_COM2.TXT");
    EXPECT_TRUE(masterLines) << ReadFileText(dir + "/KOV_COM2.LOG");
    // One box for the whole test, with the path and the system's reason.
    EXPECT_EQ(ReadFileText(dir + "/slave.err"),
              "KOVCOM: Cannot write " + slaveLog + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(ReadFileText(dir + "/master.err"), "");
}
