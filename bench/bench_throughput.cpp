// Whole tests of two copies over the virtual link, measured side by side:
//
// - measurement accuracy: a 300,000-byte file, one way, direct connection, at
//   19200, 115200 and 921600 bit/s; the slave's "Received" bits per second as
//   a ratio to the line rate;
// - the same file sent with sz/rz (lrzsz) over a link of its own at the same
//   speed, at the same time: its wall time and effective rate beside Kovlan's;
// - processor use of both copies during a 115200 bit/s two-way test, and of
//   an idle copy (measured while the 19200 bit/s transfers run).
//
// Usage: bench_throughput BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr size_t FILE_BYTES = 300000;
constexpr const char* FILE_NAME = "bench300k.bin";
constexpr const char* SLAVE_FILE_NAME = "slave300k.bin";
constexpr double TWO_WAY_CPU_GOAL = 1.5;  // percent of one processor
constexpr double IDLE_CPU_GOAL = 0.05;

std::string kovlan;
std::string linksim;

// Line time of the file in seconds (10 bits a byte).
double LineSeconds(uint32_t baud) { return static_cast<double>(FILE_BYTES) * 10.0 / baud; }

// ------------------------------------------------------------ Kovlan test

struct KovlanRun {
    uint32_t baud = 0;
    bool twoWay = false;
    std::string dir;
    pid_t link = -1;
    pid_t slave = -1;
    pid_t master = -1;
    Clock::time_point masterStart;
    double timeout = 0;
    bool finished = false;  // done or failed
    bool ok = false;
    std::string why;
    double wall = 0;  // master start to the end of its test (its TXT file written)
    // The processor window of both copies (two-way runs).
    bool cpuStarted = false;
    Clock::time_point cpuFrom;
    double masterCpu0 = 0, slaveCpu0 = 0, masterCpu = -1, slaveCpu = -1, cpuWall = 0;
};

bool StartKovlan(KovlanRun& r, uint32_t baud, bool twoWay) {
    r.baud = baud;
    r.twoWay = twoWay;
    r.dir = MakeScratch("kovlan");
    if (r.dir.empty()) {
        r.why = "no scratch directory";
        return false;
    }
    WriteRandomFile(r.dir + "/" + FILE_NAME, FILE_BYTES, 1);
    WriteRandomFile(r.dir + "/" + SLAVE_FILE_NAME, FILE_BYTES, 2);
    WriteText(r.dir + "/master.txt", std::string(FILE_NAME) + "\n");
    WriteText(r.dir + "/slave.txt", std::string(SLAVE_FILE_NAME) + "\n");
    WriteText(r.dir + "/KOVLAN.INI", "[General]\nBaud=" + std::to_string(baud) +
                                         "\nPassCount=1\nConnectmode=0\nBidirectional=" + (twoWay ? "1" : "0") +
                                         "\n[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                                         "[SecondCopy]\nPort=2\nFileList=master.txt\n"
                                         "[Ports]\nCOM1=" +
                                         r.dir + "/a\nCOM2=" + r.dir + "/b\n");
    r.link = StartLink(linksim, r.dir, baud);
    if (r.link < 0) {
        r.why = "kovlan-linksim did not start";
        return false;
    }
    r.slave = StartCopy(kovlan, r.dir, {"-V"}, "slave");
    SleepMs(1000);  // the slave answers once it is up
    r.master = StartCopy(kovlan, r.dir, {"-S"}, "master");
    r.masterStart = Clock::now();
    r.timeout = LineSeconds(baud) * (twoWay ? 1.5 : 1.3) + 30.0;
    return r.slave > 0 && r.master > 0;
}

// The copies write their log files through a buffer that reaches the disk
// when a test ends, so the master's TXT file is what shows the end: it holds
// the "Sent" record (and, two-way, the "Received" one) once the master's test
// is over. The slave's records are read after it has been stopped.
bool KovlanDone(const KovlanRun& r) {
    std::string masterTxt = r.dir + "/KOV_COM2.TXT";
    if (Rows(masterTxt, "Sent").empty()) return false;
    return !r.twoWay || !Rows(masterTxt, "Received").empty();
}

