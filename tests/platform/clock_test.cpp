// The millisecond clock's readings compared across the wrap.
#include "platform/base/clock.h"

#include "platform/base/win.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct ClockCase {
    uint32_t a;
    uint32_t b;
    bool after;     // ClockAfter(a, b)
    bool reached;   // ClockReached(a, b)
    int32_t until;  // ClockUntil(a, b)
};

TEST(ClockCompare, ReadingsAreComparedAcrossTheWrap) {
    const ClockCase cases[] = {
        {0, 0, false, true, 0},
        {1, 0, true, true, -1},
        {0, 1, false, false, 1},
        {1000, 400, true, true, -600},
        {400, 1000, false, false, 600},
        // Across the wrap: 5 is 11 ms after 0xFFFFFFFA.
        {5, 0xFFFFFFFAu, true, true, -11},
        {0xFFFFFFFAu, 5, false, false, 11},
        {0, 0xFFFFFFFFu, true, true, -1},
        {0xFFFFFFFFu, 0, false, false, 1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, false, true, 0},
        // The largest distance that still reads the right way: 2^31 - 1 ms.
        {0x7FFFFFFFu, 0, true, true, -0x7FFFFFFF},
        {0, 0x7FFFFFFFu, false, false, 0x7FFFFFFF},
        {0x80000005u, 6, true, true, -0x7FFFFFFF},
        // Half the clock's range apart: the difference reads as the earlier.
        {0x80000000u, 0, false, false, INT32_MIN},
        {0, 0x80000000u, false, false, INT32_MIN},
    };
    for (const ClockCase& c : cases) {
        EXPECT_EQ(ClockAfter(c.a, c.b), c.after) << c.a << " " << c.b;
        EXPECT_EQ(ClockReached(c.a, c.b), c.reached) << c.a << " " << c.b;
        EXPECT_EQ(ClockUntil(c.a, c.b), c.until) << c.a << " " << c.b;
    }
}

TEST(ClockCompare, ReachedIsAfterOrTheSameReading) {
    const uint32_t readings[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t a : readings) {
        for (uint32_t b : readings) {
            EXPECT_EQ(ClockReached(a, b), ClockAfter(a, b) || a == b) << a << " " << b;
            if (ClockAfter(a, b)) {
                EXPECT_FALSE(ClockAfter(b, a)) << a << " " << b;
            }
        }
    }
}

TEST(ClockMs, ReadsTheHeldClockInMilliseconds) {
    // 2^32 ms and 7 ms, in microseconds: the reading wraps to 7.
    PlatformHoldClock((4294967296ull + 7) * 1000 + 999);
    EXPECT_EQ(ClockMs(), 7u);
    PlatformHoldClock(123456789);
    EXPECT_EQ(ClockMs(), 123456u);
    PlatformHoldClock(0);
    uint32_t before = ClockMs();
    EXPECT_TRUE(ClockReached(ClockMs(), before));
}

}  // namespace
