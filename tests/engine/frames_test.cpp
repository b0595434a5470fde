// The frame senders byte for byte, as the peer sees them on the line.
#include <chrono>
#include <string>

#include "engine/clock_offset.h"
#include "tests/engine/pty_link.h"

namespace {

class FramesTest : public LinkTest {};

std::string Field(const Bytes& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 16); }

}  // namespace

TEST_F(FramesTest, FileFramesLayout) {
    struct Case {
        const char* name;
        std::string field;
    } cases[] = {
        {"abc.bin", std::string("abc.bin\0\0\0\0\0\0\0\0\0", 16)},
        {"sixteen-chars.ab", "sixteen-chars.ab"},
        {"seventeen-chars.x", "seventeen-chars."},
        // A name is cut at a whole UTF-8 character: "ö" would straddle the
        // field's end, so the field ends before it.
        {"fifteen-chars-x\xC3\xB6.dat", std::string("fifteen-chars-x\0", 16)},
        {"fourteen-char\xC3\xB6x.dat", "fourteen-char\xC3\xB6x"},
    };
    size_t offset = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = Pattern(700, 1);
        uint32_t before = ClockMs();
        SendFileHeader(700, c.name);
        uint32_t after = ClockMs();
        SendFileData(data.data(), 300);
        SendFileData(data.data() + 300, 400);
        SendFileTrailer();
        size_t total = 29 + 700 + 5;
        ASSERT_TRUE(WaitReceived(offset + total));
        Bytes wire = peer.Received();
        Bytes got(wire.begin() + offset, wire.begin() + offset + total);
        offset += total;

        EXPECT_EQ(got[0], 0x01);
        EXPECT_EQ(got[1], 'K');
        EXPECT_EQ(got[2], 'O');
        EXPECT_EQ(got[3], 'V');
        uint32_t stamp = GetLe(got, 4);
        EXPECT_LE(stamp - before, after - before);
        EXPECT_EQ(GetLe(got, 8), 700u);
        EXPECT_EQ(Field(got, 12), c.field);
        EXPECT_EQ(got[28], 0x02);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin() + 29));
        EXPECT_EQ(got[729], 0x03);
        // Header bytes 4..28, the data and the ETX; not SOH, the letters or
        // the CRC itself.
        uint32_t crc = CrcOf(got.data() + 4, 25 + 700 + 1);
        EXPECT_EQ(GetLe(got, 730), crc);
        EXPECT_EQ(txCrc, crc);
    }
}

TEST_F(FramesTest, EmptyFileIsHeaderThenTrailer) {
    SendFileHeader(0, "e");
    SendFileTrailer();
    ASSERT_TRUE(WaitReceived(34));
    Bytes got = peer.Received();
    ASSERT_EQ(got.size(), 34u);
    EXPECT_EQ(GetLe(got, 8), 0u);
    EXPECT_EQ(got[29], 0x03);
    EXPECT_EQ(GetLe(got, 30), CrcOf(got.data() + 4, 26));
}

// A device given the header alone may start the line on it and then wait
// for the data: the header is handed over in one piece with what follows.
TEST_F(FramesTest, TheHeaderGoesToThePortWithWhatFollowsIt) {
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t firstWrite;  // what the first handing-over after the header holds
    } cases[] = {
        {"data", 300, 29 + 300},
        {"empty", 0, 29 + 5},
    };
    size_t offset = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = Pattern(c.size, 2);
        SendFileHeader(c.size, c.name);  // starts the transmit statistics afresh
        EXPECT_EQ(LinkStats.txTotal, 0u);
        if (c.size != 0)
            SendFileData(data.data(), static_cast<uint16_t>(c.size));
        else
            SendFileTrailer();
        EXPECT_EQ(LinkStats.txTotal, c.firstWrite);
        if (c.size != 0) SendFileTrailer();
        size_t total = 29 + c.size + 5;
        ASSERT_TRUE(WaitReceived(offset + total));
        Bytes wire = peer.Received();
        EXPECT_EQ(wire[offset], 0x01);
        EXPECT_EQ(GetLe(wire, offset + 8), c.size);
        EXPECT_EQ(wire[offset + 29 + c.size], 0x03);
        offset += total;
    }
}

TEST_F(FramesTest, AStopAfterTheHeaderSendsNothingOfTheFile) {
    SendFileHeader(300, "stopped");
    TestFlags.stopRequested = 1;
    Bytes data = Pattern(300, 3);
    SendFileData(data.data(), 300);
    TestFlags.stopRequested = 0;
    // The next file goes out whole, without the stopped one's header.
    SendFileHeader(0, "next");
    SendFileTrailer();
    ASSERT_TRUE(WaitReceived(34));
    Bytes got = peer.Received();
    ASSERT_EQ(got.size(), 34u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[12]), 4), "next");
    EXPECT_EQ(GetLe(got, 30), CrcOf(got.data() + 4, 26));
}

TEST_F(FramesTest, SyncFrameLayout) {
    uint32_t before = ClockMs();
    SendSync('B', '3');
    ASSERT_TRUE(WaitReceived(12));
    Bytes got = peer.Received();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], 0x16);
    EXPECT_EQ(got[1], '^');
    EXPECT_LE(GetLe(got, 2) - before, ClockMs() - before);
    EXPECT_EQ(got[6], 'B');
    EXPECT_EQ(got[7], '3');
    EXPECT_EQ(GetLe(got, 8), CrcOf(got.data(), 8));  // covers SYN and '^'
}

