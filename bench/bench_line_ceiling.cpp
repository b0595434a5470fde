// No file reads above the line: a master sends 20 files of 20 KB, two
// passes, one-way in mode 0 to a slave over kovlan-linksim at 1,000,000
// bit/s, three such pairs at once (each on a link of its own, so the
// machine is busy as a lab's is). Every "Received" figure of a file of
// 10 KB or more is taken against the line rate: the highest is printed
// beside the goal (at most 1.001), with how many were above it, and the
// lowest for reference. BENCH_SPEEDS (for example "115200,1000000")
// changes the rate.
//
// Usage: bench_line_ceiling BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr int FILES = 20;
constexpr size_t FILE_BYTES = 20480;
constexpr size_t MIN_BYTES = 10240;  // "a file of 10 KB or more"
constexpr int PASSES = 2;
constexpr int PAIRS = 3;
constexpr double GOAL = 1.001;

std::string kovlan;
std::string linksim;

struct Run {
    uint32_t baud = 0;
    std::string dir;
    pid_t link = -1, slave = -1, master = -1;
    std::string why;  // empty when both copies ended by themselves
};

void StartRun(Run& r, unsigned seed) {
    r.dir = MakeScratch("ceiling");
    std::string list;
    for (int i = 1; i <= FILES; ++i) {
        std::string name = "f" + std::to_string(i) + ".bin";
        WriteRandomFile(r.dir + "/" + name, FILE_BYTES, seed++);
        list += r.dir + "/" + name + "\n";
    }
    WriteText(r.dir + "/master.txt", list);
    // Each copy in a folder of its own: both name their logs after COM1.
    mkdir((r.dir + "/s").c_str(), 0700);
    mkdir((r.dir + "/m").c_str(), 0700);
    r.link = StartLink(linksim, r.dir, r.baud, {}, -1);
    if (r.link < 0) {
        r.why = "kovlan-linksim did not start";
        return;
    }
    const std::string baud = std::to_string(r.baud);
    r.slave = StartCopy(kovlan, r.dir + "/s",
                        {"--slave", "--port", r.dir + "/a", "--baud", baud, "--mode", "0", "--idle-timeout", "20"},
                        "slave");
}

void StartMaster(Run& r) {
    if (r.link < 0) return;
    r.master = StartCopy(
        kovlan, r.dir + "/m",
        {"--master", "--port", r.dir + "/b", "--baud", std::to_string(r.baud), "--mode", "0", "--one-way", "--passes",
         std::to_string(PASSES), "--list", "../master.txt", "--idle-timeout", "20"},
        "master");
}

// Waits (bounded) until both copies of every run have ended.
void WaitForRuns(std::vector<Run>& runs, double timeout) {
    Clock::time_point start = Clock::now();
    for (;;) {
        bool all = true;
        for (Run& r : runs) all = all && !Running(r.master) && !Running(r.slave);
        if (all || Since(start) > timeout) break;
        SleepMs(200);
    }
    for (Run& r : runs) {
        if (Running(r.master) || Running(r.slave)) r.why = "the test did not end in time";
        Stop(r.master);
        Stop(r.slave);
        Stop(r.link);
    }
}

// The slave's "Received" ratios of the files of MIN_BYTES or more.
std::vector<double> Ratios(const Run& r) {
    std::vector<double> out;
    for (const auto& row : Rows(r.dir + "/s/KOV_COM1.TXT", "Received")) {
        if (row.size() < 5) continue;
        if (static_cast<size_t>(std::atoll(row[2].c_str())) < MIN_BYTES) continue;
        out.push_back(std::atof(row[4].c_str()) / r.baud);
    }
    return out;
}

void Report(uint32_t baud, const std::vector<Run>& runs) {
    std::vector<double> all;
    std::string notes;
    for (const Run& r : runs) {
        std::vector<double> ratios = Ratios(r);
        all.insert(all.end(), ratios.begin(), ratios.end());
        if (!r.why.empty()) notes += "    (" + r.why + "; see " + r.dir + ")\n";
    }
    if (all.empty()) {
        std::printf("line ceiling at %u bit/s: not measured (no Received record)\n%s", static_cast<unsigned>(baud),
                    notes.c_str());
        return;
    }
    double high = *std::max_element(all.begin(), all.end());
    double low = *std::min_element(all.begin(), all.end());
    long above = std::count_if(all.begin(), all.end(), [](double x) { return x > GOAL; });
    std::printf(
        "line ceiling at %u bit/s, %zu files of 20 KB: highest %.4f of the line (goal: at most %.3f)%s, "
        "%ld above it; lowest %.4f\n%s",
        static_cast<unsigned>(baud), all.size(), high, GOAL, high <= GOAL ? "" : " MISSED", above, low, notes.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_line_ceiling", &kovlan, &linksim)) return 0;
    for (uint32_t baud : Speeds({1000000u})) {
        std::vector<Run> runs(PAIRS);
        unsigned seed = 1;
        for (Run& r : runs) {
            r.baud = baud;
            StartRun(r, seed);
            seed += FILES;
        }
        SleepMs(1000);  // the slaves are up
        for (Run& r : runs) StartMaster(r);
        WaitForRuns(runs, FILES * PASSES * (FILE_BYTES + 34) * 10.0 / baud * 3.0 + 60.0);
        Report(baud, runs);
        if (std::getenv("BENCH_KEEP") == nullptr)
            for (Run& r : runs)
                if (r.why.empty()) RemoveTree(r.dir);
    }
    return 0;
}
