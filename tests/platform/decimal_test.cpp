// Decimal numbers read from text: whole texts with a bound, and the leading
// number of a text.
#include "platform/base/decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

struct WholeCase {
    const char* text;
    uint64_t max;
    bool taken;
    // Compared only when taken is true; the 0 in a refused row is a filler, because a refused text
    // must leave the output untouched.
    uint64_t value;
};

TEST(ReadWholeNumber, TakesDigitsUpToTheBoundOnly) {
    // The bound applies to the number, not to its length: "0003" passes a bound of 3, and a long
    // run of leading zeros before UINT64_MAX is still taken.
    const WholeCase cases[] = {
        {"0", 3, true, 0},
        {"3", 3, true, 3},
        {"4", 3, false, 0},
        {"0003", 3, true, 3},
        {"65535", 65535, true, 65535},
        {"65536", 65535, false, 0},
        {"100000000", 100000000, true, 100000000},
        {"100000001", 100000000, false, 0},
        {"", 10, false, 0},
        {"+5", 10, false, 0},
        {"-5", 10, false, 0},
        {" 5", 10, false, 0},
        {"5 ", 10, false, 0},
        {"5x", 10, false, 0},
        {"0x10", 100, false, 0},
        {"9", 0, false, 0},
        {"0", 0, true, 0},
        // At the top of 64 bits nothing wraps.
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},
        {"99999999999999999999", UINT64_MAX, false, 0},
        {"000000000000000000000000018446744073709551615", UINT64_MAX, true, UINT64_MAX},
    };
    for (const WholeCase& c : cases) {
        // No row expects 77, so a refused text that still wrote a result, even 0, would show.
        uint64_t value = 77;
        EXPECT_EQ(ReadWholeNumber(c.text, c.max, &value), c.taken) << "'" << c.text << "' max " << c.max;
        EXPECT_EQ(value, c.taken ? c.value : 77u) << "'" << c.text << "' max " << c.max;
    }
    uint64_t value = 77;
    EXPECT_FALSE(ReadWholeNumber(nullptr, 10, &value));
    EXPECT_EQ(value, 77u);
}

struct LeadingCase {
    const char* text;
    long signedValue;    // signs allowed
    // A sign then ends the number before its first digit, so "-9600" and "+9600" both give 0.
    long unsignedValue;  // no sign allowed
};

TEST(ReadLeadingNumber, TakesTheDigitsAfterBlanksAndStopsAtTheRest) {
    // There is no failure result: a text without leading digits gives 0, just as "0" would. Blanks
    // are skipped only ahead of the sign, so "- 5" is 0. The rows need a 64-bit long, and a
    // negative number too large stops at -LONG_MAX, one above LONG_MIN.
    const LeadingCase cases[] = {
        {"115200", 115200, 115200},
        {"9600abc", 9600, 9600},
        {"abc", 0, 0},
        {"", 0, 0},
        {"   2400", 2400, 2400},
        {"\t\n\r\f\v 300 baud", 300, 300},
        {"-9600", -9600, 0},
        {"+9600", 9600, 0},
        {"- 5", 0, 0},
        {"--5", 0, 0},
        {"5-", 5, 5},
        {"007", 7, 7},
        {"4294967295", 4294967295L, 4294967295L},
        {"4294967296", 4294967296L, 4294967296L},
        // Past the range of long the value stays at its bound.
        {"9223372036854775807", LONG_MAX, LONG_MAX},
        {"9223372036854775808", LONG_MAX, LONG_MAX},
        {"99999999999999999999999999", LONG_MAX, LONG_MAX},
        {"-99999999999999999999999999", -LONG_MAX, 0},
    };
    for (const LeadingCase& c : cases) {
        EXPECT_EQ(ReadLeadingNumber(c.text, true), c.signedValue) << "'" << c.text << "'";
        EXPECT_EQ(ReadLeadingNumber(c.text, false), c.unsignedValue) << "'" << c.text << "'";
    }
}

}  // namespace
