// Outputs that are FIFOs: an unattended run writes only to regular files and
// never waits in open() for a reader. A results file or chart that is a FIFO
// is refused before the test with one line and status 1; a log file that is
// one is reported as a file that cannot be written, and the test goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

const std::string BAUD = "1000000";

}  // namespace

TEST(OutputFifo, AResultsFileOrChartThatIsAFifoIsRefusedAtOnce) {
    const std::string dir = TestDir() + "/work";
    struct Case {
        const char* option;
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        {"--results", "results.fifo", "kovlan: cannot open the results file results.fifo: not a regular file\n"},
        {"--chart", "chart.fifo", "kovlan: cannot write the chart to chart.fifo: not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Let go of a copy held in open() after a while, so a failure ends.
        FifoGuard fifo(dir + "/" + c.name, 8000);
        Copy copy = StartCopy(dir, {"--master", "--port", "COM1", "--idle-timeout", "2", c.option, c.name}, "copy");
        int status = WaitCopyExit(copy, 6000);
        if (status == -1) CloseCopy(copy);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(ReadFileText(dir + "/copy.err"), c.line);
        EXPECT_EQ(ReadFileText(dir + "/copy.out"), "");
        // Refused before the test: no log file was opened.
        EXPECT_FALSE(std::filesystem::exists(dir + "/KOV_COM1.LOG"));
    }
}

TEST(OutputFifo, LogFilesThatAreFifosAreReportedAndTheTestGoesOn) {
    const std::string dir = TestDir() + "/work";
    const std::string real = std::filesystem::canonical(dir).string();
    WriteRandomFile(dir + "/M1.DAT", 3000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "Connectmode=0\n");
    // The slave (port 1) cannot keep its TXT file, the master (port 2) its
    // LOG file; the guards let a copy held in open() go after a while.
    FifoGuard slaveTxt(dir + "/KOV_COM1.TXT", 15000);
    FifoGuard masterLog(dir + "/KOV_COM2.LOG", 15000);
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir, {"--slave", "--port", "COM1", "--baud", BAUD, "--idle-timeout", "3"}, "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 8000);
    Copy master = StartCopy(
        dir, {"--master", "--port", "COM2", "--baud", BAUD, "--idle-timeout", "3", "--list", "master.txt"}, "master");
    int masterStatus = WaitCopyExit(master, 12000);
    int slaveStatus = WaitCopyExit(slave, 8000);
    // Reading the run's files must not wait on the FIFOs either.
    std::filesystem::remove(dir + "/KOV_COM1.TXT");
    std::filesystem::remove(dir + "/KOV_COM2.LOG");
    const std::string run = DumpRun(dir);
    if (masterStatus == -1) CloseCopy(master);
    if (slaveStatus == -1) CloseCopy(slave);
    StopLinkSim(link);
    ASSERT_TRUE(slaveOpened) << run;

    // Each copy ran its test through and failed for its file, which it
    // named with the reason.
    EXPECT_EQ(masterStatus, 1) << run;
    EXPECT_EQ(slaveStatus, 1) << run;
    EXPECT_NE(ReadFileText(dir + "/master.err").find("Cannot write " + real + "/KOV_COM2.LOG: not a regular file"),
              std::string::npos)
        << run;
    EXPECT_NE(ReadFileText(dir + "/slave.err").find("Cannot write " + real + "/KOV_COM1.TXT: not a regular file"),
              std::string::npos)
        << run;
    EXPECT_EQ(RowsOf(ReadFileText(dir + "/KOV_COM2.TXT"), "Sent").size(), 1u) << run;
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM1.LOG", "Received   m1.dat").size(), 1u) << run;
    EXPECT_EQ(
        LinesStartingWith(dir + "/KOV_COM1.LOG", "*** Cannot write " + real + "/KOV_COM1.TXT: not a regular file ***")
            .size(),
        1u)
        << run;
}
