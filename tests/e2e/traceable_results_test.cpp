// Unattended runs whose records say which file, which pass and when: every
// object of the results file has its time, a receive error names the file
// it hit and its pass, a file that got no result is named in the log and
// the results file, and a test of several passes is summed up pass by pass.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

const std::string BAUD = "1000000";

struct PairRun {
    int masterStatus = -1;
    int slaveStatus = -1;
    std::string text;  // both copies' logs and results, for failure messages
};

// A slave and a master over the virtual link with the link's options; the
// master sends its list in `passes` passes. Both are waited for (bounded).
PairRun RunPair(const std::string& dir, const std::vector<std::string>& linkOptions, int passes, int idleSeconds) {
    PairRun run;
    LinkSim link = StartLinkSim(dir, linkOptions);
    if (link.pid <= 0) {
        run.text = "kovlan-linksim did not start";
        return run;
    }
    const std::string idle = std::to_string(idleSeconds);
    Copy slave = StartCopy(dir,
                           {"--slave", "--port", "COM1", "--baud", BAUD, "--mode", "0", "--idle-timeout", idle,
                            "--results", "slave.jsonl"},
                           "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(
        dir,
        {"--master", "--port", "COM2", "--baud", BAUD, "--mode", "0", "--one-way", "--passes", std::to_string(passes),
         "--list", "master.txt", "--idle-timeout", idle, "--results", "master.jsonl"},
        "master");
    run.masterStatus = WaitCopyExit(master, 60000);
    run.slaveStatus = WaitCopyExit(slave, 20000);
    run.text = DumpRun(dir) + "--- master.jsonl\n" + ReadFileText(dir + "/master.jsonl") + "--- slave.jsonl\n" +
               ReadFileText(dir + "/slave.jsonl");
    if (master.pid > 0) CloseCopy(master);
    if (slave.pid > 0) CloseCopy(slave);
    StopLinkSim(link);
    return run;
}

void ExpectEveryObjectTimed(const std::vector<Json>& objects, const std::string& run) {
    static const std::regex FORM(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    ASSERT_FALSE(objects.empty()) << run;
    for (const Json& o : objects) {
        ASSERT_TRUE(o.is_object()) << run;
        ASSERT_TRUE(o.contains("time") && o["time"].is_string()) << o.dump();
        EXPECT_TRUE(std::regex_match(o["time"].get<std::string>(), FORM)) << o.dump();
    }
}

// The log lines that start with prefix.
std::vector<std::string> LogLines(const std::string& dir, const std::string& port, const std::string& prefix) {
    return LinesStartingWith(dir + "/KOV_" + port + ".LOG", prefix);
}

}  // namespace

TEST(TraceableResults, ATwoPassTestIsSummedUpPassByPass) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteRandomFile(dir + "/M2.DAT", 9000, 2);
    WriteFileText(dir + "/master.txt", "M1.DAT\nM2.DAT\n");
    WritePairSettings(dir, "Connectmode=0\n");
    PairRun run = RunPair(dir, {"--baud", BAUD}, 2, 10);
    ASSERT_EQ(run.masterStatus, 0) << run.text;
    ASSERT_EQ(run.slaveStatus, 0) << run.text;

    for (const char* port : {"COM2", "COM1"}) {
        const std::string log = ReadFileText(dir + "/KOV_" + port + ".LOG");
        std::vector<std::string> pass1 = LogLines(dir, port, "Pass 1: ");
        std::vector<std::string> pass2 = LogLines(dir, port, "Pass 2: ");
        ASSERT_EQ(pass1.size(), 1u) << port << "\n" << run.text;
        ASSERT_EQ(pass2.size(), 1u) << port << "\n" << run.text;
        EXPECT_TRUE(LogLines(dir, port, "Pass 3: ").empty()) << port;
        // The Summary line's layout, each before it.
        for (const std::string& line : {pass1[0], pass2[0]}) {
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(^Pass \d: 2 files, [0-9.]+ sec, [0-9,]+ bps mean; )")))
                << line;
            EXPECT_NE(line.find(" lost=0 failed=0 "), std::string::npos) << line;
            EXPECT_NE(line.find(" line_errors=not-reported "), std::string::npos) << line;
            EXPECT_LT(log.find(line), log.find("Summary: 4 files, ")) << port << "\n" << log;
        }
    }

    for (const char* name : {"/master.jsonl", "/slave.jsonl"}) {
        std::vector<Json> objects = ReadJsonLines(dir + name);
        ExpectEveryObjectTimed(objects, run.text);
        std::vector<Json> summary = EventsOf(objects, "summary");
        ASSERT_EQ(summary.size(), 1u) << run.text;
        const Json& s = summary[0];
        ASSERT_TRUE(s["passes"].is_array()) << s.dump();
        ASSERT_EQ(s["passes"].size(), 2u) << s.dump();
        const bool master = std::string(name) == "/master.jsonl";
        uint32_t files = 0;
        for (size_t i = 0; i < 2; ++i) {
            const Json& p = s["passes"][i];
            EXPECT_EQ(p.value("pass", 0), static_cast<int>(i + 1)) << p.dump();
            EXPECT_EQ(p.value(master ? "sent" : "received", 0), 2) << p.dump();
            EXPECT_EQ(p.value("failed", -1), 0) << p.dump();
            EXPECT_EQ(p.value("status", -1), 0) << p.dump();
            EXPECT_TRUE(p["bps_min"].is_number() && p["bps_max"].is_number()) << p.dump();
            EXPECT_LE(p.value("bps_min", 0), p.value("bps_max", 0)) << p.dump();
            EXPECT_TRUE(p["line_errors"].is_null()) << p.dump();
            EXPECT_GT(p.value("seconds", 0.0), 0.0) << p.dump();
            files += p.value("files", 0u);
            // Every field of the whole test's summary is there.
            for (auto it = s.begin(); it != s.end(); ++it) {
                if (it.key() != "event" && it.key() != "time" && it.key() != "passes" && !it.key().starts_with("rtt")) {
                    EXPECT_TRUE(p.contains(it.key())) << it.key() << " " << p.dump();
                }
            }
        }
        EXPECT_EQ(files, s.value("files", 0u)) << s.dump();
        EXPECT_TRUE(s["line_errors"].is_null()) << s.dump();
        // The records' passes and the passes' rates agree.
        for (const Json& r : EventsOf(objects, master ? "Sent" : "Received")) {
            const Json& p = s["passes"][r.value("pass", 1) - 1];
            EXPECT_GE(r.value("bps", 0), p.value("bps_min", 0)) << r.dump();
            EXPECT_LE(r.value("bps", 0), p.value("bps_max", 0)) << r.dump();
        }
    }
}

