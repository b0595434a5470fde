// The pump's idle wait: with nothing due it sleeps, no tick wakes it, and it
// wakes at once for a message posted by another thread, for a close request
// by signal and at the time a timed wait asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <pthread.h>

#include "app/shell.h"
#include "app/test_state.h"
#include "link/kovcom.h"
#include "platform/ui/qt_window.h"
#include "tests/support/app_fixture.h"

void PlatformInstallSignalHandlers();

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

class IdleWait : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StartProgram(""), 1);
        // The first paint, and the status cells it leaves for the panel's
        // next refresh (500 ms on), are done with.
        Clock::time_point settle = Clock::now();
        while (MsSince(settle) < 700) PumpEvents();
        // The program's own wait from here: no limit of the test harness,
        // only a late wake-up so a broken wait fails instead of hanging.
        SetLongestIdleWait(0);
        SetIdleWakeUp(ClockMs() + 5000);
    }
    void TearDown() override {
        SetLongestIdleWait(20);
        if (later.joinable()) later.join();
    }
    // Runs fn on another thread after ms milliseconds.
    void After(int ms, std::function<void()> fn) {
        later = std::thread([ms, fn] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            fn();
        });
    }
    std::thread later;
};

}  // namespace

TEST_F(IdleWait, SleepsUntilAnotherThreadPostsAMessage) {
    ASSERT_EQ(PlatformQueuedMessageCount(), 0);
    After(300, [] { PostMessage(mainWindow, WM_NULL, 0, 0); });
    Clock::time_point start = Clock::now();
    PumpEvents();  // one pass: it sleeps in its wait until the post
    double slept = MsSince(start);
    EXPECT_GE(slept, 250.0) << "something woke the idle pump before the post";
    EXPECT_LT(slept, 3000.0) << "the post did not wake the wait";
    EXPECT_EQ(PlatformQueuedMessageCount(), 1);
    SetIdleWakeUp(ClockMs() + 50);
    PumpEvents();  // the next pass dispatches it at once
    EXPECT_EQ(PlatformQueuedMessageCount(), 0);
}

TEST_F(IdleWait, WakesAtTheTimeATimedWaitAskedFor) {
    SetIdleWakeUp(ClockMs() + 200);
    Clock::time_point start = Clock::now();
    PumpEvents();
    double slept = MsSince(start);
    EXPECT_GE(slept, 190.0);
    EXPECT_LT(slept, 2000.0);
    // Once passed, the time is forgotten: the next wait sleeps on.
    After(300, [] { PostMessage(mainWindow, WM_NULL, 0, 0); });
    start = Clock::now();
    PumpEvents();
    EXPECT_GE(MsSince(start), 250.0);
}

TEST_F(IdleWait, ACloseRequestBySignalWakesItAtOnce) {
    PlatformInstallSignalHandlers();
    pthread_t main = pthread_self();
    After(300, [main] { pthread_kill(main, SIGHUP); });
    Clock::time_point start = Clock::now();
    for (int i = 0; i < 5 && TestFlags.quitRequested == 0; ++i) {
        SetIdleWakeUp(ClockMs() + 5000);
        PumpEvents();
    }
    double took = MsSince(start);
    EXPECT_EQ(TestFlags.quitRequested, 1) << "the close request did not close the window";
    EXPECT_GE(took, 250.0);
    EXPECT_LT(took, 3000.0);
}

TEST_F(IdleWait, AFilteredLookDoesNotSleepWhileOtherMessagesWait) {
    // A message the filter passes over is still work for the program: the
    // look returns at once instead of sleeping until something new comes.
    PostMessage(mainWindow, WM_NULL, 0, 0);
    MSG msg;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_LT(MsSince(start), 1000.0) << "the look slept with a message queued";
    EXPECT_EQ(PlatformQueuedMessageCount(), 1);
}
