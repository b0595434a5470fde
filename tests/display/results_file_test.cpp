// The results file: one JSON object a line, appended and flushed as each
// event happens, with any text from the wire quoted so the line still parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "display/results_file.h"
#include "platform/comm/comm_adapter.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;
// For the order of an object's members.
using OJson = nlohmann::ordered_json;

// The tests write events through the Results calls, read the file back as text, split it into
// lines and parse each as JSON. The calls share one open file, so a test runs ResultsOpen, then
// the events, then ResultsClose, and the fixture closes again at the end. The time differs on
// every run, so it is cut out where whole lines are compared and checked by form and range
// elsewhere. Plain Json is used where the order of members does not matter, and OJson or the raw
// text where it does.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts. The start then moves past the end of the
        // text and the loop stops, and a newline at the very end adds no empty line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A line with its "time" member taken out (its value differs every run).
std::string WithoutTime(const std::string& line) {
    size_t at = line.find(",\"time\":\"");
    if (at == std::string::npos) return line;
    // The text searched for is 9 characters long, so the search for the closing quote starts at
    // the first character of the value. The cut includes the comma in front, which leaves the
    // members on both sides properly joined.
    size_t end = line.find('"', at + 9);
    return end == std::string::npos ? line : line.substr(0, at) + line.substr(end + 1);
}

// "2026-12-21T05:31:02.123Z": ISO 8601, UTC, to the millisecond.
bool IsUtcMillisecondTime(const std::string& time) {
    static const std::regex FORM(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    return std::regex_match(time, FORM);
}

// The time of such a text, in ms since the epoch.
int64_t MsOf(const std::string& time) {
    // Set to zero first, because strptime fills in only the fields its format names.
    std::tm utc{};
    strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    // timegm reads the fields as UTC, where mktime would apply the local zone. The milliseconds
    // are the three digits after the point, at positions 20 to 22, so the text must have passed
    // IsUtcMillisecondTime before it comes here.
    return static_cast<int64_t>(timegm(&utc)) * 1000 + std::stoi(time.substr(20, 3));
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Gives each test its own path and makes sure the file is closed. A failed ASSERT leaves the test
// body at once, and without the close in TearDown the file would stay open into the next test.
class ResultsFile : public testing::Test {
protected:
    void TearDown() override { ResultsClose(); }
    std::string path = TestDir() + "/work/results.jsonl";
};

}  // namespace

TEST_F(ResultsFile, EveryEventIsOneParsableLineAtOnce) {
    // A line already in the file shows that opening appends and does not empty it.
    WriteFileText(path, "{\"event\":\"earlier\"}\n");
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;

    ResultsTest("master", "COM2", "/dev/ttyUSB0", "ftdi_sio  6.1", 0, false, 2, 115200);
    // A name from the wire with a quote, a backslash and an escaped control byte.
    ResultsRecord("Sent", "a\"b\\c\\x01.dat", 6034, 530, RESULTS_NO_MICROS, 113849, 115200, 1, "");
    // Each line is in the file as soon as it is written.
    EXPECT_EQ(LinesOf(ReadFileText(path)).size(), 3u);
    // Pass 0 stands for a pass that is not known and is written as null. The ratio is 100000 /
    // 115200, rounded to 0.868.
    ResultsRecord("Received", "x.dat", 40, 4, 3999, 100000, 115200, 0, "late");
    ResultsError("*** File not found: /w/GONE.DAT ***");
    ResultsTotals totals{"master", 1, 1, 1, 0, 100000, 106924, 113849, 115200, 1};
    ResultsSummary(totals);
    ResultsClose();

    std::vector<std::string> lines = LinesOf(ReadFileText(path));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "{\"event\":\"earlier\"}") << "the file is appended to";
    std::vector<Json> o;
    // Starts behind the earlier line, so the parsed object at an index belongs to the line one
    // further on.
    for (size_t i = 1; i < lines.size(); ++i) {
        // With exceptions off, a line that does not parse gives a discarded value, and the next
        // check can then show the line itself.
        o.push_back(Json::parse(lines[i], nullptr, false));
        ASSERT_FALSE(o.back().is_discarded()) << lines[i];
    }
    EXPECT_EQ(o[0]["event"], "test");
    EXPECT_EQ(o[0]["port"], "COM2");
    EXPECT_EQ(o[0]["device"], "/dev/ttyUSB0");
    EXPECT_EQ(o[0]["driver"], "ftdi_sio  6.1");
    EXPECT_EQ(o[0]["role"], "master");
    EXPECT_EQ(o[0]["mode"], 0);
    EXPECT_EQ(o[0]["direction"], "one-way");
    EXPECT_EQ(o[0]["passes"], 2);
    const std::string time = o[0]["time"];
    EXPECT_TRUE(IsUtcMillisecondTime(time)) << time;

    // Comparing the raw text also fixes the order of the members and the escapes, which comparing
    // parsed objects would not show.
    EXPECT_EQ(WithoutTime(lines[2]),
              "{\"event\":\"Sent\",\"file\":\"a\\\"b\\\\c\\\\x01.dat\",\"bytes\":6034,\"ms\":530,"
              "\"us\":null,\"bps\":113849,\"line_bps\":115200,\"ratio\":0.988,\"pass\":1,\"remarks\":\"\"}");
    EXPECT_EQ(o[1]["file"], "a\"b\\c\\x01.dat");
    EXPECT_TRUE(o[2]["pass"].is_null());
    // A record's own time in microseconds comes right after its milliseconds.
    EXPECT_EQ(o[2]["us"], 3999);
    EXPECT_NE(lines[3].find("\"ms\":4,\"us\":3999,\"bps\":100000,"), std::string::npos) << lines[3];
    EXPECT_EQ(o[2]["remarks"], "late");
    EXPECT_EQ(o[2]["ratio"], 0.868);
    EXPECT_EQ(Json::parse(WithoutTime(lines[4])),
              Json::parse(R"({"event":"error","text":"*** File not found: /w/GONE.DAT ***"})"));
    EXPECT_EQ(o[4]["event"], "summary");
    EXPECT_EQ(o[4]["sent"], 1);
    EXPECT_EQ(o[4]["failed"], 1);
    EXPECT_EQ(o[4]["bps_median"], 106924);
    EXPECT_EQ(o[4]["status"], 1);
    EXPECT_FALSE(ResultsWriteFailed());
}

