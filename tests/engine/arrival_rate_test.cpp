// The least arrival rate of a file's bytes, from the receiver's own reads.
#include "engine/arrival_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Read {
    uint32_t ms;
    uint16_t micros;
    uint16_t asked;
    uint16_t got;
};

struct Case {
    const char* what;
    std::vector<Read> reads;
    uint32_t lastMs;
    uint16_t lastMicros;
    uint32_t expectedBps;
};

TEST(ArrivalRate, CountsOnlyTheBytesAfterTheFirstDrainedReadOverTheTimeSinceIt) {
    // 921,600 bit/s: 50 ms of line carry 4,608 bytes.
    const uint32_t line = 921600;
    const Case cases[] = {
        {"no read found the port drained", {{1000, 0, 100, 100}, {1001, 0, 100, 100}}, 1100, 0, 0},
        // Drained at 1000 ms 700 us (looked at 500 us before): 10,000 bytes
        // after it, the last at 1100 ms 200 us, came in at least as fast as
        // 100,000 bits in 100 ms.
        {"drained, then full reads",
         {{1000, 700, 4096, 20}, {1050, 0, 4096, 4096}, {1100, 0, 8000, 5904}},
         1100,
         200,
         1000000},
        // The bytes of the drained read itself may have waited: not counted.
        {"the drained read's own bytes", {{1000, 700, 4096, 4000}, {1100, 0, 8000, 6000}}, 1100, 200, 600000},
        // Under 50 ms of this line's time after the drained read: too few.
        {"too few bytes after it", {{1000, 700, 4096, 0}, {1010, 0, 4096, 4000}}, 1010, 200, 0},
        // Asked 300 us into a millisecond: the look was 200 us into the one
        // before, so 100 ms 500 us until the last byte.
        {"the look in the millisecond before", {{1000, 300, 10, 0}, {1100, 0, 10050, 10050}}, 1100, 300, 1000000},
        // The millisecond clock wraps between the look and the last byte,
        // 106 ms 500 us later.
        {"across the clock's wrap", {{0xFFFFFFF0u, 500, 1, 0}, {90, 0, 10650, 10650}}, 90, 500, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArrivalRateFileBegins();
        for (const Read& r : c.reads) ArrivalRateRead(r.ms, r.micros, r.asked, r.got);
        EXPECT_EQ(ArrivalRateBpsAtLeast(c.lastMs, c.lastMicros, line, 50), c.expectedBps);
    }
}

TEST(ArrivalRate, ANewFileForgetsTheDrainedReadOfTheOneBefore) {
    ArrivalRateFileBegins();
    ArrivalRateRead(1000, 700, 10, 0);
    ArrivalRateRead(1100, 0, 20000, 10000);
    ArrivalRateFileBegins();
    ArrivalRateRead(1200, 0, 20000, 20000);
    EXPECT_EQ(ArrivalRateBpsAtLeast(1300, 0, 921600, 50), 0u);
}

}  // namespace
