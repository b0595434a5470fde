// The frame receiver fed byte streams through a pseudo-terminal.
#include <algorithm>
#include <cstdio>
#include <string>

#include "display/results_file.h"
#include "engine/answers.h"
#include "engine/clock_offset.h"
#include "engine/long_waits.h"
#include "engine/outcome.h"
#include "engine/summary.h"
#include "tests/engine/pty_link.h"

namespace {

// The program's clock held by a test: its readings, and the stamps the
// driver gives the bytes it reads, are the ones the test sets, so a late
// wake-up of this thread or of the peer's cannot move a figure. It runs
// again when the test ends.
class HeldClock {
public:
    explicit HeldClock(uint64_t reading) { Set(reading); }
    ~HeldClock() { PlatformHoldClock(0); }
    void Set(uint64_t reading) {
        reading_ = reading;
        PlatformHoldClock(reading);
    }
    void Advance(uint64_t micros) { Set(reading_ + micros); }
    // Holds it `into` microseconds into the millisecond `ms` after the present one.
    void IntoMillisecondAhead(uint64_t ms, uint64_t into) { Set(reading_ - reading_ % 1000 + ms * 1000 + into); }
    uint32_t Ms() const { return static_cast<uint32_t>(reading_ / 1000); }

private:
    uint64_t reading_ = 0;
};

// Sends bytes and lets the driver read them from the device (stamping them
// with the clock as it is held now); nothing takes them from its queue yet,
// nor the `waiting` bytes that were there before.
void ArriveNow(PtyPeer& peer, const Bytes& bytes, size_t waiting = 0) {
    peer.Send(bytes);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (LinkInputWaiting() < waiting + bytes.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(LinkInputWaiting(), waiting + bytes.size());
}

class ReceiverTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ReceiverState = 1;
    }
    // Sends the stream followed by a sync frame and pumps until that sync
    // has been taken in, so everything before it has been processed.
    bool Feed(const Bytes& stream, uint8_t marker = 'M') {
        TestFlags.syncReceived = 0;
        peer.Send(Concat({stream, SyncFrame(ClockMs(), marker, marker)}));
        return PumpUntil([] { return TestFlags.syncReceived == 1 && LastSyncFrame()[6] == 'M'; });
    }
    // A peer's sync that was held up on its way (here it reaches the port
    // 20 ms after its stamp, 400 us into the next millisecond but 100): the
    // offset learned from it is 20 ms too high.
    void LearnFromAHeldUpSync(HeldClock& clock) {
        clock.IntoMillisecondAhead(100, 400);
        TestFlags.syncReceived = 0;
        peer.Send(SyncFrame(clock.Ms() - 20, 'B', '0'));
        ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
        ASSERT_EQ(LearnedClockOffsetMicros(), 20000 + 400 - SyncLineMicros());
        ASSERT_GE(clockOffset, 19u);
    }
    // Sends a file's header alone, stamped now, and pumps until the receiver
    // has taken it; returns the rest of the file (data and trailer).
    Bytes SendHeaderNow(const Bytes& data, const char* name, bool goodCrc) {
        Bytes frames = FileFrames(ClockMs(), data, name);
        if (!goodCrc) frames.back() ^= 0x55;
        uint32_t taken = ReceiverBytesTaken();
        peer.Send(Bytes(frames.begin(), frames.begin() + HEADER_FRAME_SIZE));
        EXPECT_TRUE(PumpUntil([taken] { return ReceiverBytesTaken() - taken >= HEADER_FRAME_SIZE; }));
        return Bytes(frames.begin() + HEADER_FRAME_SIZE, frames.end());
    }
    // With the clock held: a peer's sync frame stamped with it reaches the
    // port 400 us into the next millisecond but 100 while the receiver is
    // off, and is taken `later` microseconds on.
    void SyncArrivesWhileOff(HeldClock& clock, uint64_t later = 0) {
        ReceiverState = 0;
        clock.IntoMillisecondAhead(100, 400);
        ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, SyncFrame(clock.Ms(), 'B', '0')));
        clock.Advance(later);
        ReceiverState = 1;
        TestFlags.syncReceived = 0;
        ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    }
    std::vector<std::string> Records(const std::string& event) {
        std::vector<std::string> out;
        for (const std::string& row : TxtRows())
            if (row.rfind(event + "\t", 0) == 0) out.push_back(row);
        return out;
    }
    std::vector<std::string> ErrorLines() {
        std::vector<std::string> out;
        for (const std::string& line : ScreenLines())
            if (line.rfind("*** Receive Error", 0) == 0) out.push_back(line);
        return out;
    }
};

template <typename F>
std::string CaptureStderrOf(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

std::vector<std::string> Split(const std::string& row) {
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t tab = row.find('\t', pos);
        fields.push_back(row.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return fields;
        pos = tab + 1;
    }
}

// A file of this copy handed over whole and waiting for its answer.
void Awaits(const std::string& name, uint32_t lineBytes) {
    Bytes field(FRAME_NAME_SIZE, 0);
    PutField(field, 0, name);
    NoteFileHandedOver(field.data(), lineBytes);
}

// Milliseconds from a TXT seconds field "S.mmm".
uint32_t Millis(const std::string& seconds) {
    size_t dot = seconds.find('.');
    return static_cast<uint32_t>(std::stoul(seconds.substr(0, dot)) * 1000 + std::stoul(seconds.substr(dot + 1)));
}

}  // namespace

