// Measurement accuracy of whole tests in every connect mode: two copies over
// kovlan-linksim at 19200, 115200 and 921600 bit/s, in connect modes 0
// (direct) and 1, 2 and 3 (through the link's emulated modems), one-way and
// two-way, each list holding files of 10 KB, 100 KB and 1 MB, two passes.
// Every "Received" record of both copies is taken as its bits per second
// against the line rate. For each speed and mode the worst figure (the one
// furthest from 1) is printed beside the goals: every figure within 0.99 to
// 1.01, every figure of a file of 100 KB or more within 0.997 to 1.003.
//
// All runs go at once, each pair on a link of its own; the 19200 bit/s runs
// (a megabyte takes over nine minutes there, twice) set the length.
// BENCH_SPEEDS (for example "115200,921600") narrows the speeds.
//
// Usage: bench_accuracy BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

struct ListedFile {
    const char* master;
    const char* slave;
    size_t bytes;
};
const ListedFile FILES[] = {
    {"m10k.bin", "s10k.bin", 10240},
    {"m100k.bin", "s100k.bin", 102400},
    {"m1m.bin", "s1m.bin", 1048576},
};
constexpr int PASSES = 2;
constexpr size_t LARGE = 100000;  // "a file of 100 KB or more"

std::string kovlan;
std::string linksim;

struct Run {
    uint32_t baud = 0;
    int mode = 0;
    bool twoWay = false;
    PairRun pair;
};

double ListSeconds(uint32_t baud) {
    double bytes = 0;
    for (const ListedFile& f : FILES) bytes += static_cast<double>(f.bytes + 34);
    return bytes * 10.0 / baud;
}

void StartRun(Run& r) {
    std::string& dir = r.pair.dir;
    dir = MakeScratch("accuracy");
    std::string masterList, slaveList;
    unsigned seed = 1;
    for (const ListedFile& f : FILES) {
        WriteRandomFile(dir + "/" + f.master, f.bytes, seed++);
        WriteRandomFile(dir + "/" + f.slave, f.bytes, seed++);
        masterList += std::string(f.master) + "\n";
        slaveList += std::string(f.slave) + "\n";
    }
    WriteText(dir + "/master.txt", masterList);
    WriteText(dir + "/slave.txt", slaveList);
    WriteText(dir + "/KOVLAN.INI",
              "[General]\nBaud=" + std::to_string(r.baud) + "\nPassCount=" + std::to_string(PASSES) +
                  "\nConnectmode=" + std::to_string(r.mode) + "\nBidirectional=" + (r.twoWay ? "1" : "0") +
                  "\n[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                  "[SecondCopy]\nPort=2\nFileList=master.txt\n"
                  "[Ports]\nCOM1=" +
                  dir + "/a\nCOM2=" + dir + "/b\n");
    std::vector<std::string> options;
    if (r.mode != 0) options.push_back("--modem");
    r.pair.StartLinkAndSlave(kovlan, linksim, r.baud, options);
    // Both directions share the time in a two-way run only in part (the
    // slave leaves its list for the master's syncs), and every modem
    // connection takes some seconds.
    r.pair.timeout = ListSeconds(r.baud) * PASSES * (r.twoWay ? 2.0 : 1.2) + 180.0;
}

struct Figure {
    double ratio;
    size_t bytes;
};

// The "Received" figures of both copies, and how many of the master's files
// the slave logged.
std::vector<Figure> Figures(const Run& r, int* masterFilesReceived) {
    std::vector<Figure> out;
    *masterFilesReceived = 0;
    for (const char* txt : {"KOV_COM1.TXT", "KOV_COM2.TXT"}) {
        for (const auto& row : Rows(r.pair.dir + "/" + txt, "Received")) {
            if (row.size() < 5) continue;
            double bps = std::atof(row[4].c_str());
            size_t bytes = static_cast<size_t>(std::atoll(row[2].c_str()));
            out.push_back({bps / r.baud, bytes});
            if (std::string(txt) == "KOV_COM1.TXT") ++*masterFilesReceived;
        }
    }
    return out;
}

const char* ModeName(int mode) {
    switch (mode) {
        case 0: return "mode 0 (direct)   ";
        case 1: return "mode 1 (each file)";
        case 2: return "mode 2 (each pass)";
        default: return "mode 3 (once)     ";
    }
}

