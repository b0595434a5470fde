// What a loopback test needs of the receiver: its own clock for the file
// times, and a tap that is told of each file's header, data and end.
#include <string>
#include <vector>

#include "engine/clock_offset.h"
#include "engine/loopback.h"
#include "engine/outcome.h"
#include "tests/engine/pty_link.h"

namespace {

struct TapSeen {
    std::vector<std::string> events;  // "begins NAME SIZE", "ends good" / "ends failed"
    Bytes data;
};

TapSeen seen;

void Begins(const uint8_t* nameField, uint32_t size) {
    seen.events.push_back("begins " +
                          std::string(reinterpret_cast<const char*>(nameField),
                                      strnlen(reinterpret_cast<const char*>(nameField), FRAME_NAME_SIZE)) +
                          " " + std::to_string(size));
}
void Data(const uint8_t* bytes, uint16_t count) { seen.data.insert(seen.data.end(), bytes, bytes + count); }
void Ends(bool checkedOut) { seen.events.push_back(checkedOut ? "ends good" : "ends failed"); }

const ReceivedFileTap tap{Begins, Data, Ends};

class LoopbackReceiver : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ReceiverState = 1;
        seen = TapSeen{};
    }
    void TearDown() override {
        SetReceivedFileTap(nullptr);
        UseOwnClock(false);
        LinkTest::TearDown();
        // The receive error of the broken file is not left for a later
        // test's outcome (or the metrics it folds into).
        Outcome = OutcomeCounts{};
    }
    // A sync frame with that stamp, pumped until it has been taken in.
    bool SyncStamped(uint32_t stamp) {
        TestFlags.syncReceived = 0;
        peer.Send(SyncFrame(stamp, 'S', '0'));
        return PumpUntil([] { return TestFlags.syncReceived == 1; });
    }
    bool ReceivedRecords(size_t n) {
        return PumpUntil([this, n] {
            size_t rows = 0;
            for (const std::string& row : TxtRows()) rows += row.rfind("Received\t", 0) == 0 ? 1 : 0;
            return rows >= n;
        });
    }
};

}  // namespace

TEST_F(LoopbackReceiver, TheTapIsToldOfEachFileItsDataAndWhetherItCheckedOut) {
    SetReceivedFileTap(&tap);
    const Bytes good = Pattern(3000, 1);
    const Bytes bad = Pattern(700, 2);
    Bytes broken = FileFrames(ClockMs(), bad, "bad.dat");
    broken.back() ^= 0x55;  // its trailer's CRC
    peer.Send(Concat({FileFrames(ClockMs(), good, "good.dat"), broken, SyncFrame(ClockMs(), 'S', '0')}));
    ASSERT_TRUE(PumpUntil([] { return seen.events.size() >= 4; }));
    EXPECT_EQ(seen.events,
              (std::vector<std::string>{"begins good.dat 3000", "ends good", "begins bad.dat 700", "ends failed"}));
    EXPECT_EQ(seen.data, Concat({good, bad}));

    // Without a tap nobody is told.
    SetReceivedFileTap(nullptr);
    seen = TapSeen{};
    peer.Send(FileFrames(ClockMs(), good, "again.dat"));
    ASSERT_TRUE(ReceivedRecords(2));
    EXPECT_TRUE(seen.events.empty());
    EXPECT_TRUE(seen.data.empty());
}

TEST_F(LoopbackReceiver, WithItsOwnClockNoFrameTeachesAnOffset) {
    // A sync stamped 20 s ago would teach an offset of 20 s between two
    // copies; a copy whose frames come back to it reads its own clock.
    UseOwnClock(true);
    EXPECT_FALSE(ClockOffsetToLearn());
    ASSERT_TRUE(SyncStamped(ClockMs() - 20000));
    EXPECT_EQ(clockOffset, 0u);
    EXPECT_EQ(LearnedClockOffsetMicros(), 0);
    // Nor does a file's header, checked out as it is.
    peer.Send(FileFrames(ClockMs() - 2000, Pattern(100, 3), "old.dat"));
    ASSERT_TRUE(ReceivedRecords(1));
    EXPECT_EQ(clockOffset, 0u);
    EXPECT_EQ(LearnedClockOffsetMicros(), 0);

    // Off again, the next sync teaches the offset as between two copies.
    UseOwnClock(false);
    EXPECT_TRUE(ClockOffsetToLearn());
    ASSERT_TRUE(SyncStamped(ClockMs() - 20000));
    EXPECT_GE(clockOffset, 19999u);
}

TEST(LoopbackRole, TheRoleIsLoopbackOnlyAfterALoopbackTest) {
    ResetLoopback();
    TestFlags.slaveMode = 0;
    EXPECT_FALSE(LoopbackTest());
    EXPECT_STREQ(TestRoleName(), "master");
    TestFlags.slaveMode = 1;
    EXPECT_STREQ(TestRoleName(), "slave");
    TestFlags.slaveMode = 0;
}

TEST(OwnStamps, EachFileOfOneMillisecondGetsItsOwnStampOldestFirst) {
    // Files come back in the order they went out: of two stamped in one
    // millisecond, the first to come back takes the earlier stamp.
    UseOwnClock(true);
    NoteOwnStamp(5000, 100);
    NoteOwnStamp(5000, 700);
    NoteOwnStamp(5001, 40);
    EXPECT_EQ(TakeOwnStampMicrosPast(5000), 100);
    EXPECT_EQ(TakeOwnStampMicrosPast(5000), 700);
    EXPECT_EQ(TakeOwnStampMicrosPast(5000), 0);
    EXPECT_EQ(TakeOwnStampMicrosPast(5001), 40);
    // Only the last few are kept: a file that never came back is forgotten.
    for (uint32_t i = 0; i < 100; ++i) NoteOwnStamp(6000 + i, static_cast<uint16_t>(i));
    EXPECT_EQ(TakeOwnStampMicrosPast(6000), 0);
    EXPECT_EQ(TakeOwnStampMicrosPast(6099), 99);
    // A new loopback test starts with none.
    UseOwnClock(true);
    EXPECT_EQ(TakeOwnStampMicrosPast(6098), 0);
    UseOwnClock(false);
}
