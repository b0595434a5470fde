// File data that reads like a modem's result is data: a file made of the
// modem's "NO CARRIER" line goes through a modem test whole.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

TEST(ModemData, AFileOfNoCarrierLinesIsReceivedInAModemTest) {
    const std::string dir = TestDir() + "/work";
    std::string data;
    for (int i = 0; i < 2000; ++i) data += "\r\nNO CARRIER\r\n";
    WriteFileText(dir + "/NOCARR.TXT", data);
    WriteFileText(dir + "/master.txt", "NOCARR.TXT\n");
    WriteFileText(dir + "/slave.txt", "NOCARR.TXT\n");
    WritePairSettings(dir, "Baud=115200\nConnectmode=3\nBidirectional=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200", "--modem"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    Copy slave = StartCopy(dir, {"-V"}, "slave");
    ASSERT_TRUE(WaitCopyHoldsPort(slave, link.a, true, 10000)) << DumpRun(dir);
    SleepMs(1000);  // the slave sets its modem to answer
    Copy master = StartCopy(dir, {"--master", "--mode", "3", "--one-way", "--baud", "115200", "--idle-timeout", "20"},
                            "master");
    int status = WaitCopyExit(master, 60000);
    if (status < 0) CloseCopy(master);
    SleepMs(300);
    CloseCopy(slave);
    StopLinkSim(link);
    const std::string dump = DumpRun(dir);

    EXPECT_EQ(status, 0) << dump;
    const std::vector<std::string> received = RowsOf(ReadFileText(dir + "/KOV_COM1.TXT"), "Received");
    ASSERT_EQ(received.size(), 1u) << dump;
    EXPECT_EQ(FileOf(received[0]), "nocarr.txt") << dump;
    EXPECT_EQ(RowsOf(ReadFileText(dir + "/KOV_COM2.TXT"), "Sent").size(), 1u) << dump;
    EXPECT_EQ(ReadFileText(dir + "/KOV_COM1.LOG").find("Carrier Lost"), std::string::npos) << dump;
}
