// The round trip a master measures with its syncs, over a line that delays
// each direction: twice the delay, whatever the line rate.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct Trips {
    std::vector<std::string> lines;  // "Round trip: N ms" of the master
    unsigned first = 0;
    unsigned low = 0, median = 0, high = 0;  // from the summary
    std::string slaveLog;
};

unsigned After(const std::string& line, const std::string& key) {
    std::size_t at = line.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<unsigned>(std::stoul(line.substr(at + key.size())));
}

// A one-way test of two small files at 115200 bit/s over a line that
// delays each direction by delayMs, in a directory of its own.
void RunDelayed(const char* delayMs, Trips* t, const std::string& name = "work") {
    const std::string dir = TestDir() + "/" + name;
    std::filesystem::create_directories(dir);
    WritePrintableFile(dir + "/A.DAT", 2000, 1);
    WritePrintableFile(dir + "/B.DAT", 2000, 2);
    WriteFileText(dir + "/master.txt", "A.DAT\nB.DAT\n");
    WriteFileText(dir + "/slave.txt", "");
    WritePairSettings(dir, "Baud=115200\nConnectmode=0\nBidirectional=0\n");

    LinkSim link = StartLinkSim(dir, {"--baud", "115200", "--delay", delayMs});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir, {"-S"}, "master");
    bool started = WaitCopyHoldsPort(master, link.b, true, 10000);
    bool ended = started && WaitCopyHoldsPort(master, link.b, false, 60000);
    CloseCopy(master);
    CloseCopy(slave);
    StopLinkSim(link);
    ASSERT_TRUE(ended) << DumpRun(dir);

    const std::string log = ReadFileText(dir + "/KOV_COM2.LOG");
    std::string summary;
    for (const std::string& line : Lines(log)) {
        if (line.rfind("Round trip: ", 0) == 0) t->lines.push_back(line);
        if (line.rfind("Summary: ", 0) == 0) summary = line;
    }
    // One connection: logged once.
    ASSERT_EQ(t->lines.size(), 1u) << log;
    t->first = After(t->lines[0], "Round trip: ");
    EXPECT_EQ(t->lines[0], "Round trip: " + std::to_string(t->first) + " ms");
    ASSERT_FALSE(summary.empty()) << log;
    t->low = After(summary, " rtt_min_ms=");
    t->median = After(summary, " rtt_median_ms=");
    t->high = After(summary, " rtt_max_ms=");
    t->slaveLog = ReadFileText(dir + "/KOV_COM1.LOG");
}

}  // namespace

// The delay shows in the round trip and in the summary, in order, and only
// the master measures.
TEST(RoundTrip, ALineDelayedFiftyMillisecondsEachWayShowsTheDelay) {
    Trips t;
    ASSERT_NO_FATAL_FAILURE(RunDelayed("50", &t));
    EXPECT_GE(t.first, 97u) << t.lines[0];
    EXPECT_LE(t.first, 130u) << t.lines[0];
    EXPECT_GE(t.low, 97u);
    EXPECT_LE(t.low, t.median);
    EXPECT_LE(t.median, t.high);
    EXPECT_LE(t.high, 130u);
    EXPECT_EQ(t.slaveLog.find("Round trip"), std::string::npos);
}

// Within 3 ms of twice the delay. The master times from the sync's hand-over
// to the port (after its stamp's wait for the millisecond) to the reply's
// arrival as the driver read it, so neither end's pump or log work counts;
// what is left beyond the delay is the slave's turn-around (its answer's
// stamp waits up to a millisecond) and the pseudo-terminals' hand-offs,
// about a millisecond in all on an idle machine. On a machine busy with other
// work the system now and then wakes the link or a copy a few milliseconds
// late, which no program can see; so a pair is run again, up to three times
// in all, until one reads within the bounds. A fault of the measurement
// itself shows in every run.
TEST(RoundTrip, ALineDelayedFiftyMillisecondsEachWayReadsOneHundred) {
    std::string readings;
    bool within = false;
    for (int run = 1; run <= 3 && !within; ++run) {
        Trips t;
        ASSERT_NO_FATAL_FAILURE(RunDelayed("50", &t, "run" + std::to_string(run)));
        readings += " " + std::to_string(t.first) + " (" + std::to_string(t.low) + ".." + std::to_string(t.high) + ")";
        within = t.first >= 97u && t.first <= 103u && t.low >= 97u && t.high <= 103u;
    }
    EXPECT_TRUE(within) << "round trips in ms, first (min..max) of each run:" << readings;
}
