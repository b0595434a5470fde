// The watch for a lost carrier: the modem's NO CARRIER text is data inside a
// frame's data and counts only when that frame is left with nothing after
// it; where the device reports carrier detect and it has followed the
// carrier, the line decides and the text is not taken.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/link/link_support.h"

namespace {

using E = std::vector<int16_t>;

bool inFrame = false;
bool InFrame() { return inFrame; }

const std::string NO_CARRIER_LINE = "\r\nNO CARRIER\r\n";

class CarrierWatch : public ::testing::Test {
protected:
    void SetUp() override {
        inFrame = false;
        LinkSetCallback(RecordEvent, 0);
        LinkSetStats(&LinkStats);
        ASSERT_TRUE(pty.Open(1));
        int16_t acx = -1;
        ASSERT_EQ(LinkOpen(1, 115200, 4096, 4096, &acx), OpenOk);
        LinkSetFrameQuery(InFrame);
        TakeEvents();
    }
    void TearDown() override {
        LinkClose();
        LinkSetFrameQuery(nullptr);
    }
    // One read of what arrives (nothing when text is empty); true when it
    // raised CarrierLost.
    bool ReadLost(const std::string& text) {
        uint8_t buf[256];
        if (!text.empty()) {
            EXPECT_TRUE(Arrive(pty, text));
            TakeEvents();
        }
        uint16_t n = LinkRead(buf, sizeof buf);
        EXPECT_EQ(n, text.size());
        E events = TakeEvents();
        return std::count(events.begin(), events.end(), CarrierLost) != 0;
    }
    PtyPair pty;
};

}  // namespace

TEST_F(CarrierWatch, TheTextOutsideAFrameIsACarrierLoss) { EXPECT_TRUE(ReadLost(NO_CARRIER_LINE)); }

TEST_F(CarrierWatch, TheTextInAFramesDataIsDataWhenMoreFollows) {
    inFrame = true;
    EXPECT_FALSE(ReadLost("payload" + NO_CARRIER_LINE));
    EXPECT_FALSE(ReadLost("more data"));
    inFrame = false;
    EXPECT_FALSE(ReadLost(""));
    EXPECT_FALSE(ReadLost(""));
}

TEST_F(CarrierWatch, TheTextInAFramesDataFollowedBySilenceWasTheModems) {
    inFrame = true;
    EXPECT_FALSE(ReadLost("payload" + NO_CARRIER_LINE));
    const int64_t start = TestNowMs();
    bool lost = false;
    while (!lost && TestNowMs() - start < 3000) {
        lost = ReadLost("");
        if (!lost) SleepMs(10);
    }
    EXPECT_TRUE(lost);
    EXPECT_GE(TestNowMs() - start, 900) << "data that pauses a moment is still data";
    EXPECT_FALSE(ReadLost("")) << "reported once";
}

TEST_F(CarrierWatch, TheTextThatEndedAFrameLeftSilentWasTheModems) {
    inFrame = true;
    EXPECT_FALSE(ReadLost(NO_CARRIER_LINE));
    EXPECT_FALSE(ReadLost(""));
    // The receiver gave the stalled frame up: the text was the modem's.
    inFrame = false;
    EXPECT_TRUE(ReadLost(""));
    EXPECT_FALSE(ReadLost("")) << "reported once";
}

TEST_F(CarrierWatch, ACarrierDetectThatFollowsTheCarrierDecides) {
    CommFakeCarrier(0, 0);
    EXPECT_FALSE(ReadLost(""));
    CommFakeCarrier(0, 1);  // the call is up
    EXPECT_FALSE(ReadLost(""));
    // The text alone, with the carrier still on, is not a loss.
    EXPECT_FALSE(ReadLost(NO_CARRIER_LINE));
    inFrame = true;
    EXPECT_FALSE(ReadLost(NO_CARRIER_LINE));
    inFrame = false;
    EXPECT_FALSE(ReadLost(""));
    // The carrier drops in the middle of a frame: lost, once.
    inFrame = true;
    CommFakeCarrier(0, 0);
    EXPECT_TRUE(ReadLost(""));
    EXPECT_FALSE(ReadLost(""));
    // The next call, and its drop.
    CommFakeCarrier(0, 1);
    EXPECT_FALSE(ReadLost(""));
    CommFakeCarrier(0, 0);
    EXPECT_TRUE(ReadLost(""));
}

TEST_F(CarrierWatch, ACarrierDetectNeverSeenOffLeavesTheTextWatch) {
    // A modem that holds carrier detect on at all times tells nothing.
    CommFakeCarrier(0, 1);
    EXPECT_FALSE(ReadLost(""));
    EXPECT_TRUE(ReadLost(NO_CARRIER_LINE));
    inFrame = true;
    EXPECT_FALSE(ReadLost(NO_CARRIER_LINE));
    inFrame = false;
    EXPECT_TRUE(ReadLost(""));
}