TEST_F(ReceiverTest, FileIsVerifiedLoggedAndAnsweredWithAResultFrame) {
    Bytes data = Pattern(1000, 1);
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), data, "test.dat")));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    auto f = Split(rows[0]);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[1], "test.dat");
    EXPECT_EQ(f[2], "1034");
    EXPECT_EQ(f[5], "");
    uint32_t ms = Millis(f[3]);
    // The rate comes from the file's microseconds, which round to the
    // milliseconds shown; no time shown gives the line speed.
    uint32_t bps = static_cast<uint32_t>(std::stoul(f[4]));
    if (ms == 0) {
        EXPECT_EQ(bps, ComputeBps(1034, 0));
    } else {
        EXPECT_GE(bps, ComputeBpsFromMicros(1034, uint64_t{ms} * 1000 + 500));
        EXPECT_LE(bps, ComputeBpsFromMicros(1034, uint64_t{ms} * 1000 - 500));
    }
    EXPECT_EQ(std::string(StatusCells.name[ROW_RX]), "ready");
    EXPECT_TRUE(ErrorLines().empty());

    // The result frame for the peer.
    ASSERT_EQ(ResponseQueueLength(), 66);
    Bytes frame(testQueueBlock, testQueueBlock + 66);
    EXPECT_EQ(frame[0], 0x06);
    EXPECT_EQ(frame[1], '<');
    EXPECT_EQ(GetLe(frame, 2), 1034u);
    EXPECT_EQ(GetLe(frame, 6), ms);
    EXPECT_EQ(GetLe(frame, 10), std::stoul(f[4]));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&frame[14]), 16), std::string("test.dat\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&frame[30]), 16), std::string("Sent\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_TRUE(std::all_of(frame.begin() + 46, frame.begin() + 62, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(GetLe(frame, 62), CrcOf(frame.data(), 62));
}

TEST_F(ReceiverTest, AHeaderStartsTheReceiveStatisticsAfresh) {
    // Figures of the file before: a measurement running since long ago.
    LinkStats.rxStartMs = 1;
    LinkStats.rxBytes = 10000000;
    LinkStats.rxTotal = 10000000;
    const uint32_t before = ClockMs();
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), Pattern(1000, 4), "fresh.dat")));
    ASSERT_EQ(Records("Received").size(), 1u);
    // The measurement began with this file: at most its own bytes (and the
    // sync after it) are counted, from a start taken while it arrived.
    EXPECT_NE(LinkStats.rxStartMs, 1u);
    EXPECT_LE(LinkStats.rxStartMs - before, ClockMs() - before);
    EXPECT_LE(LinkStats.rxTotal, 1034u + 12u);
    EXPECT_LE(LinkStats.rxBytes, 1034u + 12u);
}

TEST_F(ReceiverTest, NameCellShowsTheFirst15CharactersWhileTheFileArrives) {
    Bytes file = FileFrames(ClockMs(), Pattern(300, 2), "sixteen-chars.ab");
    peer.Send(Bytes(file.begin(), file.begin() + 29));
    ASSERT_TRUE(PumpUntil([] { return ReceiverState == 6; }));
    EXPECT_EQ(std::string(StatusCells.name[ROW_RX]), "sixteen-chars.a");
    EXPECT_NE(CellDirty(ROW_RX, CELL_NAME), 0);
    ASSERT_TRUE(Feed(Bytes(file.begin() + 29, file.end())));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Split(rows[0])[1], "sixteen-chars.ab");  // the whole 16-byte field
}

// Streams that must or must not give a file, with the error lines they log.
TEST_F(ReceiverTest, BrokenAndOddStreams) {
    uint32_t now = ClockMs();
    Bytes good = FileFrames(now, Pattern(200, 3), "good.bin");
    Bytes badStx = good;
    badStx[28] = 0x00;
    Bytes badEtx = good;
    badEtx[29 + 200] = 0x04;
    Bytes badCrc = good;
    badCrc[good.size() - 1] ^= 0x01;
    Bytes badSync = SyncFrame(now, 'B', '0');
    badSync[11] ^= 0x80;
    Bytes badResult = ResultFrame(1034, 1000, 10340, "x", "Sent", "");
    badResult[40] = 'Z';
    Bytes syncInHeader = Concat({Bytes{0x01, 'K'}, SyncFrame(now, 'S', '2')});

    struct Case {
        const char* what;
        Bytes stream;
        size_t received;
        std::vector<std::string> errors;
    } cases[] = {
        {"second SOH restarts the header", Concat({Bytes{0x01}, good}), 1, {}},
        {"noise before the frame", Concat({Bytes{'a', 0x03, 'K', 0x02}, good}), 1, {}},
        {"SYN inside a header start", syncInHeader, 0, {}},
        {"bad STX", badStx, 0, {"*** Receive Error: Bad data format [1] ***"}},
        {"bad ETX", badEtx, 0, {"*** Receive Error: Bad data format [2] ***"}},
        {"wrong trailer CRC", badCrc, 0, {"*** Receive Error: Bad frame check sequence ***"}},
        {"wrong sync CRC", badSync, 0, {"*** Receive Error: Bad frame check sequence ***"}},
        {"wrong result CRC", badResult, 0, {"*** Receive Error: Bad frame check sequence ***"}},
        {"zero-length file", FileFrames(now, {}, "empty"), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EraseLogFiles();
        LineStore = LineStoreRecord{};
        LineStore.block = testStoreBlock;
        ResetResponseQueue();
        StatusCells.lamp[ROW_RX] = LAMP_GREY;
        ASSERT_TRUE(Feed(c.stream));
        EXPECT_EQ(Records("Received").size(), c.received);
        EXPECT_EQ(ResponseQueueLength(), 66 * c.received);
        EXPECT_EQ(ErrorLines(), c.errors);
        EXPECT_EQ(ReceiverState, 1);
        if (!c.errors.empty()) {
            EXPECT_EQ(StatusCells.lamp[ROW_RX], LAMP_RED);
            EXPECT_EQ(CellDirty(ROW_RX, CELL_NAME), 0xFFFF);  // the row was reset
        }
    }
}

TEST_F(ReceiverTest, FramesThatComeInAByteAtATimeAreTakenWhole) {
    // Each block the receiver reads whole and then checks (the rest of a
    // header, the trailer's CRC, the rest of a sync or of a result frame)
    // may come in pieces, down to single bytes read one at a time.
    Awaits("bytewise.ans", 1034);
    TestFlags.syncReceived = 0;
    const Bytes stream = Concat({FileFrames(ClockMs(), Pattern(20, 7), "bytewise.dat"),
                                 ResultFrame(1034, 1000, 10340, "bytewise.ans", "Sent", ""),
                                 SyncFrame(ClockMs(), 'B', '0')});
    for (uint8_t byte : stream) {
        const uint32_t taken = ReceiverBytesTaken();
        peer.Send(Bytes{byte});
        ASSERT_TRUE(PumpUntil([taken] { return ReceiverBytesTaken() != taken; }));
    }
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    EXPECT_EQ(LastSyncFrame()[6], 'B');
    ASSERT_TRUE(Feed({}));
    EXPECT_EQ(Records("Received").size(), 1u);
    EXPECT_EQ(Records("Sent").size(), 1u);
    EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(ReceiverTest, SyncInsideAHeaderStartIsTakenAsSync) {
    TestFlags.syncReceived = 0;
    peer.Send(Concat({Bytes{0x01, 'K'}, SyncFrame(ClockMs(), 'S', '2')}));
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    EXPECT_EQ(LastSyncFrame()[6], 'S');
    EXPECT_EQ(LastSyncFrame()[7], '2');
    EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(ReceiverTest, DataOfABrokenFileIsHuntedThrough) {
    // After the bad header, the file's data is searched byte by byte: a sync
    // frame inside it is found.
    Bytes data = Concat({Pattern(100, 4), SyncFrame(ClockMs(), 'M', 'M'), Pattern(100, 5)});
    Bytes file = FileFrames(ClockMs(), data, "broken");
    file[28] = 0x00;
    TestFlags.syncReceived = 0;
    peer.Send(file);
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"*** Receive Error: Bad data format [1] ***"});
}

TEST_F(ReceiverTest, ZeroLengthFileCoversHeaderAndEtx) {
    uint32_t stamp = ClockMs();
    Bytes file = HeaderFrame(stamp, 0, "empty");
    uint32_t crc = CrcOf(file.data() + 4, 25);
    uint8_t etx = 0x03;
    crc = CrcOf(&etx, 1, crc);
    Bytes trailer{0x03, 0, 0, 0, 0};
    PutLe(trailer, 1, crc);
    ASSERT_TRUE(Feed(Concat({file, trailer})));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Split(rows[0])[2], "34");
}