// The figure furthest from 1; 1 when there is none.
double Worst(const std::vector<Figure>& figures, size_t minBytes) {
    double worst = 1.0;
    for (const Figure& f : figures)
        if (f.bytes >= minBytes && std::fabs(f.ratio - 1.0) > std::fabs(worst - 1.0)) worst = f.ratio;
    return worst;
}

void Report(uint32_t baud, int mode, const std::vector<Run*>& runs) {
    std::vector<Figure> all;
    std::string notes;
    const int expected = static_cast<int>(std::size(FILES)) * PASSES;
    for (const Run* r : runs) {
        int got = 0;
        std::vector<Figure> figures = Figures(*r, &got);
        all.insert(all.end(), figures.begin(), figures.end());
        const char* way = r->twoWay ? "two-way" : "one-way";
        if (!r->pair.why.empty())
            notes += std::string("    (") + way + ": " + r->pair.why + "; see " + r->pair.dir + ")\n";
        if (got != expected) {
            notes += std::string("    (") + way + ": the slave logged " + std::to_string(got) + " of the master's " +
                     std::to_string(expected) + " files)\n";
        }
        int errors = Count(ReadText(r->pair.dir + "/KOV_COM1.LOG"), "*** Receive Error") +
                     Count(ReadText(r->pair.dir + "/KOV_COM2.LOG"), "*** Receive Error");
        if (errors != 0) notes += std::string("    (") + way + ": " + std::to_string(errors) + " receive errors)\n";
    }
    size_t large = 0;
    for (const Figure& f : all) large += f.bytes >= LARGE ? 1 : 0;
    char rate[16];
    std::snprintf(rate, sizeof rate, "%6u", static_cast<unsigned>(baud));
    if (all.empty()) {
        std::printf("accuracy at %s bit/s, %s: not measured (no Received record)\n", rate, ModeName(mode));
    } else {
        double worst = Worst(all, 0);
        double worstLarge = Worst(all, LARGE);
        bool good = worst >= 0.99 && worst <= 1.01;
        bool goodLarge = worstLarge >= 0.997 && worstLarge <= 1.003;
        std::printf(
            "accuracy at %s bit/s, %s, one-way and two-way: worst of %zu figures %.4f"
            " (goal: 0.99 to 1.01)%s; worst of the %zu of 100 KB and more %.4f (goal: 0.997 to 1.003)%s\n",
            rate, ModeName(mode), all.size(), worst, good ? "" : " MISSED", large, worstLarge,
            goodLarge ? "" : " MISSED");
    }
    std::printf("%s", notes.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_accuracy", &kovlan, &linksim)) return 0;
    std::vector<uint32_t> speeds = Speeds({19200u, 115200u, 921600u});
    std::printf(
        "Files of 10 KB, 100 KB and 1 MB, two passes, over kovlan-linksim (modes 1 to 3 through its\n"
        "emulated modems); every Received figure of both copies against the line rate.\n");
    std::fflush(stdout);

    std::vector<Run> runs;
    for (uint32_t baud : speeds)
        for (int mode = 0; mode <= 3; ++mode)
            for (bool twoWay : {false, true}) {
                Run r;
                r.baud = baud;
                r.mode = mode;
                r.twoWay = twoWay;
                runs.push_back(r);
            }
    for (Run& r : runs) StartRun(r);
    SleepMs(1500);  // the slaves are up and their modems set to answer
    for (Run& r : runs) r.pair.StartMaster(kovlan);
    // Each speed is reported as soon as all its runs are over (the fastest
    // first), so a run cut short by a time limit still shows what it had.
    std::vector<bool> reported(speeds.size(), false);
    PollUntilFinished(runs, 200, [&](Run& done) {
        done.pair.StopAll();
        for (size_t i = 0; i < speeds.size(); ++i) {
            if (reported[i]) continue;
            bool all = true;
            for (Run& r : runs) all = all && (r.baud != speeds[i] || r.pair.finished);
            if (!all) continue;
            reported[i] = true;
            for (int mode = 0; mode <= 3; ++mode) {
                std::vector<Run*> these;
                for (Run& r : runs)
                    if (r.baud == speeds[i] && r.mode == mode) these.push_back(&r);
                Report(speeds[i], mode, these);
            }
        }
    });
    if (std::getenv("BENCH_KEEP") == nullptr) {
        for (Run& r : runs)
            if (r.pair.why.empty()) RemoveTree(r.pair.dir);
    }
    return 0;
}
