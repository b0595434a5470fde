// The log line store: record framing, the wrap and room rules, the cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>

#include "display/line_store.h"

namespace {

uint8_t storeBlock[60000];

class LineStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(storeBlock, 0, sizeof storeBlock);
        LineStore = LineStoreRecord{};
        LineStore.block = storeBlock;
    }
};

uint16_t Add(const std::string& text) { return LineStoreAdd(text.data(), static_cast<uint16_t>(text.size())); }

std::string Get(uint16_t index) {
    const char* text = nullptr;
    uint16_t length = 0;
    LineStoreGet(index, &text, &length);
    return std::string(text, length);
}

// A line of `length` characters that names its serial number.
std::string NumberedLine(unsigned serial, size_t length) {
    std::string s = std::to_string(serial) + ":";
    while (s.size() < length) s += static_cast<char>('a' + serial % 26);
    s.resize(length);
    return s;
}

// Records from oldestPos reach wrapEnd (while wrapped) and writePos exactly,
// and their count is lineCount.
void ExpectLayout() {
    const LineStoreRecord& s = LineStore;
    unsigned pos = s.oldestPos;
    unsigned count = 0;
    bool wrapped = s.wrapEnd != 0;
    if (wrapped) {
        while (pos < s.wrapEnd) {
            ASSERT_EQ(storeBlock[pos], storeBlock[pos + storeBlock[pos] + 1]);
            pos += storeBlock[pos] + 2u;
            ++count;
        }
        ASSERT_EQ(pos, s.wrapEnd);
        pos = 0;
    }
    while (pos < s.writePos) {
        ASSERT_EQ(storeBlock[pos], storeBlock[pos + storeBlock[pos] + 1]);
        pos += storeBlock[pos] + 2u;
        ++count;
    }
    ASSERT_EQ(pos, s.writePos);
    ASSERT_EQ(count, s.lineCount);
}

}  // namespace

TEST_F(LineStoreTest, OutOfRangeIndexGivesPlaceholder) {
    EXPECT_EQ(Get(1), "???????????????");
    EXPECT_EQ(Get(0), "???????????????");
    Add("one");
    Add("two");
    EXPECT_EQ(Get(0), "???????????????");
    EXPECT_EQ(Get(3), "???????????????");
    EXPECT_EQ(Get(2), "two");
    EXPECT_EQ(Get(1), "one");
}

TEST_F(LineStoreTest, LongTextIsCutAndEmptyTextIsALine) {
    std::string longText(300, 'x');
    longText[249] = 'E';
    EXPECT_EQ(Add(longText), 0);
    EXPECT_EQ(LineStore.writePos, 252);
    EXPECT_EQ(storeBlock[0], 250);
    EXPECT_EQ(storeBlock[251], 250);
    EXPECT_EQ(Add(""), 0);
    EXPECT_EQ(LineStore.writePos, 254);
    EXPECT_EQ(LineStore.lineCount, 2);
    EXPECT_EQ(Get(1), longText.substr(0, 250));
    EXPECT_EQ(Get(2), "");
}

TEST_F(LineStoreTest, ALongLineIsCutAtAWholeCharacter) {
    // 249 bytes and a two-byte "ü" across the 250-byte limit: the line keeps
    // 249 bytes; with the character one byte earlier it fits whole.
    std::string straddles = std::string(249, 'x') + "\xC3\xBC" + "tail";
    EXPECT_EQ(Add(straddles), 0);
    EXPECT_EQ(Get(1), std::string(249, 'x'));
    std::string fits = std::string(248, 'x') + "\xC3\xBC" + "tail";
    EXPECT_EQ(Add(fits), 0);
    EXPECT_EQ(Get(2), std::string(248, 'x') + "\xC3\xBC");
}

TEST_F(LineStoreTest, NinetyEightCharacterLinesWrapAsDescribed) {
    unsigned serial = 0;
    for (; serial < 599; ++serial) ASSERT_EQ(Add(NumberedLine(serial, 98)), 0) << serial;
    EXPECT_EQ(LineStore.lineCount, 599);
    EXPECT_EQ(LineStore.writePos, 59900);  // the last line lies at 59800

    // The 600th line wraps and drops lines 1 and 2.
    EXPECT_EQ(Add(NumberedLine(serial++, 98)), 2);
    EXPECT_EQ(LineStore.wrapEnd, 59900);
    EXPECT_EQ(LineStore.writePos, 100);
    EXPECT_EQ(LineStore.lineCount, 598);
    EXPECT_EQ(Get(1), NumberedLine(2, 98));
    EXPECT_EQ(Get(598), NumberedLine(599, 98));
    ExpectLayout();

    // Three more passes through the block: one dropped per line, except the
    // line written at 59800 drops none and the next one (at 0) drops two.
    for (int i = 0; i < 3 * 600; ++i) {
        uint16_t before = LineStore.writePos;
        uint16_t dropped = Add(NumberedLine(serial++, 98));
        if (before == 59800) {
            EXPECT_EQ(dropped, 0) << i;
        } else if (before == 59900) {
            EXPECT_EQ(dropped, 2) << i;
        } else {
            EXPECT_EQ(dropped, 1) << i;
        }
        ASSERT_TRUE(LineStore.lineCount == 598 || LineStore.lineCount == 599) << i;
        ExpectLayout();
    }
    uint16_t count = LineStore.lineCount;
    for (uint16_t n = 1; n <= count; ++n) ASSERT_EQ(Get(n), NumberedLine(serial - count + n - 1, 98)) << n;
}

