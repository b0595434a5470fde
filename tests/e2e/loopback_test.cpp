// One copy on a port whose output comes back to its input (kovlan-linksim
// --loopback): it sends its list and receives every file itself, logging
// each file as received and, once its result frame is back, as sent.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

const char* const BAUD = "921600";

struct LoopbackRun {
    int status = -1;
    std::string log;
    std::string txt;
    std::string out;
    std::string err;
    std::vector<nlohmann::json> results;
    std::string run;  // everything above, for a failure message
};

// In dir, with the list text given: one copy with --loopback on COM1 (link
// end a) over kovlan-linksim --loopback at baud with linkOptions, and the
// extra arguments. Every wait is bounded.
LoopbackRun RunLoopbackAt(const std::string& dir, const std::string& baud, const std::string& list,
                          const std::vector<std::string>& linkOptions, const std::vector<std::string>& extra) {
    LoopbackRun r;
    WriteFileText(dir + "/list.txt", list);
    WritePairSettings(dir, "");
    std::vector<std::string> options{"--loopback", "--baud", baud};
    options.insert(options.end(), linkOptions.begin(), linkOptions.end());
    LinkSim link = StartLinkSim(dir, options);
    if (link.pid <= 0) {
        r.run = "kovlan-linksim did not start";
        return r;
    }
    std::vector<std::string> args{"--loopback", "--port",   "COM1",      "--baud",    baud,
                                  "--list",     "list.txt", "--results", "run.jsonl", "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    Copy copy = StartCopy(dir, args, "loopback");
    r.status = WaitCopyExit(copy, 40000);
    if (r.status == -1) CloseCopy(copy);
    StopLinkSim(link);
    r.log = ReadFileText(dir + "/KOV_COM1.LOG");
    r.txt = ReadFileText(dir + "/KOV_COM1.TXT");
    r.out = ReadFileText(copy.outPath);
    r.err = ReadFileText(copy.errPath);
    r.results = ReadJsonLines(dir + "/run.jsonl");
    r.run = "--- LOG\n" + r.log + "--- TXT\n" + r.txt + "--- out\n" + r.out + "--- err\n" + r.err + "--- results\n" +
            ReadFileText(dir + "/run.jsonl");
    return r;
}

LoopbackRun RunLoopback(const std::string& dir, const std::string& list, const std::vector<std::string>& linkOptions,
                        const std::vector<std::string>& extra) {
    return RunLoopbackAt(dir, BAUD, list, linkOptions, extra);
}

// The LOG's record lines of one event for one file.
int LogRecords(const std::string& log, const std::string& event, const std::string& file) {
    int count = 0;
    for (const std::string& line : Lines(log)) {
        if (line.rfind(event, 0) != 0) continue;
        if (line.find(" " + file + " ") != std::string::npos) ++count;
    }
    return count;
}

int JsonRecords(const std::vector<nlohmann::json>& results, const std::string& event, const std::string& file) {
    int count = 0;
    for (const nlohmann::json& o : EventsOf(results, event))
        if (o.value("file", "") == file) ++count;
    return count;
}

}  // namespace