// One look at a running test; sets finished when it is over.
void PollKovlan(KovlanRun& r) {
    if (r.finished) return;
    if (r.twoWay && !r.cpuStarted && Since(r.masterStart) >= 1.0) {
        // The window starts once the master is past its start-up.
        r.cpuStarted = true;
        r.cpuFrom = Clock::now();
        r.masterCpu0 = CpuSeconds(r.master);
        r.slaveCpu0 = CpuSeconds(r.slave);
    }
    if (KovlanDone(r)) {
        r.wall = Since(r.masterStart);
        if (r.cpuStarted) {
            r.cpuWall = Since(r.cpuFrom);
            double m = CpuSeconds(r.master);
            double s = CpuSeconds(r.slave);
            if (m >= 0 && s >= 0) {
                r.masterCpu = m - r.masterCpu0;
                r.slaveCpu = s - r.slaveCpu0;
            }
        }
        r.finished = true;
        r.ok = true;
        return;
    }
    if (!Running(r.master) || !Running(r.slave)) {
        r.finished = true;
        r.why = "a copy ended before the file arrived";
        return;
    }
    if (Since(r.masterStart) > r.timeout) {
        r.finished = true;
        r.why = "no result within " + std::to_string(static_cast<int>(r.timeout)) + " s";
    }
}

void StopKovlan(KovlanRun& r) {
    Stop(r.master);
    Stop(r.slave);
    Stop(r.link);
}

// --------------------------------------------------------------- sz / rz

struct ZmodemRun {
    std::string dir;
    pid_t link = -1;
    pid_t rz = -1;
    pid_t sz = -1;
    int rzStatus = -1;
    int szStatus = -1;
    Clock::time_point start;
    double timeout = 0;
    bool finished = false;
    bool ok = false;
    std::string why;
    double wall = 0;
};

speed_t SpeedCode(uint32_t baud) {
    switch (baud) {
        case 19200: return B19200;
        case 115200: return B115200;
        case 921600: return B921600;
        default: return B38400;
    }
}

bool StartZmodem(ZmodemRun& z, uint32_t baud) {
    z.dir = MakeScratch("lrzsz");
    if (z.dir.empty()) {
        z.why = "no scratch directory";
        return false;
    }
    mkdir((z.dir + "/recv").c_str(), 0755);
    WriteRandomFile(z.dir + "/" + FILE_NAME, FILE_BYTES, 1);
    z.link = StartLink(linksim, z.dir, baud);
    if (z.link < 0) {
        z.why = "kovlan-linksim did not start";
        return false;
    }
    Spawn receiver;
    receiver.argv = {"rz", "-b"};
    receiver.cwd = z.dir + "/recv";
    receiver.stdinPath = receiver.stdoutPath = z.dir + "/b";
    receiver.stderrPath = z.dir + "/rz.err";
    receiver.rawTerminal = true;
    receiver.terminalSpeed = SpeedCode(baud);
    Spawn sender = receiver;
    sender.argv = {"sz", "-b", FILE_NAME};
    sender.cwd = z.dir;
    sender.stdinPath = sender.stdoutPath = z.dir + "/a";
    sender.stderrPath = z.dir + "/sz.err";
    z.rz = Start(receiver);
    SleepMs(200);
    z.start = Clock::now();
    z.sz = Start(sender);
    z.timeout = LineSeconds(baud) * 1.5 + 30.0;
    if (z.rz < 0 || z.sz < 0) {
        z.why = "sz or rz could not be started";
        return false;
    }
    return true;
}

