// The log's lines for a file whose data came back unlike what was sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/bit_error_lines.h"

// Checks the exact text of both log lines, one for flipped bits and one for lost or added bytes,
// and that a line too long for its buffer is cut.
TEST(BitErrorLines, SayHowManyBitsWhereAndWhichBytesOrThatBytesWereLostOrAdded) {
    struct Case {
        bool lostOrAdded;
        uint64_t bitErrors;
        uint64_t offset;
        uint8_t sent, got;
        const char* expected;
    };
    // With 0 bit errors the position and the two bytes are left out. The offset 9876543210 does
    // not fit in 32 bits, so it shows that the full 64-bit value is printed.
    const Case cases[] = {
        {false, 1, 0, 0x00, 0x01, "*** 1 bit errors in a.dat, first at byte 0 (sent 0x00, got 0x01) ***"},
        {false, 1234567, 9876543210ull, 0xAB, 0x0F,
         "*** 1234567 bit errors in a.dat, first at byte 9876543210 (sent 0xAB, got 0x0F) ***"},
        {false, 0, 0, 0, 0, "*** 0 bit errors in a.dat ***"},
        {true, 0, 0, 0, 0, "*** a.dat: bytes lost or added after byte 0 ***"},
        {true, 0, 1048576, 0, 0, "*** a.dat: bytes lost or added after byte 1048576 ***"},
    };
    for (const Case& c : cases) {
        char line[256];
        if (c.lostOrAdded) {
            FormatLostOrAddedLine(line, sizeof line, "a.dat", c.offset);
        } else {
            FormatBitErrorLine(line, sizeof line, "a.dat", c.bitErrors, c.offset, c.sent, c.got);
        }
        EXPECT_EQ(std::string(line), c.expected);
    }
}

TEST(BitErrorLines, ALongNameIsCutToTheBufferNeverPastIt) {
    char line[32];
    std::memset(line, 'x', sizeof line);
    const std::string name(100, 'n');
    // A size of 24 leaves 23 characters and the terminator: the fixed text takes 20, so three
    // letters of the name remain, and line[24] must keep its 'x'.
    FormatBitErrorLine(line, 24, name.c_str(), 5, 7, 1, 2);
    EXPECT_EQ(std::string(line), "*** 5 bit errors in nnn");
    EXPECT_EQ(line[24], 'x');
    FormatLostOrAddedLine(line, 24, name.c_str(), 9);
    EXPECT_EQ(std::string(line).size(), 23u);
}
