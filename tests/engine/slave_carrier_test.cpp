// A slave whose carrier drops: in the middle of a call (a sync still to come,
// or a file under way) it logs and counts a lost carrier and waits for the
// next call; after its answer to the master's closing sync the master hangs
// up on purpose, and the drop says nothing.
#include <string>

#include "engine/drivers.h"
#include "engine/outcome.h"
#include "engine/port_events.h"
#include "tests/engine/pty_link.h"

namespace {

const std::string NO_CARRIER_TEXT = "\r\nNO CARRIER\r\n";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct DropCase {
    const char* name;
    int mode;           // the connect mode the master's syncs carry
    bool closingFirst;  // the master's closing sync comes (and is answered) before the drop
    bool midFile;       // the drop comes in the middle of a file's data
    bool reported;
};

class SlaveCarrier : public LinkTest, public ::testing::WithParamInterface<DropCase> {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        LinkSetCallback(OnLinkEvent, 0);
        TestFlags.slaveMode = 1;
        TestFlags.connected = 1;
        ReceiverState = 1;
        OutcomeReset();
        linesBefore = CarrierLostLines();
    }
    void TearDown() override {
        TestFlags.slaveMode = 0;
        LinkTest::TearDown();
    }
    int linesBefore = 0;
    int CarrierLostLines() {
        int n = 0;
        for (const std::string& line : ScreenLines())
            if (line.find("*** Carrier Lost ***") != std::string::npos) ++n;
        return n;
    }
};

TEST_P(SlaveCarrier, ADropInTheMiddleOfACallIsReportedAndTheSlaveWaitsOn) {
    const DropCase& c = GetParam();
    Settings.ConnectMode = static_cast<uint16_t>(c.mode);
    const uint8_t modeDigit = static_cast<uint8_t>('0' + c.mode);
    peer.Send(SyncFrame(1000, 'S', modeDigit));
    Bytes drop = Text(NO_CARRIER_TEXT);
    if (c.midFile) {
        Bytes file = FileFrames(1100, Pattern(20000, 7), "big.dat");
        drop = Concat({Bytes(file.begin(), file.begin() + 5000), drop});
    }
    // Each of the slave's answers is 12 bytes: the drop follows the last one.
    if (c.closingFirst) {
        peer.SendAfter(12, SyncFrame(1200, 'X', '-'));
        SlaveConnectSync();
        // The closing sync is on its way once the answer has reached the
        // peer; only then may the next trigger be armed.
        ASSERT_TRUE(WaitReceived(12));
        peer.SendAfter(24, drop);
    } else {
        peer.SendAfter(12, drop);
        SlaveConnectSync();
    }
    ASSERT_EQ(TestFlags.stopRequested, 0);
    SlaveHoldLink();
    EXPECT_EQ(TestFlags.stopRequested, 0) << "a slave waits for the next call";
    EXPECT_EQ(TestFlags.connected, 0);
    EXPECT_EQ(CarrierLostLines() - linesBefore, c.reported ? 1 : 0);
    EXPECT_EQ(Outcome.carrierLost, c.reported ? 1u : 0u);
    EXPECT_EQ(Outcome.status, c.reported ? STATUS_SILENT : STATUS_OK);
}

INSTANTIATE_TEST_SUITE_P(Drops, SlaveCarrier,
                         ::testing::Values(DropCase{"WaitingForTheNextSyncOfAOneCallTest", 3, false, false, true},
                                           DropCase{"WaitingForTheClosingSyncOfAPassCall", 2, false, false, true},
                                           DropCase{"WaitingForTheClosingSyncOfAFileCall", 1, false, false, true},
                                           DropCase{"InTheMiddleOfAFile", 2, false, true, true},
                                           DropCase{"AfterTheClosingSyncOfAOneCallTest", 3, true, false, false},
                                           DropCase{"AfterTheClosingSyncOfAPassCall", 2, true, false, false},
                                           DropCase{"AfterTheClosingSyncOfAFileCall", 1, true, false, false}),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

}  // namespace