TEST(TraceableResults, AFileThatGotNoResultIsNamedAtTheEnd) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/A1.DAT", 3000, 1);
    WriteRandomFile(dir + "/A2.DAT", 3000, 2);
    WriteFileText(dir + "/master.txt", "A1.DAT\nA2.DAT\n");
    WritePairSettings(dir, "Connectmode=0\n");
    // The line goes dead in the middle of the second file: the master hands
    // it over whole, and no result ever comes for it.
    PairRun run = RunPair(dir, {"--baud", BAUD, "--cut-after", "4500"}, 1, 3);
    EXPECT_EQ(run.masterStatus, 3) << run.text;

    std::vector<std::string> noResult = LogLines(dir, "COM2", "*** No result for ");
    // Names go over the wire in lower case.
    ASSERT_EQ(noResult, std::vector<std::string>{"*** No result for a2.dat ***"}) << run.text;
    // On the screen too: an unattended run echoes the error lines.
    EXPECT_NE(ReadFileText(dir + "/master.err").find("No result for a2.dat"), std::string::npos) << run.text;
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    ExpectEveryObjectTimed(m, run.text);
    std::vector<Json> lost = EventsOf(m, "lost");
    ASSERT_EQ(lost.size(), 1u) << run.text;
    EXPECT_EQ(lost[0].value("file", ""), "a2.dat");
    EXPECT_EQ(lost[0].value("bytes", 0), 3034);
    EXPECT_EQ(lost[0].value("pass", 0), 1);
    std::vector<Json> sent = EventsOf(m, "Sent");
    ASSERT_EQ(sent.size(), 1u) << run.text;
    EXPECT_EQ(sent[0].value("file", ""), "a1.dat");
    std::vector<Json> summary = EventsOf(m, "summary");
    ASSERT_EQ(summary.size(), 1u) << run.text;
    EXPECT_EQ(summary[0].value("lost", 0), 1);
    EXPECT_EQ(summary[0]["passes"][0].value("lost", 0), 1) << summary[0].dump();
}

TEST(TraceableResults, AReceiveErrorNamesTheFileAndPassItHit) {
    const std::string dir = TestDir() + "/work";
    std::string list;
    std::set<std::string> names;
    for (int i = 0; i < 4; ++i) {
        std::string name = "N" + std::to_string(i) + ".DAT";
        WritePrintableFile(dir + "/" + name, 20000, static_cast<unsigned>(i + 1));
        list += name + "\n";
        names.insert("n" + std::to_string(i) + ".dat");  // as the wire carries it
    }
    WriteFileText(dir + "/master.txt", list);
    WritePairSettings(dir, "Connectmode=0\n");
    PairRun run = RunPair(dir, {"--baud", BAUD, "--noise", "0.00001", "--seed", "7"}, 1, 15);
    ASSERT_GE(run.masterStatus, 0) << run.text;
    ASSERT_GE(run.slaveStatus, 0) << run.text;

    std::vector<Json> s = ReadJsonLines(dir + "/slave.jsonl");
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    ExpectEveryObjectTimed(s, run.text);
    ExpectEveryObjectTimed(m, run.text);
    std::set<std::string> hit;
    for (const Json& e : EventsOf(s, "error")) {
        const std::string text = e.value("text", "");
        if (text.rfind("*** Receive Error: ", 0) != 0 || !e.contains("file")) continue;
        ASSERT_TRUE(e["file"].is_string()) << e.dump();
        EXPECT_EQ(names.count(e["file"].get<std::string>()), 1u) << e.dump();
        EXPECT_EQ(e.value("pass", 0), 1) << e.dump();
        hit.insert(e["file"].get<std::string>());
    }
    ASSERT_FALSE(hit.empty()) << "the noise hit no file's data\n" << run.text;
    // The slave answers no file that failed its check: the master names
    // each of them as a file without a result.
    std::set<std::string> lost;
    for (const Json& l : EventsOf(m, "lost")) lost.insert(l.value("file", ""));
    for (const std::string& file : hit) {
        EXPECT_EQ(lost.count(file), 1u) << file << "\n" << run.text;
        EXPECT_EQ(LogLines(dir, "COM2", "*** No result for " + file + " ***").size(), 1u) << run.text;
    }
    // The log's error lines keep their form.
    for (const std::string& line : LogLines(dir, "COM1", "*** Receive Error: "))
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\*\*\* Receive Error: [^*]+ \*\*\*)"))) << line;
}
