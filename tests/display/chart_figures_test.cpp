// The chart's bounded series: a young series keeps its points exactly; a
// long one stays within its drawn points while still reaching from the
// test's first point to its last and keeping its peaks; and what a new
// point says changed is all that changed, so the window can be updated by
// its end alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "display/chart_figures.h"

namespace {

std::vector<ChartPoint> AllDrawn(const ChartSeriesFigures& s) {
    std::vector<ChartPoint> points(CHART_DRAWN_POINTS);
    points.resize(static_cast<std::size_t>(ChartSeriesDrawn(&s, 0, points.data(), CHART_DRAWN_POINTS)));
    return points;
}

bool Same(const ChartPoint& a, const ChartPoint& b) { return a.atMs == b.atMs && a.bps == b.bps; }

// A stream of points: the i-th of n.
struct StreamCase {
    const char* name;
    uint32_t count;
    ChartPoint (*point)(uint32_t i);
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

// Rates that wander, with a peak and a trough somewhere in the middle.
uint32_t Rate(uint32_t i, uint32_t count) {
    if (i == count / 3) return 5000000;
    if (i == 2 * count / 3) return 3;
    return 90000 + (i * 7919u) % 20000;
}

class LongSeries : public testing::TestWithParam<StreamCase> {};

}  // namespace

TEST(ChartSeries, AYoungSeriesKeepsEveryPointAsItCame) {
    auto s = std::make_unique<ChartSeriesFigures>();
    for (uint32_t i = 0; i < CHART_EXACT_POINTS; ++i) {
        // Several points at one moment stay several points.
        EXPECT_EQ(ChartSeriesAdd(s.get(), ChartPoint{i / 4, 1000 + i}), static_cast<int>(i));
    }
    EXPECT_EQ(ChartSeriesDrawnCount(s.get()), CHART_EXACT_POINTS);
    const std::vector<ChartPoint> drawn = AllDrawn(*s);
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(CHART_EXACT_POINTS));
    for (uint32_t i = 0; i < CHART_EXACT_POINTS; ++i) EXPECT_TRUE(Same(drawn[i], ChartPoint{i / 4, 1000 + i})) << i;

    // One more and it is merged; cleared, it is young and empty again.
    EXPECT_EQ(ChartSeriesAdd(s.get(), ChartPoint{CHART_EXACT_POINTS, 1}), 0);
    EXPECT_LE(ChartSeriesDrawnCount(s.get()), CHART_DRAWN_POINTS);
    ChartSeriesClear(s.get());
    EXPECT_EQ(ChartSeriesDrawnCount(s.get()), 0);
    EXPECT_EQ(ChartSeriesAdd(s.get(), ChartPoint{5, 5}), 0);
    EXPECT_EQ(ChartSeriesDrawnCount(s.get()), 1);
}

TEST_P(LongSeries, StaysBoundedCoversTheTestKeepsItsPeaksAndSaysWhatChanged) {
    const StreamCase& c = GetParam();
    auto s = std::make_unique<ChartSeriesFigures>();
    // What a window shows, kept up to date from what each point says changed.
    std::vector<ChartPoint> shown;
    std::vector<ChartPoint> tail(CHART_DRAWN_POINTS);
    uint32_t firstMs = UINT32_MAX, lastMs = 0;
    for (uint32_t i = 0; i < c.count; ++i) {
        ChartPoint p = c.point(i);
        p.bps = Rate(i, c.count);
        firstMs = std::min(firstMs, p.atMs);
        lastMs = std::max(lastMs, p.atMs);
        const int from = ChartSeriesAdd(s.get(), p);
        ASSERT_GE(from, 0);
        ASSERT_LE(from, static_cast<int>(shown.size())) << "at point " << i;
        shown.resize(static_cast<std::size_t>(from));
        const int n = ChartSeriesDrawn(s.get(), from, tail.data(), CHART_DRAWN_POINTS);
        shown.insert(shown.end(), tail.begin(), tail.begin() + n);
        ASSERT_EQ(static_cast<int>(shown.size()), ChartSeriesDrawnCount(s.get())) << "at point " << i;
        ASSERT_LE(shown.size(), static_cast<std::size_t>(CHART_DRAWN_POINTS)) << "at point " << i;
        // Checked all through on the first points, then now and then.
        if (i < 3000 || i % 9973 == 0 || i + 1 == c.count) {
            const std::vector<ChartPoint> drawn = AllDrawn(*s);
            ASSERT_EQ(drawn.size(), shown.size()) << "at point " << i;
            for (std::size_t k = 0; k < drawn.size(); ++k) ASSERT_TRUE(Same(drawn[k], shown[k])) << i << " " << k;
        }
    }
    const std::vector<ChartPoint> drawn = AllDrawn(*s);
    // Enough points to show the test, in time order, from its first point
    // to its last.
    EXPECT_GT(drawn.size(), static_cast<std::size_t>(CHART_BUCKETS / 2));
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end(),
                               [](const ChartPoint& a, const ChartPoint& b) { return a.atMs < b.atMs; }));
    EXPECT_EQ(drawn.front().atMs, firstMs);
    EXPECT_EQ(drawn.back().atMs, lastMs);
    // The peak and the trough are drawn where they came.
    const ChartPoint peak = c.point(c.count / 3), trough = c.point(2 * c.count / 3);
    auto has = [&](ChartPoint p) {
        return std::any_of(drawn.begin(), drawn.end(),
                           [&](const ChartPoint& d) { return d.atMs == p.atMs && d.bps == p.bps; });
    };
    EXPECT_TRUE(has(ChartPoint{peak.atMs, 5000000}));
    EXPECT_TRUE(has(ChartPoint{trough.atMs, 3}));
}

INSTANTIATE_TEST_SUITE_P(Streams, LongSeries,
                         testing::Values(
                             // The live trace of a week-long test: a sample a second.
                             StreamCase{"OnceASecondForAWeek", 7 * 86400,
                                        [](uint32_t i) {
                                            return ChartPoint{1000 * (i + 1), 0};
                                        }},
                             // Many small files: a hundred records a second for two hours.
                             StreamCase{"AHundredASecondForTwoHours", 100 * 7200,
                                        [](uint32_t i) {
                                            return ChartPoint{i * 10, 0};
                                        }},
                             // Bursts: ten records in the same millisecond, then a pause.
                             StreamCase{"BurstsInOneMillisecond", 200000,
                                        [](uint32_t i) {
                                            return ChartPoint{(i / 10) * 250, 0};
                                        }},
                             // Up to the end of the clock's range, some a little out of order.
                             StreamCase{"OutOfOrderToTheEndOfTheClock", 300000,
                                        [](uint32_t i) {
                                            uint32_t at = static_cast<uint32_t>(
                                                (static_cast<uint64_t>(i) * UINT32_MAX) / 299999);
                                            return ChartPoint{i % 7 == 3 && at > 5000000 ? at - 5000000 : at, 0};
                                        }}),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });
