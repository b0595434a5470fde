// Rates over a paced line: a file's rate comes from its time in
// microseconds, so no file reads above the line it crossed, and the results
// file gives that time beside the milliseconds the records show.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/one_way_run.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t LINE_BPS = 1000000;
constexpr int FILES = 3;
// A file's time is known to within about a millisecond on a busy machine
// (the stamps are taken when the driver gets round to reading the bytes):
// 0.1 % of the second a 100 KB file takes at 1 Mbit/s. The issue's own
// figure: 100,034 bytes in 1000.34 ms read 1,000,340 bps from "ms":1000.
constexpr size_t FILE_BYTES = 100000;

}  // namespace

TEST(LineRate, NoFileOfAPacedLineReadsAboveItAndTheResultsGiveMicroseconds) {
    const std::string dir = TestDir() + "/work";
    OneWayRun pair = RunOneWay(dir, LINE_BPS, {}, FILES, FILE_BYTES, "R");
    const std::string& run = pair.run;
    ASSERT_TRUE(EndedWell(pair));

    // The slave's records: each within 1.001 of the line, its rate the
    // bytes over its microseconds, which round to the milliseconds shown.
    std::vector<Json> received = EventsOf(ReadJsonLines(dir + "/slave.jsonl"), "Received");
    ASSERT_EQ(received.size(), static_cast<size_t>(FILES)) << run;
    for (const Json& r : received) {
        ASSERT_TRUE(r.contains("us") && r["us"].is_number_unsigned()) << r.dump();
        const uint64_t us = r["us"];
        const uint64_t bytes = r["bytes"];
        const uint64_t ms = r["ms"];
        const uint64_t bps = r["bps"];
        EXPECT_LE(bps * 1000, static_cast<uint64_t>(LINE_BPS) * 1001) << r.dump() << "\n" << run;
        EXPECT_EQ(bps, bytes * 10000000 / us) << r.dump();
        EXPECT_EQ(ms, (us + 500) / 1000) << r.dump();
    }
    // In the file, "us" comes right after "ms".
    std::vector<std::string> lines = LinesStartingWith(dir + "/slave.jsonl", "{\"event\":\"Received\"");
    EXPECT_EQ(lines.size(), received.size());
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_search(line, std::regex("\"ms\":[0-9]+,\"us\":[0-9]+,\"bps\":"))) << line;
    // The LOG shows the same figures.
    std::vector<std::string> rows = LinesStartingWith(dir + "/KOV_COM1.LOG", "Received ");
    EXPECT_EQ(rows.size(), received.size()) << run;
    for (const std::string& row : rows) {
        std::string digits;
        const size_t at = row.find(" bps");
        ASSERT_NE(at, std::string::npos) << row;
        for (size_t i = row.rfind("sec", at) + 3; i < at; ++i)
            if (row[i] >= '0' && row[i] <= '9') digits += row[i];
        EXPECT_LE(std::stoull(digits) * 1000, static_cast<uint64_t>(LINE_BPS) * 1001) << row;
    }

    // The master's "Sent" records are the slave's figures from its result
    // frames, which carry milliseconds alone: its "us" is null.
    std::vector<Json> sent = EventsOf(ReadJsonLines(dir + "/master.jsonl"), "Sent");
    ASSERT_EQ(sent.size(), received.size()) << run;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["file"], received[i]["file"]);
        EXPECT_EQ(sent[i]["bytes"], received[i]["bytes"]);
        EXPECT_EQ(sent[i]["ms"], received[i]["ms"]);
        EXPECT_EQ(sent[i]["bps"], received[i]["bps"]);
        ASSERT_TRUE(sent[i].contains("us")) << sent[i].dump();
        EXPECT_TRUE(sent[i]["us"].is_null()) << sent[i].dump();
    }
}
