// Processor use of a master whose peer has stopped reading: a master sends a
// large file to a slave over kovlan-linksim at 921600 bit/s; once the
// transfer is under way the slave is stopped (SIGSTOP), so the virtual link
// stops taking bytes and the master's pseudo-terminal fills up. The master
// then has nothing to do but wait for room on its device; its processor use
// over ten seconds of that is the figure.
//
// Usage: bench_stalled_peer BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <string>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr uint32_t BAUD = 921600;
constexpr size_t FILE_BYTES = 20000000;  // over three minutes on the line: the master is sending throughout
constexpr double GOAL = 1.0;             // percent of one processor
constexpr int MEASURE_SECONDS = 10;

// The state letter of a process from /proc (R, S, T, ...); '?' when gone.
char ProcessState(pid_t pid) {
    std::string text = ReadText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    std::string kovlan, linksim;
    if (!FindPrograms(argc, argv, "bench_stalled_peer", &kovlan, &linksim)) return 0;
    std::string dir = MakeScratch("stalled");
    if (dir.empty()) {
        std::printf("master with a stopped peer: not measured (no scratch directory)\n");
        return 0;
    }
    WriteOneWayTest(dir, "big.bin", FILE_BYTES, 7, BAUD);
    pid_t link = StartLink(linksim, dir, BAUD);
    pid_t slave = link > 0 ? StartCopy(kovlan, dir, {"-V"}, "slave") : -1;
    SleepMs(1000);  // the slave answers once it is up
    pid_t master = slave > 0 ? StartCopy(kovlan, dir, {"-S"}, "master") : -1;
    SleepMs(3000);  // start-up, the opening sync, and the file under way

    std::string why;
    double percent = -1;
    if (link <= 0 || slave <= 0 || master <= 0) {
        why = "the link or a copy did not start";
    } else if (!Running(master) || !Running(slave)) {
        why = "a copy ended early";
    } else {
        kill(slave, SIGSTOP);
        // The link's line buffer and both pseudo-terminals fill within a
        // second at this rate; a little longer lets the master settle.
        SleepMs(3000);
        double before = CpuSeconds(master);
        Clock::time_point start = Clock::now();
        SleepMs(MEASURE_SECONDS * 1000);
        double after = CpuSeconds(master);
        double wall = Since(start);
        if (ProcessState(slave) != 'T') {
            why = "the slave did not stay stopped";
        } else if (before < 0 || after < 0 || !Running(master)) {
            why = "the master ended during the measurement";
        } else {
            percent = 100.0 * (after - before) / wall;
        }
        kill(slave, SIGCONT);
    }
    if (percent >= 0) {
        std::printf(
            "processor use of a master whose peer is stopped (SIGSTOP) over %d s: %.2f %% of one processor"
            "   (goal: under %.0f %%)%s\n",
            MEASURE_SECONDS, percent, GOAL, percent < GOAL ? "" : "   MISSED");
    } else {
        std::printf("processor use of a master whose peer is stopped: not measured (%s)\n", why.c_str());
    }
    Stop(master);
    Stop(slave);
    Stop(link);
    if (std::getenv("BENCH_KEEP") == nullptr) RemoveTree(dir);
    return 0;
}
