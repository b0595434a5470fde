// The idle pump and serial input: with the receiver hunting and nothing
// due, a pass sleeps until bytes come, and the frame they complete is acted
// on in the pass that took them.
#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "platform/comm/idle_hooks.h"
#include "tests/engine/pty_link.h"

namespace {

using Clock = std::chrono::steady_clock;

class InputWake : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ReceiverState = 1;
        for (int i = 0; i < 10; ++i) PumpEvents();  // the receiver settles into hunting
        SetLongestIdleWait(0);                      // the program's own wait from here
    }
    void TearDown() override {
        SetLongestIdleWait(20);
        if (later.joinable()) later.join();
        LinkTest::TearDown();
    }
    std::thread later;
};

}  // namespace

TEST_F(InputWake, APassSleepsUntilBytesComeAndActsOnTheFrameTheyComplete) {
    TestFlags.syncReceived = 0;
    later = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.Send(SyncFrame(ClockMs(), 'W', 'W'));
    });
    Clock::time_point start = Clock::now();
    int passes = 0;
    while (TestFlags.syncReceived == 0 && passes < 5) {
        SetIdleWakeUp(ClockMs() + 5000);  // so a broken wait fails instead of hanging
        PumpEvents();
        ++passes;
    }
    double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ASSERT_EQ(TestFlags.syncReceived, 1);
    EXPECT_EQ(LastSyncFrame()[6], 'W');
    EXPECT_GE(took, 250.0) << "something woke the idle pump before the bytes came";
    EXPECT_LT(took, 3000.0) << "the bytes did not wake the wait";
    // The pass that woke for the frame took it whole (a second pass at most,
    // should the line have split it).
    EXPECT_LE(passes, 2);
}

TEST_F(InputWake, OnePassTakesAllThatCameHuntingIncluded) {
    // A sync behind 700 bytes of noise, all in the port before the pass.
    Bytes noise = Pattern(700, 21);
    Bytes stream = Concat({noise, SyncFrame(ClockMs(), 'N', 'N')});
    TestFlags.syncReceived = 0;
    peer.Send(stream);
    auto until = Clock::now() + std::chrono::seconds(5);
    while (LinkInputWaiting() < stream.size() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(LinkInputWaiting(), stream.size());
    SetIdleWakeUp(ClockMs() + 5000);
    PumpEvents();
    EXPECT_EQ(TestFlags.syncReceived, 1);
    EXPECT_EQ(LastSyncFrame()[6], 'N');
    EXPECT_EQ(LinkInputWaiting(), 0u);
}

namespace {

// True when the idle wait watches the port for input.
bool InputWatched() {
    pollfd fds[8];
    int n = CommCollectPollFds(fds, 8);
    for (int i = 0; i < n; ++i)
        if (fds[i].events & POLLIN) return true;
    return false;
}

}  // namespace

TEST_F(InputWake, InsideAFileTheLineIsLookedAtLessOftenUntilTheFramesLastMoments) {
    // 100,000 bytes at 921,600 bit/s: over a second on the line.
    Bytes file = FileFrames(ClockMs(), Pattern(100000, 22), "long.dat");
    peer.Send(Bytes(file.begin(), file.begin() + 29 + 1000));
    ASSERT_TRUE(PumpUntil([] { return ReceiverState == 6 && LinkStats.rxTotal >= 900; }));
    // The test wrote the burst at once, faster than the line brings it; read
    // in several pieces on a busy machine, it would count as a device faster
    // than the line until the line's own time for it (11 ms) has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Right after a pass (a busy machine may hold the test up past the 20 ms
    // the receiver asks for, so a few passes are looked at).
    bool deferred = false;
    for (int i = 0; i < 50 && !deferred; ++i) {
        PumpEvents();
        deferred = !InputWatched();
    }
    EXPECT_TRUE(deferred) << "the pump wakes for every burst in the middle of a file";
    // Less than 40 ms of the frame left on the line (3,686 bytes): every
    // burst is taken as it comes.
    const size_t nearEnd = file.size() - 3000;
    // Written in pieces the receive queue holds: a peer that wrote it all at
    // once would be a device faster than the line, read as it comes, and on
    // a busy machine it would overflow the queue.
    for (size_t from = 29 + 1000; from < nearEnd; from += 8000) {
        size_t to = std::min(nearEnd, from + 8000);
        peer.Send(Bytes(file.begin() + from, file.begin() + to));
        ASSERT_TRUE(PumpUntil([&] { return LinkStats.rxTotal + 29 + 1 + 200 >= to; }))
            << LinkStats.rxTotal << " of " << to << " bytes, receiver state " << ReceiverState;
    }
    // A look at the line asked for earlier may still be put off for a few
    // milliseconds; after that no pass puts it off again.
    EXPECT_TRUE(PumpUntil([] { return LinkInputWaiting() == 0 && InputWatched(); }, 2000));
    peer.Send(Bytes(file.begin() + nearEnd, file.end()));
    ASSERT_TRUE(PumpUntil([] { return ReceiverState == 1 && ResponseQueueLength() == 66; }));
    EXPECT_TRUE(InputWatched());  // hunting again
}

TEST_F(InputWake, AModalLoopIsNotKeptAwakeByInputNobodyReads) {
    // A pass whose wait a timer ends leaves the port watched for the next.
    SetIdleWakeUp(ClockMs() + 30);
    PumpEvents();
    const uint32_t taken = ReceiverBytesTaken();
    // Bytes come while a modal box runs Qt's own loop, in which the
    // receiver does not run and nobody reads the port.
    peer.Send(Pattern(100, 23));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int wakes = 0;
    QEventLoop modal;
    // Disconnected before `wakes` goes out of scope: the dispatcher outlives
    // the test.
    QMetaObject::Connection counting = QObject::connect(QAbstractEventDispatcher::instance(),
                                                        &QAbstractEventDispatcher::awake, [&wakes] { ++wakes; });
    QTimer::singleShot(300, &modal, &QEventLoop::quit);
    modal.exec();
    QObject::disconnect(counting);
    EXPECT_LT(wakes, 50) << "the loop was woken again and again by the unread input";
    // The program's next pass takes the bytes.
    EXPECT_TRUE(PumpUntil([&] { return ReceiverBytesTaken() - taken >= 100; }));
}
