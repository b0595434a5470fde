// How many records a second a master logs from its slave's answers, and
// what that costs the processor: a one-way direct test at 921600 bit/s of
// 6,000 files of 32 bytes, each of which takes 66 bytes on the line (29 of
// header, 32 of data, 5 of trailer), the size of the result frame that
// answers it; every answer is a "Sent" record on the master's screen and in
// its files, every file a "Received" record at the slave. The files go at
// the pace of the protocol's per-file waits, below the line's 1,396 frames a
// second, so the processor use measured is scaled to that pace: what a copy
// would need to keep up with a result-frame flood that fills the line.
// Run twice: unattended without a window (nothing to paint), and with
// --show on both copies (on a private Xvfb display when Xvfb is installed,
// else on the offscreen platform, which paints into the window's image all
// the same).
//
// Usage: bench_log_rate BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <string>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr uint32_t BAUD = 921600;
constexpr size_t FILE_BYTES = 32;
constexpr int FILES = 6000;
// Header, data and trailer of one file; a result frame is as long.
constexpr double FRAME_BYTES = 29 + FILE_BYTES + 5;
const double LINE_RECORDS = BAUD / 10.0 / FRAME_BYTES;
// Percent of one processor a copy may need at the flood's pace: it keeps up
// while it needs less than the whole processor.
constexpr double CPU_GOAL = 100.0;

std::string kovlan;
std::string linksim;

struct Figures {
    bool ok = false;
    std::string why;
    int sent = 0;
    int failed = 0;
    double seconds = 0;
    double rate = 0;
    double master = 0;
    double slave = 0;
};

// The batch options of one copy on its end of the link.
std::vector<std::string> CopyArgs(bool master, bool show) {
    std::vector<std::string> args = {master ? "--master" : "--slave",
                                     "--port",
                                     master ? "COM2" : "COM1",
                                     "--baud",
                                     std::to_string(BAUD),
                                     "--mode",
                                     "0",
                                     "--one-way",
                                     "--idle-timeout",
                                     "10",
                                     "--timeout",
                                     "120"};
    if (master) {
        args.push_back("--list");
        args.push_back("list.txt");
    }
    if (show) args.push_back("--show");
    return args;
}

Figures Measure(bool show, int display) {
    Figures f;
    std::string dir = MakeScratch("lograte");
    if (dir.empty()) {
        f.why = "no scratch directory";
        return f;
    }
    std::string list;
    for (int i = 0; i < 10; ++i) {
        std::string name = "f" + std::to_string(i) + ".bin";
        WriteRandomFile(dir + "/" + name, FILE_BYTES, static_cast<unsigned>(i + 1));
    }
    for (int i = 0; i < FILES; ++i) list += "f" + std::to_string(i % 10) + ".bin\n";
    WriteText(dir + "/list.txt", list);
    // The slave (the first copy) on COM1 = dir/a, the master on COM2 = dir/b,
    // so each keeps its own log files.
    WriteText(dir + "/KOVLAN.INI",
              "[General]\nFastUpdate=1\n[FirstCopy]\nPort=1\n[SecondCopy]\nPort=2\n"
              "[Ports]\nCOM1=" +
                  dir + "/a\nCOM2=" + dir + "/b\n");

    Environment env = Offscreen();
    if (show && display >= 0) env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":" + std::to_string(display)}};
    pid_t link = StartLink(linksim, dir, BAUD);
    pid_t slave = -1;
    pid_t master = -1;
    if (link < 0) {
        f.why = "kovlan-linksim did not start";
    } else {
        slave = StartCopy(kovlan, dir, CopyArgs(false, show), "slave", env);
        SleepMs(1500);
        master = StartCopy(kovlan, dir, CopyArgs(true, show), "master", env);
        Clock::time_point started = Clock::now();
        // The figures are taken from the first answer to the master's exit,
        // so its start-up and the opening sync are left out.
        const std::string txt = dir + "/KOV_COM2.TXT";
        bool measuring = false;
        Clock::time_point from;
        int rows0 = 0;
        double m0 = 0, s0 = 0, m = 0, s = 0;
        int status = -1;
        for (;;) {
            if (!measuring) {
                int rows = static_cast<int>(Rows(txt, "Sent").size());
                if (rows > 0) {
                    measuring = true;
                    from = Clock::now();
                    rows0 = rows;
                    m0 = CpuSeconds(master);
                    s0 = CpuSeconds(slave);
                }
            }
            if (measuring) {
                // The last readings before the copies end.
                double mm = CpuSeconds(master);
                double ss = CpuSeconds(slave);
                if (mm >= 0) m = mm;
                if (ss >= 0) s = ss;
            }
            if (!Running(master, &status)) break;
            if (Since(started) > 150) {
                f.why = "the master did not end within 150 s";
                break;
            }
            SleepMs(measuring ? 20 : 5);
        }
        if (f.why.empty()) {
            f.seconds = measuring ? Since(from) : 0;
            std::vector<std::vector<std::string>> sent = Rows(txt, "Sent");
            f.sent = static_cast<int>(sent.size());
            f.failed = FILES - f.sent;
            if (!measuring || f.seconds <= 0.2) {
                f.why = "the master logged no answers (status " + std::to_string(status) + ", see " + dir + ")";
            } else {
                f.rate = (f.sent - rows0) / f.seconds;
                f.master = 100.0 * (m - m0) / f.seconds;
                f.slave = 100.0 * (s - s0) / f.seconds;
                f.ok = true;
            }
        }
    }
    Stop(master);
    Stop(slave);
    Stop(link);
    if (f.ok && std::getenv("BENCH_KEEP") == nullptr) RemoveTree(dir);
    return f;
}

void Report(const char* where, const Figures& f) {
    if (!f.ok) {
        std::printf("records a master logs from its slave's answers at 921600 bit/s, %s: not measured (%s)\n", where,
                    f.why.c_str());
        return;
    }
    std::printf(
        "records a master logs from its slave's answers at 921600 bit/s, %s: %s a second, %d of %d files"
        " answered (over %.1f s)   (goal: every file)%s\n",
        where, Grouped(f.rate).c_str(), f.sent, FILES, f.seconds, f.failed == 0 ? "" : "   MISSED");
    // What a copy would need to log at the flood's pace, from what it used
    // at the pace it had.
    const double master = f.master * LINE_RECORDS / f.rate;
    const double slave = f.slave * LINE_RECORDS / f.rate;
    std::printf(
        "processor use logging them, %s: master %.1f %%, slave %.1f %% of one processor; at the %s records"
        " a second of a 921600 bit/s result-frame flood that is master %.0f %%, slave %.0f %%"
        "   (goal: under %.0f %% each, so the receiver keeps up with the flood)%s\n",
        where, f.master, f.slave, Grouped(LINE_RECORDS).c_str(), master, slave, CPU_GOAL,
        master < CPU_GOAL && slave < CPU_GOAL ? "" : "   MISSED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_log_rate", &kovlan, &linksim)) return 0;
    Report("without a window", Measure(false, -1));

    bool haveXvfb = std::system("command -v Xvfb >/dev/null 2>&1") == 0;
    std::string dir = haveXvfb ? MakeScratch("xvfb") : "";
    int display = -1;
    pid_t server = dir.empty() ? -1 : StartXvfb(dir, &display);
    if (server > 0) {
        Report("with windows on Xvfb", Measure(true, display));
        Stop(server);
    } else {
        Report("with windows (offscreen)", Measure(true, -1));
    }
    if (!dir.empty()) RemoveTree(dir);
    return 0;
}
