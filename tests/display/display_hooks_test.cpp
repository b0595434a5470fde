// The display asks about the running test through its hooks: without them
// every answer is no; with the program's own they answer from the engine's
// flags and the receiver's state.
#include <gtest/gtest.h>

#include "app/test_state.h"
#include "display/display_hooks.h"
#include "engine/receiver.h"
#include "engine/run_state.h"

namespace {

class DisplayHooksTest : public ::testing::Test {
protected:
    void TearDown() override { ConnectProgramParts(); }
};

TEST_F(DisplayHooksTest, WithoutHooksEveryAnswerIsNo) {
    SetDisplayHooks(DisplayHooks{});
    TestFlags.testRunning = 1;
    TestFlags.sendingFile = 1;
    ReceiverState = 5;
    EXPECT_FALSE(DisplayTestRunning());
    EXPECT_FALSE(DisplaySendingFile());
    EXPECT_FALSE(DisplayReceiverInFrame());
    DisplayWriteFailed("nowhere");
    DisplayWindowPlaced();
}

struct ReceiverCase {
    int16_t state;
    bool on;
    bool inFrame;
};

class ReceiverQuestions : public DisplayHooksTest, public testing::WithParamInterface<ReceiverCase> {};

// Off (0), hunting for a frame's first byte (1), and inside a frame.
TEST_P(ReceiverQuestions, TheReceiverAnswersFromItsState) {
    ConnectProgramParts();
    ReceiverState = GetParam().state;
    EXPECT_EQ(ReceiverIsOn(), GetParam().on);
    EXPECT_EQ(ReceiverInFrame(), GetParam().inFrame);
    EXPECT_EQ(DisplayReceiverInFrame(), GetParam().inFrame);
}

INSTANTIATE_TEST_SUITE_P(States, ReceiverQuestions,
                         testing::Values(ReceiverCase{0, false, false}, ReceiverCase{1, true, false},
                                         ReceiverCase{2, true, true}, ReceiverCase{12, true, true}));

TEST_F(DisplayHooksTest, TheProgramsHooksAnswerFromTheTestsFlags) {
    ConnectProgramParts();
    TestFlags.testRunning = 0;
    TestFlags.sendingFile = 0;
    EXPECT_FALSE(DisplayTestRunning());
    EXPECT_FALSE(DisplaySendingFile());
    TestFlags.testRunning = 1;
    TestFlags.sendingFile = 1;
    EXPECT_TRUE(DisplayTestRunning());
    EXPECT_TRUE(DisplaySendingFile());
}

}  // namespace