TEST_F(ReceiverTest, ClockOffsetComesFromTheFirstSyncOnly) {
    uint32_t before = ClockMs();
    TestFlags.syncReceived = 0;
    peer.Send(SyncFrame(before - 1000, 'B', '0'));  // the peer's clock runs 1000 ms behind
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    uint32_t spread = ClockMs() - before;
    // Less the sync frame's own 130 us on a 921,600 bit/s line.
    EXPECT_GE(LearnedClockOffsetMicros(), 1000000 - SyncLineMicros());
    EXPECT_LE(LearnedClockOffsetMicros(), 1000000 + 1000 * static_cast<int64_t>(spread + 1));
    EXPECT_EQ(static_cast<int64_t>(clockOffset), LearnedClockOffsetMicros() / 1000);
    EXPECT_EQ(StatusCells.bps[ROW_RX], 0u);

    // A later sync leaves it as it is but is reported again.
    uint32_t offset = clockOffset;
    TestFlags.syncReceived = 0;
    peer.Send(SyncFrame(ClockMs() - 5000, '-', '-'));
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    EXPECT_EQ(clockOffset, offset);
    EXPECT_EQ(LastSyncFrame()[6], '-');

    // A file stamped 2000 ms ago by the peer's clock takes 2000 ms (and the
    // time it spends on the line). The clock is held 2.1 s on, 400 us into
    // a millisecond, so the sync before it came in before the file's stamp:
    // a file does not start on the line before the bytes ahead of it have
    // arrived. The offset is set from outside, in whole milliseconds.
    ForgetClockOffset();
    clockOffset = 1000;
    HeldClock clock(TimerCountMicroseconds());
    clock.IntoMillisecondAhead(2100, 400);
    uint32_t sent = ClockMs();
    ASSERT_TRUE(Feed(FileFrames(sent - 1000 - 2000, Pattern(10, 6), "t")));
    uint32_t spent = ClockMs() - sent;
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    uint32_t ms = Millis(Split(rows[0])[3]);
    EXPECT_GE(ms, 2000u);
    // The figure is rounded to the nearest millisecond from the arrival's
    // microseconds, `spent` is a difference of whole clock milliseconds: the
    // two may differ by one.
    EXPECT_LE(ms, 2000u + spent + 1);
}

TEST_F(ReceiverTest, ClockOffsetAndFileTimeComeFromWhenTheLastByteArrived) {
    // The peer reads the same clock. Its sync frame reaches the port 400 us
    // into the millisecond it is stamped with; the receiver is off then and
    // takes the frame 300 ms later.
    HeldClock clock(TimerCountMicroseconds());
    ASSERT_NO_FATAL_FAILURE(SyncArrivesWhileOff(clock, 300000));
    // The offset is the arrival less the frame's own line time less the
    // stamp: 400 - 130 us, not 300 ms more.
    const int64_t line = SyncLineMicros();
    EXPECT_EQ(line, 130);
    EXPECT_EQ(LearnedClockOffsetMicros(), 400 - line);
    EXPECT_EQ(clockOffset, 0u);

    // A learned offset of 0 ms stays: a later sync (here stamped as if it
    // had been 5 s on its way) does not teach it again. It comes alone, so
    // no frame after it could lower the offset back.
    const int64_t learned = LearnedClockOffsetMicros();
    clock.Advance(10000);
    TestFlags.syncReceived = 0;
    peer.Send(SyncFrame(clock.Ms() - 5000, '-', '-'));
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    EXPECT_EQ(LastSyncFrame()[6], '-');
    EXPECT_EQ(clockOffset, 0u);
    EXPECT_EQ(LearnedClockOffsetMicros(), learned);

    // A file stamped 2000 ms before its last byte reaches the port, 500 us
    // into that millisecond, taken 300 ms later: 2000.5 ms less the offset's
    // 0.27 ms, to the nearest millisecond. The sync before it came in before
    // that stamp.
    ReceiverState = 0;
    clock.IntoMillisecondAhead(2100, 500);
    const uint32_t sent = clock.Ms();
    ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, FileFrames(sent - 2000, Pattern(100, 6), "late.dat")));
    clock.Advance(300000);
    ReceiverState = 1;
    ASSERT_TRUE(Feed({}));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Millis(Split(rows[0])[3]), 2000u);
    EXPECT_EQ(LearnedClockOffsetMicros(), learned);
}

