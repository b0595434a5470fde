// What the results file and the log say of each file and each pass: a
// receive error names the file whose header had arrived and its pass, a
// file that got no result is named once as the test ends, and the summary
// is given for every pass as for the whole test.
#include <sstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "display/results_file.h"
#include "engine/answers.h"
#include "engine/outcome.h"
#include "engine/pass_outcome.h"
#include "engine/summary.h"
#include "tests/engine/pty_link.h"
#include "tests/support/results_objects.h"

namespace {

using Json = nlohmann::json;

class PassSummary : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        OutcomeReset();
        ResetAnswers();
        char why[64] = "";
        ASSERT_EQ(ResultsOpen(results.c_str(), why, sizeof why), 1) << why;
        ReceiverState = 1;
    }
    void TearDown() override {
        ResultsClose();
        Settings.PassCount = 1;
        LinkTest::TearDown();
    }
    bool Feed(const Bytes& stream) {
        TestFlags.syncReceived = 0;
        peer.Send(Concat({stream, SyncFrame(ClockMs(), 'M', 'M')}));
        return PumpUntil([] { return TestFlags.syncReceived == 1; });
    }
    std::vector<Json> Objects(const std::string& event) { return ResultsObjects(results, event); }
    std::vector<std::string> ScreenLinesStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : ScreenLines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
    // A file this copy handed over, as a header's name field.
    static void HandOver(const char* name, uint32_t bytes) {
        uint8_t field[FRAME_NAME_SIZE] = {};
        std::memcpy(field, name, std::strlen(name));
        NoteFileHandedOver(field, bytes);
    }
    const std::string results = TestDir() + "/work/results.jsonl";
};

}  // namespace

TEST_F(PassSummary, AReceiveErrorNamesTheFileAndPassOnlyOnceItsHeaderWasRead) {
    OutcomeSetPass(2);
    Bytes badCrc = FileFrames(ClockMs(), Pattern(800, 4), "d.dat");
    badCrc[badCrc.size() - 1] ^= 0x55;  // the trailer's CRC
    ASSERT_TRUE(Feed(badCrc));
    Bytes badHeader = FileFrames(ClockMs(), Pattern(100, 5), "e.dat");
    badHeader[28] = 0;  // no STX after the header: its name was never taken
    ASSERT_TRUE(Feed(badHeader));
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), Pattern(100, 6), "f.dat")));
    OutcomeSetPass(3);
    Bytes badSync = SyncFrame(ClockMs(), 'M', 'M');
    badSync[badSync.size() - 1] ^= 0x11;  // after a whole file: no file is arriving
    ASSERT_TRUE(Feed(badSync));

    std::vector<Json> errors = Objects("error");
    ASSERT_EQ(errors.size(), 3u) << ReadFileText(results);
    EXPECT_EQ(errors[0]["text"], "*** Receive Error: Bad frame check sequence ***");
    EXPECT_EQ(errors[0]["file"], "d.dat");
    EXPECT_EQ(errors[0]["pass"], 2);
    for (size_t i : {1u, 2u}) {
        EXPECT_FALSE(errors[i].contains("file")) << errors[i].dump();
        EXPECT_FALSE(errors[i].contains("pass")) << errors[i].dump();
    }
    // The log's line keeps its form.
    EXPECT_EQ(ScreenLinesStartingWith("*** Receive Error: Bad frame check sequence ***").size(), 2u);
    // Each receive error counts in its own pass.
    WriteResultsSummary("slave", STATUS_FAILED);
    std::vector<Json> summary = Objects("summary");
    ASSERT_EQ(summary.size(), 1u);
    const Json& passes = summary[0]["passes"];
    ASSERT_EQ(passes.size(), 3u) << summary[0].dump();
    EXPECT_EQ(passes[0]["receive_errors"], 0);
    EXPECT_EQ(passes[1]["receive_errors"], 2);
    EXPECT_EQ(passes[1]["bad_fcs"], 1);
    EXPECT_EQ(passes[1]["bad_format"], 1);
    EXPECT_EQ(passes[1]["received"], 1);
    EXPECT_EQ(passes[2]["receive_errors"], 1);
    EXPECT_EQ(passes[2]["status"], STATUS_FAILED);
    EXPECT_EQ(passes[0]["status"], STATUS_OK);
    EXPECT_EQ(summary[0]["receive_errors"], 3);
}

