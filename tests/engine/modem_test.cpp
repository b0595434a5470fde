// Modem control over a scripted modem: response lines, result words, dialling
// with retries, and hanging up with and without the escape sequence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "engine/long_waits.h"
#include "engine/modem.h"
#include "engine/outcome.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "settings/settings.h"
#include "tests/engine/pty_peer.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

// Declared here for CloseRequestAfter below, which uses the two to bring a Stop from another
// thread.
void NoteCloseRequestSignal();
void WakeMessageWait();

namespace {

// The store counts its lines from 1 and gives a pointer with a length, so each line is copied by
// that length and not up to a terminator.
std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (uint16_t i = 1; i <= LineStore.lineCount; ++i) {
        const char* text;
        uint16_t length;
        LineStoreGet(i, &text, &length);
        lines.emplace_back(text, length);
    }
    return lines;
}

// A program whose COM1 is a pseudo-terminal with a scripted peer at the other end. The order in
// SetUp matters: the peer must run before its path can go into the INI file, and the file must be
// there before the port is opened.
class Modem : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StartProgram(""), 1);
        ASSERT_TRUE(peer.Start());
        WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + peer.Path() + "\n");
        Settings.Port = 1;
        Settings.Baud = 115200;
        Settings.ConnectMode = 1;
        OutcomeReset();
        Settings.ShowModem = 1;
        ASSERT_EQ(OpenTestPort(), 0);
        // Taken last, so that lines logged while the port was opened are not counted as the
        // modem's.
        firstLogLine = LineStore.lineCount;
    }
    void TearDown() override {
        // The port is closed while the peer is still there, and only then is the peer stopped.
        CloseTestPort();
        peer.Stop();
    }
    // Log lines written since the port was opened.
    std::vector<std::string> NewLogLines() {
        auto all = LogLines();
        return std::vector<std::string>(all.begin() + firstLogLine, all.end());
    }
    std::string ReadLine(uint16_t seconds) {
        char line[MODEM_LINE_SIZE];
        // Filled with 'x' so that the end of the text has to come from ReadModemLine's own
        // terminator and not from a buffer that happened to hold zeros.
        std::memset(line, 'x', sizeof line);
        ReadModemLine(line, seconds);
        return line;
    }
    ScriptedPeer peer;
    uint16_t firstLogLine = 0;
};

}  // namespace

struct ModemLineCase {
    const char* name;
    std::string sent;
    std::string line;
};

class ModemLines : public Modem, public testing::WithParamInterface<ModemLineCase> {};

TEST_P(ModemLines, ReadOneResponseLine) {
    // The number is how many bytes the peer must have received before it sends the text. With 0 it
    // sends without waiting for a command.
    peer.Then(0, GetParam().sent);
    EXPECT_EQ(ReadLine(5), GetParam().line);
}

// A run of control characters becomes one space, so a CR LF before the word gives a leading space.
// In each case the line taken ends at the second LF, which is why an echoed command and its result
// come back as one line. The cut line is one space and 61 letters, 62 characters in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModemLines,
    testing::Values(ModemLineCase{"BareResult", "\r\nOK\r\n", " OK "},
                    ModemLineCase{"EchoAndResult", "AT S0=1\r\r\nOK\r\n", "AT S0=1 OK "},
                    ModemLineCase{"ConnectWithSpeed", "\r\nCONNECT 14400\r\n", " CONNECT 14400 "},
                    ModemLineCase{"TabBecomesOneSpace", "\r\nNO\tDIALTONE\r\n", " NO DIALTONE "},
                    ModemLineCase{"ControlRunsBecomeOneSpace", "\r\n\x01\x02OK\x07\x08\r\n", " OK "},
                    ModemLineCase{"OnlyTheFirstLineIsTaken", "\r\nRING\r\n\r\nCONNECT\r\n", " RING "},
                    ModemLineCase{"LongLineIsCutTo62", "\r\n" + std::string(100, 'A') + "\r\n",
                                  " " + std::string(61, 'A')}),
    [](const testing::TestParamInfo<ModemLineCase>& info) { return std::string(info.param.name); });