TEST_F(ReceiverTest, AFileHeldUpBehindEarlierBytesIsTimedFromWhenTheyHadGone) {
    // A sender that cannot see what still waits in the link stamps its
    // header 900 ms before the header can go. Bytes arrive right up to the
    // header: it was held up behind them, and the file is timed from then
    // (no less than its own line time, 1034 bytes at 921,600 bit/s). After a
    // quiet 300 ms between them (a stall that held the header itself), the
    // file is timed from the earlier bytes' arrival, with half a millisecond
    // allowed for a late read.
    struct Case {
        const char* what;
        uint64_t quietMicros;  // from the earlier bytes to the file
        uint32_t ms;
        uint32_t bps;
    };
    const Case cases[] = {
        {"right behind earlier bytes", 0, 11, 921568},  // in 11,220 us
        {"after a quiet line", 300000, 301, 34409},     // 1034 bytes in 300,500 us
    };
    size_t files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetClockOffset();
        HeldClock clock(TimerCountMicroseconds());
        ASSERT_NO_FATAL_FAILURE(SyncArrivesWhileOff(clock));

        ReceiverState = 0;
        clock.IntoMillisecondAhead(1000, 0);
        const uint32_t stamp = clock.Ms();
        clock.Advance(900000);
        ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, Bytes(8, 'x')));
        clock.Advance(c.quietMicros);
        ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, FileFrames(stamp, Pattern(1000, 8), "held.dat"), 8));
        ReceiverState = 1;
        ASSERT_TRUE(Feed({}));
        auto rows = Records("Received");
        ASSERT_EQ(rows.size(), ++files);
        EXPECT_EQ(Millis(Split(rows.back())[3]), c.ms);
        EXPECT_EQ(static_cast<uint32_t>(std::stoul(Split(rows.back())[4])), c.bps);
    }
}

TEST_F(ReceiverTest, AFileIsRatedFromItsMicrosecondsNotItsWholeMilliseconds) {
    // A file timed 1000 ms and 340 us: its record and result frame show
    // 1000 ms, its rate is 1034 x 10^7 / 1,000,340 = 10,336 bps, not the
    // 10,340 that 1000 ms would give; the results file has both times.
    const std::string results = TestDir() + "/work/rated.jsonl";
    char why[64] = "";
    ASSERT_EQ(ResultsOpen(results.c_str(), why, sizeof why), 1) << why;
    HeldClock clock(TimerCountMicroseconds());
    ASSERT_NO_FATAL_FAILURE(SyncArrivesWhileOff(clock));
    const int64_t offset = LearnedClockOffsetMicros();
    ASSERT_EQ(offset, 400 - SyncLineMicros());

    // The file, stamped 1000 ms before its last byte came, 100 ms after the
    // sync came in.
    ReceiverState = 0;
    clock.IntoMillisecondAhead(1100, static_cast<uint64_t>(offset) + 340);
    ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, FileFrames(clock.Ms() - 1000, Pattern(1000, 8), "rated.dat")));
    ReceiverState = 1;
    ASSERT_TRUE(Feed({}));
    ResultsClose();
    EXPECT_EQ(LearnedClockOffsetMicros(), offset);

    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Split(rows[0])[2], "1034");
    EXPECT_EQ(Split(rows[0])[3], "1.000");
    EXPECT_EQ(Split(rows[0])[4], "10336");

    ASSERT_EQ(ResponseQueueLength(), RESULT_FRAME_SIZE);
    Bytes frame(testQueueBlock, testQueueBlock + RESULT_FRAME_SIZE);
    EXPECT_EQ(GetLe(frame, RESULT_BYTES), 1034u);
    EXPECT_EQ(GetLe(frame, RESULT_MS), 1000u) << "the wire carries milliseconds";
    EXPECT_EQ(GetLe(frame, RESULT_BPS), 10336u);

    std::string text = ReadFileText(results);
    std::remove(results.c_str());
    EXPECT_NE(text.find("\"ms\":1000,\"us\":1000340,\"bps\":10336,"), std::string::npos) << text;
}

TEST_F(ReceiverTest, WithItsOwnClockAFileIsTimedFromTheMicrosecondItsStampWasTaken) {
    // A copy whose frames come back to it noted the stamp it took 700 us
    // into the millisecond the header names; the file's last byte reaches
    // the port 1000 ms later, 340 us into that millisecond: 999,640 us, not
    // the 1,000,340 us that the stamp's whole millisecond gives. Another
    // stamp of its own (the next file's) changes nothing, nor does one that
    // names another millisecond; without the own clock nothing is noted.
    struct Case {
        const char* what;
        bool ownClock;
        int64_t noteAtMs;  // the millisecond noted, from the file's stamp
        const char* times;
    };
    const Case cases[] = {
        {"own clock, stamp noted", true, 0, "\"ms\":1000,\"us\":999640,"},
        {"own clock, another stamp noted", true, 1, "\"ms\":1000,\"us\":1000340,"},
        {"two copies", false, 0, "\"ms\":1000,\"us\":1000340,"},
    };
    const std::string results = TestDir() + "/work/own.jsonl";
    // Each file comes after a quiet line: more than its time after the bytes
    // before it (the sync after the case before).
    HeldClock clock(TimerCountMicroseconds());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char why[64] = "";
        ASSERT_EQ(ResultsOpen(results.c_str(), why, sizeof why), 1) << why;
        UseOwnClock(c.ownClock);
        clockOffset = 0;
        clock.IntoMillisecondAhead(1100, 340);
        const uint32_t stamp = clock.Ms() - 1000;
        NoteOwnStamp(static_cast<uint32_t>(stamp + c.noteAtMs), 700);
        NoteOwnStamp(stamp + 5, 100);
        ReceiverState = 0;
        ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, FileFrames(stamp, Pattern(1000, 8), "own.dat")));
        ReceiverState = 1;
        ASSERT_TRUE(Feed({}));
        ResultsClose();
        UseOwnClock(false);
        const std::string text = ReadFileText(results);
        std::remove(results.c_str());
        EXPECT_NE(text.find(c.times), std::string::npos) << text;
    }
}

