// The communications driver itself: device paths, driver description, the
// queues and the idle-wait hooks.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "platform/comm/idle_hooks.h"
#include "tests/link/link_support.h"

namespace {

// Opens COM1 with queues of the given sizes and sets its speed (a BaudRate
// value); returns the handle, or -1 when either step fails.
int OpenAtSpeed(UINT rxSize, UINT txSize, WORD baudRate) {
    int h = OpenComm("com1", rxSize, txSize);
    if (h < 0) return -1;
    DCB dcb{};
    GetCommState(h, &dcb);
    dcb.BaudRate = baudRate;
    if (SetCommState(&dcb) == 0) return h;
    CloseComm(h);
    return -1;
}

TEST(CommDriver, DevicePathComesFromThePortsSection) {
    WritePorts("COM3=/dev/ttyUSB7\ncom4 = /dev/ttyACM0\n");
    char path[256];
    ASSERT_EQ(CommDevicePath(3, path, sizeof path), 1);
    EXPECT_STREQ(path, "/dev/ttyUSB7");
    CommDevicePath(4, path, sizeof path);
    EXPECT_STREQ(path, "/dev/ttyACM0");
    for (unsigned port = 1; port <= 2; ++port) {
        CommDevicePath(port, path, sizeof path);
        EXPECT_EQ(std::string(path), "/dev/ttyS" + std::to_string(port - 1));
    }
    EXPECT_EQ(CommDevicePath(0, path, sizeof path), 0);
}

TEST(CommDriver, DefaultPathWithoutSettingsFile) {
    char path[256];
    CommDevicePath(1, path, sizeof path);
    EXPECT_STREQ(path, "/dev/ttyS0");
}

TEST(CommDriver, BadNamesAndQueueSizes) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    EXPECT_EQ(OpenComm("lpt1", 100, 100), IE_BADID);
    EXPECT_EQ(OpenComm("com", 100, 100), IE_BADID);
    EXPECT_EQ(OpenComm("com1x", 100, 100), IE_BADID);
    EXPECT_EQ(OpenComm("com1", 0, 100), IE_MEMORY);
    EXPECT_EQ(OpenComm("com1", 100, 70000), IE_MEMORY);
    int h = OpenComm("COM1", 100, 100);
    EXPECT_GE(h, 0);
    EXPECT_EQ(OpenComm("com1", 100, 100), IE_OPEN);
    char reason[128];
    CommLastOpenError(nullptr, 0, reason, sizeof reason);
    EXPECT_STREQ(reason, "already open in this program");
    EXPECT_EQ(CloseComm(h), 0);
    EXPECT_EQ(CloseComm(h), IE_NOPEN);
    // Closed cleanly: it opens again at once.
    h = OpenComm("com1", 100, 100);
    EXPECT_GE(h, 0);
    CloseComm(h);
}

TEST(CommDriver, DescribesAPseudoTerminal) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(2));
    char name[64];
    char version[64];
    ASSERT_EQ(CommDriverInfo(2, name, sizeof name, version, sizeof version), 1);
    EXPECT_STREQ(name, "pseudo-terminal");
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_STREQ(version, u.release);

    WritePorts("COM2=" + TestDir() + "/gone\n");
    EXPECT_EQ(CommDriverInfo(2, name, sizeof name, version, sizeof version), 0);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(version, "");
}

TEST(CommDriver, QueuesHoldWhatTheyWereSizedFor) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenComm("com1", 64, 32);
    ASSERT_GE(h, 0);
    CommFakeModemLines(h, 1, 0);  // hold the transmitter so the queue stays full
    std::string data(50, 'w');
    EXPECT_EQ(WriteComm(h, data.data(), 50), 32);
    EXPECT_EQ(WriteComm(h, data.data(), 50), 0);
    COMSTAT stat{};
    EXPECT_EQ(GetCommError(h, &stat) & CE_TXFULL, CE_TXFULL);
    EXPECT_EQ(stat.cbOutQue, 32u);
    EXPECT_EQ(stat.status & CSTF_CTSHOLD, CSTF_CTSHOLD);
    EXPECT_EQ(FlushComm(h, COMM_TX_QUEUE), 0);
    GetCommError(h, &stat);
    EXPECT_EQ(stat.cbOutQue, 0u);

    // Receive: bytes arrive in order across the ring's wrap.
    std::string got;
    for (int round = 0; round < 5; ++round) {
        std::string chunk = std::string(40, static_cast<char>('a' + round));
        ASSERT_TRUE(Arrive(pty, chunk, h));
        char buf[64];
        int n = ReadComm(h, buf, sizeof buf);
        ASSERT_EQ(n, 40);
        EXPECT_EQ(std::string(buf, 40), chunk);
    }
    EXPECT_EQ(EscapeCommFunction(h, QUERY_ENHANCED_PORT), 1);
    EXPECT_EQ(EscapeCommFunction(h, SETDTR), 0);
    EXPECT_EQ(EscapeCommFunction(h, 99), -1);
    CloseComm(h);
}

