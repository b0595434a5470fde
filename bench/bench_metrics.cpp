// What serving metrics costs.
//
// First, in this process: the program's listener with its real metrics text,
// 100 scrapes at once, each on a connection of its own, and the longest turn
// of the main thread's event loop meanwhile (the pump's turn, which the line
// waits on; goal: at most 1 ms of processor time).
//
// Then rounds of two pairs over kovlan-linksim at the same time, each
// two-way at 921600 bit/s with two files of 1 MB each way, one pair with
// MetricsAddress on both copies and scraped once a second, the other
// without, scraped as Prometheus scrapes (one connection to each copy, kept
// open); which pair is scraped alternates from round to round, and each
// process has a processor of its own where the machine has them to spare.
// Each copy's processor time (every thread's, in nanoseconds) is read once
// a second while both pairs test; the scraped copy's use beside its
// unscraped counterpart's, over every round (goal: at most 0.1 % of one
// processor more), with the spread of the one-second differences. And the
// "Received" figures of both pairs against the line rate (goal: the
// scraped pairs' lowest and highest within 0.001 of the unscraped pairs').
//
// Usage: bench_metrics BUILD_DIR   (holding kovlan and kovlan-linksim)
// BENCH_METRICS_NEW_CONNECTIONS=1 scrapes on a new connection each time.
// BENCH_METRICS_ROUNDS sets the number of rounds (default 4; 0 for the first
// part alone).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_scrape.h"
#include "bench/bench_support.h"
#include "display/metrics_text.h"
#include "engine/metrics.h"
#include "platform/ui/text_server.h"

using namespace bench;

