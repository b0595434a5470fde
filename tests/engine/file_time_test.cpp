// A file's time when its header was held up behind earlier bytes on the
// way: the rule alone, then the receiver taking such a file in.
#include <gtest/gtest.h>

#include "engine/clock_offset.h"

namespace {

struct Case {
    const char* what;
    int64_t stamp;        // from the header's stamp to the trailer's last byte
    int64_t sinceHeader;  // from when the header could have begun to arrive
    int64_t sincePrior;   // from the arrival of the byte before the header
    int64_t line;         // the file's own line time
    int64_t expected;
};

}  // namespace

TEST(FileTime, AHeaderHeldUpBehindEarlierBytesStartsTheFileWhenTheyHadGone) {
    // A 20,034-byte file at 115,200 bit/s: 1,739,062 us on the line; the
    // tolerance for a late read is 1/400 of that, 4,347 us.
    const int64_t line = 1739062;
    const Case cases[] = {
        {"on time after a quiet line: the stamp", 1739500, 1739400, 2500000, line, 1739500},
        {"on time right behind earlier bytes: the stamp", 1739500, 1739400, 1739450, line, 1739500},
        {"a header read up to the tolerance late: the stamp", 1739500, 1739500 - 4300, 1739500 - 4300, line, 1739500},
        {"held up 0.9 s behind a backlog: from the header", 2640000, 1740000, 1740050, line, 1740050 + 4347},
        {"held up, data bunched: never above the line", 2640000, 1700000, 1700000, line, line},
        {"held up, and a stall inside the file still counts", 2740000, 1840000, 1840100, line, 1840100 + 4347},
        {"a stall between the earlier bytes and the header counts", 3640000, 1740000, 2739000, line, 2739000 + 4347},
        {"no line rate set: the stamp alone", 2640000, 1740000, 1740050, 0, 2640000},
        {"faster than the line by the stamp (another rate): the stamp", 869000, 869000, 869100, line, 869000},
        {"a small file: at least half a millisecond of tolerance", 20000, 10000, 10000, 9000, 10500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileMicrosFromArrivals(c.stamp, c.sinceHeader, c.sincePrior, c.line), c.expected) << c.what;
}

TEST(FileTime, AFileShortOfItsLineTimeByNoMoreThanTheOffsetsErrorTakesItsLineTime) {
    // The same file: 1,739,062 us on the line, so up to 10 ms short is the
    // offset's error; a file of 100 KB or of 20 bytes (1,736 us at
    // 115,200 bit/s) may be up to 10 ms and at most 1/100 of its line time
    // short.
    const int64_t line = 1739062;
    struct Raise {
        const char* what;
        int64_t micros;
        int64_t line;
        int64_t expected;
    };
    const Raise cases[] = {
        {"350 us short (the offset learned from a late read): the line time", line - 350, line, line},
        {"7 ms short (a wake-up that late): the line time", line - 7000, line, line},
        {"10 ms short, the most: the line time", line - 10000, line, line},
        {"more than 10 ms short: kept", line - 10001, line, line - 10001},
        {"a 100 KB file (8,683,802 us) 10 ms short: its line time", 8683802 - 10000, 8683802, 8683802},
        {"a 100 KB file 1/100 short (a line 1 % fast): kept", 8683802 - 86838, 8683802, 8683802 - 86838},
        {"at twice the line rate (the ends at other speeds): kept", 869531, line, 869531},
        {"longer than the line time: kept", line + 5000, line, line + 5000},
        {"a small file 17 us short: its line time", 1736 - 17, 1736, 1736},
        {"a small file 18 us short: kept", 1736 - 18, 1736, 1736 - 18},
        {"no line rate set: kept", 1000, 0, 1000},
    };
    for (const Raise& c : cases) EXPECT_EQ(FileMicrosNotBelowTheLine(c.micros, c.line), c.expected) << c.what;
}