TEST(CommDriver, SetCommStateRefusesUnknownCodes) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenComm("com1", 64, 64);
    ASSERT_GE(h, 0);
    DCB dcb{};
    GetCommState(h, &dcb);
    dcb.BaudRate = CBR_9600;
    EXPECT_EQ(SetCommState(&dcb), 0);
    EXPECT_EQ(CommLineSpeed(h), 9600u);
    dcb.BaudRate = 0;
    EXPECT_EQ(SetCommState(&dcb), IE_BAUDRATE);
    dcb.BaudRate = 0xFF84;
    EXPECT_EQ(SetCommState(&dcb), IE_BAUDRATE);
    EXPECT_EQ(CommLineSpeed(h), 9600u);
    dcb.BaudRate = 4800;
    dcb.ByteSize = 9;
    EXPECT_EQ(SetCommState(&dcb), IE_BYTESIZE);
    CloseComm(h);
    EXPECT_EQ(SetCommState(&dcb), IE_NOPEN);
}

TEST(CommDriver, EventsAreRecordedOnlyWhenSelected) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenAtSpeed(64, 64, 57600);
    ASSERT_GE(h, 0);
    // Not selected: no EV_TXEMPTY.
    SetCommEventMask(h, EV_CTS);
    WriteComm(h, "abc", 3);
    std::string far;
    ASSERT_TRUE(ReadBytes(pty.master, 3, &far));
    SleepMs(20);
    EXPECT_EQ(GetCommEventMask(h, 0x3FFF), 0u);
    // Selected: recorded once the queue and the line are empty, cleared by reading.
    SetCommEventMask(h, EV_TXEMPTY | EV_CTS);
    WriteComm(h, "abc", 3);
    UINT events = 0;
    int64_t deadline = TestNowMs() + 2000;
    while (!(events & EV_TXEMPTY) && TestNowMs() < deadline) {
        events |= GetCommEventMask(h, 0x3FFF);
        SleepMs(1);
    }
    EXPECT_EQ(events, EV_TXEMPTY);
    EXPECT_EQ(GetCommEventMask(h, 0x3FFF), 0u);
    CommFakeModemLines(h, 1, 0);
    EXPECT_EQ(GetCommEventMask(h, 0x3FFF), EV_CTS);
    CloseComm(h);
}