TEST_F(ResultsFile, BytesThatAreNotUtf8DoNotLoseTheRecord) {
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    // The byte E9 begins a three-byte sequence in UTF-8, and the point after it cannot continue
    // one. The byte is replaced by U+FFFD, the bytes EF BF BD, and the rest of the name is kept.
    ResultsRecord("Received", "caf\xE9.dat", 1, 1, 1000, 1, 1, 1, "");
    ResultsClose();
    Json o = Json::parse(LinesOf(ReadFileText(path)).at(0), nullptr, false);
    ASSERT_FALSE(o.is_discarded());
    EXPECT_EQ(o["file"], "caf\xEF\xBF\xBD.dat");
}

TEST_F(ResultsFile, AFileThatCannotBeOpenedSaysWhy) {
    char why[64] = "";
    // The directory does not exist, so opening cannot create the file, and the reason given is the
    // system's own text.
    std::string missing = TestDir() + "/no-such-dir/results.jsonl";
    EXPECT_EQ(ResultsOpen(missing.c_str(), why, sizeof why), 0);
    EXPECT_STREQ(why, "No such file or directory");
    // Nothing is written anywhere meanwhile.
    ResultsError("ignored");
}

TEST_F(ResultsFile, OnlyARegularFileIsTakenAndNothingWaitsForAReader) {
    const std::string dir = TestDir() + "/work";
    struct Case {
        const char* what;
        std::string path;
        const char* why;
    };
    // The two FIFO cases differ in whether an open for writing could succeed: without a reader it
    // would wait or fail, with one it would go through. Both must be refused for what they are,
    // not for how the open went.
    const Case cases[] = {
        {"a FIFO nobody reads", dir + "/lonely.fifo", "not a regular file"},
        {"a FIFO with a reader", dir + "/read.fifo", "not a regular file"},
        {"a device", "/dev/null", "not a regular file"},
        {"a directory", dir, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled only for the FIFO cases, since the device and the directory exist already.
        std::optional<FifoGuard> fifo;
        int reader = -1;
        if (c.path.find(".fifo") != std::string::npos) {
            fifo.emplace(c.path, 3000);
            // O_NONBLOCK lets the reading end open with no writer there. Without it the test
            // itself would wait here.
            if (c.path.find("read.fifo") != std::string::npos) reader = open(c.path.c_str(), O_RDONLY | O_NONBLOCK);
        }
        char why[64] = "";
        EXPECT_EQ(ResultsOpen(c.path.c_str(), why, sizeof why), 0);
        EXPECT_STREQ(why, c.why);
        ResultsError("ignored");
        if (reader >= 0) {
            // Not a byte reached the reader.
            char byte;
            // read gives 0 when no writer has the FIFO open and -1 when one has but sent nothing.
            // Only a 1 would mean that a byte got through.
            EXPECT_LE(read(reader, &byte, 1), 0);
            close(reader);
        }
    }
}

TEST_F(ResultsFile, AFailedWriteIsReportedOnce) {
    // A file that has reached the most a file may hold: it opens, and every
    // write to it fails.
    const std::string path = TestDir() + "/work/full.jsonl";
    // Exactly as long as the limit set next, so there is no room for even one more byte.
    WriteFileText(path, std::string(4096, '.'));
    FileSizeLimit full(4096);
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    testing::internal::CaptureStderr();
    ResultsError("one");
    ResultsError("two");
    std::string err = testing::internal::GetCapturedStderr();
    full.Lift();
    EXPECT_TRUE(ResultsWriteFailed());
    // Two writes failed, but the whole of stderr is this one message. Comparing for equality
    // catches a second message as well as a wrong one.
    EXPECT_EQ(err, "kovlan: cannot write results to " + path + ": File too large\n");
}

TEST_F(ResultsFile, TheSummaryCarriesTheTestsCountsInItsOwnObject) {
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    // A count with a text in its third place has no number to give and is written as null,
    // whatever number stands beside it. The counts for received and sent agree with the totals
    // below.
    const ResultsCount counts[] = {{"received", 2, nullptr},
                                   {"sent", 3, nullptr},
                                   {"bad_fcs", 4, nullptr},
                                   {"line_errors", 0, "not-reported"},
                                   {"rtt_median_ms", 101, nullptr}};
    ResultsTotals totals{"master", 3, 2, 0, 4, 90000, 95000, 99000, 115200, 1};
    totals.files = 5;
    totals.ms = 12345;
    totals.bpsMean = 94321;
    totals.counts = counts;
    // The counts are passed as a bare pointer, so this number must match the array's length.
    totals.countCount = 5;
    ResultsSummary(totals);
    ResultsClose();
    std::vector<std::string> lines = LinesOf(ReadFileText(path));
    ASSERT_EQ(lines.size(), 1u) << "one summary object, not two";
    Json o = Json::parse(lines[0], nullptr, false);
    ASSERT_FALSE(o.is_discarded()) << lines[0];
    EXPECT_EQ(o["event"], "summary");
    EXPECT_EQ(o["sent"], 3);
    EXPECT_EQ(o["received"], 2);
    EXPECT_EQ(o["files"], 5);
    // Milliseconds become seconds with the fraction kept: 12345 is written as 12.345.
    EXPECT_EQ(o["seconds"], 12.345);
    EXPECT_EQ(o["bps_mean"], 94321);
    EXPECT_EQ(o["bad_fcs"], 4);
    // A count whose number is not known is null, never a word among numbers.
    EXPECT_TRUE(o["line_errors"].is_null()) << lines[0];
    EXPECT_EQ(o["rtt_median_ms"], 101);
    EXPECT_EQ(o["status"], 1);
}

TEST_F(ResultsFile, TheTestCarriesWhatTheAdapterReportedAndNullForWhatItDidNot) {
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    // Zeroed, so the texts that are not filled in below stay empty, and an empty text is written
    // as null.
    CommAdapterFacts f{};
    f.rateAsked = 2400;
    f.rateApplied = 2380;
    f.usb = 1;
    std::snprintf(f.vendorId, sizeof f.vendorId, "1a86");
    std::snprintf(f.productId, sizeof f.productId, "7523");
    std::snprintf(f.product, sizeof f.product, "USB Serial");
    std::snprintf(f.driver, sizeof f.driver, "ch341");
    // In the number fields -1 means not reported and gives null, while 0 is a real answer. That is
    // why lowLatency and dsr come out as false but dcd and ri as null.
    f.latencyTimerMs = -1;
    f.lowLatency = 0;
    f.cts = 1;
    f.dsr = 0;
    f.dcd = -1;
    f.ri = -1;
    ResultsTest("master", "COM1", "/dev/ttyUSB0", "ch341  6.1", 0, false, 1, 2400, &f);
    // Called without the adapter facts, which is how a port that did not open is told.
    ResultsTest("slave", "COM1", "/dev/ttyS0", nullptr, 0, false, 1, 9600);
    ResultsClose();
    std::vector<std::string> lines = LinesOf(ReadFileText(path));
    ASSERT_EQ(lines.size(), 2u);
    Json first = Json::parse(lines[0]);
    EXPECT_EQ(first["line_bps"], 2400) << "the keys that were there stay";
    const Json& a = first["adapter"];
    EXPECT_EQ(a["rate_asked"], 2400);
    EXPECT_EQ(a["rate_applied"], 2380);
    EXPECT_EQ(a["usb"], true);
    EXPECT_EQ(a["vendor_id"], "1a86");
    EXPECT_EQ(a["product_id"], "7523");
    EXPECT_EQ(a["product"], "USB Serial");
    EXPECT_EQ(a["driver"], "ch341");
    EXPECT_EQ(a["low_latency"], false);
    EXPECT_EQ(a["cts"], true);
    EXPECT_EQ(a["dsr"], false);
    for (const char* notReported : {"manufacturer", "serial", "by_id", "latency_timer_ms", "dcd", "ri"}) {
        // Checked before the value is read, because nlohmann's operator[] on a const object must
        // not be given a key that is not there.
        ASSERT_TRUE(a.contains(notReported)) << notReported;
        EXPECT_TRUE(a[notReported].is_null()) << notReported;
    }
    // A port that did not open has no adapter to tell of.
    Json second = Json::parse(lines[1]);
    // second is not const, so operator[] would add a missing key with a null value and the next
    // check would pass wrongly. This line tells a missing member from a null one.
    ASSERT_TRUE(second.contains("adapter"));
    EXPECT_TRUE(second["adapter"].is_null());
}
// Calls each kind of writer once between two clock readings. The objects are parsed as OJson,
// because plain Json sorts its members and the first two could not be told.
TEST_F(ResultsFile, EveryObjectBeginsWithItsEventAndItsTime) {
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    int64_t before = NowMs();
    ResultsTest("slave", "COM1", "/dev/ttyS0", nullptr, 3, true, 1, 9600);
    ResultsRecord("Received", "a.dat", 40, 4, 3999, 100000, 115200, 1, "");
    ResultsError("*** Test ended: Stop ***");
    ResultsFileError("*** Receive Error: Bad frame check sequence ***", "a.dat", 1);
    ResultsLost("b.dat", 1034, 2);
    ResultsTotals totals{"slave", 0, 1, 0, 0, 1, 1, 1, 9600, 0};
    ResultsSummary(totals);
    int64_t after = NowMs();
    ResultsClose();
    std::vector<std::string> lines = LinesOf(ReadFileText(path));
    ASSERT_EQ(lines.size(), 6u);
    const char* events[] = {"test", "Received", "error", "error", "lost", "summary"};
    for (size_t i = 0; i < lines.size(); ++i) {
        OJson o = OJson::parse(lines[i], nullptr, false);
        ASSERT_FALSE(o.is_discarded()) << lines[i];
        EXPECT_EQ(o.begin().key(), "event") << lines[i];
        EXPECT_EQ(o["event"], events[i]) << lines[i];
        EXPECT_EQ(std::next(o.begin()).key(), "time") << lines[i];
        ASSERT_TRUE(o["time"].is_string()) << lines[i];
        const std::string time = o["time"];
        ASSERT_TRUE(IsUtcMillisecondTime(time)) << lines[i];
        // UTC, not local time: within the writes' own milliseconds.
        EXPECT_GE(MsOf(time), before / 1000 * 1000) << lines[i];
        EXPECT_LE(MsOf(time), after) << lines[i];
    }
}

TEST_F(ResultsFile, AReceiveErrorNamesItsFileAndPassAndALostFileIsAnObjectOfItsOwn) {
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    ResultsFileError("*** Receive Error: Bad frame check sequence ***", "f3.bin", 2);
    // Pass 0 again gives null, and the quote in the name must come back unchanged after parsing.
    ResultsFileError("*** Receive Error: No data for 10 s, frame dropped ***", "g\"1.bin", 0);
    ResultsLost("f4.bin", 20034, 1);
    ResultsLost("f5.bin", 34, 0);
    ResultsClose();
    std::vector<Json> o;
    for (const std::string& line : LinesOf(ReadFileText(path))) o.push_back(Json::parse(WithoutTime(line)));
    ASSERT_EQ(o.size(), 4u);
    // Comparing whole objects also shows that no other members, such as bit errors, are written
    // when none were noted.
    EXPECT_EQ(o[0], Json::parse(R"({"event":"error","text":"*** Receive Error: Bad frame check sequence ***",
                                    "file":"f3.bin","pass":2})"));
    // A pass the receiver could not tell is null.
    EXPECT_EQ(o[1]["file"], "g\"1.bin");
    EXPECT_TRUE(o[1]["pass"].is_null());
    EXPECT_EQ(o[2], Json::parse(R"({"event":"lost","file":"f4.bin","bytes":20034,"pass":1})"));
    EXPECT_TRUE(o[3]["pass"].is_null());
}

namespace {

// The text in what becomes part of the test's name, where GoogleTest takes only letters, digits
// and underscores, so it must hold no spaces.
struct SummaryCase {
    const char* what;
    bool noRates;
    bool lineErrors;
    int passCount;
};

// Takes the path and the closing from ResultsFile and adds the case as a parameter, so each case
// runs as a test of its own with a fresh fixture.
class SummaryForms : public ResultsFile, public testing::WithParamInterface<SummaryCase> {};

}  // namespace

// Builds a summary with none, one or two passes and holds each pass object against the whole
// test's object. The rates and the line errors are switched on and off by the case, while the keys
// must be there either way.
TEST_P(SummaryForms, RatesLineErrorsAndPassesAreNumbersObjectsOrNull) {
    const SummaryCase& c = GetParam();
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    const ResultsCount counts[] = {{"received", 2, nullptr}, {"lost", 1, nullptr}, {"left", 0, nullptr}};
    const ResultsLineErrors errors{1, 2, 3, 4};
    std::vector<ResultsTotals> passes;
    for (int i = 0; i < c.passCount; ++i) {
        // The numbers grow with the index so that passes cannot be mixed up: pass 1 has a lowest
        // rate of 90000 and pass 2 has 90001.
        ResultsTotals p{"master", 0, static_cast<uint32_t>(i + 1), 0, 0, 90000u + i, 95000u + i, 99000u + i, 100000, 1};
        p.pass = static_cast<uint16_t>(i + 1);
        p.files = static_cast<uint32_t>(i + 1);
        p.ms = 1500;
        p.bpsMean = 94000;
        p.counts = counts;
        p.countCount = 3;
        p.noRates = c.noRates;
        // Points to the one local object, which outlives the summary call. A null pointer is
        // written as null and not as four zeros.
        p.lineErrors = c.lineErrors ? &errors : nullptr;
        passes.push_back(p);
    }
    ResultsTotals totals{"master", 0, 2, 0, 0, 90000, 95000, 99000, 100000, 1};
    totals.files = 2;
    totals.ms = 3000;
    totals.bpsMean = 94000;
    totals.counts = counts;
    totals.countCount = 3;
    totals.noRates = c.noRates;
    totals.lineErrors = c.lineErrors ? &errors : nullptr;
    // Taken after the loop, because adding to the vector can move its elements and leave an
    // earlier pointer behind.
    totals.passes = passes.data();
    totals.passCount = c.passCount;
    ResultsSummary(totals);
    ResultsClose();
    std::vector<std::string> lines = LinesOf(ReadFileText(path));
    ASSERT_EQ(lines.size(), 1u);
    OJson o = OJson::parse(lines[0]);
    // With no pass known this must still be an array, only an empty one, not null or a missing
    // member.
    ASSERT_TRUE(o["passes"].is_array()) << lines[0];
    ASSERT_EQ(o["passes"].size(), static_cast<size_t>(c.passCount)) << lines[0];
    // The whole test goes in at index 0, so the index of each later object is also its pass
    // number.
    std::vector<OJson> objects = {o};
    for (int i = 0; i < c.passCount; ++i) objects.push_back(o["passes"][static_cast<size_t>(i)]);
    for (size_t k = 0; k < objects.size(); ++k) {
        const OJson& j = objects[k];
        for (const char* key : {"bps_min", "bps_median", "bps_max", "ratio_min", "ratio_max", "bps_mean"}) {
            ASSERT_TRUE(j.contains(key)) << key << " " << j.dump();
            // Without rates all six members stay in the object as null. The next check makes sure
            // that they are otherwise numbers and not, say, strings.
            EXPECT_EQ(j[key].is_null(), c.noRates) << key << " " << j.dump();
            EXPECT_EQ(j[key].is_number(), !c.noRates) << key << " " << j.dump();
        }
        if (c.lineErrors) {
            EXPECT_EQ(j["line_errors"], OJson::parse(R"({"framing":1,"parity":2,"overrun":3,"break":4})")) << j.dump();
        } else {
            ASSERT_TRUE(j.contains("line_errors")) << j.dump();
            EXPECT_TRUE(j["line_errors"].is_null()) << j.dump();
        }
        // No field is a string among the numbers but the role.
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it.key() != "role" && it.key() != "event" && it.key() != "time") {
                EXPECT_FALSE(it.value().is_string()) << it.key() << " " << j.dump();
            }
        }
        if (k == 0) continue;
        // A pass has the whole test's fields, with its number in place of
        // the event, and no array of its own.
        EXPECT_EQ(j.begin().key(), "pass") << j.dump();
        // The fixed numbers above were chosen to match the index: at k = 2 the pass and the files
        // are both 2, and the lowest rate is 90000 + 2 - 1 = 90001.
        EXPECT_EQ(j["pass"], k) << j.dump();
        EXPECT_EQ(j["files"], k) << j.dump();
        EXPECT_EQ(j["seconds"], 1.5) << j.dump();
        if (!c.noRates) {
            EXPECT_EQ(j["bps_min"], 90000 + k - 1) << j.dump();
        }
        // Goes through the whole test's keys rather than a fixed list, so a member added to the
        // summary alone fails here until the passes have it too.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == "event" || it.key() == "time" || it.key() == "passes") continue;
            EXPECT_TRUE(j.contains(it.key())) << it.key() << " " << j.dump();
        }
        EXPECT_FALSE(j.contains("passes")) << j.dump();
        EXPECT_FALSE(j.contains("event")) << j.dump();
    }
}

