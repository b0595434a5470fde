// Opening the port for a test (title, port line, error texts) and the link
// events turned into lamps, flags and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/utsname.h>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "link/kovcom.h"
#include "platform/comm/comm.h"
#include "settings/settings.h"
#include "tests/engine/pty_peer.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Reads the caption back from the main window, so the tests compare what OpenTestPort and
// CloseTestPort really put there.
std::string Title() {
    char t[64];
    GetWindowText(mainWindow, t, sizeof t);
    return t;
}

// Lines count from 1, so the newest one sits at lineCount itself. An empty store has no such line
// and gives an empty string. The text comes with its own length, and the copy goes by that instead
// of looking for a terminator.
std::string LastLine() {
    if (LineStore.lineCount == 0) return "";
    const char* text;
    uint16_t length;
    LineStoreGet(LineStore.lineCount, &text, &length);
    return std::string(text, length);
}

// The port line carries the release of the running kernel, so the expected text has to be built on
// the machine that runs the test.
std::string KernelRelease() {
    utsname u{};
    uname(&u);
    return u.release;
}

// Gives each test a started program, with COM1 mapped to a live pseudo-terminal and COM2 to a path
// that does not exist. The peer must start before KOVLAN.INI is written, because its path goes
// into the file. Settings.Port then picks the working or the failing device.
class TestPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StartProgram(""), 1);
        ASSERT_TRUE(peer.Start());
        WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + peer.Path() + "\nCOM2=" + TestDir() + "/no-such-device\n");
        CommFakeEnhancedPort(0);  // a port that is no enhanced port
    }
    // Takes back the forced answer from SetUp, or the 1 a test put in its place, so that it does
    // not carry over into later tests of the same process.
    void TearDown() override { CommFakeEnhancedPort(-1); }
    ScriptedPeer peer;
};

}  // namespace

TEST_F(TestPort, OpeningSetsTheTitleAndLogsThePortLine) {
    Settings.Port = 1;
    Settings.Baud = 19200;
    ASSERT_EQ(OpenTestPort(), 0);
    // The speed is right-aligned in nine columns after the colon: 19,200 takes six characters and
    // gets three spaces, 921,600 takes seven and gets two.
    EXPECT_EQ(Title(), "COM1:   19,200");
    EXPECT_EQ(LastLine(),
              "COM1: ACX=Off, pseudo-terminal  " + KernelRelease() + ",   19,200 bps, 8-N-1, CTS-Only Flow Control");
    // A fresh port shows an idle transmitter and a receiver idle since now.
    EXPECT_EQ(TestFlags.transmitterIdle, 1);
    EXPECT_EQ(StatusCells.lamp[ROW_TX], LAMP_GREY);
    // Zero stands for a receiver that is not idle, so any other value is the time since when it
    // has been.
    EXPECT_NE(rxIdleSince, 0u);
    CloseTestPort();
    EXPECT_EQ(Title(), "COM1:");
}

// The forced answer must change before the port is opened. The same 921,600 bps on COM1 is refused
// in TestPortErrors, where SetUp's 0 stays in force.
TEST_F(TestPort, AnEnhancedPortSaysSo) {
    CommFakeEnhancedPort(1);
    Settings.Port = 1;
    Settings.Baud = 921600;
    ASSERT_EQ(OpenTestPort(), 0);
    EXPECT_EQ(Title(), "COM1:  921,600");
    EXPECT_EQ(LastLine().rfind("COM1: ACX=On, ", 0), 0u) << LastLine();
    CloseTestPort();
}

// One way for the open to fail: the settings to open with, and a piece of text that must appear in
// what goes to stderr.
struct OpenFailure {
    uint16_t port;
    uint32_t baud;
    const char* box;
};

// Takes the parameter through WithParamInterface, since TestPort already derives from
// testing::Test and TestWithParam would bring in a second copy of that base.
class TestPortErrors : public TestPort, public testing::WithParamInterface<OpenFailure> {};