// The transfer is over when sz has ended and the whole file is on the
// receiving side. rz then waits for sz's closing "OO", which over a
// pseudo-terminal is usually lost: sz flushes its terminal right after writing
// it, and on a pty that discards what the link has not read yet. rz gives up
// after three 10-second tries; that wait is not part of the transfer, so rz
// gets a moment to end by itself and is then stopped.
void PollZmodem(ZmodemRun& z) {
    if (z.finished) return;
    if (z.sz > 0 && !Running(z.sz, &z.szStatus)) z.sz = -1;
    if (z.rz > 0 && !Running(z.rz, &z.rzStatus)) z.rz = -1;
    struct stat st {};
    bool complete = stat((z.dir + "/recv/" + FILE_NAME).c_str(), &st) == 0 &&
                    static_cast<size_t>(st.st_size) == FILE_BYTES;
    if (z.sz < 0 && (complete || z.rz < 0)) {
        z.wall = Since(z.start);
        z.finished = true;
        for (int waited = 0; z.rz > 0 && waited < 1000; waited += 20) {
            if (!Running(z.rz, &z.rzStatus)) z.rz = -1;
            SleepMs(20);
        }
        if (z.rz > 0) {
            Stop(z.rz, 2000);
            z.rzStatus = 0;  // stopped while waiting for "OO"
        }
        std::string got = ReadText(z.dir + "/recv/" + FILE_NAME);
        std::string sent = ReadText(z.dir + "/" + FILE_NAME);
        if (z.szStatus == 0 && got == sent) {
            z.ok = true;
        } else {
            z.why = "sz exit " + std::to_string(z.szStatus) + ", rz exit " + std::to_string(z.rzStatus) +
                    (got == sent ? "" : ", file differs");
        }
        return;
    }
    if (Since(z.start) > z.timeout) {
        z.finished = true;
        z.why = "not done within " + std::to_string(static_cast<int>(z.timeout)) + " s";
    }
}

void StopZmodem(ZmodemRun& z) {
    Stop(z.sz, 2000);
    Stop(z.rz, 2000);
    Stop(z.link);
}

// -------------------------------------------------------------- idle copy

struct IdleProbe {
    std::string dir;
    pid_t copy = -1;
    Clock::time_point started;
    bool measuring = false;
    bool finished = false;
    double cpu0 = 0;
    Clock::time_point from;
    double percent = -1;
    double seconds = 10.0;
};

void StartIdle(IdleProbe& p) {
    p.dir = MakeScratch("idle");
    if (p.dir.empty()) {
        p.finished = true;
        return;
    }
    p.copy = StartCopy(kovlan, p.dir, {}, "idle");
    p.started = Clock::now();
}

void PollIdle(IdleProbe& p) {
    if (p.finished) return;
    if (!Running(p.copy)) {
        p.finished = true;
        return;
    }
    if (!p.measuring && Since(p.started) >= 2.0) {  // past its start-up
        p.measuring = true;
        p.cpu0 = CpuSeconds(p.copy);
        p.from = Clock::now();
    }
    if (p.measuring && Since(p.from) >= p.seconds) {
        double cpu = CpuSeconds(p.copy);
        double wall = Since(p.from);
        if (cpu >= 0 && p.cpu0 >= 0) p.percent = 100.0 * (cpu - p.cpu0) / wall;
        p.seconds = wall;
        p.finished = true;
        Stop(p.copy);
    }
}

// ----------------------------------------------------------------- report

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

