// A pair of copies serving their figures over HTTP while they test each
// other: GET /metrics answers with text promtool accepts and counters that
// never go down, any other path gets 404.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <dirent.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/metrics_support.h"
#include "tests/support/test_support.h"

namespace {

const std::string BAUD = "921600";

// A pair over the virtual link, each copy with --metrics on a port of its
// own unless `metrics` is false; files of `bytes` each, `files` in each list,
// in the test's directory `name`.
struct MetricsPair {
    std::string dir;
    LinkSim link;
    Copy slave, master;
    int slavePort = 0, masterPort = 0;
};

void StartPair(MetricsPair& p, int files, std::size_t bytes, const std::vector<std::string>& masterExtra = {},
               bool metrics = true, const std::string& name = "work") {
    p.dir = TestDir() + "/" + name;
    mkdir(p.dir.c_str(), 0755);
    std::string masterList, slaveList;
    for (int i = 0; i < files; ++i) {
        char m[16], s[16];
        std::snprintf(m, sizeof m, "M%02d.DAT", i);
        std::snprintf(s, sizeof s, "S%02d.DAT", i);
        WritePrintableFile(p.dir + "/" + m, bytes, static_cast<unsigned>(10 + i));
        WritePrintableFile(p.dir + "/" + s, bytes, static_cast<unsigned>(50 + i));
        masterList += std::string(m) + "\n";
        slaveList += std::string(s) + "\n";
    }
    WriteFileText(p.dir + "/master.txt", masterList);
    WriteFileText(p.dir + "/slave.txt", slaveList);
    WritePairSettings(p.dir, "Baud=" + BAUD + "\nConnectMode=0\nBidirectional=1\n");
    p.link = StartLinkSim(p.dir, {"--baud", BAUD});
    p.slavePort = FreePort();
    p.masterPort = FreePort();
    std::vector<std::string> slaveArgs = {"--slave", "--port", "COM1", "--mode", "0", "--idle-timeout", "30"};
    std::vector<std::string> masterArgs = {"--master", "--port",    "COM2",   "--mode",
                                           "0",        "--two-way", "--list", "master.txt"};
    if (metrics) {
        slaveArgs.insert(slaveArgs.end(), {"--metrics", "127.0.0.1:" + std::to_string(p.slavePort)});
        masterArgs.insert(masterArgs.end(), {"--metrics", std::to_string(p.masterPort)});
    }
    p.slave = StartCopy(p.dir, slaveArgs, "slave");
    WaitCopyHoldsPort(p.slave, p.link.a, true, 10000);
    masterArgs.insert(masterArgs.end(), masterExtra.begin(), masterExtra.end());
    p.master = StartCopy(p.dir, masterArgs, "master");
}

void StopPair(MetricsPair& p) {
    for (Copy* c : {&p.master, &p.slave})
        if (c->pid > 0) CloseCopy(*c);
    StopLinkSim(p.link);
}

// The smallest ratio to the line rate of the summary line's "(A..B of line)".
double SmallestRatio(const std::string& summary) {
    std::size_t open = summary.find(" of line)");
    if (open == std::string::npos) return 0;
    std::size_t start = summary.rfind('(', open);
    return std::stod(summary.substr(start + 1));
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// True while the copy runs (not yet a zombie), without reaping it.
bool StillRuns(const Copy& copy) {
    std::string stat = ReadFileText("/proc/" + std::to_string(copy.pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits (up to 5 s) for file to be written, into first, then (up to 12 s)
// for it to be written again whole, renamed over the old one so its inode
// changes, into now. True when it was.
bool WaitFileReplaced(const std::string& file, struct stat* first, struct stat* now) {
    for (int i = 0; i < 100 && stat(file.c_str(), first) != 0; ++i) SleepMs(50);
    for (int i = 0; i < 240; ++i) {
        SleepMs(50);
        if (stat(file.c_str(), now) == 0 && now->st_ino != first->st_ino) return true;
    }
    return false;
}

bool IsCounter(const std::string& name) {
    return name.find("_total") != std::string::npos || name.find("_bucket") != std::string::npos ||
           name.find("_count") != std::string::npos;
}

}  // namespace

TEST(MetricsOverHttp, APairServesGrowingFiguresWhileItRunsAndOtherPathsGet404) {
    MetricsPair p;
    StartPair(p, 8, 60000);
    ASSERT_GT(p.link.pid, 0);
    std::map<std::string, double> last[2];
    int scrapes[2] = {0, 0};
    std::string firstText[2], wrongPath[2];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int masterStatus = -1;
    while ((masterStatus = WaitCopyExit(p.master, 0)) == -1 && std::chrono::steady_clock::now() < end) {
        const int ports[2] = {p.slavePort, p.masterPort};
        for (int i = 0; i < 2; ++i) {
            std::string text = BodyIfOk(HttpGet(ports[i], "/metrics", 2000));
            if (text.empty()) continue;
            if (scrapes[i]++ == 0) {
                firstText[i] = text;
                wrongPath[i] = HttpGet(ports[i], "/metrics/x", 2000) + HttpGet(ports[i], "/", 2000);
            }
            std::map<std::string, double> now = Samples(text);
            for (const auto& [name, value] : last[i]) {
                if (IsCounter(name) && now.count(name)) {
                    EXPECT_GE(now[name], value) << name;
                }
            }
            last[i] = now;
        }
        SleepMs(100);
    }
    int slaveStatus = WaitCopyExit(p.slave, 20000);
    const std::string run = DumpRun(p.dir);
    StopPair(p);
    EXPECT_EQ(masterStatus, 0) << run;
    EXPECT_EQ(slaveStatus, 0) << run;
    ASSERT_GT(scrapes[0], 0) << run;
    ASSERT_GT(scrapes[1], 0) << run;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(PromtoolProblems(p.dir, firstText[i]), "") << firstText[i];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CountOf(wrongPath[i], "HTTP/1.1 404"), 2) << wrongPath[i];
        EXPECT_NE(firstText[i].find(i == 0 ? "role=\"slave\"" : "role=\"master\""), std::string::npos) << firstText[i];
        EXPECT_NE(firstText[i].find("kovlan_line_bits_per_second " + BAUD), std::string::npos);
        // What was seen last never runs ahead of the eight files each way,
        // and the test was seen under way.
        EXPECT_LE(FilesTotal(last[i], "sent", "ok"), 8);
        EXPECT_LE(FilesTotal(last[i], "received", "ok"), 8);
        EXPECT_GE(FilesTotal(last[i], "sent", "ok") + FilesTotal(last[i], "received", "ok"), 1);
        EXPECT_EQ(FilesTotal(last[i], "received", "failed"), 0);
    }
    // The slave held its port from its start: a pseudo-terminal counts no
    // line errors, so none are shown, but the time CTS held the
    // transmitter is known.
    const std::map<std::string, double> slave = Samples(firstText[0]);
    EXPECT_EQ(slave.count("kovlan_cts_hold_seconds_total"), 1u) << firstText[0];
    EXPECT_EQ(firstText[0].find("kovlan_line_errors_total"), std::string::npos) << firstText[0];
}

TEST(MetricsFile, HoldsTheRunsLastFiguresAndNodeExporterServesThem) {
    MetricsPair p;
    const std::string promDir = TestDir() + "/prom";
    mkdir(promDir.c_str(), 0755);
    WriteFileText(promDir + "/keep", "");
    StartPair(p, 3, 20000, {"--metrics-file", promDir + "/kovlan.prom"});
    ASSERT_GT(p.link.pid, 0);
    int masterStatus = WaitCopyExit(p.master, 60000);
    int slaveStatus = WaitCopyExit(p.slave, 20000);
    const std::string run = DumpRun(p.dir) + ReadFileText(p.master.outPath);
    StopPair(p);
    ASSERT_EQ(masterStatus, 0) << run;
    EXPECT_EQ(slaveStatus, 0) << run;
    // The last text: the whole test, as the summary line has it.
    const std::string text = ReadFileText(promDir + "/kovlan.prom");
    std::map<std::string, double> s = Samples(text);
    EXPECT_EQ(FilesTotal(s, "sent", "ok"), 3) << text;
    EXPECT_EQ(FilesTotal(s, "received", "ok"), 3) << text;
    EXPECT_EQ(s["kovlan_test_running"], 0);
    EXPECT_EQ(s.count("kovlan_last_exit_status"), 1u);
    EXPECT_EQ(s["kovlan_last_exit_status"], 0);
    EXPECT_NE(ReadFileText(p.master.outPath).find("3 sent, 3 received"), std::string::npos);
    EXPECT_EQ(PromtoolProblems(p.dir, text), "");
    // Only the file itself is left: each temporary one was renamed.
    std::vector<std::string> names = FilesIn(promDir);
    EXPECT_EQ(names.size(), 2u) << testing::PrintToString(names);

    if (!Have("prometheus-node-exporter")) GTEST_SKIP() << "prometheus-node-exporter is not installed";
    const int port = FreePort();
    pid_t exporter = fork();
    if (exporter == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("prometheus-node-exporter", "prometheus-node-exporter",
               ("--web.listen-address=127.0.0.1:" + std::to_string(port)).c_str(), "--collector.disable-defaults",
               "--collector.textfile", ("--collector.textfile.directory=" + promDir).c_str(),
               static_cast<char*>(nullptr));
        _exit(99);
    }
    std::string served;
    for (int i = 0; i < 100 && served.empty(); ++i) {
        served = BodyIfOk(HttpGet(port, "/metrics", 2000));
        if (served.empty()) SleepMs(100);
    }
    StopProcess(exporter);
    std::map<std::string, double> e = Samples(served);
    EXPECT_EQ(FilesTotal(e, "sent", "ok"), 3) << served;
    EXPECT_EQ(FilesTotal(e, "received", "ok"), 3);
    EXPECT_EQ(e["node_textfile_scrape_error"], 0) << served;
}

TEST(MetricsFile, IsReplacedEveryFewSecondsWhileTheCopyRuns) {
    // A slave waiting for a master that does not come: its file is written
    // when it starts and again, whole, every 5 s (each time a new file
    // renamed over the old one, so the file's inode changes).
    const std::string dir = TestDir() + "/ticks";
    mkdir(dir.c_str(), 0755);
    WritePairSettings(dir, "Baud=" + BAUD + "\nConnectMode=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0);
    const std::string file = dir + "/kovlan.prom";
    Copy slave = StartCopy(
        dir, {"--slave", "--port", "COM1", "--mode", "0", "--idle-timeout", "60", "--metrics-file", file}, "slave");
    struct stat first {
    }, now{};
    const bool replaced = WaitFileReplaced(file, &first, &now);
    const bool ranOn = StillRuns(slave);
    CloseCopy(slave);
    StopLinkSim(link);
    EXPECT_NE(first.st_ino, 0u) << "the file was not written at the start";
    EXPECT_TRUE(replaced) << "the file was not written again within 12 s";
    EXPECT_TRUE(ranOn);
    EXPECT_EQ(Samples(ReadFileText(file)).count("kovlan_test_running"), 1u);
    for (const std::string& name : FilesIn(dir)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

namespace {

struct AddressCase {
    const char* address;
    int status;
    const char* why;  // what the line says after the address
};

}  // namespace

TEST(MetricsAddress, OneThatCannotBeServedEndsTheRunBeforeItsTest) {
    const std::string dir = TestDir() + "/work";
    WritePairSettings(dir, "");
    // A port this test holds is in use for the copy.
    int heldPort = 0;
    int held = HoldPort(&heldPort);
    ASSERT_GE(held, 0);
    const std::string inUse = "127.0.0.1:" + std::to_string(heldPort);
    const AddressCase cases[] = {
        {"65536", 2, "not [HOST:]PORT"},
        {"127.0.0.1:", 2, "not [HOST:]PORT"},
        {"1:2:3", 2, "not [HOST:]PORT"},
        {"x", 2, "not [HOST:]PORT"},
        {"no-such-host.invalid:9100", 5, "no such host"},
        {inUse.c_str(), 5, ""},
    };
    for (const AddressCase& c : cases) {
        Copy copy = StartCopy(dir, {"--master", "--port", "COM2", "--metrics", c.address}, "master");
        int status = WaitCopyExit(copy, 20000);
        if (status == -1) CloseCopy(copy);
        const std::string err = ReadFileText(copy.errPath);
        EXPECT_EQ(status, c.status) << c.address << "\n" << err;
        EXPECT_NE(err.find(std::string("kovlan: Cannot serve metrics on ") + c.address + ": " + c.why),
                  std::string::npos)
            << err;
        // Nothing of a test: no log file was begun.
        EXPECT_EQ(ReadFileText(dir + "/KOV_COM2.LOG"), "") << c.address;
    }
    close(held);
}

// One run of the abuse beside a pair without metrics, in directories of
// its own (`attempt` names them): every abuser is dropped and both tests pass;
// gives the smallest file ratio of each pair.
struct AbuseFigures {
    double abused = 0, plain = 0;
    std::string summary, plainSummary;
};

AbuseFigures RunAbuseBesideAPlainPair(int attempt) {
    // A pair without metrics runs beside it, under the same load of the
    // machine: its figures are what the abused pair must match.
    MetricsPair plain, p;
    StartPair(plain, 14, 60000, {}, false, "plain" + std::to_string(attempt));
    StartPair(p, 14, 60000, {}, true, "abused" + std::to_string(attempt));
    EXPECT_GT(p.link.pid, 0);
    EXPECT_GT(plain.link.pid, 0);
    // Wait (bounded) until the master serves.
    std::string first;
    for (int i = 0; i < 100 && first.empty(); ++i) {
        first = BodyIfOk(HttpGet(p.masterPort, "/metrics", 1000));
        if (first.empty()) SleepMs(50);
    }
    EXPECT_FALSE(first.empty()) << DumpRun(p.dir);
    // A client that trickles its request a byte at a time is cut off while
    // the master still runs (its test outlasts the request deadline).
    bool cut = false, masterRanOn = false;
    std::thread slowClient([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p.masterPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string slow = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(50, 'b');
        for (std::size_t i = 0; i < slow.size() && !cut; ++i) {
            char c;
            cut = send(fd, &slow[i], 1, MSG_NOSIGNAL) != 1 || recv(fd, &c, 1, MSG_DONTWAIT) == 0;
            if (!cut) SleepMs(100);
        }
        masterRanOn = cut && StillRuns(p.master);
        close(fd);
    });
    // 100 scrapes at once, each answered whole.
    std::atomic<int> answered{0};
    std::vector<std::thread> scrapers;
    for (int i = 0; i < 100; ++i)
        scrapers.emplace_back([&] {
            if (!BodyIfOk(HttpGet(p.masterPort, "/metrics", 10000)).empty()) ++answered;
        });
    // A request of 1 MB, and garbage: each connection is dropped without an answer of 200.
    std::string huge = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(1 << 20, 'a') + "\r\n\r\n";
    std::string hugeAnswer = HttpExchange(p.masterPort, huge, 8000);
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
    std::string garbageAnswer = HttpExchange(p.masterPort, garbage, 8000);
    for (std::thread& t : scrapers) t.join();
    slowClient.join();
    int masterStatus = WaitCopyExit(p.master, 60000);
    int slaveStatus = WaitCopyExit(p.slave, 20000);
    int plainMasterStatus = WaitCopyExit(plain.master, 60000);
    int plainSlaveStatus = WaitCopyExit(plain.slave, 20000);
    const std::string run = DumpRun(p.dir) + ReadFileText(p.master.outPath);
    StopPair(p);
    StopPair(plain);
    EXPECT_EQ(answered.load(), 100);
    EXPECT_EQ(hugeAnswer.find("HTTP/1.1 200"), std::string::npos) << hugeAnswer.substr(0, 200);
    EXPECT_EQ(garbageAnswer.find("HTTP/1.1 200"), std::string::npos) << garbageAnswer.substr(0, 200);
    EXPECT_TRUE(cut) << "the trickling client was never cut off";
    EXPECT_TRUE(masterRanOn) << "the trickling client was cut off only as the master ended";
    EXPECT_EQ(masterStatus, 0) << run;
    EXPECT_EQ(slaveStatus, 0) << run;
    EXPECT_EQ(plainMasterStatus, 0) << DumpRun(plain.dir);
    EXPECT_EQ(plainSlaveStatus, 0) << DumpRun(plain.dir);
    AbuseFigures figures;
    figures.summary = ReadFileText(p.master.outPath);
    figures.plainSummary = ReadFileText(plain.master.outPath);
    EXPECT_NE(figures.summary.find("14 sent, 14 received, 0 failed"), std::string::npos) << figures.summary;
    EXPECT_NE(figures.plainSummary.find("14 sent, 14 received, 0 failed"), std::string::npos) << figures.plainSummary;
    figures.abused = SmallestRatio(figures.summary);
    figures.plain = SmallestRatio(figures.plainSummary);
    std::printf("run %d: the abused pair's smallest file ratio %.4f of the line rate, the unscraped pair's %.4f\n",
                attempt, figures.abused, figures.plain);
    return figures;
}

TEST(MetricsListener, AbuseDropsOnlyTheAbusersAndTheTestKeepsItsFigures) {
    // The same figures as without metrics: every file within 1 % of the
    // line rate the unscraped pair reached at the same time. Two pairs on a
    // loaded machine now and then differ by more than that with no metrics
    // at all (one pair's file lands on a late wake-up), so the figures must
    // hold in one of three runs; every run must drop every abuser and pass.
    AbuseFigures figures;
    for (int run = 1; run <= 3; ++run) {
        figures = RunAbuseBesideAPlainPair(run);
        if (HasFailure() || figures.abused >= figures.plain - 0.01) break;
    }
    EXPECT_GE(figures.abused, figures.plain - 0.01) << figures.summary << "\nwithout metrics:\n"
                                                    << figures.plainSummary;
}

TEST(MetricsWindowRun, ServesAndWritesItsFileWhileTheWindowKeepsItsClassicWords) {
    // A window in slave mode whose settings name another address: --metrics
    // holds for the run in its place, and neither reaches KOVLAN.INI.
    const std::string dir = TestDir() + "/window";
    mkdir(dir.c_str(), 0755);
    const int port = FreePort(), settingsPort = FreePort();
    const std::string settingsAddress = "MetricsAddress=127.0.0.1:" + std::to_string(settingsPort) + "\n";
    WritePairSettings(dir, "Baud=" + BAUD + "\nConnectMode=0\n" + settingsAddress);
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0);
    const std::string file = dir + "/window.prom";
    Copy copy = StartCopy(dir, {"--metrics-file", file, "-V", "--metrics", std::to_string(port)}, "window");
    // -V reached the window: slave mode holds the port.
    const bool holds = WaitCopyHoldsPort(copy, link.a, true, 10000);
    std::string text;
    for (int i = 0; i < 100 && text.empty(); ++i) {
        text = BodyIfOk(HttpGet(port, "/metrics", 2000));
        if (text.empty()) SleepMs(100);
    }
    const std::string other = HttpGet(settingsPort, "/metrics", 1000);
    struct stat first {
    }, now{};
    const bool replaced = WaitFileReplaced(file, &first, &now);
    const bool ranOn = StillRuns(copy);
    CloseCopy(copy);
    struct stat last {};
    stat(file.c_str(), &last);
    StopLinkSim(link);
    const std::string err = ReadFileText(copy.errPath);
    EXPECT_TRUE(holds) << err;
    EXPECT_TRUE(ranOn) << err;
    EXPECT_NE(text.find("kovlan_info{"), std::string::npos) << text << err;
    EXPECT_NE(text.find("role=\"slave\""), std::string::npos) << text;
    EXPECT_EQ(other, "") << "the settings' address was served as well";
    EXPECT_NE(first.st_ino, 0u) << "the file was not written at the start";
    EXPECT_TRUE(replaced) << "the file was not written again within 12 s";
    EXPECT_NE(last.st_ino, now.st_ino) << "the file was not written at the end";
    EXPECT_EQ(Samples(ReadFileText(file)).count("kovlan_test_running"), 1u);
    // No metrics word reached the window's own start-up (a flag it does not
    // know, or a file list named after a value).
    EXPECT_EQ(err.find("Unknown flag"), std::string::npos) << err;
    const std::string ini = ReadFileText(dir + "/KOVLAN.INI");
    EXPECT_NE(ini.find(settingsAddress), std::string::npos) << ini;
    EXPECT_EQ(ini.find(std::to_string(port)), std::string::npos) << ini;
    EXPECT_EQ(ini.find("window.prom"), std::string::npos) << ini;
    EXPECT_NE(ini.find("FileList=" + dir + "/slave.txt\n"), std::string::npos) << ini;
}

TEST(MetricsWindowRun, AnAddressOrAFileThatCannotBeHadGivesOneBoxAndTheWindowRunsOn) {
    const std::string dir = TestDir() + "/held";
    mkdir(dir.c_str(), 0755);
    int heldPort = 0;
    int held = HoldPort(&heldPort);
    ASSERT_GE(held, 0);
    const std::string address = "127.0.0.1:" + std::to_string(heldPort);
    WritePairSettings(dir, "Baud=" + BAUD + "\nConnectMode=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0);
    const std::string file = dir + "/no-such-dir/window.prom";
    Copy copy = StartCopy(dir, {"-V", "--metrics", address, "--metrics-file", file}, "window");
    // Offscreen, each box is a line on standard error.
    const bool boxed = WaitForCount(copy.errPath, "Cannot serve metrics on " + address + ": ", 1, 10000) &&
                       WaitForCount(copy.errPath, "Cannot write the metrics file " + file + ": ", 1, 10000);
    const bool holds = WaitCopyHoldsPort(copy, link.a, true, 10000);
    const bool ranOn = StillRuns(copy);
    CloseCopy(copy);
    StopLinkSim(link);
    close(held);
    const std::string err = ReadFileText(copy.errPath);
    EXPECT_TRUE(boxed) << err;
    EXPECT_EQ(CountOf(err, "Cannot serve metrics"), 1) << err;
    EXPECT_EQ(CountOf(err, "Cannot write the metrics file"), 1) << err;
    EXPECT_TRUE(holds) << err;
    EXPECT_TRUE(ranOn) << err;
}
