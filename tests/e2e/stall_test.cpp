// A stall of the line slows the file it hits, and only that one: the bytes
// it held back wait in the link, and the files after it are timed from when
// they had gone, not from the sender's stamp while they still waited.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/one_way_run.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t LINE_BPS = 921600;
constexpr int FILES = 6;
// 30,034 bytes a file on the line: 326 ms each. The stall of 250 ms comes
// after 100,000 bytes have crossed, inside the fourth file, and holds back
// about 23 KB, more than the link itself holds: the rest waits in the
// sender's pseudo-terminal, where the sender cannot see it.
constexpr size_t FILE_BYTES = 30000;
constexpr int STALLED = 4;

// What one run got wrong, "" when nothing: the stalled file must read slow,
// the ones after it within 1 % of the line.
std::string StallRunFaults(const std::string& dir) {
    std::filesystem::create_directories(dir);
    OneWayRun pair = RunOneWay(dir, LINE_BPS, {"--stall", "250", "--stall-every", "100000"}, FILES, FILE_BYTES, "S");
    if (!EndedWell(pair)) return "the pair did not end well\n" + pair.run;
    std::vector<Json> received = EventsOf(ReadJsonLines(dir + "/slave.jsonl"), "Received");
    if (received.size() != static_cast<size_t>(FILES)) return "not every file was received\n" + pair.run;
    std::string faults;
    for (int i = 1; i <= FILES; ++i) {
        const Json& r = received[static_cast<size_t>(i - 1)];
        const double ratio = static_cast<double>(r["bps"].get<uint64_t>()) / LINE_BPS;
        // The stalled file takes about 150 ms more than its 326 ms on the line
        // (the link lets go at once the 100 ms of bytes it held).
        if (i == STALLED && ratio >= 0.8) faults += "the stalled file " + r.dump() + "\n";
        if (i > STALLED && (ratio < 0.99 || ratio > 1.01)) faults += "a file after the stall " + r.dump() + "\n";
    }
    return faults.empty() ? "" : faults + pair.run;
}

}  // namespace

// A busy machine can hold up one copy for a few milliseconds and move one
// figure past the bound on its own; the timing before the fix missed it in
// every run (0.685 after the stall), so three runs are allowed to get it right.
TEST(Stall, OnlyTheFileAStallHitsReadsSlowTheNextOnesReadTheLine) {
    std::string faults;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        faults = StallRunFaults(TestDir() + "/work" + std::to_string(attempt));
        if (faults.empty()) return;
    }
    ADD_FAILURE() << faults;
}