TEST_F(ReceiverTest, AFileIsNotTimedShortByTheLateReadTheOffsetWasLearnedFrom) {
    // The peer reads the same clock, so the true offset is 0. Its sync and
    // the file's header each come after a quiet line and are read 350 us
    // after they arrived (a wake-up on a busy machine): the offset learned is
    // 350 us too high. The file's data and trailer come on a busy line and
    // are read as they arrive, its last byte its line time after its stamp:
    // 10,034 bytes at 921,600 bit/s, 108,875 us. Timed with the offset alone
    // it would take 350 us less and read 1.0032 of the line; it reads the
    // line rate, from its line time rounded up (108,876 us).
    HeldClock clock(TimerCountMicroseconds());
    ReceiverState = 0;
    clock.IntoMillisecondAhead(100, 0);
    const uint32_t syncStamp = clock.Ms();
    clock.Advance(static_cast<uint64_t>(SyncLineMicros()) + 350);
    ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, SyncFrame(syncStamp, 'B', '0')));
    ReceiverState = 1;
    TestFlags.syncReceived = 0;
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    ASSERT_EQ(LearnedClockOffsetMicros(), 350);

    ReceiverState = 0;
    clock.IntoMillisecondAhead(100, 0);
    const uint32_t stamp = clock.Ms();
    const Bytes frames = FileFrames(stamp, Pattern(10000, 9), "busy.dat");
    const uint32_t bytes = static_cast<uint32_t>(frames.size());
    ASSERT_EQ(FrameLineMicros(bytes), 108875);
    const uint64_t headerAt = static_cast<uint64_t>(FrameLineMicros(HEADER_FRAME_SIZE)) + 350;
    clock.Advance(headerAt);
    ASSERT_NO_FATAL_FAILURE(ArriveNow(peer, Bytes(frames.begin(), frames.begin() + HEADER_FRAME_SIZE)));
    clock.Advance(static_cast<uint64_t>(FrameLineMicros(bytes)) - headerAt);
    ASSERT_NO_FATAL_FAILURE(
        ArriveNow(peer, Bytes(frames.begin() + HEADER_FRAME_SIZE, frames.end()), HEADER_FRAME_SIZE));
    ReceiverState = 1;
    ASSERT_TRUE(Feed({}));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Split(rows[0])[2], "10034");
    EXPECT_EQ(Split(rows[0])[3], "0.109");
    EXPECT_EQ(Split(rows[0])[4], "921598") << "10,034 bytes in 108,876 us";
    // The offset itself is left as it was learned.
    EXPECT_EQ(LearnedClockOffsetMicros(), 350);
}

TEST_F(ReceiverTest, AClearedOffsetIsLearnedAgain) {
    // Each sync alone: a later sync that came through sooner would lower the
    // offset (see ALaterFrameThatCameThroughSoonerLowersTheOffset).
    auto syncAlone = [this](uint32_t stamp) {
        TestFlags.syncReceived = 0;
        peer.Send(SyncFrame(stamp, 'B', '0'));
        return PumpUntil([] { return TestFlags.syncReceived == 1; });
    };
    ASSERT_TRUE(syncAlone(ClockMs() - 3000));
    EXPECT_GE(clockOffset, 2999u);
    // Cleared (a new test, a new modem connection): the next sync teaches it,
    // higher as it may be.
    ForgetClockOffset();
    ASSERT_TRUE(syncAlone(ClockMs() + 7000));
    EXPECT_LE(static_cast<int32_t>(clockOffset), -6990);
    ForgetClockOffset();
    ASSERT_TRUE(syncAlone(ClockMs() + 5000));
    EXPECT_LE(static_cast<int32_t>(clockOffset), -4990);
    EXPECT_GE(static_cast<int32_t>(clockOffset), -5001);
    // Cleared by setting it to 0 over a learned value, as a peer's driver might.
    clockOffset = 0;
    ASSERT_TRUE(syncAlone(ClockMs() - 1000));
    EXPECT_GE(clockOffset, 999u);
    EXPECT_LE(clockOffset, 1100u);
}

TEST_F(ReceiverTest, AFileWhoseHeaderCameThroughSoonerLowersTheOffsetAndIsTimedWithIt) {
    HeldClock clock(TimerCountMicroseconds());
    ASSERT_NO_FATAL_FAILURE(LearnFromAHeldUpSync(clock));
    // The header, stamped with the millisecond it reaches the port in, comes
    // through at once, 400 us into it; the rest follows 30 ms later. The
    // offset falls to those 400 us less the header's line time, and the file
    // took the 30 ms and its header's line time (30.3 ms), not 30 - 20.
    clock.IntoMillisecondAhead(100, 400);
    Bytes rest = SendHeaderNow(Pattern(50, 3), "soon.dat", true);
    clock.Advance(30000);
    peer.Send(rest);
    ASSERT_TRUE(PumpUntil([this] { return !Records("Received").empty(); }));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Millis(Split(rows[0])[3]), 30u);
    EXPECT_EQ(LearnedClockOffsetMicros(), 400 - FrameLineMicros(HEADER_FRAME_SIZE));
    EXPECT_EQ(clockOffset, 0u);
}

TEST_F(ReceiverTest, ALaterSyncThatCameThroughSoonerLowersTheOffset) {
    HeldClock clock(TimerCountMicroseconds());
    ASSERT_NO_FATAL_FAILURE(LearnFromAHeldUpSync(clock));
    // A sync stamped with the millisecond it reaches the port in, 400 us
    // into it: the offset falls to those 400 us less its line time.
    clock.IntoMillisecondAhead(100, 400);
    TestFlags.syncReceived = 0;
    peer.Send(SyncFrame(clock.Ms(), '-', '-'));
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    EXPECT_EQ(LearnedClockOffsetMicros(), 400 - SyncLineMicros());
    EXPECT_EQ(clockOffset, 0u);
}

TEST_F(ReceiverTest, AFileThatFailsItsCheckLeavesTheOffsetAlone) {
    // Its header's stamp is only known good once the file's CRC checks out.
    HeldClock clock(TimerCountMicroseconds());
    ASSERT_NO_FATAL_FAILURE(LearnFromAHeldUpSync(clock));
    Bytes rest = SendHeaderNow(Pattern(50, 3), "bad.dat", false);
    peer.Send(rest);
    ASSERT_TRUE(PumpUntil([this] { return !ErrorLines().empty(); }));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"*** Receive Error: Bad frame check sequence ***"});
    EXPECT_GE(clockOffset, 19u);
}

