// Processor use of copies that show a 921600 bit/s transfer with FastUpdate
// on (the status panel refreshed every 100 ms). When Xvfb is installed both
// copies draw on a private X display, so the figures include real drawing
// (and the X server's own share is shown beside them); without it they run
// on the offscreen platform. A second run on the offscreen platform shows
// what the same transfer costs without a display.
//
// Usage: bench_display_cpu BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr size_t FILE_BYTES = 1000000;
constexpr uint32_t BAUD = 921600;
constexpr double GOAL = 3.0;  // percent of one processor

std::string kovlan;
std::string linksim;

struct Figures {
    bool ok = false;
    std::string why;
    double window = 0;
    double master = 0;
    double slave = 0;
    double server = -1;  // the X server, when there is one
};

// Opens the master's throughput chart with its key, as a user would; true
// when the chart window is up.
bool OpenChart(int display) {
    std::string d = "DISPLAY=:" + std::to_string(display) + " ";
    std::string find = d + "xdotool search --onlyvisible --name '^COM2:' 2>/dev/null | head -1";
    std::string open = d + "xdotool windowfocus $(" + find + ") 2>/dev/null; " + d + "xdotool key --clearmodifiers F5";
    if (std::system(open.c_str()) != 0) return false;
    std::string check = d + "xdotool search --onlyvisible --name '^Kovlan Throughput$' >/dev/null 2>&1";
    for (int i = 0; i < 50; ++i) {
        if (std::system(check.c_str()) == 0) return true;
        SleepMs(100);
    }
    return false;
}

Figures Measure(bool onX, int display, pid_t server, bool chart = false) {
    Figures f;
    std::string dir = MakeScratch("display");
    if (dir.empty()) {
        f.why = "no scratch directory";
        return f;
    }
    WriteOneWayTest(dir, "bench1m.bin", FILE_BYTES, 3, BAUD, "FastUpdate=1\n");
    std::vector<std::pair<std::string, std::string>> env;
    if (onX) {
        env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":" + std::to_string(display)}};
    } else {
        env = {{"QT_QPA_PLATFORM", "offscreen"}};
    }
    pid_t link = StartLink(linksim, dir, BAUD);
    pid_t slave = -1;
    pid_t master = -1;
    if (link < 0) {
        f.why = "kovlan-linksim did not start";
    } else {
        slave = StartCopy(kovlan, dir, {"-V"}, "slave", env);
        SleepMs(1500);
        master = StartCopy(kovlan, dir, {"-S"}, "master", env);
        Clock::time_point started = Clock::now();
        if (chart) {
            SleepMs(800);
            if (!OpenChart(display)) f.why = "the chart window did not open";
        }
        const double timeout = FILE_BYTES * 10.0 / BAUD * 1.5 + 30.0;
        bool measuring = false;
        Clock::time_point from;
        double m0 = 0, s0 = 0, x0 = 0;
        for (;;) {
            if (chart && !f.why.empty()) break;
            if (!measuring && Since(started) >= 1.5) {  // past the master's start-up
                measuring = true;
                from = Clock::now();
                m0 = CpuSeconds(master);
                s0 = CpuSeconds(slave);
                x0 = server > 0 ? CpuSeconds(server) : 0;
            }
            // The master's log reaches the disk when its test is over.
            if (measuring && !Rows(dir + "/KOV_COM2.TXT", "Sent").empty()) {
                f.window = Since(from);
                double m = CpuSeconds(master);
                double s = CpuSeconds(slave);
                double x = server > 0 ? CpuSeconds(server) : -1;
                if (m < 0 || s < 0) {
                    f.why = "a copy ended";
                    break;
                }
                f.master = 100.0 * (m - m0) / f.window;
                f.slave = 100.0 * (s - s0) / f.window;
                if (x >= 0) f.server = 100.0 * (x - x0) / f.window;
                f.ok = true;
                break;
            }
            if (!Running(master) || !Running(slave)) {
                f.why = "a copy ended before the file arrived (see " + dir + ")";
                break;
            }
            if (Since(started) > timeout) {
                f.why = "no result within " + std::to_string(static_cast<int>(timeout)) + " s";
                break;
            }
            SleepMs(20);
        }
    }
    Stop(master);
    Stop(slave);
    Stop(link);
    if (f.ok && std::getenv("BENCH_KEEP") == nullptr) RemoveTree(dir);
    return f;
}

void Report(const char* where, const Figures& f, bool goal) {
    if (!f.ok) {
        std::printf("processor use showing a 921600 bit/s transfer, FastUpdate on, %s: not measured (%s)\n", where,
                    f.why.c_str());
        return;
    }
    std::string server;
    if (f.server >= 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "; X server %.2f %%", f.server);
        server = buf;
    }
    std::string tail = "   (comparison, no goal)";
    if (goal) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "   (goal: under %.0f %% each)%s", GOAL,
                      f.slave < GOAL && f.master < GOAL ? "" : "   MISSED");
        tail = buf;
    }
    std::printf(
        "processor use showing a 921600 bit/s transfer, FastUpdate on, %s (over %.1f s):"
        " receiving copy %.2f %%, sending copy %.2f %% of one processor%s%s\n",
        where, f.window, f.slave, f.master, server.c_str(), tail.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_display_cpu", &kovlan, &linksim)) return 0;
    bool haveXvfb = std::system("command -v Xvfb >/dev/null 2>&1") == 0;
    if (haveXvfb) {
        std::string dir = MakeScratch("xvfb");
        int display = -1;
        pid_t server = dir.empty() ? -1 : StartXvfb(dir, &display);
        if (server > 0) {
            Report("on Xvfb", Measure(true, display, server), true);
            if (std::system("command -v xdotool >/dev/null 2>&1") == 0) {
                Report("on Xvfb, sending copy's chart open", Measure(true, display, server, true), true);
            } else {
                std::printf("(no xdotool: the chart window's share is not measured)\n");
            }
            Stop(server);
            Report("offscreen", Measure(false, -1, -1), false);
        } else {
            std::printf("(Xvfb did not start; measuring on the offscreen platform)\n");
            Report("offscreen", Measure(false, -1, -1), true);
        }
        RemoveTree(dir);
    } else {
        Report("offscreen (no Xvfb)", Measure(false, -1, -1), true);
    }
    return 0;
}
