// Many copies on one machine: 8 pairs (16 copies), each pair on a
// kovlan-linksim of its own, all testing two-way at 921600 bit/s at the same
// time, each side sending files of 10 KB, 100 KB and 1 MB. Every "Received"
// figure of every copy against the line rate (goal: all within 0.99 to
// 1.01), and the processor use of all 16 copies together over the time they
// ran their tests, in percent of one processor.
//
// Usage: bench_scale BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr int PAIRS = 8;
constexpr uint32_t BAUD = 921600;
const size_t SIZES[] = {10240, 102400, 1048576};

struct Pair {
    PairRun pair;
    double slaveCpu0 = 0, masterCpu0 = 0, slaveCpu = 0, masterCpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    std::string kovlan, linksim;
    if (!FindPrograms(argc, argv, "bench_scale", &kovlan, &linksim)) return 0;
    std::vector<Pair> pairs(PAIRS);
    for (int p = 0; p < PAIRS; ++p) {
        std::string& dir = pairs[p].pair.dir;
        dir = MakeScratch("scale");
        std::string masterList, slaveList;
        unsigned seed = static_cast<unsigned>(p * 10 + 1);
        for (size_t bytes : SIZES) {
            std::string m = "m" + std::to_string(bytes) + ".bin";
            std::string s = "s" + std::to_string(bytes) + ".bin";
            WriteRandomFile(dir + "/" + m, bytes, seed++);
            WriteRandomFile(dir + "/" + s, bytes, seed++);
            masterList += m + "\n";
            slaveList += s + "\n";
        }
        WriteText(dir + "/master.txt", masterList);
        WriteText(dir + "/slave.txt", slaveList);
        WriteText(dir + "/KOVLAN.INI", "[General]\nBaud=" + std::to_string(BAUD) +
                                           "\nPassCount=1\nConnectmode=0\nBidirectional=1\n"
                                           "[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                                           "[SecondCopy]\nPort=2\nFileList=master.txt\n"
                                           "[Ports]\nCOM1=" +
                                           dir + "/a\nCOM2=" + dir + "/b\n");
        pairs[p].pair.StartLinkAndSlave(kovlan, linksim, BAUD);
    }
    SleepMs(1500);
    for (Pair& r : pairs) r.pair.StartMaster(kovlan);
    SleepMs(500);  // past the masters' start-up
    Clock::time_point from = Clock::now();
    for (Pair& r : pairs) {
        if (r.pair.finished) continue;
        r.masterCpu0 = CpuSeconds(r.pair.master);
        r.slaveCpu0 = CpuSeconds(r.pair.slave);
    }
    // Each pair's processor time is read when its test is over.
    PollUntilFinished(pairs, 50, [](Pair& r) {
        r.slaveCpu = CpuSeconds(r.pair.slave) - r.slaveCpu0;
        r.masterCpu = CpuSeconds(r.pair.master) - r.masterCpu0;
    });
    double wall = Since(from);
    double cpu = 0;
    double worst = 1.0;
    int figures = 0;
    const int expected = 2 * static_cast<int>(std::size(SIZES));
    std::string notes;
    for (Pair& r : pairs) {
        r.pair.StopAll();
        cpu += r.slaveCpu + r.masterCpu;
        int got = 0;
        for (const char* txt : {"KOV_COM1.TXT", "KOV_COM2.TXT"}) {
            for (const auto& row : Rows(r.pair.dir + "/" + txt, "Received")) {
                if (row.size() < 5) continue;
                double ratio = std::atof(row[4].c_str()) / BAUD;
                if (std::fabs(ratio - 1.0) > std::fabs(worst - 1.0)) worst = ratio;
                ++figures;
                ++got;
            }
        }
        if (!r.pair.why.empty()) notes += "    (" + r.pair.why + "; see " + r.pair.dir + ")\n";
        if (got != expected && r.pair.why.empty())
            notes += "    (a pair logged " + std::to_string(got) + " of its " + std::to_string(expected) +
                     " files; see " + r.pair.dir + ")\n";
    }
    bool good = figures == PAIRS * expected && worst >= 0.99 && worst <= 1.01;
    std::printf(
        "8 pairs two-way at 921600 bit/s at once: worst of %d figures %.4f of the line rate"
        "   (goal: all %d within 0.99 to 1.01)%s\n",
        figures, worst, PAIRS * expected, good ? "" : "   MISSED");
    std::printf(
        "  processor use of all 16 copies together over %.1f s: %.1f %% of one processor (%.2f %% a copy)"
        "   (no goal)\n",
        wall, 100.0 * cpu / wall, 100.0 * cpu / wall / (2 * PAIRS));
    std::printf("%s", notes.c_str());
    if (std::getenv("BENCH_KEEP") == nullptr) {
        for (Pair& r : pairs)
            if (r.pair.why.empty()) RemoveTree(r.pair.dir);
    }
    return 0;
}
