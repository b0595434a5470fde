// The files a master handed over and the result frames that answer them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/answers.h"
#include "engine/frames.h"

namespace {

std::vector<uint8_t> Field(const std::string& name) {
    std::vector<uint8_t> field(FRAME_NAME_SIZE, 0);
    std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), FRAME_NAME_SIZE));
    return field;
}

struct Answer {
    std::string name;
    uint32_t bytes = 100;
};

struct AnswerCase {
    const char* title;
    std::vector<std::string> sent;  // handed over, 100 bytes each
    std::vector<Answer> answered;   // result frames, in arrival order
    uint32_t waiting;
    uint32_t refused = 0;  // frames that answered no waiting file
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.title; }

class Answers : public testing::TestWithParam<AnswerCase> {};

}  // namespace

TEST_P(Answers, SettleInOrder) {
    const AnswerCase& c = GetParam();
    ResetAnswers();
    for (const std::string& name : c.sent) NoteFileHandedOver(Field(name).data(), 100);
    uint32_t accepted = 0;
    for (const Answer& a : c.answered) {
        uint16_t pass = 7;
        bool taken = NoteAnswer(Field(a.name).data(), a.bytes, &pass);
        if (taken) ++accepted;
        if (!taken) {
            EXPECT_EQ(pass, 0u) << a.name;
        }
    }
    EXPECT_EQ(UnansweredFiles(), c.waiting);
    EXPECT_EQ(UnansweredBytes(), 100u * c.waiting);
    EXPECT_EQ(AnswersRefused(), c.refused);
    EXPECT_EQ(accepted + AnswersRefused(), c.answered.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    testing::Values(AnswerCase{"AllAnswered", {"a", "b", "c"}, {{"a"}, {"b"}, {"c"}}, 0},
                    AnswerCase{"LastOneOutstanding", {"a", "b", "c"}, {{"a"}, {"b"}}, 1},
                    // b's answer was lost on the line: c's answer settles it too.
                    AnswerCase{"LostAnswerSettledByALaterOne", {"a", "b", "c", "d"}, {{"a"}, {"c"}}, 1},
                    // The same file twice in a pass: one answer settles the older.
                    AnswerCase{"RepeatedNameSettlesTheOldest", {"a", "a", "a"}, {{"a"}}, 2},
                    AnswerCase{"AnswerForAFileNeverSentIsRefused", {"a", "b"}, {{"zz"}}, 2, 1},
                    AnswerCase{"NothingSent", {}, {{"a"}}, 0, 1},
                    // A file is answered once: a second frame for it answers nothing.
                    AnswerCase{"SecondAnswerForOneFileIsRefused", {"a", "b"}, {{"a"}, {"a"}, {"b"}}, 0, 1},
                    // The name of a waiting file with bytes that are not its own
                    // (a forged 4,294,967,295) settles nothing, not even the
                    // files before it.
                    AnswerCase{"WrongBytesAreRefused", {"a", "b"}, {{"b", 0xFFFFFFFFu}}, 2, 1},
                    AnswerCase{"WrongBytesThenTheRightAnswer", {"a"}, {{"a", 99}, {"a", 100}}, 0, 1},
                    // The whole 16-byte field is compared, not a prefix.
                    AnswerCase{"LongNamesCompareAllSixteenBytes",
                               {"abcdefghijklmnop1", "abcdefghijklmno"},
                               {{"abcdefghijklmno"}},
                               0}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.title; });

TEST(AnswersReset, ForgetsEverything) {
    ResetAnswers();
    NoteFileHandedOver(Field("x").data(), 4000000000u);
    NoteFileHandedOver(Field("y").data(), 4000000000u);
    EXPECT_EQ(UnansweredBytes(), 8000000000ull);  // carried past 32 bits
    uint16_t pass = 0;
    EXPECT_FALSE(NoteAnswer(Field("z").data(), 100, &pass));
    ResetAnswers();
    EXPECT_EQ(UnansweredFiles(), 0u);
    EXPECT_EQ(UnansweredBytes(), 0u);
    EXPECT_EQ(AnswersRefused(), 0u);
}
