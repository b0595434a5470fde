// The real Prometheus scraping two copies once a second: after a test its
// query API gives the file counts that the copies' log files show.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/metrics_support.h"
#include "tests/support/test_support.h"

namespace {

const std::string BAUD = "921600";

// A copy in a directory of its own, with MetricsAddress in its settings.
void WriteCopyDir(const std::string& dir, const std::string& device, int metricsPort, const std::string& list) {
    mkdir(dir.c_str(), 0755);
    WriteFileText(dir + "/KOVLAN.INI", "[General]\nBaud=" + BAUD +
                                           "\nConnectMode=0\nBidirectional=1\nPassCount=1\nMetricsAddress=127.0.0.1:" +
                                           std::to_string(metricsPort) + "\n[FirstCopy]\nPort=1\nFileList=" + list +
                                           "\n[Ports]\nCOM1=" + device + "\n");
}

// The slave's and the master's directories under dir, four files of 20000
// bytes in each list (their contents drawn from the seeds).
void WritePairDirs(const std::string& dir, const LinkSim& link, int slavePort, int masterPort, unsigned masterSeed,
                   unsigned slaveSeed) {
    WriteCopyDir(dir + "/slave", link.a, slavePort, "slave.txt");
    WriteCopyDir(dir + "/master", link.b, masterPort, "master.txt");
    std::string masterList, slaveList;
    for (int i = 0; i < 4; ++i) {
        WritePrintableFile(dir + "/master/M" + std::to_string(i) + ".DAT", 20000, masterSeed + i);
        WritePrintableFile(dir + "/slave/S" + std::to_string(i) + ".DAT", 20000, slaveSeed + i);
        masterList += "M" + std::to_string(i) + ".DAT\n";
        slaveList += "S" + std::to_string(i) + ".DAT\n";
    }
    WriteFileText(dir + "/master/master.txt", masterList);
    WriteFileText(dir + "/slave/slave.txt", slaveList);
}

pid_t StartPrometheus(const std::string& dir, int port, const std::vector<int>& targets,
                      const std::string& rules = "") {
    std::string list;
    for (int t : targets) list += std::string(list.empty() ? "" : ", ") + "'127.0.0.1:" + std::to_string(t) + "'";
    WriteFileText(dir + "/prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n" +
                                               (rules.empty() ? std::string() : "rule_files:\n  - " + rules + "\n") +
                                               "scrape_configs:\n  - job_name: kovlan\n    static_configs:\n"
                                               "      - targets: [" +
                                               list + "]\n");
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int log = open((dir + "/prometheus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execlp("prometheus", "prometheus", ("--config.file=" + dir + "/prometheus.yml").c_str(),
               ("--storage.tsdb.path=" + dir + "/data").c_str(),
               ("--web.listen-address=127.0.0.1:" + std::to_string(port)).c_str(), static_cast<char*>(nullptr));
        _exit(99);
    }
    return pid;
}

// kovlan_files_total{direction,result} of the target on metricsPort, as
// Prometheus has it now; -1 when it has none.
double Queried(int prometheusPort, int metricsPort, const char* direction, const char* result) {
    std::string query = "/api/v1/query?query=kovlan_files_total%7Binstance%3D%22127.0.0.1%3A" +
                        std::to_string(metricsPort) + "%22%2Cdirection%3D%22" + direction + "%22%2Cresult%3D%22" +
                        result + "%22%7D";
    std::string body = BodyIfOk(HttpGet(prometheusPort, query, 2000));
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.contains("data") || j["data"]["result"].empty()) return -1;
    return std::stod(j["data"]["result"][0]["value"][1].get<std::string>());
}

int LogRows(const std::string& log, const char* event) {
    return static_cast<int>(LinesStartingWith(log, event).size());
}

}  // namespace