// The three cases cover both states of each switch and 2, 1 and 0 passes. The function at the end
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, SummaryForms,
                         testing::Values(SummaryCase{"RatesLineErrorsTwoPasses", false, true, 2},
                                         SummaryCase{"NoRatesNoLineErrorsOnePass", true, false, 1},
                                         SummaryCase{"NoPassKnown", false, false, 0}),
                         [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.what; });

TEST_F(ResultsFile, AFilesBitErrorsGoInItsErrorObjectOnly) {
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
    const char* text = "*** Receive Error: Bad frame check sequence ***";
    // Noted figures wait for the next error object. An offset of 4000000000 does not fit a signed
    // 32-bit number, and the -1 for the last figure is written as null.
    ResultsNoteBitErrors("a.dat", 12, 4000000000ll, -1);
    ResultsFileError(text, "a.dat", 1);
    ResultsFileError(text, "a.dat", 1);  // the figures went with the first
    // No bit errors is a known result and stays 0, while the offset of -1 becomes null.
    ResultsNoteBitErrors("b.dat", 0, -1, 77);
    ResultsFileError(text, "b.dat", 2);
    ResultsNoteBitErrors("c.dat", 3, 5, -1);
    ResultsFileError(text, "d.dat", 2);  // not the file they were found in
    // The figures noted for c.dat are gone by now: the error object for d.dat used them up without
    // writing them.
    ResultsFileError(text, "c.dat", 2);
    ResultsNoteBitErrors("e.dat", 3, 5, -1);
    ResultsForgetBitErrors();
    ResultsFileError(text, "e.dat", 2);
    ResultsClose();
    std::vector<OJson> o;
    for (const std::string& line : LinesOf(ReadFileText(path))) o.push_back(OJson::parse(WithoutTime(line)));
    ASSERT_EQ(o.size(), 6u);
    EXPECT_EQ(o[0].dump(), R"({"event":"error","text":"*** Receive Error: Bad frame check sequence ***",)"
                           R"("file":"a.dat","pass":1,"bit_errors":12,"first_error_offset":4000000000,)"
                           R"("lost_or_added_after":null})");
    EXPECT_EQ(o[2]["bit_errors"], 0);
    EXPECT_TRUE(o[2]["first_error_offset"].is_null());
    EXPECT_EQ(o[2]["lost_or_added_after"], 77);
    // The second a.dat, then d.dat, c.dat and e.dat. Each must have only event, text, file and
    // pass, so the members are left out altogether and not written as null.
    for (size_t i : {1u, 3u, 4u, 5u}) {
        EXPECT_EQ(o[i].size(), 4u) << o[i].dump();
        EXPECT_FALSE(o[i].contains("bit_errors")) << o[i].dump();
    }
}

