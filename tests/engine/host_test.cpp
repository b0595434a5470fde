// The engine reaches the program only through its host: the pump, the error
// box and the test-running switch go where the host says, and nowhere before
// one is set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_state.h"
#include "engine/host.h"
#include "engine/run_state.h"

namespace {

std::vector<std::string> calls;

void CountPump() { calls.push_back("pump"); }
int NoteBox(const char* text) {
    calls.push_back(std::string("box:") + text);
    return 7;
}
void NoteRunning(int16_t value) { calls.push_back("running:" + std::to_string(value)); }

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    // The next test gets the program's own host back.
    void TearDown() override { ConnectProgramParts(); }
};

TEST_F(HostTest, TheEngineCallsGoToTheHostItWasGiven) {
    SetEngineHost(EngineHost{CountPump, NoteBox, NoteRunning});
    PumpEvents();
    EXPECT_EQ(HostErrorBox("Disk full"), 7);
    SetTestRunning(1);
    SetTestRunning(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"pump", "box:Disk full", "running:1", "running:0"}));
}

TEST_F(HostTest, WithoutAHostTheCallsDoNothing) {
    SetEngineHost(EngineHost{});
    TestFlags.testRunning = 0;
    PumpEvents();
    EXPECT_EQ(HostErrorBox("Disk full"), 0);
    SetTestRunning(1);
    EXPECT_EQ(TestFlags.testRunning, 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(HostTest, TheProgramsHostSetsTheFlagOfARunningTest) {
    ConnectProgramParts();
    SetTestRunning(1);
    EXPECT_EQ(TestFlags.testRunning, 1);
    SetTestRunning(0);
    EXPECT_EQ(TestFlags.testRunning, 0);
}

}  // namespace
