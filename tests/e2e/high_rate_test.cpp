// The adapters' high rates over kovlan-linksim: a batch pair carries a file
// whole at 3 and 4 Mbit/s, given with --baud, and both copies end well. (How
// close to the line rate the figures come is measured by bench_high_rates.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/one_way_run.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

TEST(HighRate, ABatchPairCarriesAFileWholeAtThreeAndFourMegabits) {
    for (uint32_t baud : {3000000u, 4000000u}) {
        const std::string dir = TestDir() + "/at" + std::to_string(baud);
        std::filesystem::create_directories(dir);
        OneWayRun pair = RunOneWay(dir, baud, {}, 1, 300000, "H");
        ASSERT_TRUE(EndedWell(pair)) << baud << " bit/s";
        EXPECT_EQ(EventsOf(ReadJsonLines(dir + "/slave.jsonl"), "Received").size(), 1u) << baud << " bit/s\n"
                                                                                        << pair.run;
    }
}