TEST_F(ResultsFile, ASummaryOfATestThatComparedGivesItsBitErrorRate) {
    struct Case {
        const char* what;
        bool tallied;
        uint64_t bits;
        uint64_t errors;
    };
    // 103 errors in 10000000 bits is a rate of 0.0000103. 40000000000 bits are more than a 32-bit
    // counter holds, and with 0 bits there is nothing to divide by.
    const Case cases[] = {
        {"compared", true, 10000000, 103},
        {"compared more than 2^32 bits", true, 40000000000ull, 0},
        {"nothing compared: a null rate", true, 0, 0},
        {"a test that does not compare", false, 0, 0},
    };
    for (const Case& c : cases) {
        char why[64] = "";
        ASSERT_EQ(ResultsOpen(path.c_str(), why, sizeof why), 1) << why;
        const ResultsCount counts[] = {{"received", 2, nullptr}, {"left", 0, nullptr}};
        ResultsTotals pass{"master", 0, 2, 0, 0, 90000, 95000, 99000, 100000, 1};
        pass.pass = 1;
        pass.counts = counts;
        pass.countCount = 2;
        pass.bitsTallied = c.tallied;
        pass.bitsCompared = c.bits;
        pass.bitErrors = c.errors;
        // The whole test has the same figures as its one pass, so both objects can be held to the
        // same checks. Its own pass number goes back to 0.
        ResultsTotals totals = pass;
        totals.pass = 0;
        totals.passes = &pass;
        totals.passCount = 1;
        ResultsSummary(totals);
        ResultsClose();
        std::vector<std::string> lines = LinesOf(ReadFileText(path));
        ASSERT_FALSE(lines.empty());
        OJson o = OJson::parse(lines.back());
        // Removed because opening appends: each case then starts with a file of its own.
        std::remove(path.c_str());
        for (const OJson& j : {o, o["passes"][0]}) {
            // A test that does not compare has none of the three keys, whereas one that compared
            // nothing has them all, with a null rate.
            EXPECT_EQ(j.contains("bits_compared"), c.tallied) << c.what << " " << j.dump();
            EXPECT_EQ(j.contains("bit_errors"), c.tallied) << c.what << " " << j.dump();
            EXPECT_EQ(j.contains("ber"), c.tallied) << c.what << " " << j.dump();
            if (!c.tallied) continue;
            EXPECT_EQ(j["bits_compared"], c.bits) << c.what;
            EXPECT_EQ(j["bit_errors"], c.errors) << c.what;
            if (c.bits == 0) {
                EXPECT_TRUE(j["ber"].is_null()) << c.what;
            } else {
                EXPECT_DOUBLE_EQ(j["ber"].get<double>(), static_cast<double>(c.errors) / c.bits) << c.what;
            }
            // After the line errors, before the passes and the counts.
            std::vector<std::string> keys;
            // OJson keeps the members in the order of the file, so the collected keys show where
            // the three stand.
            for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
            auto at = std::find(keys.begin(), keys.end(), "line_errors");
            ASSERT_LE(at + 3, keys.end()) << c.what;
            EXPECT_EQ(std::vector<std::string>(at + 1, at + 4),
                      (std::vector<std::string>{"bits_compared", "bit_errors", "ber"}))
                << c.what;
        }
    }
}
