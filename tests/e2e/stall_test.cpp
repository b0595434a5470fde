// A stall of the line slows the file it hits, and only that one: the bytes
// it held back wait in the link, and the files after it are timed from when
// they had gone, not from the sender's stamp while they still waited.
#include <gtest/gtest.h>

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

}  // namespace

TEST(Stall, OnlyTheFileAStallHitsReadsSlowTheNextOnesReadTheLine) {
    const std::string dir = TestDir() + "/work";
    OneWayRun pair = RunOneWay(dir, LINE_BPS, {"--stall", "250", "--stall-every", "100000"}, FILES, FILE_BYTES, "S");
    const std::string& run = pair.run;
    ASSERT_TRUE(EndedWell(pair));

    std::vector<Json> received = EventsOf(ReadJsonLines(dir + "/slave.jsonl"), "Received");
    ASSERT_EQ(received.size(), static_cast<size_t>(FILES)) << run;
    for (int i = 1; i <= FILES; ++i) {
        const Json& r = received[static_cast<size_t>(i - 1)];
        const double ratio = static_cast<double>(r["bps"].get<uint64_t>()) / LINE_BPS;
        if (i == STALLED) {
            // About 150 ms more than its 326 ms on the line (the link lets go at
            // once the 100 ms of bytes it held).
            EXPECT_LT(ratio, 0.8) << "the stalled file " << r.dump() << "\n" << run;
        } else if (i > STALLED) {
            EXPECT_GE(ratio, 0.99) << "a file after the stall " << r.dump() << "\n" << run;
            EXPECT_LE(ratio, 1.01) << "a file after the stall " << r.dump() << "\n" << run;
        }
    }
}