void ReportSpeed(uint32_t baud, const KovlanRun& k, const ZmodemRun& z) {
    char rate[16];
    std::snprintf(rate, sizeof rate, "%6u", static_cast<unsigned>(baud));
    auto received = Rows(k.dir + "/KOV_COM1.TXT", "Received");
    std::string log = ReadText(k.dir + "/KOV_COM1.LOG");
    double fileSeconds = -1;
    double ratio = -1;
    if (k.ok && !received.empty() && received[0].size() >= 5) {
        double bps = std::atof(received[0][4].c_str());
        fileSeconds = std::atof(received[0][3].c_str());
        ratio = bps / baud;
        bool good = ratio >= 0.99 && ratio <= 1.01;
        std::printf(
            "measurement accuracy at %s bit/s: Received %s bps in %s s = %.4f of the line rate"
            "   (goal: 0.99 to 1.01)%s\n",
            rate, Grouped(bps).c_str(), received[0][3].c_str(), ratio, good ? "" : "   MISSED");
        int errors = Count(log, "*** Receive Error");
        if (errors != 0) std::printf("    (the slave logged %d receive errors)\n", errors);
    } else {
        std::printf("measurement accuracy at %s bit/s: not measured (%s)\n", rate,
                    k.why.empty() ? "no Received record" : k.why.c_str());
    }

    std::string line = std::string("  same file by both tools at ") + rate + " bit/s: Kovlan ";
    if (k.ok && fileSeconds > 0) {
        line += Fixed(k.wall, 1) + " s wall (file " + Fixed(fileSeconds, 1) + " s), " +
                Grouped(FILE_BYTES * 10.0 / k.wall) + " bps effective";
    } else {
        line += "failed";
    }
    line += "; sz/rz ";
    if (z.ok) {
        line += Fixed(z.wall, 1) + " s wall, " + Grouped(FILE_BYTES * 10.0 / z.wall) + " bps effective";
        if (k.ok && fileSeconds > 0) line += "; sz/rz takes " + Fixed(z.wall / k.wall, 2) + "x Kovlan's time";
    } else {
        line += "failed (" + z.why + ")";
    }
    std::printf("%s   (comparison, no goal)\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_throughput", &kovlan, &linksim)) return 0;
    bool haveLrzsz = std::system("command -v sz >/dev/null 2>&1 && command -v rz >/dev/null 2>&1") == 0;

    std::printf(
        "A %s-byte file one way over kovlan-linksim, direct connection; Kovlan and sz/rz run at the same\n"
        "time on links of their own. Effective rates count 10 bits per file byte, as the line does.\n",
        Grouped(FILE_BYTES).c_str());
    std::fflush(stdout);

    IdleProbe idle;
    bool idleStarted = false;
    std::vector<std::string> scratch;
    // BENCH_SPEEDS (for example "115200,921600") narrows the speeds for a quick look.
    std::vector<uint32_t> speeds = Speeds({19200u, 115200u, 921600u});
    const uint32_t longest = speeds.empty() ? 0 : speeds.front();
    for (uint32_t baud : speeds) {
        KovlanRun k;
        ZmodemRun z;
        if (!StartKovlan(k, baud, false)) k.finished = true;
        if (!haveLrzsz) {
            z.finished = true;
            z.why = "sz/rz not installed";
        } else if (!StartZmodem(z, baud)) {
            z.finished = true;
        }
        if (!idleStarted) {  // the idle copy is measured during the longest run
            StartIdle(idle);
            idleStarted = true;
        }
        while (!k.finished || !z.finished || (baud == longest && !idle.finished)) {
            PollKovlan(k);
            PollZmodem(z);
            PollIdle(idle);
            SleepMs(20);
        }
        StopKovlan(k);
        StopZmodem(z);
        ReportSpeed(baud, k, z);
        scratch.push_back(k.dir);
        scratch.push_back(z.dir);
    }

    // Processor use during a two-way test.
    KovlanRun two;
    if (!StartKovlan(two, 115200, true)) two.finished = true;
    while (!two.finished) {
        PollKovlan(two);
        SleepMs(20);
    }
    StopKovlan(two);
    scratch.push_back(two.dir);
    if (two.ok && two.masterCpu >= 0 && two.cpuWall > 0) {
        double master = 100.0 * two.masterCpu / two.cpuWall;
        double slave = 100.0 * two.slaveCpu / two.cpuWall;
        bool good = master < TWO_WAY_CPU_GOAL && slave < TWO_WAY_CPU_GOAL;
        std::printf(
            "processor use during a 115200 bit/s two-way test (%s bytes each way, over %.1f s):"
            " master %.2f %%, slave %.2f %% of one processor   (goal: under %.1f %% each)%s\n",
            Grouped(FILE_BYTES).c_str(), two.cpuWall, master, slave, TWO_WAY_CPU_GOAL, good ? "" : "   MISSED");
    } else {
        std::printf("processor use during a 115200 bit/s two-way test: not measured (%s)\n",
                    two.why.empty() ? "no processor figures" : two.why.c_str());
    }
    if (idle.percent >= 0) {
        std::printf("processor use of an idle copy over %.0f s: %.3f %% of one processor   (goal: under %.2f %%)%s\n",
                    idle.seconds, idle.percent, IDLE_CPU_GOAL, idle.percent < IDLE_CPU_GOAL ? "" : "   MISSED");
    } else {
        std::printf("processor use of an idle copy: not measured (the copy did not run)\n");
    }
    scratch.push_back(idle.dir);
    if (std::getenv("BENCH_KEEP") == nullptr) {
        for (const std::string& d : scratch) RemoveTree(d);
    }
    return 0;
}
