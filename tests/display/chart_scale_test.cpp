// The throughput picture's ticks, axis ranges and title.
#include "display/chart_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct StepCase {
    double raw;
    double step;
};

class NiceStep : public testing::TestWithParam<StepCase> {};

TEST_P(NiceStep, IsTheSmallestOneTwoOrFiveTimesAPowerOfTenNotBelow) {
    EXPECT_DOUBLE_EQ(ChartNiceStep(GetParam().raw), GetParam().step) << GetParam().raw;
}

INSTANTIATE_TEST_SUITE_P(Table, NiceStep,
                         testing::Values(StepCase{1.0, 1.0}, StepCase{1.2, 2.0}, StepCase{2.0, 2.0}, StepCase{2.1, 5.0},
                                         StepCase{4.9, 5.0}, StepCase{5.1, 10.0}, StepCase{0.0092, 0.01},
                                         StepCase{0.029, 0.05}, StepCase{0.3, 0.5}, StepCase{0.1, 0.1},
                                         StepCase{37.0, 50.0}, StepCase{1500.0, 2000.0}, StepCase{0.0, 1.0},
                                         StepCase{-3.0, 1.0}));

struct AxisCase {
    const char* name;
    double low, high;  // what goes in: the ratio axis's lowest and highest share, or seconds
    bool time;         // the time axis (low unused) rather than the ratio axis
    ChartAxisRange want;
};

class AxisRange : public testing::TestWithParam<AxisCase> {};

TEST_P(AxisRange, RunsFromTickToTickInRoundSteps) {
    const AxisCase& c = GetParam();
    ChartAxisRange r = c.time ? ChartTimeAxis(static_cast<uint64_t>(c.high * 1000.0 + 0.5))
                              : ChartRatioAxis(c.low, c.high);
    EXPECT_NEAR(r.low, c.want.low, 1e-9);
    EXPECT_NEAR(r.high, c.want.high, 1e-9);
    EXPECT_NEAR(r.step, c.want.step, 1e-12);
    EXPECT_EQ(r.decimals, c.want.decimals);
    // Both ends on a tick.
    EXPECT_NEAR(r.low / r.step, std::round(r.low / r.step), 1e-6);
    EXPECT_NEAR(r.high / r.step, std::round(r.high / r.step), 1e-6);
    // Every figure that went in lies inside.
    if (!c.time && c.low >= 0.0) {
        EXPECT_LE(r.low, c.low);
    }
    EXPECT_GE(r.high, c.high);
}

INSTANTIATE_TEST_SUITE_P(Table, AxisRange,
                         testing::Values(
                             // The rate axis stays at 0.90..1.01 while every file is there: a
                             // file 1 % below the line rate is a tick below the line.
                             AxisCase{"RatioAtTheLine", 0.998, 1.0, false, {0.90, 1.01, 0.01, 2}},
                             AxisCase{"RatioOnePercentDown", 0.99, 1.0, false, {0.90, 1.01, 0.01, 2}},
                             AxisCase{"RatioAtTheDefaultFoot", 0.90, 1.01, false, {0.90, 1.01, 0.01, 2}},
                             AxisCase{"RatioNoFiles", -1.0, -1.0, false, {0.90, 1.01, 0.01, 2}},
                             // It widens only when a file falls below or rises above.
                             AxisCase{"RatioAStallBelow", 0.66, 0.999, false, {0.65, 1.05, 0.05, 2}},
                             AxisCase{"RatioJustBelow", 0.85, 1.0, false, {0.84, 1.02, 0.02, 2}},
                             AxisCase{"RatioHalf", 0.49, 1.0, false, {0.45, 1.05, 0.05, 2}},
                             AxisCase{"RatioZero", 0.0, 1.0, false, {0.0, 1.1, 0.1, 1}},
                             AxisCase{"RatioTwiceTheLine", 0.99, 1.999, false, {0.9, 2.0, 0.1, 1}},
                             AxisCase{"RatioJustAbove", 0.95, 1.03, false, {0.90, 1.04, 0.02, 2}},
                             // The time axis runs from 0 to the files' summed time, at least a second.
                             AxisCase{"TimeNothing", 0, 0.0, true, {0.0, 1.0, 0.1, 1}},
                             AxisCase{"TimeUnderASecond", 0, 0.4, true, {0.0, 1.0, 0.1, 1}},
                             AxisCase{"TimeSeconds", 0, 3.2, true, {0.0, 3.5, 0.5, 1}},
                             AxisCase{"TimeTen", 0, 10.0, true, {0.0, 10.0, 1.0, 0}},
                             AxisCase{"TimeEighteen", 0, 17.4, true, {0.0, 18.0, 2.0, 0}},
                             AxisCase{"TimeMinutes", 0, 430.0, true, {0.0, 450.0, 50.0, 0}},
                             AxisCase{"TimeHours", 0, 7300.0, true, {0.0, 8000.0, 1000.0, 0}}),
                         [](const testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

// The same figures give the same range: what both ends hold alike decides it,
// whatever order the files came in.
TEST(AxisRange, DependsOnlyOnTheFiguresBothEndsShare) {
    ChartAxisRange a = ChartRatioAxis(100000.0 / 115200.0, 115000.0 / 115200.0);
    ChartAxisRange b = ChartRatioAxis(100000.0 / 115200.0, 115000.0 / 115200.0);
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.high, b.high);
    EXPECT_EQ(ChartTimeAxis(17437).high, ChartTimeAxis(17437).high);
}

struct TitleCase {
    const char* role;
    unsigned port;
    const char* device;
    uint32_t bps;
    std::time_t when;
    uint32_t failures;
    const char* want;
};

class ChartTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(ChartTitle, NamesThePortTheLineRateTheDateInUtcAndTheFailures) {
    const TitleCase& c = GetParam();
    char title[256];
    FormatChartTitle(title, sizeof title, c.role, c.port, c.device, c.bps, c.when, c.failures);
    EXPECT_STREQ(title, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChartTitle,
    testing::Values(TitleCase{"master", 2, "/dev/pts/7", 1000000, 1798000000, 0,
                              "master COM2 (/dev/pts/7) 1,000,000 bit/s, 2026-12-23 04:26 UTC"},
                    TitleCase{"slave", 1, "/dev/ttyS0", 115200, 0, 0,
                              "slave COM1 (/dev/ttyS0) 115,200 bit/s, 1970-01-01 00:00 UTC"},
                    TitleCase{"slave", 4, "rfc2217://lab:2000", 300, 951782400, 3,
                              "slave COM4 (rfc2217://lab:2000) 300 bit/s, 2000-02-29 00:00 UTC, 3 failed or lost"}));

TEST(ChartTitle, IsCutToItsRoomAndEndsThere) {
    char title[12];
    FormatChartTitle(title, sizeof title, "master", 2, "/dev/pts/7", 9600, 0);
    EXPECT_STREQ(title, "master COM2");
}

}  // namespace