TEST(CommDriver, IdleHooksSeeNewInputAndOpenDevices) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    pollfd fds[8];
    EXPECT_EQ(CommCollectPollFds(fds, 8), 0);
    EXPECT_FALSE(CommHasPendingWork());
    int h = OpenComm("com1", 256, 256);
    ASSERT_GE(h, 0);
    ASSERT_EQ(CommCollectPollFds(fds, 8), 1);
    EXPECT_EQ(fds[0].events & POLLIN, POLLIN);
    EXPECT_FALSE(CommHasPendingWork());

    // A byte from the far end wakes the wait and is work at once: input is
    // taken as it comes. Once the program has looked, bytes already queued
    // are no work until more come or a read takes only part of them.
    ASSERT_TRUE(WriteAllTo(pty.master, "z", 1));
    EXPECT_EQ(poll(fds, 1, 2000), 1);
    CommServiceAll();
    COMSTAT stat{};
    GetCommError(h, &stat);
    EXPECT_EQ(stat.cbInQue, 1u);
    EXPECT_TRUE(CommHasPendingWork());
    CommInputSeen();
    EXPECT_FALSE(CommHasPendingWork());
    ASSERT_TRUE(Arrive(pty, std::string(200, 'y'), h));
    EXPECT_TRUE(CommHasPendingWork());
    CommInputSeen();
    char batch[200];
    ASSERT_EQ(ReadComm(h, batch, 1), 1);
    EXPECT_EQ(batch[0], 'z');
    EXPECT_TRUE(CommHasPendingWork()) << "a read that left bytes behind";
    CommInputSeen();
    EXPECT_EQ(ReadComm(h, batch, sizeof batch), 200);
    EXPECT_FALSE(CommHasPendingWork());
    // The device is still watched for input (the wait never stops watching).
    ASSERT_EQ(CommCollectPollFds(fds, 8), 1);
    EXPECT_EQ(fds[0].events & POLLIN, POLLIN);

    // Only input to wait for: no time limit. Bytes to send: short waits
    // until they have left the line.
    EXPECT_EQ(CommNextServiceMs(), -1);
    SetCommEventMask(h, EV_TXEMPTY);
    ASSERT_EQ(WriteComm(h, "out", 3), 3);
    EXPECT_GE(CommNextServiceMs(), 1);
    EXPECT_LT(CommNextServiceMs(), 20);
    int64_t deadline = TestNowMs() + 2000;
    while (!(GetCommEventMask(h, 0x3FFF) & EV_TXEMPTY) && TestNowMs() < deadline) SleepMs(1);
    EXPECT_EQ(CommNextServiceMs(), -1);
    CloseComm(h);
    EXPECT_EQ(CommCollectPollFds(fds, 8), 0);
}

TEST(CommDriver, BytesCarryTheTimeTheyCameFromTheDevice) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenComm("com1", 1024, 256);
    ASSERT_GE(h, 0);
    EXPECT_EQ(CommLastReadArrival(h), 0u);
    // Two batches 150 ms apart, each read from the device (stamped) as it
    // came; the program reads them only later.
    ASSERT_TRUE(Arrive(pty, "first", h));
    uint64_t firstBy = TimerCountMicroseconds();
    SleepMs(150);
    uint64_t secondFrom = TimerCountMicroseconds();
    ASSERT_TRUE(Arrive(pty, "second!", h));
    uint64_t secondBy = TimerCountMicroseconds();
    SleepMs(150);
    char got[16];
    // Part of the first batch, then the rest of it, then into the second.
    ASSERT_EQ(ReadComm(h, got, 3), 3);
    uint64_t first = CommLastReadArrival(h);
    EXPECT_LE(first, firstBy);
    EXPECT_GT(first, firstBy - 100000);
    ASSERT_EQ(ReadComm(h, got, 2), 2);
    EXPECT_EQ(CommLastReadArrival(h), first);
    ASSERT_EQ(ReadComm(h, got, 4), 4);
    uint64_t second = CommLastReadArrival(h);
    EXPECT_GE(second, secondFrom);
    EXPECT_LE(second, secondBy);
    // A read that spans both batches gives the later arrival.
    ASSERT_TRUE(Arrive(pty, "abc", h));
    uint64_t thirdBy = TimerCountMicroseconds();
    SleepMs(50);
    ASSERT_EQ(ReadComm(h, got, 6), 6);  // "nd!" of the second and "abc"
    EXPECT_GT(CommLastReadArrival(h), second);
    EXPECT_LE(CommLastReadArrival(h), thirdBy);
    // Discarded bytes take their times with them.
    ASSERT_TRUE(Arrive(pty, "gone", h));
    FlushComm(h, COMM_RX_QUEUE);
    SleepMs(20);
    uint64_t lastFrom = TimerCountMicroseconds();
    ASSERT_TRUE(Arrive(pty, "x", h));
    ASSERT_EQ(ReadComm(h, got, 1), 1);
    EXPECT_GE(CommLastReadArrival(h), lastFrom);
    CloseComm(h);
}

TEST(CommDriver, PacedPseudoTerminalIsNoBusyWork) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenAtSpeed(4096, 4096, 9600);
    ASSERT_GE(h, 0);
    std::string data(960, 'p');  // a second on the line
    ASSERT_EQ(WriteComm(h, data.data(), 960), 960);
    // Right after the pacing window was filled there is nothing to do, so the
    // idle wait may sleep; bytes go out as the line time passes.
    EXPECT_FALSE(CommHasPendingWork());
    std::string far;
    int wakeups = 0;
    int64_t deadline = TestNowMs() + 5000;
    while (far.size() < 960 && TestNowMs() < deadline) {
        if (!CommHasPendingWork()) {
            pollfd fds[8];
            int n = CommCollectPollFds(fds, 8);
            poll(fds, static_cast<nfds_t>(n), 1);
        } else {
            ++wakeups;
        }
        CommServiceAll();
        ReadAvailable(pty.master, &far, 0);
    }
    EXPECT_EQ(far.size(), 960u);
    // The window is refilled when half of it has gone: a few dozen times a second.
    EXPECT_LT(wakeups, 200);
    CloseComm(h);
}

