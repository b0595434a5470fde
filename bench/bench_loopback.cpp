// The loopback test's figures: one copy (kovlan --loopback) on the one end of
// kovlan-linksim --loopback, whose output comes back to its input, timing
// each file on its own clock.
//
// - Accuracy: files of 10 KB to 3 MB, one pass, at 115200, 921600,
//   3,000,000 and 4,000,000 bit/s; every "Received" record of a file of
//   10 KB and more against the line rate, goal 0.99 to 1.01 each, at
//   4,000,000 bit/s for the 3 MB file (the smaller ones there without one).
// - Small files: 100 files of 1,000 bytes (a 1,034-byte frame each) at
//   921600 bit/s: at least 99 of the 100 "Received" times within 1 ms of the
//   frame's line time, how many were and the worst printed beside it. The
//   times are the microseconds of the results file ("us"): the records'
//   whole milliseconds would pass a file 1.28 ms over its 11.22 ms.
//
// The link and the copy each run on a processor of their own
// (bench_processors.h) when the machine has them; the line says when not.
// The link runs with --spin, as in bench_small_files: with no offset to
// learn, its own late wake-ups (a sleeping process on this kind of machine
// is now and then woken milliseconds late) would count in every time.
// BENCH_SPEEDS (for example "3000000") narrows the accuracy runs' speeds.
//
// Usage: bench_loopback BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr double RATIO_LOW = 0.99;
constexpr double RATIO_HIGH = 1.01;
constexpr size_t SMALL_BYTES = 1000;
constexpr int SMALL_FILES = 100;
constexpr int SMALL_GOAL_WITHIN = 99;
constexpr double SMALL_GOAL_MS = 1.0;
constexpr uint32_t SMALL_BAUD = 921600;

std::string kovlan;
std::string linksim;

// How long the link goes on looking after the line last moved: longer than
// the pause between two files.
const char* const SPIN_MS = "50";

struct Loop {
    uint32_t baud = 0;
    std::vector<size_t> sizes;  // one file of each, in this order
    std::string dir;
    bool ownProcessors = false;
    std::string why;  // empty when the copy ended by itself with status 0
};

// One loopback test of the list in dir; returns when the copy has ended or
// its time is up.
void RunLoop(Loop& r, const std::string& list, double lineSeconds, const std::vector<std::string>& more = {}) {
    ProcessorPool processors(2);
    r.ownProcessors = processors.Pinning();
    WriteText(r.dir + "/list.txt", list);
    WriteText(r.dir + "/KOVLAN.INI", "[General]\nPassCount=1\n[Ports]\nCOM1=" + r.dir + "/a\n");
    pid_t link = StartLink(linksim, r.dir, r.baud, {"--loopback", "--spin", SPIN_MS}, processors.Take());
    if (link < 0) {
        r.why = "kovlan-linksim did not start";
        return;
    }
    const std::string baud = std::to_string(r.baud);
    const std::string limit = std::to_string(static_cast<int>(lineSeconds * 3.0) + 60);
    std::vector<std::string> args = {"--loopback", "--port",   "COM1",      "--baud", baud,
                                     "--list",     "list.txt", "--timeout", limit};
    args.insert(args.end(), more.begin(), more.end());
    pid_t copy = StartCopy(kovlan, r.dir, args, "loopback", Offscreen(), processors.Take());
    Clock::time_point start = Clock::now();
    int status = 0;
    while (Running(copy, &status) && Since(start) < lineSeconds * 3.0 + 90.0) SleepMs(50);
    if (Running(copy)) {
        r.why = "the copy did not end in time";
    } else if (status != 0) {
        r.why = "the copy ended with status " + std::to_string(status);
    }
    Stop(copy);
    Stop(link);
}

const char* ProcessorsNote(bool own) { return own ? "" : " (no processors of their own to give)"; }

// Files this small at this rate are shown without a goal.
bool WithoutGoal(uint32_t baud, size_t bytes) { return baud > 3000000 && bytes < 3000000; }

