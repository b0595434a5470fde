// Unattended masters whose far end stops speaking the protocol: a slave
// killed in the middle of a file (the line then takes none of the master's
// bytes), and a far end that sends nothing but junk. Each ends after its
// idle time with the watchdog's line and status 3, not hanging until a
// signal or the run's time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

const char* const WATCHDOG_LINE = "*** No answer from the far end for 3 s ***";

// A far end that writes printable junk, never a frame, into path.
pid_t StartJunkWriter(const std::string& path) {
    const std::string command = "exec yes 'no frame here, only junk' > '" + path + "'";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

void StopJunkWriter(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

struct GoneCase {
    const char* name;
    bool junk;  // else a slave that is killed mid-file
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class FarEndGone : public testing::TestWithParam<GoneCase> {};

}  // namespace

TEST_P(FarEndGone, TheMasterEndsAfterItsIdleTimeWithStatusThree) {
    const GoneCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/F1.DAT", 200000, 1);  // some 17 s each at 115200 bit/s
    WriteRandomFile(dir + "/F2.DAT", 200000, 2);
    WriteFileText(dir + "/master.txt", "F1.DAT\nF2.DAT\n");
    WritePairSettings(dir, "Connectmode=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    Copy slave;
    pid_t junk = -1;
    bool farEndUp;
    if (c.junk) {
        junk = StartJunkWriter(link.a);
        farEndUp = junk > 0;
    } else {
        slave = StartCopy(dir, {"--slave", "--port", "COM1", "--baud", "115200", "--idle-timeout", "3"}, "slave");
        farEndUp = WaitCopyHoldsPort(slave, link.a, true, 10000);
    }
    auto gone = std::chrono::steady_clock::now();
    Copy master = StartCopy(dir,
                            {"--master", "--port", "COM2", "--baud", "115200", "--mode", "0", "--list", "master.txt",
                             "--idle-timeout", "3", "--results", "master.jsonl"},
                            "master");
    bool masterUp = WaitCopyHoldsPort(master, link.b, true, 10000);
    if (!c.junk) {
        // Well inside F1: the slave vanishes without a word.
        bool inFile = WaitForCount(dir + "/KOV_COM1.LOG", "COM1: ", 1, 10000);
        SleepMs(1500);
        SignalCopy(slave, SIGKILL);
        WaitCopyExit(slave, 5000);
        gone = std::chrono::steady_clock::now();
        EXPECT_TRUE(inFile);
    }
    int status = WaitCopyExit(master, 20000);
    int took = ElapsedMs(gone);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    if (status == -1) CloseCopy(master);
    StopJunkWriter(junk);
    StopLinkSim(link);

    ASSERT_TRUE(farEndUp && masterUp) << run;
    EXPECT_EQ(status, 3) << "the master did not end by itself with status 3\n" << run;
    EXPECT_GE(took, 3000) << run;
    EXPECT_LE(took, 10000) << run;
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM2.LOG", WATCHDOG_LINE).size(), 1u) << run;
    EXPECT_NE(ReadFileText(master.outPath).find("status 3"), std::string::npos) << run;
}

INSTANTIATE_TEST_SUITE_P(Ways, FarEndGone,
                         testing::Values(GoneCase{"SlaveKilledMidFile", false}, GoneCase{"OnlyJunk", true}),
                         [](const testing::TestParamInfo<GoneCase>& info) { return info.param.name; });