TEST(Loopback, ACleanRunLogsEveryFileAsReceivedAndSentAndEndsWithStatusZero) {
    const std::string dir = TestDir() + "/work";
    const std::vector<std::string> files{"one.dat", "two.dat", "three.dat"};
    WriteRandomFile(dir + "/one.dat", 1000, 1);
    WriteRandomFile(dir + "/two.dat", 20000, 2);
    WriteRandomFile(dir + "/three.dat", 0, 3);
    // The list's commands run as in any test; a request for two-way is no
    // more than one way here, with no far end to send a list back.
    LoopbackRun r = RunLoopback(dir, "one.dat\n@L=between the files\ntwo.dat\n@B=1\nthree.dat\n", {},
                                {"--passes", "2", "--idle-timeout", "10", "--chart", "loop.png"});
    ASSERT_EQ(r.status, 0) << r.run;
    EXPECT_NE(r.log.find("between the files"), std::string::npos) << r.run;
    for (const std::string& file : files) {
        EXPECT_EQ(LogRecords(r.log, "Received", file), 2) << file << "\n" << r.run;
        EXPECT_EQ(LogRecords(r.log, "Sent", file), 2) << file << "\n" << r.run;
        int received = 0, sent = 0;
        for (const std::string& row : RowsOf(r.txt, "Received")) received += FileOf(row) == file ? 1 : 0;
        for (const std::string& row : RowsOf(r.txt, "Sent")) sent += FileOf(row) == file ? 1 : 0;
        EXPECT_EQ(received, 2) << file << "\n" << r.run;
        EXPECT_EQ(sent, 2) << file << "\n" << r.run;
        EXPECT_EQ(JsonRecords(r.results, "Received", file), 2) << file << "\n" << r.run;
        EXPECT_EQ(JsonRecords(r.results, "Sent", file), 2) << file << "\n" << r.run;
    }
    // Each file's two records carry the same figures: the result frame
    // brings back what the receiver measured.
    for (const nlohmann::json& received : EventsOf(r.results, "Received")) {
        bool matched = false;
        for (const nlohmann::json& sent : EventsOf(r.results, "Sent"))
            matched = matched || (sent["file"] == received["file"] && sent["bytes"] == received["bytes"] &&
                                  sent["ms"] == received["ms"] && sent["bps"] == received["bps"]);
        EXPECT_TRUE(matched) << received.dump() << "\n" << r.run;
    }
    std::vector<nlohmann::json> tests = EventsOf(r.results, "test");
    ASSERT_EQ(tests.size(), 1u) << r.run;
    EXPECT_EQ(tests[0]["role"], "loopback");
    EXPECT_EQ(tests[0]["mode"], 0);
    EXPECT_EQ(tests[0]["direction"], "one-way");
    std::vector<nlohmann::json> summaries = EventsOf(r.results, "summary");
    ASSERT_EQ(summaries.size(), 1u) << r.run;
    EXPECT_EQ(summaries[0]["role"], "loopback");
    EXPECT_EQ(summaries[0]["sent"], 6);
    EXPECT_EQ(summaries[0]["received"], 6);
    EXPECT_EQ(summaries[0]["failed"], 0);
    EXPECT_EQ(summaries[0]["lost"], 0);
    EXPECT_EQ(summaries[0]["status"], 0);
    EXPECT_NE(r.log.find("Summary: 12 files"), std::string::npos) << r.run;
    EXPECT_EQ(r.out.rfind("kovlan: loopback COM1 (" + dir + "/a) 921600 bit/s mode 0 one-way, 2 passes: 6 sent, " +
                              "6 received, 0 failed, 0 receive errors, ",
                          0),
              0u)
        << r.run;
    EXPECT_NE(r.out.find(", status 0\n"), std::string::npos) << r.run;
    EXPECT_EQ(r.err.find("kovlan: "), std::string::npos) << r.run;
    // The chart's picture, as any unattended run writes it.
    EXPECT_EQ(ReadFileText(dir + "/loop.png").rfind("\x89PNG", 0), 0u) << r.run;
}

TEST(Loopback, ALineCutInTheMiddleEndsWithStatusThreeAndTheLogSaysWhy) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/big.dat", 60000, 4);
    LoopbackRun r = RunLoopback(dir, "big.dat\n", {"--cut-after", "20000"}, {"--idle-timeout", "2"});
    EXPECT_EQ(r.status, 3) << r.run;
    EXPECT_NE(r.log.find("*** No answer from the far end for 2 s ***"), std::string::npos) << r.run;
    EXPECT_EQ(LogRecords(r.log, "Received", "big.dat"), 0) << r.run;
    std::vector<nlohmann::json> summaries = EventsOf(r.results, "summary");
    ASSERT_EQ(summaries.size(), 1u) << r.run;
    EXPECT_EQ(summaries[0]["status"], 3);
    EXPECT_EQ(summaries[0]["sent"], 0);
}

TEST(Loopback, TheRunsTimeLimitEndsItWithStatusFour) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/long.dat", 300000, 5);  // some 3.3 s on the line
    LoopbackRun r = RunLoopback(dir, "long.dat\n", {}, {"--timeout", "1"});
    EXPECT_EQ(r.status, 4) << r.run;
    std::vector<nlohmann::json> summaries = EventsOf(r.results, "summary");
    ASSERT_EQ(summaries.size(), 1u) << r.run;
    EXPECT_EQ(summaries[0]["status"], 4);
    EXPECT_EQ(summaries[0]["role"], "loopback");
}

