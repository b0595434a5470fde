// A profile's text read and edited in memory: which key a lookup finds, what
// a write changes (and that it leaves every other byte alone), which names
// can be written, and how a value reads as a number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/base/profile_text.h"

namespace {

struct ReadCase {
    const char* text;
    const char* section;
    const char* key;
    const char* value;  // null: not found
};

const ReadCase kReads[] = {
    {"[A]\nk=v\n", "A", "k", "v"},
    {"[A]\r\nk=v\r\n", "A", "k", "v"},
    {"[a]\nKEY=v", "A", "key", "v"},                              // names match without regard to case
    {" [ A ] \n  k  =  two words  \n", " A", "k ", "two words"},  // blanks trimmed
    {"[A]\nk=first\nk=second\n[A]\nk=third\n", "A", "k", "first"},
    {"[B]\nk=b\n[A]\nk=a\n", "A", "k", "a"},
    {"[A]\n;k=comment\n", "A", "k", nullptr},
    {"[A]\nno equals sign\nk=\n", "A", "k", ""},
    {"[A]\nx=1\n[B]\nk=v\n", "A", "k", nullptr},  // the key of another section
    {"k=v\n[A]\n", "A", "k", nullptr},            // a key before any section
    {"", "A", "k", nullptr},
    {"[A\nk=v\n", "A", "k", nullptr},    // no closing bracket: no header
    {"[A]x\nk=a=b\n", "A", "k", "a=b"},  // the value runs past a second "="
};

TEST(ProfileText, ReadsTheFirstKeyOfTheFirstSectionOfItsName) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.text);
        std::string value = "unchanged";
        bool found = ProfileTextRead(c.text, c.section, c.key, value);
        EXPECT_EQ(found, c.value != nullptr);
        EXPECT_EQ(value, c.value != nullptr ? c.value : "unchanged");
    }
}

struct WriteCase {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
    bool changed;
};

const WriteCase kWrites[] = {
    // A new file, a new section at the end after a blank line.
    {"", "A", "k", "v", "[A]\nk=v\n", true},
    {"[B]\nx=1\n", "A", "k", "v", "[B]\nx=1\n\n[A]\nk=v\n", true},
    {"[B]\nx=1", "A", "k", "v", "[B]\nx=1\n\n[A]\nk=v\n", true},
    {"[B]\nx=1\n\n", "A", "k", "v", "[B]\nx=1\n\n[A]\nk=v\n", true},
    {"[B]\r\nx=1\r\n", "A", "k", "v", "[B]\r\nx=1\r\n\r\n[A]\r\nk=v\r\n", true},
    // A new key after the last key of its section, comments after it kept.
    {"[A]\nx=1\n; note\n[B]\n", "A", "k", "v", "[A]\nx=1\nk=v\n; note\n[B]\n", true},
    {"[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n", true},
    {"[A]\nx=1", "A", "k", "v", "[A]\nx=1\nk=v", true},
    {"[A]\r\nx=1\r\n", "A", "k", "v", "[A]\r\nx=1\r\nk=v\r\n", true},
    // A key changed in place: the text before its "=" and the line end kept.
    {"[A]\n  Key = old \n", "a", "KEY", "new", "[A]\n  Key=new\n", true},
    {"[A]\r\nk=old\r\nz=2\r\n", "A", "k", "new", "[A]\r\nk=new\r\nz=2\r\n", true},
    {"[A]\nk=old\n[A]\nk=other\n", "A", "k", "new", "[A]\nk=new\n[A]\nk=other\n", true},
    {"[A]\nk=\n", "A", "k", "", "[A]\nk=\n", false},
    // A value that reads back the same leaves the line as it is.
    {"[A]\nk =  same  \n", "A", "k", "same", "[A]\nk =  same  \n", false},
    // The value ends at its first line break.
    {"", "A", "k", "one\ntwo", "[A]\nk=one\n", true},
    {"", "A", "k", "one\r\ntwo", "[A]\nk=one\n", true},
    // Names are written trimmed.
    {"", " A ", " k ", "v", "[A]\nk=v\n", true},
};

TEST(ProfileText, AWriteChangesOneLineAndLeavesTheRestAsItWas) {
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(testing::Message() << '"' << c.before << "\" " << c.section << " " << c.key << "=" << c.value);
        std::string text = c.before;
        EXPECT_EQ(ProfileTextWrite(text, c.section, c.key, c.value), c.changed);
        EXPECT_EQ(text, c.after);
        // What was written reads back, cut at its line break.
        std::string value;
        ASSERT_TRUE(ProfileTextRead(text, c.section, c.key, value));
        std::string expected = c.value;
        expected = std::string(ProfileTrim(expected.substr(0, expected.find_first_of("\r\n"))));
        EXPECT_EQ(value, expected);
    }
}

TEST(ProfileText, OnlyNamesThatReadBackAsWrittenAreWritable) {
    const struct {
        const char* section;
        const char* key;
        bool writable;
    } cases[] = {
        {"A", "k", true},     {" A ", " k ", true}, {"A b", "k l", true}, {"", "k", false},
        {"  ", "k", false},   {"A", "", false},     {"A]", "k", false},   {"A", "k=", false},
        {"A", ";k", false},   {"A", " ;k", false},  {"A", "[k", false},   {"A\n", "k", false},
        {"A\nB", "k", false}, {"A", "k\rl", false}, {"[A", "k", true},    {"A", "k;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.section << "\" \"" << c.key << '"');
        EXPECT_EQ(ProfileNamesWritable(c.section, c.key), c.writable);
    }
}

TEST(ProfileText, AValueReadsAsASixteenBitNumber) {
    const struct {
        const char* value;
        uint16_t number;
    } cases[] = {
        {"0", 0}, {"42", 42},   {"  42", 42},    {"\t\v\f7", 7}, {"12abc", 12}, {"abc", 0}, {"", 0},    {"-1", 65535},
        {"-", 0}, {"65536", 0}, {"70000", 4464}, {"+5", 0},      {"- 5", 0},    {"007", 7}, {"1 2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ProfileNumber(c.value), c.number);
    }
}

}  // namespace
