// Figures for small files and the answer to a sync, where any lag of the
// program behind its bytes shows most:
//
// - 100 files of 1,000 bytes (a 1,034-byte frame each) one way over
//   kovlan-linksim at 115200 and 921600 bit/s: at least 99 of the 100
//   "Received" times within 1 ms of the frame's line time (1,034 x 10 bits
//   at the line rate), how many were and the worst printed beside it. One
//   file may miss: each time rests on several wake-ups, and on a virtual
//   machine about one wake-up in a thousand is a millisecond or more late
//   whatever the program does (bench_wakeup prints this machine's figures).
//   Ten empty files (34 bytes on the line) follow, shown without a goal. The
//   goal is taken with the link and both copies each on a processor of its
//   own (bench_processors.h), as on separate machines; the same runs with
//   the three left to the scheduler follow, without a goal;
// - a slave answering a sync frame that comes behind 700 bytes of noise, at
//   115200 bit/s: this benchmark plays the master on one end of the link and
//   times the answer from the moment the sync's last byte reached the slave
//   (its line time after the write) to the moment the answer's last byte
//   would have left it (the answer's own line time before it came in); goal
//   within 5 ms, every time over 20 syncs.
//
// Usage: bench_small_files BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/frames.h"

using namespace bench;

namespace {

constexpr int SMALL_FILES = 100;
constexpr size_t SMALL_BYTES = 1000;
constexpr int EMPTY_FILES = 10;
constexpr double SMALL_GOAL_MS = 1.0;
constexpr int SMALL_GOAL_WITHIN = 99;  // of the SMALL_FILES
constexpr int SYNCS = 20;
constexpr size_t NOISE_BYTES = 700;
constexpr uint32_t SYNC_BAUD = 115200;
constexpr double ANSWER_GOAL_MS = 5.0;

std::string kovlan;
std::string linksim;

double LineMs(size_t bytes, uint32_t baud) { return static_cast<double>(bytes) * 10000.0 / baud; }

struct SmallRun {
    uint32_t baud = 0;
    bool ownProcessors = false;  // the link and both copies each on a processor of its own
    PairRun pair;
};

void StartSmall(SmallRun& r) {
    std::string& dir = r.pair.dir;
    dir = MakeScratch("small");
    std::string list;
    for (int i = 0; i < SMALL_FILES; ++i) {
        std::string name = "f" + std::to_string(i) + ".bin";
        WriteRandomFile(dir + "/" + name, SMALL_BYTES, static_cast<unsigned>(i + 1));
        list += name + "\n";
    }
    for (int i = 0; i < EMPTY_FILES; ++i) {
        std::string name = "e" + std::to_string(i) + ".bin";
        WriteText(dir + "/" + name, "");
        list += name + "\n";
    }
    WriteText(dir + "/master.txt", list);
    WriteText(dir + "/KOVLAN.INI", "[General]\nBaud=" + std::to_string(r.baud) +
                                       "\nPassCount=1\nConnectmode=0\nBidirectional=0\n"
                                       "[FirstCopy]\nPort=1\n[SecondCopy]\nPort=2\nFileList=master.txt\n"
                                       "[Ports]\nCOM1=" +
                                       dir + "/a\nCOM2=" + dir + "/b\n");
    r.pair.StartLinkAndSlave(kovlan, linksim, r.baud);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void ReportSmall(const SmallRun& r) {
    char rate[16];
    std::snprintf(rate, sizeof rate, "%6u", static_cast<unsigned>(r.baud));
    std::vector<double> small, empty;
    for (const auto& row : Rows(r.pair.dir + "/KOV_COM1.TXT", "Received")) {
        if (row.size() < 5) continue;
        double ms = std::atof(row[3].c_str()) * 1000.0;
        size_t bytes = static_cast<size_t>(std::atoll(row[2].c_str()));
        if (bytes == SMALL_BYTES + 34) small.push_back(ms - LineMs(bytes, r.baud));
        if (bytes == 34) empty.push_back(ms - LineMs(bytes, r.baud));
    }
    if (small.empty()) {
        std::printf("1,034-byte frames at %s bit/s: not measured (%s)\n", rate,
                    r.pair.why.empty() ? "no Received record" : r.pair.why.c_str());
        return;
    }
    int within = 0;
    double worst = 0;
    for (double d : small) {
        if (std::fabs(d) <= SMALL_GOAL_MS) ++within;
        if (std::fabs(d) > std::fabs(worst)) worst = d;
    }
    bool good = within >= SMALL_GOAL_WITHIN && static_cast<int>(small.size()) == SMALL_FILES;
    if (r.ownProcessors) {
        std::printf(
            "1,034-byte frames at %s bit/s (line time %.2f ms): %d of %d within 1 ms of it, worst %+.2f ms,"
            " median %+.2f ms   (goal: at least %d of %d within 1 ms, with processors of their own)%s\n",
            rate, LineMs(SMALL_BYTES + 34, r.baud), within, static_cast<int>(small.size()), worst, Median(small),
            SMALL_GOAL_WITHIN, SMALL_FILES, good ? "" : "   MISSED");
    } else {
        std::printf(
            "  the same with the link and the copies left to the scheduler, wherever it wakes them: %d of %d"
            " within 1 ms, worst %+.2f ms, median %+.2f ms   (no goal)\n",
            within, static_cast<int>(small.size()), worst, Median(small));
    }
    if (!empty.empty()) {
        double worstEmpty = 0;
        for (double d : empty)
            if (std::fabs(d) > std::fabs(worstEmpty)) worstEmpty = d;
        std::printf(
            "  empty files (34 bytes, line time %.2f ms) at %s bit/s%s: worst %+.2f ms, median %+.2f ms off"
            " the line time over %zu   (no goal)\n",
            LineMs(34, r.baud), rate, r.ownProcessors ? "" : ", left to the scheduler", worstEmpty, Median(empty),
            empty.size());
    }
    if (!r.pair.why.empty()) std::printf("    (%s; see %s)\n", r.pair.why.c_str(), r.pair.dir.c_str());
    std::fflush(stdout);
}

// ------------------------------------------------------------ the sync answer

uint32_t Crc(const uint8_t* p, size_t n) {
    uint32_t r;
    Crc32Init(&r);
    Crc32Update(&r, p, static_cast<uint16_t>(n));
    return r;
}

std::vector<uint8_t> SyncFrame(uint8_t v1, uint8_t v2) {
    std::vector<uint8_t> f(12, 0);
    f[0] = 0x16;
    f[1] = '^';
    PutLe32(&f[2], static_cast<uint32_t>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()));
    f[6] = v1;
    f[7] = v2;
    PutLe32(&f[8], Crc(f.data(), 8));
    return f;
}

// Reads from fd until the bytes hold a whole sync frame with the given
// values (its CRC right) or the time is up; returns when its last byte came.
bool ReadSync(int fd, std::vector<uint8_t>& seen, uint8_t v1, Clock::time_point* at, double seconds) {
    Clock::time_point start = Clock::now();
    while (Since(start) < seconds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        Clock::time_point now = Clock::now();
        seen.insert(seen.end(), buf, buf + n);
        for (size_t i = 0; i + 12 <= seen.size(); ++i) {
            if (seen[i] != 0x16 || seen[i + 1] != '^' || seen[i + 6] != v1) continue;
            if (GetLe32(&seen[i + 8]) != Crc(&seen[i], 8)) continue;
            *at = now;
            seen.erase(seen.begin(), seen.begin() + static_cast<long>(i + 12));
            return true;
        }
    }
    return false;
}

void ReportSyncAnswer() {
    std::string dir = MakeScratch("answer");
    WriteText(dir + "/KOVLAN.INI", "[General]\nBaud=" + std::to_string(SYNC_BAUD) +
                                       "\nConnectmode=0\n[FirstCopy]\nPort=1\n[Ports]\nCOM1=" + dir + "/a\n");
    pid_t link = StartLink(linksim, dir, SYNC_BAUD);
    pid_t slave = link > 0 ? StartCopy(kovlan, dir, {"-V"}, "slave") : -1;
    int fd = -1;
    std::vector<double> delays;
    std::string why;
    if (slave > 0) {
        SleepMs(1500);
        fd = open((dir + "/b").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) MakeRaw(fd, B115200);
    }
    if (fd < 0) why = "the link or the slave did not start";
    std::mt19937 gen(5);
    std::vector<uint8_t> seen;
    for (int i = 0; fd >= 0 && i < SYNCS; ++i) {
        // Noise without the bytes that start a frame, then the master's
        // opening sync (the first) or a further sync the slave answers while
        // it holds the link.
        std::vector<uint8_t> out(NOISE_BYTES);
        for (auto& b : out) {
            do b = static_cast<uint8_t>(gen());
            while (b == 0x01 || b == 0x06 || b == 0x16);
        }
        std::vector<uint8_t> sync = i == 0 ? SyncFrame('S', '0') : SyncFrame('-', '-');
        out.insert(out.end(), sync.begin(), sync.end());
        Clock::time_point wrote = Clock::now();
        size_t done = 0;
        while (done < out.size()) {
            ssize_t w = write(fd, out.data() + done, out.size() - done);
            if (w > 0)
                done += static_cast<size_t>(w);
            else
                SleepMs(1);
        }
        Clock::time_point answered;
        if (!ReadSync(fd, seen, '-', &answered, 10.0)) {
            why = "sync " + std::to_string(i + 1) + " was not answered within 10 s";
            break;
        }
        double ms = std::chrono::duration<double, std::milli>(answered - wrote).count();
        delays.push_back(ms - LineMs(out.size(), SYNC_BAUD) - LineMs(12, SYNC_BAUD));
        SleepMs(100);
    }
    if (fd >= 0) close(fd);
    Stop(slave);
    Stop(link);
    if (delays.empty()) {
        std::printf("answer to a sync behind 700 noise bytes at 115200 bit/s: not measured (%s)\n", why.c_str());
        return;
    }
    double worst = *std::max_element(delays.begin(), delays.end());
    bool good = worst <= ANSWER_GOAL_MS && static_cast<int>(delays.size()) == SYNCS;
    std::printf(
        "answer to a sync behind 700 noise bytes at 115200 bit/s, beyond both frames' line times: worst "
        "%.2f ms, median %.2f ms over %zu   (goal: within %.0f ms every time)%s\n",
        worst, Median(delays), delays.size(), ANSWER_GOAL_MS, good ? "" : "   MISSED");
    if (!why.empty()) std::printf("    (%s)\n", why.c_str());
    if (std::getenv("BENCH_KEEP") == nullptr) RemoveTree(dir);
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    if (!FindPrograms(argc, argv, "bench_small_files", &kovlan, &linksim)) return 0;
    // Both speeds at once, first with a processor of its own for each of
    // the six processes, then with all of them left to the scheduler; each
    // speed's two lines are printed together.
    std::vector<SmallRun> halves[2];
    ProcessorPool processors(6);
    if (!processors.Pinning())
        std::printf("(the link and the copies are left to the scheduler in both runs: %s)\n",
                    PinningWanted() ? "this machine has not 7 processors" : "BENCH_PIN=0");
    for (int half = 0; half < 2; ++half) {
        std::vector<SmallRun>& runs = halves[half];
        runs.resize(2);
        runs[0].baud = 115200;
        runs[1].baud = 921600;
        for (SmallRun& r : runs) {
            r.ownProcessors = half == 0;
            if (r.ownProcessors) r.pair.processors = &processors;
            StartSmall(r);
        }
        SleepMs(1500);
        for (SmallRun& r : runs) r.pair.StartMaster(kovlan);
        PollUntilFinished(runs, 100, [](SmallRun&) {});
        for (SmallRun& r : runs) r.pair.StopAll();
    }
    for (int speed = 0; speed < 2; ++speed) {
        for (std::vector<SmallRun>& runs : halves) {
            SmallRun& r = runs[speed];
            ReportSmall(r);
            if (r.pair.why.empty() && std::getenv("BENCH_KEEP") == nullptr) RemoveTree(r.pair.dir);
        }
    }
    ReportSyncAnswer();
    return 0;
}
