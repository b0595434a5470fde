// The line options of an unattended run: a speed given to the driver as it
// is (past the table of speed codes and the enhanced-port rules), and a line
// without CTS flow control.
#include <gtest/gtest.h>

#include "tests/link/link_support.h"

namespace {

class LineOptions : public ::testing::Test {
protected:
    void SetUp() override {
        LinkSetCallback(RecordEvent, 0);
        LinkSetStats(&LinkStats);
        TakeEvents();
        ASSERT_TRUE(pty.Open(1));
    }
    void TearDown() override {
        LinkSetExactSpeed(0);
        LinkSetCtsFlow(1);
        CommFakeEnhancedPort(-1);
    }
    PtyPair pty;
};

}  // namespace

TEST_F(LineOptions, AnExactSpeedGoesToTheDriverAsItIs) {
    // Rates the table has no code for, or refuses without an enhanced port.
    const uint32_t speeds[] = {250000, 1000000, 3000000, 57601, 115200, 921600, 75};
    CommFakeEnhancedPort(0);
    LinkSetExactSpeed(1);
    for (uint32_t speed : speeds) {
        SCOPED_TRACE(speed);
        int16_t acx = -1;
        int16_t result = -1;
        std::string boxes = CaptureStderr([&] { result = LinkOpen(1, speed, 1000, 1000, &acx); });
        ASSERT_EQ(result, OpenOk);
        EXPECT_EQ(boxes, "") << "no warning and no unknown-rate box";
        EXPECT_EQ(CommLineSpeed(0), speed);
        const uint8_t data[4] = {'r', 'a', 't', 'e'};
        EXPECT_EQ(LinkWrite(data, 4), 4);
        std::string far;
        EXPECT_TRUE(ReadBytes(pty.master, 4, &far));
        EXPECT_EQ(far, "rate");
        LinkClose();
    }

    // Without the option the table's rules hold as before.
    LinkSetExactSpeed(0);
    int16_t result = -1;
    std::string boxes = CaptureStderr([&] { result = LinkOpen(1, 250000, 1000, 1000, nullptr); });
    EXPECT_EQ(result, OpenBadSpeed);
    EXPECT_EQ(boxes, "");
}

TEST_F(LineOptions, WithoutFlowControlAnOffCtsHoldsNothing) {
    LinkSetCtsFlow(0);
    ASSERT_EQ(LinkOpen(1, 115200, 1000, 1000, nullptr), OpenOk);
    DCB dcb{};
    ASSERT_EQ(GetCommState(0, &dcb), 0);
    EXPECT_EQ(dcb.Flags & (DCB_fOutxCtsFlow | DCB_fRtsflow), 0);
    EXPECT_EQ(dcb.Flags & DCB_fBinary, DCB_fBinary);
    TakeEvents();

    CommFakeModemLines(0, 1, 0);  // CTS off, as on a cable without it
    const uint8_t data[5] = {'f', 'r', 'e', 'e', '!'};
    EXPECT_EQ(LinkWrite(data, 5), 5);
    std::string far;
    EXPECT_TRUE(ReadBytes(pty.master, 5, &far));
    EXPECT_EQ(far, "free!");
    for (int16_t event : TakeEvents()) EXPECT_NE(event, CtsHoldOn);
    CommFakeModemLines(0, 0, 1);
    LinkClose();

    // The default holds the line while CTS is off.
    LinkSetCtsFlow(1);
    ASSERT_EQ(LinkOpen(1, 115200, 1000, 1000, nullptr), OpenOk);
    ASSERT_EQ(GetCommState(0, &dcb), 0);
    EXPECT_EQ(dcb.Flags & DCB_fOutxCtsFlow, DCB_fOutxCtsFlow);
    CommFakeModemLines(0, 1, 0);
    EXPECT_EQ(LinkWrite(data, 5), 5);
    EXPECT_EQ(ReadFor(pty.master, 200), "");
    CommFakeModemLines(0, 0, 1);
    LinkClose();
}
