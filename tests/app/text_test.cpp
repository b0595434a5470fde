// The bounded text copy keeps whole UTF-8 characters: a cut never leaves half
// of one, and bytes that are no UTF-8 count one character each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/shell.h"
#include "app/test_state.h"

namespace {

struct CutCase {
    std::string text;
    std::size_t size;  // of the destination, with the terminator
    std::string kept;
};

}  // namespace

TEST(CopyText, CutsAtTheLastWholeCharacterThatFits) {
    const CutCase cases[] = {
        {"abc", 8, "abc"},
        {"abcdef", 4, "abc"},
        {"gr\xC3\xB6\xC3\x9F"
         "e",
         4, "gr"},  // "ö" would be cut in half
        {"gr\xC3\xB6\xC3\x9F"
         "e",
         5, "gr\xC3\xB6"},                                // it fits whole
        {"\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC"},  // a euro sign of three bytes
        {"\xE2\x82\xAC\xE2\x82\xAC", 7, "\xE2\x82\xAC\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80z", 4, ""},  // four bytes, room for three
        {"gr\xF6\xDF"
         "e",
         4, "gr\xF6"},        // Latin-1 bytes: one each
        {"ab\xC3", 3, "ab"},  // a character cut off at the end
        {"x", 1, ""},
    };
    for (const CutCase& c : cases) {
        char dest[16];
        std::memset(dest, 'X', sizeof dest);
        CopyText(dest, c.text.c_str(), c.size);
        EXPECT_EQ(std::string(dest), c.kept) << "size " << c.size << " of " << c.text;
        EXPECT_EQ(dest[c.size], 'X') << "wrote past size " << c.size;
    }
}

TEST(CopyText, StatusTextsKeepWholeCharacters) {
    // Fifteen bytes: the "ä" of "Warten auf Gerät" takes bytes 15 and 16.
    SetRxStatus("Warten auf Ger\xC3\xA4t");
    EXPECT_STREQ(StatusCells.name[ROW_RX], "Warten auf Ger");
}
