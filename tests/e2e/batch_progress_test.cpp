// Progress lines of unattended runs: with --progress each copy writes one
// line per file on standard error as the file completes, both directions
// in a two-way test, each naming its direction; without it (standard error
// being a file here, no terminal) none appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

const std::string BAUD = "1000000";

struct ProgressRun {
    const char* name;
    bool progress;
};

void PrintTo(const ProgressRun& r, std::ostream* out) { *out << r.name; }

class BatchProgress : public testing::TestWithParam<ProgressRun> {};

// "sent m1.dat 6,034 B 0.061 s 998,991 bps 0.999" and the like.
// (A one-way test's lines have no direction word.)
const std::regex PROGRESS_LINE(R"(^((sent|received) )?(\S+) ([0-9]{1,3}(,[0-9]{3})*) B [0-9]+\.[0-9]{3} s )"
                               R"([0-9]{1,3}(,[0-9]{3})* bps [0-9]+\.[0-9]{3}$)");

// The progress lines of a standard error text: "[direction ]name bytes".
std::vector<std::string> ProgressLines(const std::string& err) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(err)) {
        std::smatch m;
        if (std::regex_match(line, m, PROGRESS_LINE)) found.push_back(m[1].str() + m[3].str() + " " + m[4].str());
        // Any line with the shape of one, whatever its words.
        else if (line.find(" bps ") != std::string::npos)
            found.push_back("odd: " + line);
    }
    return found;
}

// A slave on COM1 and a master on COM2 over the virtual link, each with its
// own options, both run to their end (bounded); what they wrote is kept.
struct PairRun {
    bool slaveOpened = false;
    int masterStatus = -1;
    int slaveStatus = -1;
    std::string masterErr;
    std::string slaveErr;
    std::string dump;  // both copies' logs and standard error, for a failure message
};

PairRun RunPair(const std::string& dir, std::vector<std::string> slaveArgs, std::vector<std::string> masterArgs) {
    PairRun r;
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    if (link.pid <= 0) {
        r.dump = "kovlan-linksim did not start";
        return r;
    }
    const std::vector<std::string> common = {"--baud", BAUD, "--mode", "0"};
    slaveArgs.insert(slaveArgs.begin(), {"--slave", "--port", "COM1"});
    slaveArgs.insert(slaveArgs.end(), common.begin(), common.end());
    masterArgs.insert(masterArgs.begin(), {"--master", "--port", "COM2", "--list", "master.txt"});
    masterArgs.insert(masterArgs.end(), common.begin(), common.end());
    Copy slave = StartCopy(dir, slaveArgs, "slave");
    r.slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir, masterArgs, "master");
    r.masterStatus = WaitCopyExit(master, 60000);
    r.slaveStatus = WaitCopyExit(slave, 20000);
    r.dump = DumpRun(dir);
    if (master.pid > 0) CloseCopy(master);
    if (slave.pid > 0) CloseCopy(slave);
    StopLinkSim(link);
    r.masterErr = ReadFileText(master.errPath);
    r.slaveErr = ReadFileText(slave.errPath);
    return r;
}

}  // namespace

TEST_P(BatchProgress, OneLinePerFileOnStandardErrorOnlyWhenAskedFor) {
    const ProgressRun& r = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteRandomFile(dir + "/M2.DAT", 13000, 2);
    WriteRandomFile(dir + "/S1.DAT", 9000, 3);
    WriteFileText(dir + "/master.txt", "M1.DAT\nM2.DAT\n");
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");
    WritePairSettings(dir, "");
    std::vector<std::string> slaveArgs = {"--idle-timeout", "30"};
    std::vector<std::string> masterArgs = {"--two-way", "--idle-timeout", "30"};
    if (r.progress) {
        slaveArgs.push_back("--progress");
        masterArgs.push_back("--progress");
    }
    const PairRun pair = RunPair(dir, slaveArgs, masterArgs);
    const std::string& run = pair.dump;
    ASSERT_TRUE(pair.slaveOpened) << run;
    EXPECT_EQ(pair.masterStatus, 0) << run;
    EXPECT_EQ(pair.slaveStatus, 0) << run;

    std::vector<std::string> masterLines = ProgressLines(pair.masterErr);
    std::vector<std::string> slaveLines = ProgressLines(pair.slaveErr);
    if (!r.progress) {
        EXPECT_TRUE(masterLines.empty()) << run;
        EXPECT_TRUE(slaveLines.empty()) << run;
        return;
    }
    // Each end's line for each file, in the order the records came; the
    // bytes are the file and its 34 bytes of frames, as the records count
    // them. The far end's "Sent" measure and this end's own "Received" one
    // may come in either order between the two directions.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(masterLines),
              (std::vector<std::string>{"received s1.dat 9,034", "sent m1.dat 6,034", "sent m2.dat 13,034"}))
        << run;
    EXPECT_EQ(sorted(slaveLines),
              (std::vector<std::string>{"received m1.dat 6,034", "received m2.dat 13,034", "sent s1.dat 9,034"}))
        << run;
}

INSTANTIATE_TEST_SUITE_P(Runs, BatchProgress,
                         testing::Values(ProgressRun{"WithProgress", true}, ProgressRun{"WithoutProgress", false}),
                         [](const testing::TestParamInfo<ProgressRun>& info) { return std::string(info.param.name); });

TEST(BatchProgressFailure, AFileThatCouldNotBeSentGetsItsFailedLine) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\nGONE.DAT\n");
    WriteFileText(dir + "/slave.txt", "");
    WritePairSettings(dir, "");
    const PairRun pair = RunPair(dir, {"--idle-timeout", "5", "--no-progress"},
                                 {"--one-way", "--idle-timeout", "5", "--progress"});
    const std::string& run = pair.dump;
    ASSERT_TRUE(pair.slaveOpened) << run;
    EXPECT_EQ(pair.masterStatus, 1) << run;

    // The missing file's line names its path and why; the file that went
    // through still gets its figures; --no-progress keeps the slave quiet.
    const std::string& err = pair.masterErr;
    EXPECT_EQ(CountOf(err, "\n" + dir + "/GONE.DAT failed: File not found\n"), 1) << run;
    EXPECT_EQ(ProgressLines(err), (std::vector<std::string>{"m1.dat 6,034"})) << run;
    EXPECT_TRUE(ProgressLines(pair.slaveErr).empty()) << run;
}
