// What serving metrics costs: two pairs over kovlan-linksim at the same
// time, each two-way at 921600 bit/s with two files of 1 MB each way, one
// pair with MetricsAddress on both copies and scraped once a second, the
// other without. The processor use of each scraped copy beside its unscraped
// counterpart (goal: at most 0.1 % of one processor more), and the "Received"
// figures of both pairs against the line rate (goal: the scraped pair's
// lowest and highest within 0.001 of the unscraped pair's).
//
// Usage: bench_metrics BUILD_DIR   (holding kovlan and kovlan-linksim)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr uint32_t BAUD = 921600;
constexpr size_t BYTES = 1048576;
constexpr int FILES = 2;

struct Pair {
    PairRun pair;
    int slavePort = 0, masterPort = 0;  // 0: no metrics
    double slaveCpu0 = 0, masterCpu0 = 0, slaveCpu = 0, masterCpu = 0;
};

int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// True once an answer holds its head and the body its Content-Length names.
bool Complete(const std::string& answer) {
    std::size_t head = answer.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    std::size_t at = answer.find("Content-Length: ");
    if (at == std::string::npos || at > head) at = answer.find("content-length: ");
    if (at == std::string::npos || at > head) return false;
    return answer.size() - (head + 4) >= std::strtoul(answer.c_str() + at + 16, nullptr, 10);
}