TEST_F(PassSummary, EachPassGetsItsOwnSummaryAndEveryFileWithoutAResultIsNamed) {
    Settings.PassCount = 2;
    // Pass 1: two files, both answered. Pass 2: two files handed over, the
    // later one answered, so the first was lost, and one more never answered.
    OutcomeSetPass(1);
    OutcomeListRead(3);
    for (int i = 0; i < 3; ++i) OutcomeNameTaken();
    HandOver("a.dat", 1034);
    HandOver("b.dat", 2034);
    uint16_t pass = 0;
    uint8_t field[FRAME_NAME_SIZE] = {'a', '.', 'd', 'a', 't'};
    ASSERT_TRUE(NoteAnswer(field, 1034, &pass));
    OutcomeFileAnswered("Sent", "a.dat", 1034, 10, 103400, "", pass);
    OutcomeFileFault("*** File not found: /w/c.dat ***");
    OutcomeSetPass(2);
    OutcomeListRead(3);
    for (int i = 0; i < 3; ++i) OutcomeNameTaken();
    // The answer for pass 1's b.dat comes while pass 2 runs: it is pass 1's.
    std::memcpy(field, "b.dat", 5);
    ASSERT_TRUE(NoteAnswer(field, 2034, &pass));
    OutcomeFileAnswered("Sent", "b.dat", 2034, 20, 101700, "", pass);
    HandOver("a.dat", 1034);
    HandOver("b.dat", 2034);
    HandOver("c\x01.dat", 34);
    std::memcpy(field, "b.dat", 5);
    ASSERT_TRUE(NoteAnswer(field, 2034, &pass));
    OutcomeFileAnswered("Sent", "b.dat", 2034, 20, 101000, "", pass);
    ReportUnansweredFiles();
    EXPECT_TRUE(Outcome.ending);
    SummaryNoteLine();
    WriteTestSummary();
    WriteResultsSummary("master", OutcomeRunStatus());

    // One lost object and one log line for each, oldest first.
    std::vector<Json> lost = Objects("lost");
    ASSERT_EQ(lost.size(), 2u) << ReadFileText(results);
    EXPECT_EQ(lost[0]["file"], "a.dat");
    EXPECT_EQ(lost[0]["bytes"], 1034);
    EXPECT_EQ(lost[0]["pass"], 2);
    EXPECT_EQ(lost[1]["file"], "c\\x01.dat");
    EXPECT_EQ(lost[1]["pass"], 2);
    EXPECT_EQ(ScreenLinesStartingWith("*** No result for "),
              (std::vector<std::string>{"*** No result for a.dat ***", "*** No result for c\\x01.dat ***"}));
    // Reported once: a second close-down names none again.
    ReportUnansweredFiles();
    EXPECT_EQ(Objects("lost").size(), 2u);

    // A "Pass N:" line each, in the Summary line's form, before it.
    std::vector<std::string> lines = ScreenLines();
    std::vector<std::string> summaries;
    for (const std::string& line : lines)
        if (line.rfind("Pass ", 0) == 0 || line.rfind("Summary: ", 0) == 0) summaries.push_back(line);
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].rfind("Pass 1: 2 files, ", 0), 0u) << summaries[0];
    EXPECT_NE(summaries[0].find(" bps mean; received=0 sent=2 lost=0 failed=1 "), std::string::npos) << summaries[0];
    EXPECT_EQ(summaries[1].rfind("Pass 2: 1 files, ", 0), 0u) << summaries[1];
    EXPECT_NE(summaries[1].find(" bps mean; received=0 sent=1 lost=2 failed=2 "), std::string::npos) << summaries[1];
    EXPECT_EQ(summaries[2].rfind("Summary: 3 files, ", 0), 0u) << summaries[2];
    EXPECT_NE(summaries[2].find(" sent=3 lost=2 failed=3 "), std::string::npos) << summaries[2];
    // The per-pass lines use the Summary line's layout: the same keys.
    auto keys = [](const std::string& line) {
        std::string out;
        for (size_t at = line.find(';'); at != std::string::npos; at = line.find(' ', at + 1)) {
            size_t eq = line.find('=', at);
            if (eq == std::string::npos) break;
            out += line.substr(at + 1, eq - at) + " ";
        }
        return out;
    };
    EXPECT_EQ(keys(summaries[0]), keys(summaries[1]));

    std::vector<Json> summary = Objects("summary");
    ASSERT_EQ(summary.size(), 1u);
    const Json& s = summary[0];
    EXPECT_EQ(s["lost"], 2);
    EXPECT_EQ(s["failed"], 3);
    EXPECT_EQ(s["sent"], 3);
    EXPECT_EQ(s["status"], STATUS_FAILED);
    EXPECT_TRUE(s["line_errors"].is_null()) << s.dump();
    ASSERT_EQ(s["passes"].size(), 2u) << s.dump();
    const Json& p1 = s["passes"][0];
    const Json& p2 = s["passes"][1];
    EXPECT_EQ(p1["pass"], 1);
    EXPECT_EQ(p1["sent"], 2);
    EXPECT_EQ(p1["failed"], 1);
    EXPECT_EQ(p1["lost"], 0);
    EXPECT_EQ(p1["bps_min"], 101700);
    EXPECT_EQ(p1["bps_max"], 103400);
    EXPECT_EQ(p1["left"], 0);
    EXPECT_EQ(p1["status"], STATUS_FAILED);
    EXPECT_EQ(p2["pass"], 2);
    EXPECT_EQ(p2["sent"], 1);
    EXPECT_EQ(p2["lost"], 2);
    EXPECT_EQ(p2["failed"], 2);
    EXPECT_EQ(p2["bps_median"], 101000);
    EXPECT_EQ(p2["left"], 0);
    EXPECT_EQ(s["bps_min"], 101000);
    EXPECT_EQ(s["bps_max"], 103400);
    EXPECT_EQ(p1["role"], "master");
    EXPECT_TRUE(p1["seconds"].is_number());
}

