// The byte count a received file is logged and answered with, near the top of
// the 32-bit size field, where size + 34 no longer fits in 32 bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "display/log_files.h"
#include "engine/receiver.h"

TEST(ReceivedByteCount, SizeAndFramesAreCappedAtTheLargest32BitCount) {
    struct Case {
        uint32_t size;
        uint32_t bytes;
    } cases[] = {
        {0, 34},
        {1000, 1034},
        {0xFFFFFFFFu - 34, 0xFFFFFFFFu},  // the largest file whose count fits
        {0xFFFFFFFFu - 33, 0xFFFFFFFFu},  // 2^32 - 34 bytes: the count would be 2^32
        {4294967280u, 0xFFFFFFFFu},       // a plain 32-bit sum wraps to 18
        {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReceivedByteCount(c.size), c.bytes) << c.size;
    }
    // The rate of a capped count stays in range: the largest count over one
    // second is its bits at 10 bits per byte, capped like the count.
    EXPECT_EQ(ComputeBps(ReceivedByteCount(4294967280u), 1000), 0xFFFFFFFFu);
    EXPECT_EQ(ComputeBps(ReceivedByteCount(4294967280u), 100000), 429496729u);
}