TEST_F(ReceiverTest, AnOffsetSetFromOutsideIsNotLowered) {
    clockOffset = 5000;
    TestFlags.syncReceived = 0;
    peer.Send(SyncFrame(ClockMs(), '-', '-'));
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    Bytes rest = SendHeaderNow(Pattern(50, 3), "outside.dat", true);
    peer.Send(rest);
    ASSERT_TRUE(PumpUntil([this] { return !Records("Received").empty(); }));
    EXPECT_EQ(clockOffset, 5000u);
}

TEST_F(ReceiverTest, NegativeElapsedTimeIsReportedAsOneMillisecond) {
    clockOffset = 0;
    ASSERT_TRUE(Feed(FileFrames(ClockMs() + 600000, Pattern(10, 7), "future")));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Split(rows[0])[3], "0.001");
    EXPECT_EQ(GetLe(Bytes(testQueueBlock, testQueueBlock + 66), 6), 1u);
}

TEST_F(ReceiverTest, ResultFrameIsLoggedWithThePeersFigures) {
    StatusCells.bps[ROW_RX] = 77;
    Awaits("sixteen-chars.ab", 102434);
    ASSERT_TRUE(Feed(ResultFrame(102434, 9876, 103783, "sixteen-chars.ab", "Sent", "remark")));
    auto rows = Records("Sent");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Sent\tsixteen-chars.ab\t102434\t9.876\t103783\tremark");
    EXPECT_EQ(StatusCells.bps[ROW_RX], 0u);
    EXPECT_EQ(ResponseQueueLength(), 0);
}

// Result frames that answer no file waiting for one: a name never sent, a
// file answered already, bytes that are not the file's (a forged
// 4,294,967,295). None becomes a record or enters the figures; each is one
// line and one protocol error in the summary, and the test counts as failed.
TEST_F(ReceiverTest, ResultFramesForNoWaitingFileAreRefusedAndCounted) {
    ResetAnswers();
    OutcomeReset();
    Awaits("three.bin", 1034);
    Awaits("sent.bin", 134);
    ASSERT_TRUE(Feed(Concat({ResultFrame(4000000, 1000, 40000, "never-sent.bin", "Received", ""),
                             ResultFrame(0xFFFFFFFFu, 1, 0xFFFFFFFFu, "three.bin", "Sent", ""),
                             ResultFrame(134, 10, 134000, "sent.bin", "Sent", ""),
                             ResultFrame(134, 10, 134000, "sent.bin", "Sent", "")})));
    auto rows = TxtRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Sent\tsent.bin\t134\t0.010\t134000\t");
    std::vector<std::string> refused;
    for (const std::string& line : ScreenLines())
        if (line.rfind("*** Result for", 0) == 0) refused.push_back(line);
    EXPECT_EQ(refused, (std::vector<std::string>{"*** Result for a file not sent: never-sent.bin ***",
                                                 "*** Result for a file not sent: three.bin ***",
                                                 "*** Result for a file not sent: sent.bin ***"}));
    EXPECT_EQ(Outcome.sent, 1u);
    EXPECT_EQ(Outcome.received, 0u);
    EXPECT_EQ(Outcome.bytesSum, 134u);
    EXPECT_EQ(Outcome.status, STATUS_FAILED);
    // The forged frame did not answer three.bin: the answer for the later
    // sent.bin gave it up as lost.
    EXPECT_EQ(UnansweredFiles(), 0u);
    EXPECT_EQ(AnswersGivenUp(), 1u);

    SummaryFigures figures;
    SummaryCollect(&figures);
    char counts[512];
    FormatSummaryCounts(counts, sizeof counts, figures);
    const std::string text = counts;
    EXPECT_NE(text.find("sent=1 "), std::string::npos) << text;
    // The new count comes last, after every count a reader knew before.
    EXPECT_EQ(text.substr(text.rfind(' ') + 1), "protocol_errors=3") << text;
    EXPECT_EQ(figures.bytes, 134u);
    EXPECT_EQ(figures.files, 1u);
}

// The control bytes a text holds (below 0x20, and 0x7F).
std::string ControlBytesIn(const std::string& text) {
    std::string found;
    for (char c : text) {
        auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) found.push_back(c);
    }
    return found;
}

TEST_F(ReceiverTest, ControlBytesOfAReceivedNameAreEscapedInEveryLog) {
    // A name that would end the row, start a forged one and send a terminal
    // sequence.
    const std::string name = "a\tb\r\nReceived\x1b[2";
    ASSERT_EQ(name.size(), 16u);
    Bytes file = FileFrames(ClockMs(), Pattern(100, 12), name);
    peer.Send(Bytes(file.begin(), file.begin() + 29));
    ASSERT_TRUE(PumpUntil([] { return ReceiverState == 6; }));
    EXPECT_EQ(std::string(StatusCells.name[ROW_RX]), "a\\x09b\\x0D\\x0AR");
    ASSERT_TRUE(Feed(Bytes(file.begin() + 29, file.end())));

    const std::string shown = "a\\x09b\\x0D\\x0AReceived\\x1B[2";
    std::vector<std::string> rows = TxtRows();
    ASSERT_EQ(rows.size(), 1u);
    auto f = Split(rows[0]);
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[0], "Received");
    EXPECT_EQ(f[1], shown);
    EXPECT_EQ(f[2], "134");
    std::vector<std::string> lines = ScreenLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 11 + shown.size()), "Received   " + shown);
    EXPECT_EQ(lines[0].substr(11 + shown.size(), 11), "        134");
    CloseLogFiles();
    const std::string log = ReadFileText(dir + "/KOV_COM1.LOG");
    OpenLogFiles();
    EXPECT_EQ(log, lines[0] + "\r\n");

    // The result frame gives the peer its name back byte for byte.
    ASSERT_EQ(ResponseQueueLength(), 66);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&testQueueBlock[14]), 16), name);
}