// One scrape of GET /metrics, read to its end; true for an answer of 200.
bool Scrape(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval t{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0) {
            char buf[4096];
            // The server keeps the connection open: the answer ends with
            // its Content-Length.
            for (ssize_t n; !Complete(got) && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                got.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return got.rfind("HTTP/1.1 200", 0) == 0;
}

void WritePair(Pair& p, unsigned seed) {
    const std::string& dir = p.pair.dir;
    std::string masterList, slaveList;
    for (int i = 0; i < FILES; ++i) {
        std::string m = "m" + std::to_string(i) + ".bin", s = "s" + std::to_string(i) + ".bin";
        WriteRandomFile(dir + "/" + m, BYTES, seed++);
        WriteRandomFile(dir + "/" + s, BYTES, seed++);
        masterList += m + "\n";
        slaveList += s + "\n";
    }
    // Each copy in a directory of its own, with its own settings file (its
    // address, if any) and its end of the link as its COM1.
    for (const char* who : {"slave", "master"}) {
        const bool isSlave = std::string(who) == "slave";
        const int port = isSlave ? p.slavePort : p.masterPort;
        const std::string own = dir + "/" + who;
        mkdir(own.c_str(), 0755);
        WriteText(own + "/list.txt", isSlave ? slaveList : masterList);
        for (int i = 0; i < FILES; ++i) {
            const std::string name = std::string(isSlave ? "s" : "m") + std::to_string(i) + ".bin";
            rename((dir + "/" + name).c_str(), (own + "/" + name).c_str());
        }
        WriteText(own + "/KOVLAN.INI",
                  "[General]\nBaud=" + std::to_string(BAUD) + "\nPassCount=1\nConnectmode=0\nBidirectional=1\n" +
                      (port == 0 ? std::string() : "MetricsAddress=127.0.0.1:" + std::to_string(port) + "\n") +
                      "[FirstCopy]\nPort=1\nFileList=list.txt\n[Ports]\nCOM1=" + dir + (isSlave ? "/a" : "/b") + "\n");
    }
}

// The lowest and highest "Received" figure of both copies of a pair against
// the line rate, and how many there were.
void Figures(const Pair& p, double* lowest, double* highest, int* count) {
    *lowest = 2;
    *highest = 0;
    *count = 0;
    for (const char* txt : {"/slave/KOV_COM1.TXT", "/master/KOV_COM1.TXT"}) {
        for (const auto& row : Rows(p.pair.dir + txt, "Received")) {
            if (row.size() < 5) continue;
            double ratio = std::atof(row[4].c_str()) / BAUD;
            *lowest = std::min(*lowest, ratio);
            *highest = std::max(*highest, ratio);
            ++*count;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    std::string kovlan, linksim;
    if (!FindPrograms(argc, argv, "bench_metrics", &kovlan, &linksim)) return 0;
    Pair pairs[2];  // [0] scraped, [1] not
    pairs[0].slavePort = FreeTcpPort();
    pairs[0].masterPort = FreeTcpPort();
    for (int i = 0; i < 2; ++i) {
        Pair& p = pairs[i];
        p.pair.dir = MakeScratch("metrics");
        WritePair(p, 100);  // the same files in both pairs
        p.pair.link = StartLink(linksim, p.pair.dir, BAUD);
        if (p.pair.link < 0) {
            std::printf("metrics: kovlan-linksim did not start   (not measured)\n");
            return 0;
        }
        p.pair.slave = StartCopy(kovlan, p.pair.dir + "/slave", {"-V"}, "slave");
    }
    SleepMs(1500);
    for (Pair& p : pairs) {
        p.pair.master = StartCopy(kovlan, p.pair.dir + "/master", {"-S"}, "master");
        p.pair.start = Clock::now();
    }
    SleepMs(500);  // past the masters' start-up
    std::atomic<bool> scraping{true};
    std::atomic<int> scrapes{0}, answered{0};
    std::thread scraper([&] {
        while (scraping) {
            for (int port : {pairs[0].slavePort, pairs[0].masterPort}) {
                ++scrapes;
                if (Scrape(port)) ++answered;
            }
            SleepMs(1000);
        }
    });
    Clock::time_point from = Clock::now();
    for (Pair& p : pairs) {
        p.masterCpu0 = CpuSeconds(p.pair.master);
        p.slaveCpu0 = CpuSeconds(p.pair.slave);
    }
    double wall[2] = {0, 0};
    for (;;) {
        bool all = true;
        for (int i = 0; i < 2; ++i) {
            Pair& p = pairs[i];
            if (!p.pair.finished) {
                p.pair.Poll();
                if (p.pair.finished) {
                    p.slaveCpu = CpuSeconds(p.pair.slave) - p.slaveCpu0;
                    p.masterCpu = CpuSeconds(p.pair.master) - p.masterCpu0;
                    wall[i] = Since(from);
                }
            }
            all = all && p.pair.finished;
        }
        if (all) break;
        SleepMs(50);
    }
    scraping = false;
    scraper.join();
    for (Pair& p : pairs) p.pair.StopAll();
    for (Pair& p : pairs)
        if (!p.pair.why.empty()) std::printf("    (%s; see %s)\n", p.pair.why.c_str(), p.pair.dir.c_str());
    // Both pairs ran the same test for about the same time; each copy's use is
    // taken over its own pair's time.
    double use[2][2];
    for (int i = 0; i < 2; ++i) {
        use[i][0] = 100.0 * pairs[i].slaveCpu / wall[i];
        use[i][1] = 100.0 * pairs[i].masterCpu / wall[i];
    }
    const char* roles[] = {"slave", "master"};
    for (int r = 0; r < 2; ++r) {
        double more = use[0][r] - use[1][r];
        std::printf(
            "metrics: processor use of the %s, scraped once a second, two-way at 921600 bit/s: %.3f %% of one "
            "processor against %.3f %% unscraped, %+.3f %%   (goal: at most +0.1 %%)%s\n",
            roles[r], use[0][r], use[1][r], more, more <= 0.1 ? "" : "   MISSED");
    }
    std::printf("metrics: %d of %d scrapes answered during the test   (goal: all)%s\n", answered.load(), scrapes.load(),
                answered == scrapes ? "" : "   MISSED");
    double low[2], high[2];
    int count[2];
    for (int i = 0; i < 2; ++i) Figures(pairs[i], &low[i], &high[i], &count[i]);
    const int expected = 2 * FILES;
    bool lowGood = count[0] == expected && count[1] == expected && std::fabs(low[0] - low[1]) <= 0.001;
    bool highGood = count[0] == expected && count[1] == expected && std::fabs(high[0] - high[1]) <= 0.001;
    std::printf(
        "metrics: lowest \"Received\" figure of the scraped pair %.4f of the line rate against %.4f unscraped "
        "(%d and %d figures)   (goal: within 0.001, %d figures each)%s\n",
        low[0], low[1], count[0], count[1], expected, lowGood ? "" : "   MISSED");
    std::printf(
        "metrics: highest \"Received\" figure of the scraped pair %.4f of the line rate against %.4f unscraped   "
        "(goal: within 0.001)%s\n",
        high[0], high[1], highGood ? "" : "   MISSED");
    if (std::getenv("BENCH_KEEP") == nullptr) {
        for (Pair& p : pairs)
            if (p.pair.why.empty()) RemoveTree(p.pair.dir);
    }
    return 0;
}