TEST(Prometheus, ItsQueriesGiveTheFileCountsOfBothLogs) {
    if (!Have("prometheus")) GTEST_SKIP() << "prometheus is not installed";
    const std::string dir = TestDir();
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0);
    const int slavePort = FreePort(), masterPort = FreePort(), prometheusPort = FreePort();
    WritePairDirs(dir, link, slavePort, masterPort, 70u, 80u);
    pid_t prometheus = StartPrometheus(dir, prometheusPort, {slavePort, masterPort});
    Copy slave = StartCopy(dir + "/slave", {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir + "/master", {"-S"}, "master");
    // The window copies stay after the test: its end is the LOG's summary.
    bool ended = WaitForCount(dir + "/master/KOV_COM1.LOG", "Summary", 1, 60000);
    const std::string masterLog = ReadFileText(dir + "/master/KOV_COM1.LOG");
    WaitForCount(dir + "/slave/KOV_COM1.LOG", "Summary", 1, 10000);
    const std::string slaveLog = ReadFileText(dir + "/slave/KOV_COM1.LOG");
    const struct {
        int port;
        std::string logPath;
    } ends[] = {{masterPort, dir + "/master/KOV_COM1.LOG"}, {slavePort, dir + "/slave/KOV_COM1.LOG"}};
    // Prometheus scrapes once a second; it has the last counts soon after.
    bool matched = false;
    double got[2][2] = {};
    int want[2][2] = {};
    for (int attempt = 0; attempt < 60 && ended && !matched; ++attempt) {
        matched = true;
        for (int e = 0; e < 2; ++e) {
            want[e][0] = LogRows(ends[e].logPath, "Received");
            want[e][1] = LogRows(ends[e].logPath, "Sent");
            got[e][0] = Queried(prometheusPort, ends[e].port, "received", "ok");
            got[e][1] = Queried(prometheusPort, ends[e].port, "sent", "ok");
            matched = matched && got[e][0] == want[e][0] && got[e][1] == want[e][1];
        }
        if (!matched) SleepMs(500);
    }
    CloseCopy(master);
    CloseCopy(slave);
    StopLinkSim(link);
    StopProcess(prometheus);
    ASSERT_TRUE(ended) << masterLog << ReadFileText(dir + "/prometheus.log");
    EXPECT_TRUE(matched) << "master " << got[0][0] << "/" << want[0][0] << " received, " << got[0][1] << "/"
                         << want[0][1] << " sent; slave " << got[1][0] << "/" << want[1][0] << ", " << got[1][1] << "/"
                         << want[1][1] << "\n"
                         << masterLog << slaveLog;
    EXPECT_EQ(want[0][0], 4);
    EXPECT_EQ(want[0][1], 4);
}