TEST(Loopback, TwoWayOrASlaveRoleIsRefusedAsAUsageErrorTouchingNoFile) {
    struct Refusal {
        std::vector<std::string> args;
        const char* words;
    };
    const Refusal cases[] = {
        {{"--loopback", "--two-way"}, "kovlan: --two-way does not go with --loopback"},
        {{"--two-way", "--loopback", "--port", "COM1"}, "kovlan: --two-way does not go with --loopback"},
        {{"--slave", "--loopback"}, "kovlan: --slave does not go with --loopback"},
        {{"--loopback", "--mode", "3"}, "kovlan: --mode 3 does not go with --loopback"},
    };
    for (const Refusal& c : cases) {
        const std::string dir = TestDir() + "/work/refused";
        std::filesystem::create_directories(dir);
        Copy copy = StartCopy(dir, c.args, "loopback");
        EXPECT_EQ(WaitCopyExit(copy, 10000), 2) << testing::PrintToString(c.args);
        EXPECT_EQ(ReadFileText(copy.errPath).rfind(c.words, 0), 0u) << ReadFileText(copy.errPath);
        EXPECT_FALSE(std::filesystem::exists(dir + "/KOVLAN.INI"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/KOV_COM1.LOG"));
    }
}

TEST(Loopback, ANoisyLineShowsWhereEachFileWentWrongAndABitErrorRateWithinItsBounds) {
    // Ten files of 125,000 bytes: 10^7 bits at 4,000,000 bit/s, through a
    // line that flips one bit in 10^5. A sync the noise hit is sent again
    // after a wait that runs shorter here.
    ShortWaits waits(10);
    const std::string dir = TestDir() + "/work";
    std::string list;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "n" + std::to_string(i) + ".dat";
        WriteRandomFile(dir + "/" + name, 125000, static_cast<unsigned>(i + 10));
        list += name + "\n";
    }
    const double ber = 1e-5;
    LoopbackRun r = RunLoopbackAt(dir, "4000000", list, {"--noise", "1e-5", "--seed", "7"}, {"--idle-timeout", "10"});
    EXPECT_EQ(r.status, 1) << r.run;

    // One line for each file that failed its check, after its error line.
    int located = 0;
    for (const std::string& line : Lines(r.log)) {
        if (line.find(" bit errors in n") != std::string::npos && line.rfind("*** ", 0) == 0) {
            EXPECT_NE(line.find(", first at byte "), std::string::npos) << line;
            EXPECT_NE(line.find(" (sent 0x"), std::string::npos) << line;
            ++located;
        }
        if (line.find(": bytes lost or added after byte ") != std::string::npos) ++located;
    }
    EXPECT_GE(located, 5) << r.run;
    int withFigures = 0;
    for (const nlohmann::json& e : EventsOf(r.results, "error"))
        if (e.contains("bit_errors")) {
            EXPECT_TRUE(e["first_error_offset"].is_number() || e["lost_or_added_after"].is_number()) << e.dump();
            ++withFigures;
        }
    EXPECT_EQ(withFigures, located) << r.run;

    // The rate measured over the bits compared lies within the bounds of
    // the one given: 4 standard deviations of the count either side.
    std::vector<nlohmann::json> summaries = EventsOf(r.results, "summary");
    ASSERT_EQ(summaries.size(), 1u) << r.run;
    const nlohmann::json& s = summaries[0];
    ASSERT_TRUE(s["bits_compared"].is_number()) << s.dump();
    const double bits = s["bits_compared"].get<double>();
    const double errors = s["bit_errors"].get<double>();
    EXPECT_GE(bits, 0.9e7) << s.dump();
    const double expected = bits * ber;
    EXPECT_LE(std::fabs(errors - expected), 4.0 * std::sqrt(expected)) << s.dump();
    EXPECT_NEAR(s["ber"].get<double>(), errors / bits, 1e-9) << s.dump();
    EXPECT_NE(r.out.find(", ber "), std::string::npos) << r.run;
}