TEST_F(ReceiverTest, ControlBytesOfAResultFrameAreEscapedAndTheRecordStaysWhole) {
    std::string name;
    for (int i = 1; i <= 16; ++i) name.push_back(static_cast<char>(i));
    const std::string event = "Sent\r\nReceived\t";
    const std::string remarks = "\x1b]0;pwn\x07\x7f\xc3\xa9";
    Awaits(name, 102434);
    ASSERT_TRUE(Feed(ResultFrame(102434, 9876, 103783, name, event, remarks)));

    const std::string shownName = "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0A\\x0B\\x0C\\x0D\\x0E\\x0F\\x10";
    const std::string shownEvent = "Sent\\x0D\\x0AReceived\\x09";
    const std::string shownRemarks = "\\x1B]0;pwn\\x07\\x7F\xc3\xa9";  // UTF-8 kept
    std::vector<std::string> rows = TxtRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], shownEvent + "\t" + shownName + "\t102434\t9.876\t103783\t" + shownRemarks);
    std::vector<std::string> lines = ScreenLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              shownEvent + " " + shownName + "    102,434 bytes      9.876 sec     103,783 bps " + shownRemarks);
    EXPECT_EQ(ControlBytesIn(lines[0]), "");
    CloseLogFiles();
    const std::string log = ReadFileText(dir + "/KOV_COM1.LOG");
    OpenLogFiles();
    EXPECT_EQ(log, lines[0] + "\r\n");
}

TEST_F(ReceiverTest, OverrunBetweenStepsIsReportedWithoutReading) {
    // Header and data together; the data hides a sync frame. The error is
    // reported at the step after it was raised, without a read, so the data
    // is then hunted through and the sync found.
    Bytes data = Concat({Pattern(50, 8), SyncFrame(ClockMs(), 'M', 'M'), Pattern(50, 9)});
    TestFlags.syncReceived = 0;
    // The header and the first data bytes; a pass takes all that has come,
    // so the rest follows once the receiver is inside the data.
    Bytes file = FileFrames(ClockMs(), data, "overrun");
    peer.Send(Bytes(file.begin(), file.begin() + 29 + 20));
    ASSERT_TRUE(PumpUntil([] { return ReceiverState == 6; }));
    // The rest comes in (the port has it) while the receiver does not step.
    const size_t rest = file.size() - 29 - 20;
    peer.Send(Bytes(file.begin() + 29 + 20, file.end()));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (LinkInputWaiting() < rest && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(LinkInputWaiting(), rest);
    ReceiveError = 1;  // as the link-event handler does on RxOverrun
    ReceiverStep();
    EXPECT_EQ(ReceiverState, 1);
    EXPECT_EQ(ReceiveError, 0);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"*** Receive Error: Receiver UART overrun ***"});
    EXPECT_EQ(StatusCells.lamp[ROW_RX], LAMP_RED);
    EXPECT_EQ(StatusCells.name[ROW_RX][0], '\0');
    ASSERT_TRUE(PumpUntil([] { return TestFlags.syncReceived == 1; }));
    EXPECT_TRUE(Records("Received").empty());
}

TEST_F(ReceiverTest, StoppedTestDrainsWithoutInterpreting) {
    TestFlags.stopRequested = 1;
    peer.Send(Concat({FileFrames(ClockMs(), Pattern(500, 10), "drained"), SyncFrame(ClockMs(), 'D', 'D')}));
    ASSERT_TRUE(PumpUntil([&] { return peer.PendingToSend() == 0; }));
    auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < settle) PumpEvents();
    EXPECT_EQ(TestFlags.syncReceived, 0);
    EXPECT_NE(LastSyncFrame()[6], 'D');
    EXPECT_EQ(ReceiverState, 1);
    TestFlags.stopRequested = 0;
    ASSERT_TRUE(Feed({}));
    EXPECT_TRUE(Records("Received").empty());
}

TEST_F(ReceiverTest, QueueTakesTheAnswersOfAnOrdinaryTestAndRefusesOnlyPastItsLimit) {
    OutcomeReset();
    TestFlags.testRunning = 1;
    // The answers to 60,000 one-byte files that came in while this copy sent
    // a 10 MB file of its own (some 130,000 would fit in that time) all wait.
    std::string boxes = CaptureStderrOf([] {
        for (uint32_t i = 0; i < 60000; ++i) {
            Bytes frame = ResultFrame(i, 1, 2, "q", "Sent", "");
            QueueResponse(frame.data(), 66);
        }
    });
    EXPECT_EQ(boxes, "");
    EXPECT_EQ(TestFlags.stopRequested, 0);
    ASSERT_EQ(ResponseQueueLength(), 60000u * 66);

    const uint32_t fit = RESPONSE_QUEUE_LIMIT / 66;
    Bytes frame = ResultFrame(0, 1, 2, "q", "Sent", "");
    for (uint32_t i = 60000; i < fit; ++i) {
        PutLe(frame, 2, i);
        QueueResponse(frame.data(), 66);
    }
    EXPECT_EQ(TestFlags.stopRequested, 0);
    ASSERT_EQ(ResponseQueueLength(), fit * 66);
    // Every frame kept in order across the moves from block to heap.
    for (uint32_t i : {0u, 150u, 151u, 1000u, 59999u, fit - 1})
        EXPECT_EQ(GetLe(Bytes(ResponseQueueData() + i * 66, ResponseQueueData() + i * 66 + 66), 2), i) << i;

    // The next is refused: the test stops, the log says why, the test counts
    // as failed, and no box opens while it runs.
    boxes = CaptureStderrOf([&] {
        QueueResponse(frame.data(), 66);
        QueueResponse(frame.data(), 66);
    });
    EXPECT_EQ(boxes, "");
    EXPECT_EQ(TestFlags.stopRequested, 1);
    EXPECT_EQ(ResponseQueueLength(), fit * 66);
    EXPECT_EQ(Outcome.status, STATUS_FAILED);
    std::vector<std::string> said;
    for (const std::string& line : ScreenLines())
        if (line.find("queue responses") != std::string::npos) said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{"*** Not enough memory to queue responses ***"});
    // The box comes when the test is over.
    TestFlags.testRunning = 0;
    boxes = CaptureStderrOf([] { CloseLogFiles(); });
    EXPECT_EQ(boxes, "KOVCOM: Not enough memory to queue responses.\n");
    OpenLogFiles();
    ResetResponseQueue();
    EXPECT_EQ(ResponseQueueLength(), 0u);
    EXPECT_EQ(ResponseQueueData(), testQueueBlock);
}

