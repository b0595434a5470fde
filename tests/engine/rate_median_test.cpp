// The median of a test's rates: exact while the test is short, within a
// ten-thousandth once the rates go into bins, and in memory that does not
// grow with the number of records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/rate_median.h"

namespace {

struct Figures {
    uint32_t low, median, high;
};

Figures Take(const std::vector<uint32_t>& rates) {
    RateMedianReset();
    for (uint32_t r : rates) RateMedianAdd(r);
    Figures f{};
    RateMedianFigures(&f.low, &f.median, &f.high);
    return f;
}

uint32_t TrueMedian(std::vector<uint32_t> rates) {
    std::sort(rates.begin(), rates.end());
    std::size_t n = rates.size();
    if (n % 2 == 1) return rates[n / 2];
    return static_cast<uint32_t>((static_cast<uint64_t>(rates[n / 2 - 1]) + rates[n / 2]) / 2);
}

}  // namespace

TEST(RateMedian, FewRatesGiveTheExactFigures) {
    struct Case {
        std::vector<uint32_t> rates;
        Figures expected;
    } cases[] = {
        {{}, {0, 0, 0}},
        {{115200}, {115200, 115200, 115200}},
        {{300000, 100000, 200000}, {100000, 200000, 300000}},
        {{4, 1, 3, 2}, {1, 2, 4}},  // the mean of the two middle ones, rounded down
        {{0, 0, 7}, {0, 0, 7}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        Figures f = Take(c.rates);
        EXPECT_EQ(f.low, c.expected.low);
        EXPECT_EQ(f.median, c.expected.median);
        EXPECT_EQ(f.high, c.expected.high);
    }
}

TEST(RateMedian, ManyRatesGiveTheMedianWithinATenThousandth) {
    // Rates around a 115200 bit/s line, a few slow files among them, far
    // more of them than are kept one by one.
    std::mt19937 random(7);
    std::normal_distribution<double> nearLine(114900.0, 150.0);
    std::vector<uint32_t> rates;
    for (uint32_t i = 0; i < 20 * RATE_MEDIAN_EXACT; ++i) {
        rates.push_back(i % 97 == 0 ? 40000u + i % 1000 : static_cast<uint32_t>(nearLine(random)));
    }
    Figures f = Take(rates);
    auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    EXPECT_EQ(f.low, *low);
    EXPECT_EQ(f.high, *high);
    uint32_t median = TrueMedian(rates);
    EXPECT_NEAR(f.median, median, median * 1e-4) << "true median " << median;
}

TEST(RateMedian, AResetForgetsTheBinsToo) {
    std::vector<uint32_t> many(RATE_MEDIAN_EXACT + 10, 1000000u);
    Take(many);
    Figures f = Take({3, 5, 4});
    EXPECT_EQ(f.low, 3u);
    EXPECT_EQ(f.median, 4u);
    EXPECT_EQ(f.high, 5u);
}