namespace {

constexpr uint32_t BAUD = 921600;
constexpr size_t BYTES = 1048576;
constexpr int FILES = 2;
constexpr int BURST = 100;

struct Pair {
    PairRun pair;
    int slavePort = 0, masterPort = 0;   // 0: no metrics
    double slaveCpu = 0, masterCpu = 0;  // in the last sample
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

// Processor time of every thread of a process, in seconds, to the
// nanosecond (the scheduler's own count; /proc's stat counts in ticks of
// 10 ms, too coarse for a difference of 0.1 %); -1 when it is gone.
double ThreadCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    double total = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string stat = ReadText(tasks + "/" + e->d_name + "/schedstat");
        total += std::atof(stat.c_str()) / 1e9;
    }
    closedir(dir);
    return total;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1000.0 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest turn of this thread's event loop while BURST scrapes come at
// once to the listener serving this program's metrics text: the processor
// time of the turn that took most (what the program does in it), and the
// longest turn on the clock (which also holds the times another thread had
// the processor); how many scrapes were answered.
void ScrapeBurst(int argc, char** argv, double* longestCpuMs, double* longestMs, int* answered) {
    *longestCpuMs = *longestMs = 0;
    *answered = 0;
    QCoreApplication app(argc, argv);
    char why[256] = "";
    if (!TextServerStart("127.0.0.1", 0, "/metrics", METRICS_CONTENT_TYPE, MetricsText, why, sizeof why)) {
        std::printf("metrics: cannot serve here: %s   (not measured)\n", why);
        return;
    }
    const int port = TextServerPort();
    std::atomic<int> done{0}, ok{0};
    std::vector<std::thread> scrapers;
    for (int i = 0; i < BURST; ++i)
        scrapers.emplace_back([&] {
            if (ScrapeOnce(port)) ++ok;
            ++done;
        });
    Clock::time_point from = Clock::now();
    while (done < BURST && Since(from) < 30) {
        Clock::time_point turn = Clock::now();
        double cpu = ThreadCpuMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        *longestCpuMs = std::max(*longestCpuMs, ThreadCpuMs() - cpu);
        *longestMs = std::max(*longestMs, 1000 * Since(turn));
    }
    for (std::thread& t : scrapers) t.join();
    TextServerStop();
    *answered = ok;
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

// The "Received" figures of both copies of a pair against the line rate.
void Figures(const Pair& p, std::vector<double>* ratios) {
    for (const char* txt : {"/slave/KOV_COM1.TXT", "/master/KOV_COM1.TXT"}) {
        for (const auto& row : Rows(p.pair.dir + txt, "Received")) {
            if (row.size() < 5) continue;
            ratios->push_back(std::atof(row[4].c_str()) / BAUD);
        }
    }
}

// What the rounds gather: for each role, the one-second differences of the
// scraped copy's processor use over its unscraped counterpart's (% of one
// processor), each copy's use, and both kinds of pairs' figures.
struct Totals {
    std::vector<double> more[2];  // by role: slave, master
    double scrapedCpu[2] = {0, 0}, plainCpu[2] = {0, 0}, seconds = 0;
    std::vector<double> scrapedRatios, plainRatios;
    int scrapes = 0, answered = 0, rounds = 0;
    std::string why;
};

// One round: pairs[scraped] has metrics and is scraped once a second.
void RunRound(const std::string& kovlan, const std::string& linksim, int scraped, Totals& t) {
    ProcessorPool processors(6);
    Pair pairs[2];
    pairs[scraped].slavePort = FreeTcpPort();
    pairs[scraped].masterPort = FreeTcpPort();
    for (Pair& p : pairs) {
        p.pair.processors = &processors;
        p.pair.dir = MakeScratch("metrics");
        WritePair(p, 100);  // the same files in both pairs
        p.pair.link = StartLink(linksim, p.pair.dir, BAUD, {}, p.pair.TakeProcessor());
        if (p.pair.link < 0) {
            t.why = "kovlan-linksim did not start";
            for (Pair& q : pairs) q.pair.StopAll();
            return;
        }
        p.pair.slave = StartCopy(kovlan, p.pair.dir + "/slave", {"-V"}, "slave", Offscreen(), p.pair.TakeProcessor());
    }
    SleepMs(1500);
    for (Pair& p : pairs) {
        p.pair.master = StartCopy(kovlan, p.pair.dir + "/master", {"-S"}, "master", Offscreen(),
                                  p.pair.TakeProcessor());
        p.pair.start = Clock::now();
    }
    SleepMs(1000);  // past the masters' start-up
    std::atomic<bool> scraping{true};
    std::atomic<int> scrapes{0}, answered{0};
    std::thread scraper([&] {
        Scraper targets[2] = {Scraper(pairs[scraped].slavePort), Scraper(pairs[scraped].masterPort)};
        const bool newConnections = std::getenv("BENCH_METRICS_NEW_CONNECTIONS") != nullptr;
        while (scraping) {
            for (Scraper& target : targets) {
                ++scrapes;
                if (newConnections ? ScrapeOnce(target.Port()) : target.Scrape()) ++answered;
            }
            SleepMs(1000);
        }
    });
    auto sample = [&](Pair& p) {
        p.slaveCpu = ThreadCpuSeconds(p.pair.slave);
        p.masterCpu = ThreadCpuSeconds(p.pair.master);
    };
    for (Pair& p : pairs) sample(p);
    // Samples once a second while both pairs are in their test.
    Clock::time_point last = Clock::now();
    bool both = true;
    while (both) {
        for (int waited = 0; waited < 1000 && both; waited += 50) {
            SleepMs(50);
            for (Pair& p : pairs) {
                p.pair.Poll();
                both = both && !p.pair.finished;
            }
        }
        if (!both) break;
        double before[2][2] = {{pairs[0].slaveCpu, pairs[0].masterCpu}, {pairs[1].slaveCpu, pairs[1].masterCpu}};
        for (Pair& p : pairs) sample(p);
        double seconds = Since(last);
        last = Clock::now();
        double used[2][2];
        for (int i = 0; i < 2; ++i) {
            used[i][0] = pairs[i].slaveCpu - before[i][0];
            used[i][1] = pairs[i].masterCpu - before[i][1];
        }
        bool gone = false;
        for (Pair& p : pairs) gone = gone || p.slaveCpu < 0 || p.masterCpu < 0;
        if (gone) break;
        for (int r = 0; r < 2; ++r) {
            t.more[r].push_back(100.0 * (used[scraped][r] - used[1 - scraped][r]) / seconds);
            t.scrapedCpu[r] += used[scraped][r];
            t.plainCpu[r] += used[1 - scraped][r];
        }
        t.seconds += seconds;
    }
    // The other pair's test ends too, for its figures.
    for (int waited = 0; waited < 120000; waited += 50) {
        bool all = true;
        for (Pair& p : pairs) {
            p.pair.Poll();
            all = all && p.pair.finished;
        }
        if (all) break;
        SleepMs(50);
    }
    scraping = false;
    scraper.join();
    for (Pair& p : pairs) p.pair.StopAll();
    for (Pair& p : pairs)
        if (!p.pair.why.empty()) {
            std::printf("    (%s; see %s)\n", p.pair.why.c_str(), p.pair.dir.c_str());
            t.why = p.pair.why;
        }
    Figures(pairs[scraped], &t.scrapedRatios);
    Figures(pairs[1 - scraped], &t.plainRatios);
    t.scrapes += scrapes;
    t.answered += answered;
    ++t.rounds;
    if (std::getenv("BENCH_KEEP") == nullptr) {
        for (Pair& p : pairs)
            if (p.pair.why.empty()) RemoveTree(p.pair.dir);
    }
}

// The median of the one-second differences, and their mean with twice its
// standard error. A copy now and then spends some seconds at several times
// its usual use, scraped or not (seen in either pair): the median is the
// figure, as those seconds would carry into a mean.
void Spread(std::vector<double> values, double* median, double* mean, double* error) {
    *median = *mean = *error = 0;
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    *median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    for (double v : values) *mean += v;
    *mean /= static_cast<double>(n);
    if (n < 2) return;
    double squares = 0;
    for (double v : values) squares += (v - *mean) * (v - *mean);
    *error = 2 * std::sqrt(squares / static_cast<double>(n - 1) / static_cast<double>(n));
}

void PrintRatios(const Totals& t) {
    const size_t expected = static_cast<size_t>(2 * FILES * t.rounds);
    const bool counted = t.scrapedRatios.size() == expected && t.plainRatios.size() == expected;
    auto [sLow, sHigh] = std::minmax_element(t.scrapedRatios.begin(), t.scrapedRatios.end());
    auto [pLow, pHigh] = std::minmax_element(t.plainRatios.begin(), t.plainRatios.end());
    if (t.scrapedRatios.empty() || t.plainRatios.empty()) {
        std::printf("metrics: no \"Received\" figures   (goal: %zu each)   MISSED\n", expected);
        return;
    }
    const bool lowGood = counted && std::fabs(*sLow - *pLow) <= 0.001;
    const bool highGood = counted && std::fabs(*sHigh - *pHigh) <= 0.001;
    std::printf(
        "metrics: lowest \"Received\" figure of the scraped pairs %.4f of the line rate against %.4f unscraped "
        "(%zu and %zu figures)   (goal: within 0.001, %zu figures each)%s\n",
        *sLow, *pLow, t.scrapedRatios.size(), t.plainRatios.size(), expected, lowGood ? "" : "   MISSED");
    std::printf(
        "metrics: highest \"Received\" figure of the scraped pairs %.4f of the line rate against %.4f unscraped   "
        "(goal: within 0.001)%s\n",
        *sHigh, *pHigh, highGood ? "" : "   MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    std::string kovlan, linksim;
    if (!FindPrograms(argc, argv, "bench_metrics", &kovlan, &linksim)) return 0;
    double longestCpuMs = 0, longestMs = 0;
    int burstAnswered = 0;
    ScrapeBurst(argc, argv, &longestCpuMs, &longestMs, &burstAnswered);
    std::printf(
        "metrics: the longest turn of the event loop while %d scrapes come at once: %.2f ms of processor time "
        "(%.2f ms on the clock; %d answered)   (goal: at most 1 ms, all answered)%s\n",
        BURST, longestCpuMs, longestMs, burstAnswered,
        longestCpuMs <= 1.0 && burstAnswered == BURST ? "" : "   MISSED");

    const char* roundsText = std::getenv("BENCH_METRICS_ROUNDS");
    const int rounds = roundsText != nullptr ? std::max(0, std::atoi(roundsText)) : 4;
    Totals t;
    for (int r = 0; r < rounds && t.why.empty(); ++r) RunRound(kovlan, linksim, r % 2, t);
    if (rounds == 0) return 0;
    if (!t.why.empty() || t.seconds <= 0) {
        std::printf("metrics: %s   (not measured)\n", t.why.empty() ? "no samples" : t.why.c_str());
        return 0;
    }
    const char* roles[] = {"slave", "master"};
    for (int r = 0; r < 2; ++r) {
        double median = 0, mean = 0, error = 0;
        Spread(t.more[r], &median, &mean, &error);
        std::printf(
            "metrics: processor use of the %s, scraped once a second, two-way at 921600 bit/s: %+.3f %% of one "
            "processor over the unscraped copy beside it, the median of %zu one-second differences in %d rounds "
            "(mean %+.3f +- %.3f; in all %.3f %% against %.3f %%)   (goal: at most +0.1 %%)%s\n",
            roles[r], median, t.more[r].size(), t.rounds, mean, error, 100.0 * t.scrapedCpu[r] / t.seconds,
            100.0 * t.plainCpu[r] / t.seconds, median <= 0.1 ? "" : "   MISSED");
    }
    std::printf("metrics: %d of %d scrapes answered during the tests   (goal: all)%s\n", t.answered, t.scrapes,
                t.answered == t.scrapes ? "" : "   MISSED");
    PrintRatios(t);
    return 0;
}