TEST(Prometheus, TheShippedRulesPassPromtool) {
    if (!Have("promtool")) GTEST_SKIP() << "promtool is not installed";
    const std::string out = Shell("promtool check rules " KOVLAN_SOURCE_DIR
                                  "/resources/prometheus/kovlan.rules.yml 2>&1; echo exit $?");
    EXPECT_NE(out.find("SUCCESS: 5 rules found"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

// The shipped rules with every `for:` shortened to 3 s (a copy of them in
// the test's directory): a noisy line's receive errors fire their alert,
// while both copies stay scraped.
TEST(Prometheus, ANoisyLineFiresTheReceiveErrorsAlert) {
    if (!Have("prometheus")) GTEST_SKIP() << "prometheus is not installed";
    // A directory of its own: Prometheus's store of an earlier test would
    // still hold that test's targets, gone since.
    const std::string dir = TestDir() + "/alert";
    mkdir(dir.c_str(), 0755);
    std::string rules = ReadFileText(KOVLAN_SOURCE_DIR "/resources/prometheus/kovlan.rules.yml");
    for (std::size_t at = rules.find("for: "); at != std::string::npos; at = rules.find("for: ", at + 1))
        rules.replace(at, rules.find('\n', at) - at, "for: 3s");
    WriteFileText(dir + "/kovlan.rules.yml", rules);
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD, "--noise", "0.00001", "--seed", "7"});
    ASSERT_GT(link.pid, 0);
    const int slavePort = FreePort(), masterPort = FreePort(), prometheusPort = FreePort();
    WritePairDirs(dir, link, slavePort, masterPort, 90u, 95u);
    pid_t prometheus = StartPrometheus(dir, prometheusPort, {slavePort, masterPort}, dir + "/kovlan.rules.yml");
    // Window copies: they keep serving after their test, as a copy of a
    // rack does between runs, so the alert is judged on a scraped target.
    Copy slave = StartCopy(dir + "/slave", {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    // Prometheus sees an increase only of a counter it has scraped before:
    // the slave's errors must come after its first scrape.
    const std::string slaveErrors = "/api/v1/query?query=kovlan_receive_errors_total%7Binstance%3D%22127.0.0.1%3A" +
                                    std::to_string(slavePort) + "%22%7D";
    bool scraped = false;
    for (int attempt = 0; attempt < 100 && !scraped; ++attempt) {
        scraped = BodyIfOk(HttpGet(prometheusPort, slaveErrors, 2000)).find("bad_fcs") != std::string::npos;
        if (!scraped) SleepMs(200);
    }
    Copy master = StartCopy(dir + "/master", {"-S"}, "master");
    std::string alerts;
    bool firing = false;
    for (int attempt = 0; attempt < 120 && !firing; ++attempt) {
        SleepMs(500);
        alerts = BodyIfOk(HttpGet(prometheusPort, "/api/v1/alerts", 2000));
        nlohmann::json j = nlohmann::json::parse(alerts, nullptr, false);
        if (j.is_discarded() || !j.contains("data")) continue;
        for (const auto& a : j["data"]["alerts"])
            firing = firing || (a["labels"]["alertname"] == "KovlanReceiveErrors" && a["state"] == "firing");
    }
    const std::string masterLog = ReadFileText(dir + "/master/KOV_COM1.LOG");
    const std::string slaveLog = ReadFileText(dir + "/slave/KOV_COM1.LOG");
    const std::string up = BodyIfOk(HttpGet(prometheusPort, "/api/v1/query?query=up", 2000));
    CloseCopy(master);
    CloseCopy(slave);
    StopLinkSim(link);
    StopProcess(prometheus);
    ASSERT_TRUE(scraped) << ReadFileText(dir + "/prometheus.log");
    EXPECT_TRUE(firing) << alerts << "\n" << masterLog << slaveLog << ReadFileText(dir + "/prometheus.log");
    EXPECT_EQ(alerts.find("KovlanScrapeGone"), std::string::npos) << alerts << "\n" << up;
}

TEST(Prometheus, AWindowCopyThatCannotServeSaysSoOnceAndTestsWithoutMetrics) {
    // A directory of its own: the logs of the tests before it are not this
    // test's.
    const std::string dir = TestDir() + "/refused";
    mkdir(dir.c_str(), 0755);
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0);
    // The master's address is one this test holds.
    const int slavePort = FreePort();
    int masterPort = 0;
    int held = HoldPort(&masterPort);
    ASSERT_GE(held, 0);
    WritePairDirs(dir, link, slavePort, masterPort, 30u, 40u);
    Copy slave = StartCopy(dir + "/slave", {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir + "/master", {"-S"}, "master");
    bool ended = WaitForCount(dir + "/master/KOV_COM1.LOG", "Summary", 1, 60000);
    const std::string masterLog = ReadFileText(dir + "/master/KOV_COM1.LOG");
    const std::string scrape = HttpGet(slavePort, "/metrics", 2000);
    CloseCopy(master);
    CloseCopy(slave);
    StopLinkSim(link);
    close(held);
    ASSERT_TRUE(ended) << masterLog;
    // Offscreen, the error box is a line of standard error.
    const std::string err = ReadFileText(master.errPath);
    EXPECT_EQ(CountOf(err, "Cannot serve metrics on 127.0.0.1:" + std::to_string(masterPort) + ": "), 1) << err;
    EXPECT_EQ(LogRows(dir + "/master/KOV_COM1.LOG", "Received"), 4) << masterLog;
    EXPECT_EQ(LogRows(dir + "/master/KOV_COM1.LOG", "Sent"), 4) << masterLog;
    // The slave, whose address was free, served its figures meanwhile.
    EXPECT_FALSE(BodyIfOk(scrape).empty()) << scrape;
    EXPECT_EQ(CountOf(ReadFileText(slave.errPath), "Cannot serve metrics"), 0);
}
