// The master's closing sync in a modem mode: the slave answers and hangs up,
// so its reply and the modem's "NO CARRIER" often come in the same read. The
// reply ends the test cleanly; a hang-up with no reply is a lost carrier.
#include <string>

#include "engine/drivers.h"
#include "engine/port_events.h"
#include "tests/engine/pty_link.h"

namespace {

const std::string NO_CARRIER_TEXT = "\r\nNO CARRIER\r\n";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ClosingSync : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        LinkSetCallback(OnLinkEvent, 0);
        Settings.ConnectMode = 3;
        TestFlags.connected = 1;
        ReceiverState = 1;
    }
    bool LoggedCarrierLost() {
        for (const std::string& line : ScreenLines())
            if (line.find("*** Carrier Lost ***") != std::string::npos) return true;
        return false;
    }
};

TEST_F(ClosingSync, AReplyReadTogetherWithNoCarrierEndsTheTestCleanly) {
    // One write after the 12 bytes of the master's sync: the reply, then the
    // modem's hang-up line.
    peer.SendAfter(12, Concat({SyncFrame(1000, '-', '-'), Text(NO_CARRIER_TEXT)}));
    FinalSync();
    EXPECT_EQ(TestFlags.stopRequested, 0);
    EXPECT_FALSE(LoggedCarrierLost());
}

TEST_F(ClosingSync, AHangUpWithoutAReplyIsALostCarrier) {
    peer.SendAfter(12, Text(NO_CARRIER_TEXT));
    FinalSync();
    EXPECT_EQ(TestFlags.stopRequested, 1);
    EXPECT_TRUE(LoggedCarrierLost());
}

}  // namespace