TEST(CommDriver, FullPseudoTerminalIsWaitedOnNotRetried) {
    // The far end never reads, so the pseudo-terminal's buffer fills and the
    // paced writer is refused.
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenAtSpeed(4096, 65535, CBR_921600_CODE);
    ASSERT_GE(h, 0);
    std::string data(65535, 'f');
    pollfd fds[8];
    bool full = false;
    int64_t deadline = TestNowMs() + 10000;
    while (!full && TestNowMs() < deadline) {
        COMSTAT stat{};
        GetCommError(h, &stat);
        WriteComm(h, data.data(), static_cast<int>(65535 - stat.cbOutQue));
        if (!CommHasPendingWork()) CommIdleWait(20);
        CommServiceAll();
        full = CommCollectPollFds(fds, 8) == 1 && (fds[0].events & POLLOUT) != 0;
    }
    ASSERT_TRUE(full) << "the pseudo-terminal never refused bytes";

    // Waiting for room is no work: the idle wait sleeps on the device, pass
    // after pass, instead of every pass writing again.
    for (int pass = 0; pass < 20; ++pass) {
        EXPECT_FALSE(CommHasPendingWork()) << "pass " << pass;
        CommIdleWait(20);
        CommServiceAll();
        ASSERT_EQ(CommCollectPollFds(fds, 8), 1);
        EXPECT_EQ(fds[0].events & POLLOUT, POLLOUT) << "pass " << pass;
    }
    COMSTAT stat{};
    GetCommError(h, &stat);
    EXPECT_GT(stat.cbOutQue, 0u);

    // Once the far end reads, the device has room and the bytes flow again.
    std::string far;
    ReadAvailable(pty.master, &far, 0);
    size_t drained = far.size();
    ASSERT_GT(drained, 0u);
    deadline = TestNowMs() + 3000;
    while (far.size() == drained && TestNowMs() < deadline) {
        if (!CommHasPendingWork()) CommIdleWait(20);
        CommServiceAll();
        ReadAvailable(pty.master, &far, 0);
    }
    EXPECT_GT(far.size(), drained);
    CloseComm(h);
}

}  // namespace

// A purge of the transmit queue discards what the port still holds. What it
// already handed to a pseudo-terminal is on the line: the kernel would throw
// it away only if the far end had not yet been scheduled to take it, so a
// purge right after the last frame (a slave hanging up after its answer)
// lost that frame now and then.
TEST(CommDriver, TransmitPurgeLeavesWhatAPseudoTerminalTookAlone) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenAtSpeed(4096, 4096, CBR_921600_CODE);
    ASSERT_GE(h, 0);
    std::string far;
    std::string sent;
    std::vector<std::string> frames;
    for (int round = 0; round < 500; ++round) {
        std::string frame = "frame" + std::to_string(1000 + round);
        ASSERT_EQ(WriteComm(h, frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
        COMSTAT stat{};
        int64_t handedBy = TestNowMs() + 1000;
        do {
            CommServiceAll();
            GetCommError(h, &stat);
        } while (stat.cbOutQue != 0 && TestNowMs() < handedBy);
        ASSERT_EQ(stat.cbOutQue, 0u) << "the frame never went to the device";
        sent += frame;
        frames.push_back(frame);
        EXPECT_EQ(FlushComm(h, COMM_TX_QUEUE), 0);
        ReadAvailable(pty.master, &far, 0);
    }
    int64_t deadline = TestNowMs() + 2000;
    while (far.size() < sent.size() && TestNowMs() < deadline) ReadAvailable(pty.master, &far, 50);
    std::string lost;
    for (const std::string& frame : frames)
        if (far.find(frame) == std::string::npos) lost += " " + frame;
    EXPECT_EQ(lost, "") << "frames the purge discarded";
    EXPECT_EQ(far.size(), sent.size());
    CloseComm(h);
}