TEST_F(Modem, TheRestOfALongLineIsStillReadToItsEnd) {
    // The first read keeps 61 of the 100 letters. The other 39 must be read and dropped with it,
    // or the second read would begin with them and not with the OK.
    peer.Then(0, "\r\n" + std::string(100, 'A') + "\r\n\r\nOK\r\n");
    ReadLine(5);
    EXPECT_EQ(ReadLine(5), " OK ");
}

TEST_F(Modem, ALineThatNeverEndsGivesUpAfterItsTime) {
    // No line end follows the word, so the read can only stop when its second is over. It then
    // gives back what has come so far.
    peer.Then(0, "\r\nCONN");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadLine(1), " CONN");
    // The 50 ms below the full second allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
}

// The result is 1 for a connection and 0 for a word that says the call failed.
struct ResultCase {
    const char* name;
    std::string sent;
    int16_t result;
};

class ModemResults : public Modem, public testing::WithParamInterface<ResultCase> {};

// OK and RING are neither success nor failure: the last case shows that the wait reads on past
// them until CONNECT decides.
TEST_P(ModemResults, RecogniseTheResultWords) {
    peer.Then(0, GetParam().sent);
    EXPECT_EQ(WaitModemResult(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ModemResults,
    testing::Values(ResultCase{"Connect", "\r\nCONNECT 14400\r\n", 1}, ResultCase{"NoCarrier", "\r\nNO CARRIER\r\n", 0},
                    ResultCase{"NoDialtone", "\r\nNO DIALTONE\r\n", 0}, ResultCase{"NoAnswer", "\r\nNO ANSWER\r\n", 0},
                    ResultCase{"Busy", "\r\nBUSY\r\n", 0}, ResultCase{"Error", "\r\nERROR\r\n", 0},
                    ResultCase{"RingAndOkThenConnect", "\r\nOK\r\n\r\nRING\r\n\r\nCONNECT\r\n", 1}),
    [](const testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST_F(Modem, ResultLinesAreLoggedWhenShowModemIsSet) {
    peer.Then(0, "ATS0=1\r\r\nOK\r\n\r\nRING\r\n\r\nCONNECT 115200\r\n");
    EXPECT_EQ(WaitModemResult(), 1);
    auto lines = NewLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ATS0=1 OK ");
    // RING and CONNECT were read as two lines but share one log line. The two spaces between them
    // are the end of the first and the start of the second.
    EXPECT_EQ(lines[1], " RING  CONNECT 115200 ");
}

TEST_F(Modem, NothingIsLoggedWithoutShowModem) {
    Settings.ShowModem = 0;
    peer.Then(0, "\r\nOK\r\n\r\nCONNECT\r\n");
    EXPECT_EQ(WaitModemResult(), 1);
    EXPECT_TRUE(NewLogLines().empty());
}

TEST_F(Modem, DiallingRetriesAfterAFailureWordUntilConnected) {
    // Setup "AT&F W1 S37=15\r" (15 bytes), dial "ATDT 555-1212\r" (14 bytes).
    peer.Then(15, "AT&F W1 S37=15\r\r\nOK\r\n");
    // The byte counts are totals since the peer started: setup and first dial make 15 + 14 = 29,
    // and the second dial makes 29 + 14 = 43. BUSY thus answers only the first call and CONNECT
    // only the second.
    peer.Then(29, "ATDT 555-1212\r\r\nBUSY\r\n");
    peer.Then(43, "ATDT 555-1212\r\r\nCONNECT 115200\r\n");
    // The 4 s pause before dialling again runs ten times shorter.
    SetLongWaitDivisor(10);
    auto start = std::chrono::steady_clock::now();
    ModemConnect(1);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(peer.Received(), "AT&F W1 S37=15\rATDT 555-1212\rATDT 555-1212\r");
    // The bound comes to 1250 ms: the pause cut to 400 ms, 900 ms of other waits that the divisor
    // does not shorten, and 50 ms taken off for timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(4000 / 10 + 200 + 200 + 500 - 50));
    EXPECT_EQ(TestFlags.connected, 1);
    EXPECT_EQ(TestFlags.disconnected, 0);
    EXPECT_EQ(ReceiverState, 1);
    EXPECT_EQ(clockOffset, 0u);
    EXPECT_STREQ(StatusCells.name[ROW_RX], "connected");
    auto lines = NewLogLines();
    // One line for the setup, one for each of the two calls with its echo and result, and one for
    // the time to connect.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "AT&F W1 S37=15 OK ");
    EXPECT_EQ(lines[1], "ATDT 555-1212 BUSY ");
    EXPECT_EQ(lines[2], "ATDT 555-1212 CONNECT 115200 ");
    // The CONNECT came as soon as the dial string was out.
    EXPECT_TRUE(lines[3] == "Connected after 0.0 s" || lines[3] == "Connected after 0.1 s") << lines[3];
    // Two calls, the first one busy.
    EXPECT_EQ(Outcome.calls, 2u);
    EXPECT_EQ(Outcome.busy, 1u);
    EXPECT_EQ(Outcome.noAnswer, 0u);
}

TEST_F(Modem, AStopWhileDiallingReturnsWithTheLinkDown) {
    // Set before the call, so not even the setup string may go out.
    TestFlags.stopRequested = 1;
    ModemConnect(1);
    EXPECT_EQ(peer.Received(), "");
    EXPECT_EQ(TestFlags.connected, 0);
}

TEST_F(Modem, HangUpWithoutEscapeSendsOnlyTheHangUpCommand) {
    TestFlags.connected = 1;
    // Set beforehand to show that the hang-up clears this flag too, and not only the connected
    // one.
    TestFlags.disconnected = 1;
    ReceiverState = 1;
    // The hang-up string with its CR is 9 bytes long, so the OK comes once the whole of it has
    // arrived.
    peer.Then(9, "ATH S0=0\r\r\nOK\r\n");
    ModemHangUp(0);
    EXPECT_EQ(peer.Received(), "ATH S0=0\r");
    EXPECT_EQ(TestFlags.connected, 0);
    EXPECT_EQ(TestFlags.disconnected, 0);
    EXPECT_EQ(ReceiverState, 0);
    EXPECT_STREQ(StatusCells.name[ROW_RX], "");
}

TEST_F(Modem, HangUpWithEscapeKeepsSilenceThenSendsTheEscape) {
    TestFlags.connected = 1;
    ReceiverState = 1;
    peer.Then(3, "\r\nOK\r\n");
    // Three bytes of escape and nine of hang-up string make 12, so this answer cannot come after
    // the escape alone.
    peer.Then(12, "ATH S0=0\r\r\nOK\r\n");
    auto start = std::chrono::steady_clock::now();
    ModemHangUp(1);
    // The silence before the escape lasts a second or more. A modem takes the three plus signs as
    // a command only when such a pause surrounds them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(peer.Received(), "+++ATH S0=0\r");
    EXPECT_EQ(TestFlags.connected, 0);
}

TEST_F(Modem, HangUpSendsWhatWasAlreadyQueuedBeforePurging) {
    // A result frame handed to the port just before the hang-up reaches the peer.
    TestFlags.connected = 1;
    ReceiverState = 1;
    std::string frame(66, '\x06');
    LinkWrite(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint16_t>(frame.size()));
    // The answer waits for the frame and the command together, 75 bytes. Had the purge dropped the
    // frame, the peer would have seen only 9 and stayed silent.
    peer.Then(66 + 9, "\r\nOK\r\n");
    ModemHangUp(0);
    EXPECT_EQ(peer.Received(), frame + "ATH S0=0\r");
}

TEST_F(Modem, HangUpDuringAStopOnlyTakesTheLinkDown) {
    TestFlags.connected = 1;
    ReceiverState = 1;
    // The flag is still set here, unlike after AfterAStop, so no command goes out and only the
    // program's own state of the link is cleared.
    TestFlags.stopRequested = 1;
    ModemHangUp(1);
    EXPECT_EQ(TestFlags.connected, 0);
    EXPECT_EQ(ReceiverState, 0);
    EXPECT_EQ(peer.Received(), "");
}

namespace {

// A close request as a signal brings it, after ms, from another thread.
std::thread CloseRequestAfter(int ms, int times = 1) {
    return std::thread([ms, times] {
        for (int i = 0; i < times; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            // Noted before the wake, so that the wait finds the request already there when it
            // returns.
            NoteCloseRequestSignal();
            WakeMessageWait();
        }
    });
}

// The state a stopped test's close-down hangs up in: the Stop was noted and
// its flag cleared, so the hang-up's waits can run.
void AfterAStop() {
    RequestStop();
    TestFlags.stopRequested = 0;
}

}  // namespace

TEST_F(Modem, AfterAStopTheHangUpStillRunsInFullThroughTheGuardSilence) {
    // The guard silence alone outlasts the grace the other waits of a stopped
    // test get; the modem must still see the escape and the hang-up string.
    AfterAStop();
    TestFlags.connected = 1;
    ReceiverState = 1;
    peer.Then(3, "\r\nOK\r\n");
    peer.Then(12, "ATH S0=0\r\r\nOK\r\n");
    ModemHangUp(1);
    EXPECT_EQ(peer.Received(), "+++ATH S0=0\r");
    // The hang-up must not raise the Stop flag again by itself.
    EXPECT_EQ(TestFlags.stopRequested, 0);
    EXPECT_EQ(TestFlags.disconnected, 0);
    EXPECT_STREQ(StatusCells.name[ROW_RX], "");
}

TEST_F(Modem, AfterAStopAHangUpThatNobodyAnswersEndsWithinAFewSeconds) {
    AfterAStop();
    auto start = std::chrono::steady_clock::now();
    // The peer has no script here, so the wait for an answer runs its full time, about 3 s. The
    // upper bound shows that it is given up after that.
    ModemHangUp(0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(peer.Received(), "ATH S0=0\r");
    EXPECT_GE(took, std::chrono::milliseconds(2900)) << "the answer was not waited for";
    EXPECT_LT(took, std::chrono::milliseconds(4500));
}

TEST_F(Modem, AFirstStopDuringAHangUpLetsItRunAgainInFull) {
    // A hang-up between files of connect mode 1, stopped in its guard
    // silence: the modem still goes on hook, and the test then unwinds.
    TestFlags.testRunning = 1;
    TestFlags.connected = 1;
    ReceiverState = 1;
    peer.Then(3, "\r\nOK\r\n");
    peer.Then(12, "ATH S0=0\r\r\nOK\r\n");
    // 300 ms falls well inside the guard silence of at least a second, so the Stop comes before
    // anything was sent. The run that follows therefore sends the escape once, not twice.
    std::thread closer = CloseRequestAfter(300);
    ModemHangUp(1);
    closer.join();
    EXPECT_EQ(peer.Received(), "+++ATH S0=0\r");
    // The request is still standing after the hang-up, so that the running test sees it and ends.
    EXPECT_EQ(TestFlags.stopRequested, 1);
    EXPECT_EQ(TestFlags.disconnected, 0);
}

TEST_F(Modem, ASecondStopCutsTheHangUpShort) {
    TestFlags.testRunning = 1;
    // This counts as the first Stop, which makes the request 300 ms later the second.
    AfterAStop();
    TestFlags.connected = 1;
    ReceiverState = 1;
    peer.Then(3, "\r\nOK\r\n");
    std::thread closer = CloseRequestAfter(300);
    ModemHangUp(1);
    closer.join();
    EXPECT_EQ(peer.Received(), "") << "the escape went out after a second Stop";
    EXPECT_EQ(TestFlags.stopRequested, 1);
    // Even when cut short, the hang-up leaves the link marked as down.
    EXPECT_EQ(TestFlags.connected, 0);
}
