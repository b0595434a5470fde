// The long waits run as the program names them unless a test shortens them,
// and every test starts from the program's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/long_waits.h"
#include "tests/support/app_fixture.h"

namespace {

struct WaitCase {
    uint32_t divisor;
    uint32_t ms;
    uint32_t runs;
};

class LongWaits : public testing::TestWithParam<WaitCase> {
protected:
    void TearDown() override { ResetProgramState(); }
};

}  // namespace

TEST_P(LongWaits, RunAsNamedOrShortenedByTheDivisor) {
    const WaitCase& c = GetParam();
    SetLongWaitDivisor(c.divisor);
    EXPECT_EQ(LongWait(c.ms), c.runs);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongWaits,
                         testing::Values(WaitCase{1, 10000, 10000}, WaitCase{1, 15000, 15000}, WaitCase{1, 2500, 2500},
                                         WaitCase{10, 10000, 1000}, WaitCase{10, 15000, 1500}, WaitCase{4, 2000, 500},
                                         // 0 is taken as 1, and no wait becomes none at all.
                                         WaitCase{0, 2500, 2500}, WaitCase{1000, 50, 1}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                             return std::to_string(info.param.ms) + "msBy" + std::to_string(info.param.divisor);
                         });

TEST(LongWaitsReset, EveryTestStartsWithTheProgramsOwnWaits) {
    SetLongWaitDivisor(10);
    ResetProgramState();
    EXPECT_EQ(LongWait(10000), 10000u);
    EXPECT_EQ(LongWait(15000), 15000u);
}

TEST(LongWaitsOrder, AShortenedFrameSilenceStaysBelowTheShortenedSyncResend) {
    // The receiver drops a stalled frame (10 s) before a waiting master sends
    // its sync again (15 s); one divisor keeps that order at any scale.
    for (uint32_t divisor : std::vector<uint32_t>{1, 2, 5, 10, 100, 1000}) {
        SetLongWaitDivisor(divisor);
        EXPECT_LT(LongWait(10000), LongWait(15000)) << divisor;
        EXPECT_LT(LongWait(2000), LongWait(5000)) << divisor;
    }
    ResetProgramState();
}