TEST_F(FramesTest, TheHeaderStartsTheTransmitStatisticsAfresh) {
    // Figures of the file before: a measurement running, bytes counted.
    LinkStats.txStartMs = 1234;
    LinkStats.txBytes = 5000;
    LinkStats.txTotal = 7000;
    SendFileHeader(700, "next.dat");
    Bytes data = Pattern(700, 4);
    SendFileData(data.data(), 700);
    ASSERT_TRUE(WaitReceived(729));
    // Only this file's 729 bytes count, and no measurement runs yet: the
    // queue took them whole.
    EXPECT_EQ(LinkStats.txStartMs, 0u);
    EXPECT_EQ(LinkStats.txBytes, 729u);
    EXPECT_EQ(LinkStats.txTotal, 729u);
}

TEST_F(FramesTest, StopBeforeTheHeaderSendsNothing) {
    TestFlags.stopRequested = 1;
    txCrc = 0x5A5A5A5Au;
    LinkStats.txStartMs = 1234;
    LinkStats.txTotal = 99;
    SendFileHeader(10, "x");
    SendFileData(reinterpret_cast<const uint8_t*>("0123456789"), 10);
    SendFileTrailer();
    EXPECT_EQ(txCrc, 0x5A5A5A5Au);
    EXPECT_EQ(LinkStats.txStartMs, 1234u);
    EXPECT_EQ(LinkStats.txTotal, 99u);
    // A sync is built anyway but WriteAll stops after its first piece; make
    // sure the file frames left nothing on the line before it.
    TestFlags.stopRequested = 0;
    SendSync('-', '-');
    ASSERT_TRUE(WaitReceived(12));
    Bytes got = peer.Received();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], 0x16);
}

TEST_F(FramesTest, WriteAllHandsOverEverythingInPieces) {
    // More than the 4096-byte transmit queue takes at once.
    Bytes data = Pattern(20000, 2);
    WriteAll(data.data(), static_cast<uint16_t>(data.size()));
    ASSERT_TRUE(WaitReceived(data.size()));
    EXPECT_EQ(peer.Received(), data);
}

TEST_F(FramesTest, WriteAllStopsAfterThePieceThatSawTheStop) {
    Bytes data = Pattern(20000, 3);
    TestFlags.stopRequested = 1;
    WriteAll(data.data(), static_cast<uint16_t>(data.size()));
    ASSERT_TRUE(WaitReceived(1));
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < settle) PumpEvents();
    Bytes got = peer.Received();
    EXPECT_LE(got.size(), 4096u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST_F(FramesTest, WriteAllPumpsOnlyWhileThePortHasNoRoomForTheRest) {
    // A pending receive error is reported by the receiver at the pump's next
    // pass, so it shows whether WriteAll ran the pump.
    ReceiverState = 1;
    ReceiveError = 4;
    Bytes frame = Pattern(100, 4);
    WriteAll(frame.data(), static_cast<uint16_t>(frame.size()));
    // Taken whole: the caller's next bytes (a frame's data after its header)
    // follow at once, with no pump pass (drawing, a sleep) in between.
    EXPECT_EQ(ReceiveError, 4) << "the pump ran after a write the port took whole";
    // More than the 4096-byte queue takes: the pump runs while it waits.
    Bytes data = Pattern(20000, 5);
    WriteAll(data.data(), static_cast<uint16_t>(data.size()));
    EXPECT_EQ(ReceiveError, 0);
    ASSERT_TRUE(WaitReceived(frame.size() + data.size()));
}

TEST_F(FramesTest, WithItsOwnClockAHeaderIsStampedAtOnceAndItsMicrosecondKept) {
    // The clock held 600 us into a millisecond 2 s ahead: a wait for the next
    // tick would last until then. A copy whose frames come back to it stamps
    // at once and keeps the microseconds; between two copies the header is
    // stamped at a tick (here one that has just passed, 30 us ago) and
    // nothing is kept.
    struct Case {
        const char* what;
        bool ownClock;
        uint64_t into;  // microseconds into the held millisecond
        int32_t kept;
    };
    const Case cases[] = {{"own clock", true, 600, 600}, {"two copies", false, 30, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t now = TimerCountMicroseconds() + 2000000;
        const uint64_t held = now - now % 1000 + c.into;
        UseOwnClock(c.ownClock);
        PlatformHoldClock(held);
        auto start = std::chrono::steady_clock::now();
        SendFileHeader(0, "own");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SendFileTrailer();
        const int32_t kept = TakeOwnStampMicrosPast(static_cast<uint32_t>(held / 1000));
        PlatformHoldClock(0);
        UseOwnClock(false);
        const size_t before = peer.Received().size();
        ASSERT_TRUE(WaitReceived(before + 34));
        Bytes wire = peer.Received();
        EXPECT_EQ(GetLe(wire, wire.size() - 34 + 4), static_cast<uint32_t>(held / 1000));
        EXPECT_EQ(kept, c.kept);
        EXPECT_LT(seconds, 1.0) << "the header waited for a tick";
    }
}
