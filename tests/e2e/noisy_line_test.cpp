// Two real copies testing each other both ways over a noisy line: however
// the noise hits (file data, result frames, syncs, a header's size field),
// the run ends by itself, every error is one line of the log, and no record
// stands for a file that did not arrive whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct NoiseCase {
    const char* name;
    int files;     // in each list
    size_t bytes;  // per file
    const char* noise;
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class NoisyLine : public testing::TestWithParam<NoiseCase> {};

}  // namespace

TEST_P(NoisyLine, TheRunEndsWithOneLinePerErrorAndNoRecordWithoutItsFile) {
    const NoiseCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    const int files = c.files;
    std::string masterList, slaveList;
    for (int i = 0; i < files; ++i) {
        char m[16], s[16];
        std::snprintf(m, sizeof m, "M%03d.DAT", i);
        std::snprintf(s, sizeof s, "S%03d.DAT", i);
        WritePrintableFile(dir + "/" + m, c.bytes, static_cast<unsigned>(i + 1));
        WritePrintableFile(dir + "/" + s, c.bytes, static_cast<unsigned>(i + 1001));
        masterList += std::string(m) + "\n";
        slaveList += std::string(s) + "\n";
    }
    WriteFileText(dir + "/master.txt", masterList);
    WriteFileText(dir + "/slave.txt", slaveList);
    WritePairSettings(dir, "Baud=921600\nConnectmode=0\nBidirectional=1\n");

    // A bit error in a file header's size field makes a receiver take what
    // follows for that file's data until the line has been silent for 10 s;
    // the master then sends its waiting sync again, so the run always ends.
    // Both waits run five times shorter at both ends, in the same order.
    ShortWaits waits(5);
    LinkSim link = StartLinkSim(dir, {"--baud", "921600", "--noise", c.noise});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir, {"-S"}, "master");
    // The master's test is over when it gives its port back.
    bool started = WaitCopyHoldsPort(master, link.b, true, 10000);
    bool ended = started && WaitCopyHoldsPort(master, link.b, false, 180000);
    SleepMs(500);
    bool masterAlive = WaitCopyExit(master, 0) == -1;
    bool slaveAlive = WaitCopyExit(slave, 0) == -1;
    int masterExit = CloseCopy(master);
    int slaveExit = CloseCopy(slave);
    StopLinkSim(link);

    ASSERT_TRUE(started) << DumpRun(dir);
    ASSERT_TRUE(ended) << "the test did not end\n" << DumpRun(dir);
    EXPECT_TRUE(masterAlive);
    EXPECT_TRUE(slaveAlive);
    EXPECT_EQ(masterExit, 0);
    EXPECT_EQ(slaveExit, 0);
    EXPECT_EQ(ReadFileText(master.errPath), "");
    EXPECT_EQ(ReadFileText(slave.errPath), "");

    const std::vector<std::string> texts = {"Receiver UART overrun",    "Receiver buffer overflow",
                                            "Bad data format [1]",      "Bad data format [2]",
                                            "Bad frame check sequence", "No data for 10 s, frame dropped"};
    struct Side {
        std::string log, txt;
        std::vector<std::string> sent, received;
        int errors = 0;
        int queueErrors = 0;                // overrun and overflow: the copy fell behind, not a frame
        int cuts = 0;                       // a two-way slave's list left for a sync, to start again at the next
        std::vector<std::string> noResult;  // files named as getting no result, at the end
        std::map<std::string, int> byText;
    };
    auto read = [&](const std::string& port) {
        Side e;
        e.log = ReadFileText(dir + "/KOV_" + port + ".LOG");
        e.txt = ReadFileText(dir + "/KOV_" + port + ".TXT");
        e.sent = RowsOf(e.txt, "Sent");
        e.received = RowsOf(e.txt, "Received");
        for (const std::string& line : Lines(e.log)) {
            if (line.find("***") == std::string::npos && line.find("Receive Error") == std::string::npos) continue;
            // Every error is exactly one line of its own, with one of the
            // receiver's texts.
            bool known = false;
            for (const std::string& t : texts) known = known || line == "*** Receive Error: " + t + " ***";
            // A two-way slave leaves the rest of its list for the master's
            // closing sync, and says so.
            if (line.rfind("*** Slave list cut short at s", 0) == 0 && port == "COM1") {
                ++e.cuts;
                continue;
            }
            // A file of this end's that the far end never answered is
            // named once as the test ends.
            const std::string noResult = "*** No result for ";
            if (line.rfind(noResult, 0) == 0 && line.size() > noResult.size() + 4 &&
                line.compare(line.size() - 4, 4, " ***") == 0) {
                e.noResult.push_back(line.substr(noResult.size(), line.size() - noResult.size() - 4));
                continue;
            }
            EXPECT_TRUE(known) << port << ": " << line;
            ++e.errors;
            if (line.find("overrun") != std::string::npos || line.find("overflow") != std::string::npos)
                ++e.queueErrors;
            ++e.byText[line];
        }
        EXPECT_EQ(e.txt.find("***"), std::string::npos) << port;
        return e;
    };
    Side master1 = read("COM2");
    Side slave1 = read("COM1");

    // The noise really hit, and files still went through both ways.
    EXPECT_GT(master1.errors + slave1.errors, 0);
    EXPECT_GT(slave1.received.size(), 0u);
    EXPECT_GT(master1.received.size(), 0u);

    // Per direction: every "Sent" record stands for a file the far end logged
    // as "Received" with the same figures. A file that arrives broken gives
    // one error line and no record; one whose start was hit gives neither.
    // The same line also carries the result frames of the other direction,
    // and a broken one of those gives an error line too, with no "Sent"
    // record where it arrives. So an end's "Received" records and its errors
    // together are no more than the files sent to it plus the result frames
    // sent to it that it did not log.
    auto direction = [&](const Side& from, const Side& to, const char* what) {
        std::multiset<std::string> received(to.received.begin(), to.received.end());
        for (const std::string& row : from.sent) {
            auto at = received.find(row);
            EXPECT_NE(at, received.end()) << what << ": \"Sent\" without its \"Received\": " << row;
            if (at != received.end()) received.erase(at);
        }
        EXPECT_LE(from.sent.size(), to.received.size()) << what;
        // Results `from` sent back (one per file it received) that `to` did not log.
        long resultsLost = static_cast<long>(from.received.size()) - static_cast<long>(to.sent.size());
        // An overrun or overflow (a loaded machine) is raised between frames
        // as often as inside one, so it is not counted against the frames.
        // A list left for a sync (a master that sent its opening sync again
        // after a silence) starts again from its first file.
        long filesSent = static_cast<long>(files) * (1 + from.cuts);
        EXPECT_LE(static_cast<long>(to.received.size()) + to.errors - to.queueErrors, filesSent + resultsLost)
            << what << ": " << to.received.size() << " received, " << to.errors << " errors\n"
            << DumpRun(dir);
    };
    direction(master1, slave1, "master to slave");
    direction(slave1, master1, "slave to master");

    // Each end's summary agrees with its log: its records and its error
    // lines, kind by kind; the TXT file keeps to its records.
    auto summary = [&](const Side& e, const char* what) {
        SCOPED_TRACE(what);
        std::vector<std::string> lines = Lines(e.log);
        ASSERT_FALSE(lines.empty());
        const std::string& line = lines.back();
        ASSERT_EQ(line.rfind("Summary: ", 0), 0u) << line;
        auto count = [&](const std::string& key) {
            std::size_t at = line.find(" " + key + "=");
            if (at == std::string::npos) return -1;
            return std::stoi(line.substr(at + key.size() + 2));
        };
        auto lines_of = [&](const std::string& text) {
            auto it = e.byText.find("*** Receive Error: " + text + " ***");
            return it == e.byText.end() ? 0 : it->second;
        };
        EXPECT_EQ(count("received"), static_cast<int>(e.received.size())) << line;
        EXPECT_EQ(count("sent"), static_cast<int>(e.sent.size())) << line;
        EXPECT_EQ(count("bad_fcs"), lines_of("Bad frame check sequence")) << line;
        EXPECT_EQ(count("bad_format"), lines_of("Bad data format [1]") + lines_of("Bad data format [2]")) << line;
        EXPECT_EQ(count("rx_overrun"), lines_of("Receiver UART overrun")) << line;
        EXPECT_EQ(count("rx_overflow"), lines_of("Receiver buffer overflow")) << line;
        EXPECT_EQ(count("dropped"), lines_of("No data for 10 s, frame dropped")) << line;
        EXPECT_NE(line.find(" line_errors=not-reported "), std::string::npos) << line;
        EXPECT_TRUE(RowsOf(e.txt, "Summary").empty()) << e.txt;
        // Every file without a result is named, and none that was answered.
        EXPECT_EQ(count("lost"), static_cast<int>(e.noResult.size())) << line;
        std::set<std::string> answered;
        for (const std::string& row : e.sent) answered.insert(FileOf(row));
        // (A list started again after a cut sends its files twice.)
        if (e.cuts == 0) {
            for (const std::string& file : e.noResult) EXPECT_EQ(answered.count(file), 0u) << file;
        }
    };
    summary(master1, "master");
    summary(slave1, "slave");
}

INSTANTIATE_TEST_SUITE_P(Rates, NoisyLine,
                         testing::Values(NoiseCase{"LargeFilesRareErrors", 100, 10000, "1e-5"},
                                         NoiseCase{"ManySmallFilesFrequentErrors", 300, 300, "1e-4"}),
                         [](const testing::TestParamInfo<NoiseCase>& info) { return info.param.name; });