TEST_F(ReceiverTest, AGrownQueueGoesOutWholeAndInOrder) {
    Bytes queued;
    for (uint32_t i = 0; i < 400; ++i) {
        Bytes frame = ResultFrame(i, 1, 2, "many", "Sent", "");
        QueueResponse(frame.data(), 66);
        queued.insert(queued.end(), frame.begin(), frame.end());
    }
    FlushResponses();
    ASSERT_TRUE(WaitReceived(queued.size()));
    EXPECT_EQ(peer.Received(), queued);
    EXPECT_EQ(ResponseQueueLength(), 0u);
    // Emptied, the queue gives its heap buffer back.
    EXPECT_EQ(ResponseQueueData(), testQueueBlock);
}

TEST_F(ReceiverTest, AFrameWhoseBytesStopIsDroppedAfterTenSecondsAndTheNextIsTaken) {
    // A header announcing 5,000 bytes followed by only 100 of them: without
    // the time-out every later frame, the sync included, would be counted as
    // that file's data. The waits run ten times shorter: the ten seconds
    // are one, the line still names the program's ten.
    SetLongWaitDivisor(10);
    Bytes frames = FileFrames(ClockMs(), Pattern(5000, 3), "cut.dat");
    peer.Send(Bytes(frames.begin(), frames.begin() + 29 + 100));
    ASSERT_TRUE(PumpUntil([] { return std::string(StatusCells.name[ROW_RX]) == "cut.dat"; }));
    // Nothing is given up before the ten seconds (shortened: 900 of 1000 ms).
    EXPECT_FALSE(PumpUntil([this] { return !ErrorLines().empty(); }, 900));
    ASSERT_TRUE(PumpUntil([this] { return !ErrorLines().empty(); }, 3000));
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{"*** Receive Error: No data for 10 s, frame dropped ***"});
    EXPECT_EQ(StatusCells.lamp[ROW_RX], LAMP_RED);
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), Pattern(200, 4), "next.dat")));
    auto rows = Records("Received");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Split(rows[0])[1], "next.dat");
    EXPECT_EQ(ErrorLines().size(), 1u);
}

TEST_F(ReceiverTest, ASlowButSteadyFrameIsNotDropped) {
    // Bytes every 3 s keep a frame alive for 12 s and more; with the waits
    // ten times shorter, every 300 ms for 1.2 s against a 1 s silence.
    SetLongWaitDivisor(10);
    Bytes frames = FileFrames(ClockMs(), Pattern(6, 5), "slow.dat");
    for (size_t i = 0; i < frames.size(); i += 5) {
        peer.Send(Bytes(frames.begin() + i, frames.begin() + std::min(frames.size(), i + 5)));
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(i < 20 ? 300 : 10);
        while (std::chrono::steady_clock::now() < until) PumpEvents();
    }
    ASSERT_TRUE(Feed({}));
    EXPECT_EQ(Records("Received").size(), 1u);
    EXPECT_TRUE(ErrorLines().empty());
}

class FlushTest : public ReceiverTest {
protected:
    uint16_t TxQueueSize() override { return 512; }
};

TEST_F(FlushTest, FrameQueuedDuringAFlushGoesOutWithTheNext) {
    // 100 frames take about 70 ms on the line; meanwhile the peer's file
    // arrives and its result frame is queued behind them.
    Bytes queued;
    for (int i = 0; i < 100; ++i) {
        Bytes frame = ResultFrame(static_cast<uint32_t>(i), 1, 2, "q", "Sent", "");
        QueueResponse(frame.data(), 66);
        queued.insert(queued.end(), frame.begin(), frame.end());
    }
    peer.SendAfter(66, FileFrames(ClockMs(), Pattern(100, 11), "during"));
    FlushResponses();
    ASSERT_TRUE(WaitReceived(queued.size()));
    Bytes wire = peer.Received();
    ASSERT_GE(wire.size(), queued.size());
    EXPECT_TRUE(std::equal(queued.begin(), queued.end(), wire.begin()));

    // If the file was not complete before the flush ended, let it finish.
    ASSERT_TRUE(PumpUntil([] { return ResponseQueueLength() == 66; }));
    Bytes kept(testQueueBlock, testQueueBlock + 66);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&kept[14]), 6), "during");
    FlushResponses();
    ASSERT_TRUE(WaitReceived(queued.size() + 66));
    EXPECT_EQ(ResponseQueueLength(), 0);
    wire = peer.Received();
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), wire.begin() + queued.size()));
}

TEST_F(ReceiverTest, AFileIsSaidToHaveComeFasterThanTheLineOnlyWhenItsBytesDid) {
    // The offset is learned 20 ms too high from a sync read late. A file of
    // 20,000 bytes (20,034 with its frames: 217.4 ms at 921,600 bit/s) is
    // stamped as it starts; its header and first bytes are read `firstAt`
    // microseconds on (too late to lower the offset), the rest at `lastAt`.
    // Timed from its stamp, each reads well above the line; only the one
    // whose bytes after that first read came in faster than the line (the
    // far end's line ran at twice this one's) is said to.
    struct Case {
        const char* what;
        uint64_t firstAt;
        uint64_t lastAt;
        bool warned;
    };
    const Case cases[] = {
        {"a late first read, the rest at the line's rate", 20000, 217400, false},
        {"the rest at twice the line's rate", 20000, 108700, true},
    };
    size_t warnings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetClockOffset();
        HeldClock clock(TimerCountMicroseconds());
        ASSERT_NO_FATAL_FAILURE(LearnFromAHeldUpSync(clock));
        const uint32_t stamp = clock.Ms();
        const Bytes frames = FileFrames(stamp, Pattern(20000, 5), "fast.dat");
        const size_t first = HEADER_FRAME_SIZE + 2000;
        clock.Advance(c.firstAt);
        const uint32_t taken = ReceiverBytesTaken();
        peer.Send(Bytes(frames.begin(), frames.begin() + first));
        ASSERT_TRUE(PumpUntil([taken, first] { return ReceiverBytesTaken() - taken >= first; }));
        clock.Advance(c.lastAt - c.firstAt);
        const size_t before = Records("Received").size();
        peer.Send(Bytes(frames.begin() + first, frames.end()));
        ASSERT_TRUE(PumpUntil([this, before] { return Records("Received").size() > before; }));
        size_t seen = 0;
        for (const std::string& line : ScreenLines())
            if (line.find("*** fast.dat arrived at ") == 0) ++seen;
        if (c.warned) ++warnings;
        EXPECT_EQ(seen, warnings);
    }
}
