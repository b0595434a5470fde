// The event pump: every queued message is dispatched, then the receiver,
// then the status refresh; the quit message returns at once.
#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/test_state.h"
#include "engine/receiver.h"
#include "platform/ui/qt_window.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

TEST(Pump, QuitReturnsBeforeTheReceiverStepAndLeavesLaterMessages) {
    ASSERT_EQ(StartProgram(""), 1);
    PumpTimes(3);
    // A pending receive error is reported by the next receiver step.
    ReceiverState = 1;
    ReceiveError = 3;
    PostQuitMessage(7);
    PostMessage(mainWindow, WM_COMMAND, 2005, 0);
    PumpEvents();
    EXPECT_EQ(TestFlags.quitRequested, 1);
    EXPECT_EQ(TestFlags.exitCode, 7);
    EXPECT_EQ(ReceiveError, 3) << "the receiver stepped after the quit message";
    EXPECT_EQ(PlatformQueuedMessageCount(), 1);

    PumpEvents();
    EXPECT_EQ(ReceiveError, 0) << "the receiver did not step on a normal pass";
    EXPECT_EQ(PlatformQueuedMessageCount(), 0);
}

TEST(Pump, ReceiverStepsWhileMinimized) {
    ASSERT_EQ(StartProgram(""), 1);
    ShowWindow(mainWindow, SW_SHOWMINIMIZED);
    PumpTimes(3);
    ReceiverState = 1;
    ReceiveError = 4;
    PumpEvents();
    EXPECT_EQ(ReceiveError, 0);
}

TEST(Pump, TheMainLoopRunsUntilQuitThenSavesAndReturnsTheExitCode) {
    static Instance* const instance = reinterpret_cast<Instance*>(1);
    PostQuitMessage(5);  // waiting before the program even starts
    EXPECT_EQ(AppMain(instance, nullptr, "", SW_SHOWNORMAL), 5);
    EXPECT_EQ(TestFlags.quitRequested, 1);
    EXPECT_NE(ReadFileText(settingsPath).find("[FirstCopy]"), std::string::npos);
}

TEST(Pump, AFailedStartUpEndsWithZeroAndSavesNothing) {
    static Instance* const instance = reinterpret_cast<Instance*>(1);
    // A later copy relies on the class being registered; without it the
    // window cannot be created.
    PostQuitMessage(5);
    EXPECT_EQ(AppMain(instance, reinterpret_cast<Instance*>(2), "", SW_SHOWNORMAL), 0);
    EXPECT_EQ(ReadFileText(settingsPath), "");
}
