// The millisecond clock.
#include "platform/clock.h"

#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ClockMs, ReadsTheHeldClockInMilliseconds) {
    // 2^32 ms and 7 ms, in microseconds: the reading wraps to 7.
    PlatformHoldClock((4294967296ull + 7) * 1000 + 999);
    EXPECT_EQ(ClockMs(), 7u);
    PlatformHoldClock(123456789);
    EXPECT_EQ(ClockMs(), 123456u);
    PlatformHoldClock(0);
    uint32_t before = ClockMs();
    EXPECT_LT(ClockMs() - before, 60000u);
}

}  // namespace
