// Measurement at the adapters' high rates: two copies over kovlan-linksim at
// 3,000,000 and 4,000,000 bit/s, one-way and two-way, each side's list one
// file of 3 MB, one pass. Each "Received" record of both copies is taken as
// its bits per second against the line rate and printed beside the goal,
// 0.99 to 1.01. The runs go one after another, so that they do not share the
// processors with each other.
// BENCH_SPEEDS (for example "3000000") narrows the speeds.
//
// Usage: bench_high_rates BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr size_t FILE_BYTES = 3 * 1024 * 1024;

std::string kovlan;
std::string linksim;

struct Run {
    uint32_t baud = 0;
    bool twoWay = false;
    std::string dir;
    std::string why;  // empty when the master ended by itself with status 0
};

// One test in batch mode, the rate given with --baud (as for a real adapter);
// returns when the master has ended or its time is up.
void RunPair(Run& r) {
    r.dir = MakeScratch("high-rates");
    WriteRandomFile(r.dir + "/m3m.bin", FILE_BYTES, 1);
    WriteRandomFile(r.dir + "/s3m.bin", FILE_BYTES, 2);
    WriteText(r.dir + "/master.txt", "m3m.bin\n");
    WriteText(r.dir + "/slave.txt", "s3m.bin\n");
    WriteText(r.dir + "/KOVLAN.INI", "[General]\nPassCount=1\n[Ports]\nCOM1=" + r.dir + "/a\nCOM2=" + r.dir + "/b\n");
    pid_t link = StartLink(linksim, r.dir, r.baud);
    if (link < 0) {
        r.why = "kovlan-linksim did not start";
        return;
    }
    const std::string baud = std::to_string(r.baud);
    const char* way = r.twoWay ? "--two-way" : "--one-way";
    pid_t slave = StartCopy(
        kovlan, r.dir, {"--slave", "--port", r.dir + "/a", "--baud", baud, "--mode", "0", way, "--list", "slave.txt"},
        "slave");
    SleepMs(1000);  // the slave is up
    double seconds = static_cast<double>(FILE_BYTES) * 10.0 / r.baud * (r.twoWay ? 2.0 : 1.0);
    const std::string limit = std::to_string(static_cast<int>(seconds * 3.0) + 60);
    pid_t master = StartCopy(kovlan, r.dir,
                             {"--master", "--port", r.dir + "/b", "--baud", baud, "--mode", "0", way, "--list",
                              "master.txt", "--timeout", limit},
                             "master");
    Clock::time_point start = Clock::now();
    int status = 0;
    while (Running(master, &status) && Since(start) < seconds * 3.0 + 90.0) SleepMs(100);
    if (Running(master)) {
        r.why = "the master did not end in time";
    } else if (status != 0) {
        r.why = "the master ended with status " + std::to_string(status);
    }
    Stop(master);
    Stop(slave);
    Stop(link);
}

void Report(const Run& r) {
    const char* way = r.twoWay ? "two-way" : "one-way";
    std::string figures;
    int count = 0;
    bool good = true;
    for (const char* txt : {"KOV_COM1.TXT", "KOV_COM2.TXT"}) {
        for (const auto& row : Rows(r.dir + "/" + txt, "Received")) {
            if (row.size() < 5) continue;
            double ratio = std::atof(row[4].c_str()) / r.baud;
            char text[32];
            std::snprintf(text, sizeof text, "%s%.4f", count == 0 ? "" : ", ", ratio);
            figures += text;
            ++count;
            good = good && ratio >= 0.99 && ratio <= 1.01;
        }
    }
    const int expected = r.twoWay ? 2 : 1;
    good = good && count == expected;
    std::printf("3 MB at %7u bit/s, %s: %s of the line rate (%d of %d files)   goal 0.99 .. 1.01%s\n",
                static_cast<unsigned>(r.baud), way, count == 0 ? "no Received record" : figures.c_str(), count,
                expected, good ? "" : "   MISSED");
    if (!r.why.empty()) std::printf("    (%s; see %s)\n", r.why.c_str(), r.dir.c_str());
    int errors = Count(ReadText(r.dir + "/KOV_COM1.LOG"), "*** Receive Error") +
                 Count(ReadText(r.dir + "/KOV_COM2.LOG"), "*** Receive Error");
    if (errors != 0) std::printf("    (%d receive errors; see %s)\n", errors, r.dir.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_high_rates", &kovlan, &linksim)) return 0;
    std::printf(
        "One file of 3 MB each way, one pass, over kovlan-linksim; every Received figure of both\n"
        "copies against the line rate.\n");
    std::fflush(stdout);
    for (uint32_t baud : Speeds({3000000u, 4000000u})) {
        for (bool twoWay : {false, true}) {
            Run r;
            r.baud = baud;
            r.twoWay = twoWay;
            RunPair(r);
            Report(r);
            if (std::getenv("BENCH_KEEP") == nullptr && r.why.empty()) RemoveTree(r.dir);
        }
    }
    return 0;
}