void Accuracy(uint32_t baud, const std::vector<size_t>& sizes) {
    Loop r;
    r.baud = baud;
    r.sizes = sizes;
    r.dir = MakeScratch("loopback");
    std::string list;
    double seconds = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(sizes[i] / 1000) + "k.bin";
        WriteRandomFile(r.dir + "/" + name, sizes[i], static_cast<unsigned>(i + 1));
        list += name + "\n";
        seconds += static_cast<double>(sizes[i] + 34) * 10.0 / baud;
    }
    RunLoop(r, list, seconds);
    for (const auto& row : Rows(r.dir + "/KOV_COM1.TXT", "Received")) {
        if (row.size() < 5) continue;
        size_t bytes = static_cast<size_t>(std::atoll(row[2].c_str()));
        if (bytes < 10000) continue;
        double ratio = std::atof(row[4].c_str()) / baud;
        bool good = ratio >= RATIO_LOW && ratio <= RATIO_HIGH;
        if (WithoutGoal(baud, bytes)) {
            std::printf("loopback %9zu bytes at %7u bit/s: %.4f of the line rate   (no goal)\n", bytes,
                        static_cast<unsigned>(baud), ratio);
            continue;
        }
        std::printf("loopback %9zu bytes at %7u bit/s: %.4f of the line rate   goal 0.99 .. 1.01%s%s\n", bytes,
                    static_cast<unsigned>(baud), ratio, ProcessorsNote(r.ownProcessors), good ? "" : "   MISSED");
    }
    int records = static_cast<int>(Rows(r.dir + "/KOV_COM1.TXT", "Received").size());
    if (records != static_cast<int>(sizes.size()))
        std::printf("loopback at %7u bit/s: %d of %zu files received   goal every file   MISSED\n",
                    static_cast<unsigned>(baud), records, sizes.size());
    int errors = Count(ReadText(r.dir + "/KOV_COM1.LOG"), "*** Receive Error");
    if (errors != 0) std::printf("    (%d receive errors; see %s)\n", errors, r.dir.c_str());
    if (!r.why.empty()) std::printf("    (%s; see %s)\n", r.why.c_str(), r.dir.c_str());
    std::fflush(stdout);
    if (std::getenv("BENCH_KEEP") == nullptr && r.why.empty()) RemoveTree(r.dir);
}

void SmallFiles() {
    Loop r;
    r.baud = SMALL_BAUD;
    r.dir = MakeScratch("loopback-small");
    std::string list;
    for (int i = 0; i < SMALL_FILES; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bin";
        WriteRandomFile(r.dir + "/" + name, SMALL_BYTES, static_cast<unsigned>(i + 1));
        list += name + "\n";
    }
    const double lineMs = static_cast<double>(SMALL_BYTES + 34) * 10000.0 / SMALL_BAUD;
    RunLoop(r, list, SMALL_FILES * lineMs / 1000.0, {"--results", "results.jsonl"});
    std::vector<double> off;
    std::istringstream results(ReadText(r.dir + "/results.jsonl"));
    for (std::string line; std::getline(results, line);) {
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || record.value("event", "") != "Received" || !record.contains("us")) continue;
        off.push_back(record["us"].get<double>() / 1000.0 - lineMs);
    }
    int within = 0;
    double worst = 0;
    for (double d : off) {
        if (std::fabs(d) <= SMALL_GOAL_MS) ++within;
        if (std::fabs(d) > std::fabs(worst)) worst = d;
    }
    std::vector<double> sorted = off;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    bool good = within >= SMALL_GOAL_WITHIN && static_cast<int>(off.size()) == SMALL_FILES;
    std::printf(
        "loopback 1,034-byte frames at %u bit/s (line time %.2f ms): %d of %zu within 1 ms of it, worst %+.2f ms,"
        " median %+.2f ms   (goal: at least %d of %d within 1 ms, with processors of their own)%s%s\n",
        static_cast<unsigned>(SMALL_BAUD), lineMs, within, off.size(), worst, median, SMALL_GOAL_WITHIN, SMALL_FILES,
        ProcessorsNote(r.ownProcessors), good ? "" : "   MISSED");
    if (!r.why.empty()) std::printf("    (%s; see %s)\n", r.why.c_str(), r.dir.c_str());
    std::fflush(stdout);
    if (std::getenv("BENCH_KEEP") == nullptr && r.why.empty()) RemoveTree(r.dir);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_loopback", &kovlan, &linksim)) return 0;
    std::printf(
        "One copy with --loopback over kovlan-linksim --loopback; each file timed on the copy's own clock\n"
        "from its header's stamp to its trailer's last byte.\n");
    std::fflush(stdout);
    const std::vector<size_t> shortList{10000, 100000};
    const std::vector<size_t> longList{10000, 100000, 1000000};
    const std::vector<size_t> highList{10000, 100000, 1000000, 3u * 1024 * 1024};
    for (uint32_t baud : Speeds({115200u, 921600u, 3000000u, 4000000u})) {
        if (baud <= 115200) {
            Accuracy(baud, shortList);
        } else if (baud < 3000000) {
            Accuracy(baud, longList);
        } else {
            Accuracy(baud, highList);
        }
    }
    SmallFiles();
    return 0;
}