TEST_F(PassSummary, ATestOfOnePassHasNoPassLineAndNoRatesAreNull) {
    OutcomeSetPass(1);
    OutcomeFileFault("*** File not found: /w/c.dat ***");
    SummaryNoteLine();
    WriteTestSummary();
    WriteResultsSummary("master", OutcomeRunStatus());
    EXPECT_TRUE(ScreenLinesStartingWith("Pass ").empty());
    EXPECT_EQ(ScreenLinesStartingWith("Summary: 0 files, ").size(), 1u);
    std::vector<Json> summary = Objects("summary");
    ASSERT_EQ(summary.size(), 1u);
    for (const Json* j : {&summary[0], &summary[0]["passes"][0]}) {
        for (const char* key : {"bps_min", "bps_median", "bps_max", "ratio_min", "ratio_max", "bps_mean"})
            EXPECT_TRUE((*j)[key].is_null()) << key << " " << j->dump();
        EXPECT_EQ((*j)["failed"], 1) << j->dump();
    }
    EXPECT_EQ(summary[0]["passes"].size(), 1u);
}

TEST(PassRates, APassOfManyRecordsKeepsItsExtremesExactAndItsMedianClose) {
    OutcomeReset();
    OutcomeSetPass(1);
    OutcomeSetPass(2);
    // Far more records than are kept one by one, in an order that is not
    // sorted: 0, 7919, 15838, ... modulo 50,001, each once.
    const uint32_t n = 50001;
    for (uint32_t i = 0; i < n; ++i) PassRateAdd(2, 100000 + (i * 7919u) % n);
    PassRateAdd(1, 5);
    uint32_t low, median, high;
    PassRates(1, &low, &median, &high);
    EXPECT_EQ(low, 100000u);
    EXPECT_EQ(high, 100000u + n - 1);
    EXPECT_NEAR(static_cast<double>(median), 125000.0, 125000.0 * 0.01);
    PassRates(0, &low, &median, &high);
    EXPECT_EQ(low + median + high, 15u);
    // A pass that has not begun has no rates.
    PassRateAdd(3, 1);
    PassRates(2, &low, &median, &high);
    EXPECT_EQ(low + median + high, 0u);
}