TEST_F(LineStoreTest, WrapHappensWhenFourBytesMoreWouldReachTheEnd) {
    struct Case {
        uint16_t length;
        bool wraps;
    } cases[] = {{195, false}, {196, true}};
    for (const Case& c : cases) {
        SetUp();
        for (unsigned serial = 0; serial < 598; ++serial) Add(NumberedLine(serial, 98));
        ASSERT_EQ(LineStore.writePos, 59800);
        Add(std::string(c.length, 'w'));
        if (c.wraps) {
            EXPECT_EQ(LineStore.wrapEnd, 59800) << c.length;
            EXPECT_EQ(LineStore.writePos, c.length + 2) << c.length;
            EXPECT_EQ(Get(LineStore.lineCount), std::string(c.length, 'w'));
        } else {
            EXPECT_EQ(LineStore.wrapEnd, 0) << c.length;
            EXPECT_EQ(LineStore.writePos, 59997) << c.length;
        }
        ExpectLayout();
    }
}

TEST_F(LineStoreTest, CursorRestartsWhenItsLineIsDropped) {
    unsigned serial = 0;
    for (; serial < 599; ++serial) Add(NumberedLine(serial, 98));
    EXPECT_EQ(Get(1), NumberedLine(0, 98));  // cursor on the oldest line
    EXPECT_EQ(Add(NumberedLine(serial++, 98)), 2);
    EXPECT_EQ(LineStore.cursorIndex, 0);
    EXPECT_EQ(Get(1), NumberedLine(2, 98));
    EXPECT_EQ(Get(2), NumberedLine(3, 98));
}

TEST_F(LineStoreTest, CursorFollowsRenumberedLines) {
    unsigned serial = 0;
    for (; serial < 599; ++serial) Add(NumberedLine(serial, 98));
    EXPECT_EQ(Get(10), NumberedLine(9, 98));
    EXPECT_EQ(Add(NumberedLine(serial++, 98)), 2);
    EXPECT_EQ(LineStore.cursorIndex, 8);  // same record, two lines fewer before it
    // The same number now delivers the line that moved into it.
    EXPECT_EQ(Get(10), NumberedLine(11, 98));
    EXPECT_EQ(Get(598), NumberedLine(599, 98));  // forward across the wrap
    EXPECT_EQ(Get(597), NumberedLine(598, 98));
    EXPECT_EQ(Get(1), NumberedLine(2, 98));  // back across the wrap
}

// Mixed lengths through many passes: the store always holds the newest lines
// in order, fetches in any order find them across every wrap and unwrap, and
// little room is wasted.
TEST_F(LineStoreTest, RandomLinesMatchTheNewestLinesAdded) {
    std::mt19937 rng(12345);
    std::deque<std::string> expected;
    unsigned serial = 0;
    unsigned long totalDropped = 0;
    for (int i = 0; i < 6000; ++i) {
        size_t length = rng() % 8 == 0 ? 260 : rng() % 200;
        std::string line = NumberedLine(serial++, length);
        if (line.size() > 250) line.resize(250);
        uint16_t dropped = LineStoreAdd(line.data(), static_cast<uint16_t>(line.size()));
        totalDropped += dropped;
        expected.push_back(line);
        for (uint16_t d = 0; d < dropped; ++d) expected.pop_front();
        ASSERT_EQ(LineStore.lineCount, expected.size()) << i;
        // A gap always remains: the end of the block, or 3 bytes before the oldest record.
        ASSERT_LT(LineStore.writePos, 59998);
        if (LineStore.oldestPos > LineStore.writePos) {
            ASSERT_GE(LineStore.oldestPos - LineStore.writePos, 3) << i;
        }
        if (i % 97 == 0) {
            ExpectLayout();
            unsigned held = 0;
            for (const std::string& s : expected) held += static_cast<unsigned>(s.size()) + 2;
            if (totalDropped > 0) {
                ASSERT_GT(held, 60000u - 3 * 256) << i;
            }
            // Walk backwards, then jump about.
            for (size_t n = expected.size(); n >= 1; --n)
                ASSERT_EQ(Get(static_cast<uint16_t>(n)), expected[n - 1]) << i << " " << n;
            for (int k = 0; k < 20; ++k) {
                size_t n = 1 + rng() % expected.size();
                ASSERT_EQ(Get(static_cast<uint16_t>(n)), expected[n - 1]) << i << " " << n;
            }
        } else if (i % 13 == 0) {
            size_t n = expected.size();
            ASSERT_EQ(Get(static_cast<uint16_t>(n)), expected[n - 1]);
        }
    }
    EXPECT_GT(totalDropped, 0u);
}

TEST_F(LineStoreTest, EraseScreenEmptiesAFullStore) {
    for (unsigned serial = 0; serial < 700; ++serial) Add(NumberedLine(serial, 98));
    Get(5);
    EraseScreen();
    EXPECT_EQ(LineStore.lineCount, 0);
    EXPECT_EQ(LineStore.cursorIndex, 0);
    EXPECT_EQ(Get(1), "???????????????");
    EXPECT_EQ(Add("first again"), 0);
    EXPECT_EQ(LineStore.lineCount, 1);
    EXPECT_EQ(storeBlock[0], 11);
    EXPECT_EQ(Get(1), "first again");
}