TEST_P(TestPortErrors, ExplainWhyThePortDidNotOpen) {
    Settings.Port = GetParam().port;
    Settings.Baud = GetParam().baud;
    // Kept for the last check: a failed open must leave the caption as it was.
    std::string before = Title();
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenTestPort(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(GetParam().box), std::string::npos) << err;
    EXPECT_EQ(Title(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TestPortErrors,
    testing::Values(OpenFailure{2, 19200, "KOVCOM: Error on COM2: Serial port missing or device error."},
                    OpenFailure{1, 921600, "KOVCOM: Error on COM1: Serial port not capable of  921,600 bps."},
                    OpenFailure{1, 76800, "KOVCOM: Error on COM1: Serial port not capable of   76,800 bps."},
                    OpenFailure{1, 0, "KOVCOM: Error on COM1: The device refused the line speed 0 bit/s.\n"}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return "Case" + std::to_string(info.index); });

TEST_F(TestPort, AMissingDeviceNamesItsPath) {
    Settings.Port = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenTestPort(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(TestDir() + "/no-such-device"), std::string::npos) << err;
}

TEST_F(TestPort, ThePortInUseIsRefused) {
    Settings.Port = 1;
    Settings.Baud = 19200;
    ASSERT_EQ(OpenTestPort(), 0);
    testing::internal::CaptureStderr();
    // The serial layer refuses a second open with its own box first.
    EXPECT_EQ(OpenTestPort(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KOVCOM: KOVCOM: Open while already open."), std::string::npos) << err;
    EXPECT_NE(err.find("Serial port - unspecified error."), std::string::npos) << err;
    CloseTestPort();
}

// The port is never opened here; the description follows Settings.Port alone, so each call needs
// the port set first.
TEST_F(TestPort, TheDriverDescriptionFallsBackToUnknownVersion) {
    char text[128];
    Settings.Port = 1;
    DescribeCommDriver(text);
    EXPECT_EQ(std::string(text), "pseudo-terminal  " + KernelRelease());
    Settings.Port = 2;  // no such device
    DescribeCommDriver(text);
    EXPECT_STREQ(text, "Unknown Version");
}

// ---------------------------------------------------------------- link events

struct EventCase {
    const char* name;
    int16_t code;
    // 0 means no error is pending.
    int16_t receiveErrorBefore;
    int16_t rxLampBefore;
    int16_t receiveErrorAfter;
    int16_t txLampAfter;  // -1: unchanged
    int16_t rxLampAfter;  // -1: unchanged
};

class LinkEvents : public testing::TestWithParam<EventCase> {};

// Starts from cleared flags and cells, applies one event and compares both lamps and the pending
// error. The dirty mark is checked only for a lamp the row expects to be set.
TEST_P(LinkEvents, SetLampsAndFlags) {
    const EventCase& c = GetParam();
    TestFlags = TestFlagsRecord{};
    StatusCells = StatusCellsRecord{};
    // 9 is a value no row expects, so any write to the transmit lamp shows up, even where the row
    // says unchanged.
    StatusCells.lamp[ROW_TX] = 9;
    StatusCells.lamp[ROW_RX] = c.rxLampBefore;
    ReceiveError = c.receiveErrorBefore;
    OnLinkEvent(0, c.code);
    EXPECT_EQ(ReceiveError, c.receiveErrorAfter);
    EXPECT_EQ(StatusCells.lamp[ROW_TX], c.txLampAfter < 0 ? 9 : c.txLampAfter);
    EXPECT_EQ(StatusCells.lamp[ROW_RX], c.rxLampAfter < 0 ? c.rxLampBefore : c.rxLampAfter);
    if (c.txLampAfter >= 0) {
        EXPECT_NE(CellDirty(ROW_TX, CELL_LAMP), 0);
    }
    if (c.rxLampAfter >= 0) {
        EXPECT_NE(CellDirty(ROW_RX, CELL_LAMP), 0);
    }
}

// The first error wins: an overrun with 5 pending leaves 5. For the receive lamp, idle turns 2
// into 3 but leaves a red 0 alone, while activity turns that 0 into 2. With an error pending,
// neither event touches the lamp.
INSTANTIATE_TEST_SUITE_P(
    Rows, LinkEvents,
    testing::Values(EventCase{"OverrunSetsError1", 1, 0, 2, 1, -1, -1},
                    EventCase{"OverrunKeepsPendingError", 1, 5, 2, 5, -1, -1},
                    EventCase{"OverflowSetsError2", 2, 0, 2, 2, -1, -1},
                    EventCase{"OverflowKeepsPendingError", 2, 1, 2, 1, -1, -1},
                    EventCase{"CtsHoldIsYellow", 3, 0, 2, 0, 1, -1}, EventCase{"CtsReleaseIsGreen", 4, 0, 2, 0, 2, -1},
                    EventCase{"RxIdleIsGrey", 5, 0, 2, 0, -1, 3}, EventCase{"RxIdleKeepsRed", 5, 0, 0, 0, -1, -1},
                    EventCase{"RxIdleWithPendingErrorKeepsLamp", 5, 3, 2, 3, -1, -1},
                    EventCase{"RxActiveIsGreen", 6, 0, 0, 0, -1, 2},
                    EventCase{"RxActiveWithPendingErrorKeepsLamp", 6, 4, 0, 4, -1, -1},
                    EventCase{"TxIdleIsGrey", 7, 0, 2, 0, 3, -1}, EventCase{"TxActiveIsGreen", 8, 0, 2, 0, 2, -1}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The order matters: RxActive has to clear the time RxIdle has just set, and TxIdle has to raise
// the flag TxActive has just cleared.
TEST(LinkEventFlags, IdleTimesAndTransmitterFlag) {
    OnLinkEvent(0, RxIdle);
    EXPECT_NE(rxIdleSince, 0u);
    OnLinkEvent(0, RxActive);
    EXPECT_EQ(rxIdleSince, 0u);
    OnLinkEvent(0, TxActive);
    EXPECT_EQ(TestFlags.transmitterIdle, 0);
    OnLinkEvent(0, TxIdle);
    EXPECT_EQ(TestFlags.transmitterIdle, 1);
}

TEST(LinkEventUnderrun, AnEmptyQueueInTheMiddleOfAFileStopsTheTest) {
    ASSERT_EQ(StartProgram(""), 1);
    TestFlags.sendingFile = 1;
    // Any nonzero start time will do; it marks that the queue had filled before it ran empty.
    LinkStats.txStartMs = 1234;
    testing::internal::CaptureStderr();
    OnLinkEvent(0, TxIdle);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TestFlags.stopRequested, 1);
    EXPECT_NE(err.find("KOVCOM: Transmitter underrun. Computer is too busy or too slow to keep transmit buffers full."),
              std::string::npos)
        << err;
    EXPECT_EQ(LastLine(), "*** Transmitter underrun ***");
}

// Each case breaks just one condition for an underrun: no file being sent, no start time yet, or a
// stop already requested. The event must then add no line and leave the stop flag alone, yet still
// turn the lamp grey.
TEST(LinkEventUnderrun, NoUnderrunOutsideAFileOrBeforeTheQueueFilled) {
    ASSERT_EQ(StartProgram(""), 1);
    struct Case {
        int16_t sending;
        uint32_t txStart;
        int16_t stop;
    };
    for (Case c : {Case{0, 1234, 0}, Case{1, 0, 0}, Case{1, 1234, 1}}) {
        TestFlags.sendingFile = c.sending;
        LinkStats.txStartMs = c.txStart;
        TestFlags.stopRequested = c.stop;
        uint16_t lines = LineStore.lineCount;
        OnLinkEvent(0, TxIdle);
        EXPECT_EQ(TestFlags.stopRequested, c.stop);
        EXPECT_EQ(LineStore.lineCount, lines);
        EXPECT_EQ(StatusCells.lamp[ROW_TX], LAMP_GREY);
    }
}

// The stages build on each other: ConnectMode stays 3 from the slave stage on, so the master
// stages differ only in their flags and ReceiverState.
TEST(LinkEventCarrier, LostCarrierByModeAndRole) {
    ASSERT_EQ(StartProgram(""), 1);
    // Direct connection: nothing happens.
    Settings.ConnectMode = 0;
    TestFlags.connected = 1;
    ReceiverState = 1;
    OnLinkEvent(0, CarrierLost);
    EXPECT_EQ(TestFlags.connected, 1);
    EXPECT_EQ(TestFlags.stopRequested, 0);

    // A slave in a modem mode only marks the link as down.
    Settings.ConnectMode = 3;
    TestFlags.slaveMode = 1;
    uint16_t lines = LineStore.lineCount;
    OnLinkEvent(0, CarrierLost);
    EXPECT_EQ(TestFlags.connected, 0);
    EXPECT_EQ(TestFlags.disconnected, 1);
    EXPECT_EQ(TestFlags.stopRequested, 0);
    EXPECT_EQ(LineStore.lineCount, lines);

    // A master ignores it during the modem dialogue (receiver off) ...
    TestFlags = TestFlagsRecord{};
    ReceiverState = 0;
    OnLinkEvent(0, CarrierLost);
    EXPECT_EQ(TestFlags.stopRequested, 0);
    // ... and stops the test while its receiver runs.
    ReceiverState = 1;
    OnLinkEvent(0, CarrierLost);
    EXPECT_EQ(TestFlags.stopRequested, 1);
    EXPECT_EQ(LastLine(), "*** Carrier Lost ***");
    // ReceiverState is global, so it is switched off again for the tests that follow.
    ReceiverState = 0;
}

TEST(LinkEventLost, LoggedOnceAStopAtEveryLookAndAQuietClose) {
    ASSERT_EQ(StartProgram(""), 1);
    Settings.Port = 1;
    Settings.Baud = 19200;
    // Two tests in a row, each on a port whose device goes away: each test
    // logs its own line.
    for (int test = 1; test <= 2; ++test) {
        SCOPED_TRACE("test " + std::to_string(test));
        // Each round has its own peer, so KOVLAN.INI is written anew with that peer's path before
        // the port is opened.
        ScriptedPeer peer;
        ASSERT_TRUE(peer.Start());
        WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + peer.Path() + "\n");
        ASSERT_EQ(OpenTestPort(), 0);
        TestFlags.stopRequested = 0;
        uint8_t buffer[16] = {};
        LinkWrite(buffer, 4);
        LinkRead(buffer, sizeof buffer);
        EXPECT_EQ(TestFlags.stopRequested, 0) << "a live link asks for nothing";
        // Counted while the link is still alive, so the later check for one more line covers the
        // loss and all looks after it.
        uint16_t lines = LineStore.lineCount;

        testing::internal::CaptureStderr();
        peer.Stop();
        // The hang-up may take a moment to show, so the port is read again after each
        // millisecond's sleep, for at most 2000 tries, until the stop is requested.
        for (int tries = 0; tries < 2000 && TestFlags.stopRequested == 0; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            LinkRead(buffer, sizeof buffer);
        }
        EXPECT_EQ(TestFlags.stopRequested, 1);
        EXPECT_EQ(LastLine(), "*** Link lost: Device hung up ***");
        // Every later look at the port, read or write, asks for the stop
        // again (a close-down that cleared it cannot wait on the dead
        // device); the line stays one.
        for (bool write : {true, false, true}) {
            TestFlags.stopRequested = 0;
            if (write) {
                EXPECT_EQ(LinkWrite(buffer, 4), 0);
            } else {
                EXPECT_EQ(LinkRead(buffer, sizeof buffer), 0);
            }
            EXPECT_EQ(TestFlags.stopRequested, 1);
        }
        EXPECT_EQ(LineStore.lineCount, lines + 1);
        // Closed while stderr is still captured, so that an error box raised by the close itself
        // would be found below.
        CloseTestPort();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("hung up"), std::string::npos) << err;
        EXPECT_EQ(err.find("KOVCOM"), std::string::npos) << "closing a lost link is no error: " << err;
        TestFlags.stopRequested = 0;
    }
}
