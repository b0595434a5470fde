// A slave takes the direction and the connect mode from the master's opening
// sync. Here the two copies run in working directories of their own, each a
// first copy there with settings of its own that differ from the other's, so
// only the sync can bring them the master's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

TEST(SyncSettings, ASlaveInADirectoryOfItsOwnTakesTheMastersDirectionAndConnectMode) {
    const std::string dir = TestDir() + "/work";
    const std::string masterDir = dir + "/master";
    const std::string slaveDir = dir + "/slave";
    std::filesystem::create_directories(masterDir);
    std::filesystem::create_directories(slaveDir);
    LinkSim link = StartLinkSim(dir, {"--baud", "115200", "--modem"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    // The master: two-way, one connection for the whole test.
    WriteRandomFile(masterDir + "/M1.DAT", 5000, 1);
    WriteFileText(masterDir + "/list.txt", "M1.DAT\n");
    WriteFileText(masterDir + "/KOVLAN.INI",
                  "[General]\nBaud=115200\nConnectmode=3\nBidirectional=1\nPassCount=1\nShowModem=1\n"
                  "[FirstCopy]\nPort=1\nFileList=list.txt\n[Ports]\nCOM1=" +
                      link.a + "\n");
    // The slave's own settings say one-way, a connection per file.
    WriteRandomFile(slaveDir + "/S1.DAT", 4000, 2);
    WriteFileText(slaveDir + "/list.txt", "S1.DAT\n");
    WriteFileText(slaveDir + "/KOVLAN.INI",
                  "[General]\nBaud=115200\nConnectmode=1\nBidirectional=0\nPassCount=1\nShowModem=1\n"
                  "[FirstCopy]\nPort=1\nFileList=list.txt\n[Ports]\nCOM1=" +
                      link.b + "\n");

    Copy slave = StartCopy(slaveDir, {"-V"}, "slave");
    ASSERT_TRUE(WaitCopyHoldsPort(slave, link.b, true, 10000)) << ReadFileText(slave.errPath);
    Copy master = StartCopy(masterDir, {"-S"}, "master");
    // The master's test is over once its file is answered and the slave's
    // file has come in.
    const std::string masterTxt = masterDir + "/KOV_COM1.TXT";
    bool sent = WaitForCount(masterTxt, "Sent\t", 1, 60000);
    bool received = WaitForCount(masterTxt, "Received\t", 1, 60000);
    SleepMs(500);
    EXPECT_EQ(CloseCopy(master), 0);
    SleepMs(500);
    EXPECT_EQ(CloseCopy(slave), 0);
    StopLinkSim(link);
    const std::string dump = "master log:\n" + ReadFileText(masterDir + "/KOV_COM1.LOG") + "\nslave log:\n" +
                             ReadFileText(slaveDir + "/KOV_COM1.LOG") + "\nmaster err:\n" +
                             ReadFileText(master.errPath) + "\nslave err:\n" + ReadFileText(slave.errPath);
    ASSERT_TRUE(sent) << dump;

    // Two-way, as the master asked: the slave's own list came back.
    EXPECT_TRUE(received) << dump;
    EXPECT_EQ(RowsOf(ReadFileText(slaveDir + "/KOV_COM1.TXT"), "Sent").size(), 1u) << dump;
    // The slave kept the master's direction and mode, and saved them.
    const std::string slaveIni = ReadFileText(slaveDir + "/KOVLAN.INI");
    EXPECT_NE(slaveIni.find("\nBidirectional=1\n"), std::string::npos) << slaveIni;
    EXPECT_NE(slaveIni.find("\nConnectmode=3\n"), std::string::npos) << slaveIni;
    // Both copies were first copies in their directories.
    EXPECT_NE(slaveIni.find("[FirstCopy]"), std::string::npos) << slaveIni;
    EXPECT_EQ(slaveIni.find("[SecondCopy]"), std::string::npos) << slaveIni;
}
