// The run of a test that the master and slave drivers share: its start and
// end, the waits for the far end's answers and syncs, and the close-down.
// Each driver runs inside the menu command that started it and keeps the
// window alive by pumping in all its waits; a stop, a close request or a
// fatal error only sets stopRequested, and the driver unwinds at its next
// test of the flag.
#include "engine/test_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/log_files.h"
#include "display/status_cells.h"
#include "engine/answers.h"
#include "engine/drivers.h"
#include "engine/file_list.h"
#include "engine/frames.h"
#include "engine/host.h"
#include "engine/latency.h"
#include "engine/line_rate.h"
#include "engine/long_waits.h"
#include "engine/modem.h"
#include "engine/outcome.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/stop_requests.h"
#include "engine/summary.h"
#include "engine/watchdog.h"
#include "link/kovcom.h"
#include "platform/base/win.h"
#include "settings/settings.h"

namespace {

// What a master waits for the answers to its last files, beyond twice
// their time on the line.
constexpr uint32_t ANSWER_WAIT_SLACK_MS = 5000;
// ... and while bytes keep coming: this long without one ends the wait.
constexpr uint32_t ANSWER_SILENCE_MS = 2000;

void WriteTestHeader() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    char header[128];
    std::snprintf(header, sizeof header, "%s %s %s", date, time, Settings.LogComment);
    OpenLogFiles();
    LogLine(header);
    LogTxt(header);
    LogTxt("Event\tFile\tBytes\tSeconds\tBPS\tRemarks");
}

void ResetStatusCells() {
    StatusCells.lamp[ROW_TX] = LAMP_GREY;
    StatusCells.lamp[ROW_RX] = LAMP_GREY;
    ClearStatusRow(ROW_TX);
    ClearStatusRow(ROW_RX);
}

// Milliseconds that many bytes take on the line at 10 bits a byte, capped at
// five minutes.
uint32_t LineMs(uint64_t bytes) {
    uint32_t baud = FigureLineRate() != 0 ? FigureLineRate() : 1;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes * 10000u / baud, 300000));
}

// Waits, pumping, until what was handed to the port has gone out: at most the
// time the whole transmit queue takes at the line rate and a second more;
// stopRequested cuts it short.
void DrainTransmitter() {
    uint32_t limit = LineMs(Settings.TxBuffer) + 1000;
    uint32_t start = ClockMs();
    while (TestFlags.transmitterIdle == 0 && TestFlags.stopRequested == 0 && ClockMs() - start < limit) {
        SetIdleWakeUp(start + limit);
        PumpEvents();
    }
}

// A master waits, sending its own queued result frames meanwhile, until every
// file it handed over whole has been answered: at most twice their time on
// the line plus a few seconds, since a two-way slave sends its results only
// between its own files, and only while the line brings bytes: a file that
// failed its check at the far end is never answered, and ANSWER_SILENCE_MS
// without a byte says no answer is on its way. A second Stop, or the grace
// after a first, ends it.
void AwaitAnswerFrames() {
    uint32_t limit = 2 * LineMs(UnansweredBytes()) + LongWait(ANSWER_WAIT_SLACK_MS);
    uint32_t start = ClockMs();
    uint32_t heard = ReceiverBytesTaken();
    uint32_t quietSince = start;
    while (UnansweredFiles() != 0 && ClockMs() - start < limit) {
        uint32_t now = ClockMs();
        if (ReceiverBytesTaken() != heard) {
            heard = ReceiverBytesTaken();
            quietSince = now;
        } else if (now - quietSince >= LongWait(ANSWER_SILENCE_MS)) {
            return;
        }
        uint32_t silenceEnds = quietSince + LongWait(ANSWER_SILENCE_MS);
        SetIdleWakeUp(static_cast<int32_t>(silenceEnds - (start + limit)) < 0 ? silenceEnds : start + limit);
        PumpEvents();
        if (TestFlags.stopRequested || TestFlags.disconnected) return;
        FlushResponses();
        if (TestFlags.stopRequested || TestFlags.disconnected) return;
    }
}

}  // namespace

void AwaitAnswers() {
    if (UnansweredFiles() == 0) return;
    FarEndWaitBegins();
    AwaitAnswerFrames();
    FarEndWaitEnds();
}

namespace {

// The log's last line before the summary says why the test ended.
void LogTestEnded(const char* reason) {
    char line[96];
    std::snprintf(line, sizeof line, "*** Test ended: %s ***", reason);
    LogLine(line);
    OutcomeEvent(line);
}

}  // namespace

// The end shared by both drivers: hang up in a modem mode, close the port.
void CloseDown(bool portOpened) {
    // From here on a signal cuts only the close-down short, not the test.
    OutcomeTestEnds();
    // A port that went away can neither carry the last frames nor talk to a
    // modem: the link is only taken down, as after a second Stop.
    bool lost = TestPortLost();
    TestFlags.stopRequested = lost ? 1 : 0;
    bool master = portOpened && TestFlags.connected && !TestFlags.slaveMode && !lost;
    // A master that ended on an error of its own closes the test with the
    // far end, as at a normal end, so the slave ends with it.
    if (master && TestEndReason()[0] != '\0' && !StopAsked() && LastWriteWhole()) CloseWithFarEnd();
    // Result frames for the last files may still be on their way (the slave
    // answers a closing sync before it sends them, a two-way slave sends them
    // after its own file); the master's records would lack those files.
    if (master && TestFlags.connected) AwaitAnswers();
    // Every file handed over whole and never answered failed: its answer was
    // lost, or the far end never sent one (the file failed its check there).
    ReportUnansweredFiles();
    // Whole frames still in the transmit queue (the last file before a missing
    // one, result frames that follow the closing sync) go out before the link
    // is taken down; closing or purging the port would discard them, and the
    // peer would never log those files. A frame cut short by a Stop is not
    // worth finishing.
    if (portOpened && TestFlags.connected && LastWriteWhole()) DrainTransmitter();
    if (portOpened && Settings.ConnectMode != 0) ModemHangUp(TestFlags.connected ? 1 : 0);
    if (portOpened && TestEndReason()[0] != '\0') LogTestEnded(TestEndReason());
    if (portOpened) SummaryNoteLine();
    if (portOpened) CloseTestPort();
    if (portOpened) WriteTestSummary();
    EndTest();
}

// Only a master's opening sync carries settings: "B" or "S", and a connect
// mode digit 0 to 3. Anything else (an old frame after a lost link, or a
// closing "X", "-") leaves the settings as they are.
void AdoptSyncSettings(const uint8_t* frame) {
    uint8_t direction = frame[SYNC_VALUE1];
    uint8_t mode = frame[SYNC_VALUE2];
    if ((direction != SYNC_BOTH && direction != SYNC_SINGLE) || mode < '0' || mode > '3') return;
    Settings.Bidirectional = direction == SYNC_BOTH ? 1 : 0;
    Settings.ConnectMode = static_cast<uint16_t>(mode - '0');
}

// True for a master's opening sync, the one that asks a two-way slave for
// its list; a closing "X", "-" only wants its reply.
bool OpeningSync(const uint8_t* frame) {
    uint8_t direction = frame[SYNC_VALUE1];
    return direction == SYNC_BOTH || direction == SYNC_SINGLE;
}

void BeginTest() {
    ResetMasterTest();
    ResetSlaveTest();
    ReceiveError = RX_ERROR_NONE;
    ResetStopRequests();
    TestFlags.stopRequested = 0;
    TestFlags.syncReceived = 0;
    // A hang-up cut short by a second Stop leaves it set; a direct test
    // would then leave its first sync wait at once.
    TestFlags.disconnected = 0;
    ResetAnswers();
    OutcomeReset();
    LatencyReset();
    WatchdogReset();
    ForgetClockOffset();
    TestFlags.transmitterIdle = 1;
    // Result frames a stopped test left behind belong to no file of this one.
    ResetResponseQueue();
    WriteTestHeader();
    TestFlags.connected = Settings.ConnectMode == 0 ? 1 : 0;
}

void EndTest() {
    ReceiverState = 0;
    TestFlags.stopRequested = 0;
    SetTestRunning(0);
    CloseLogFiles();
    CloseFileList();
    ResetStatusCells();
    TestFlags.connected = 0;
    ResetStopRequests();
    // The port is closed: no carrier drop can belong to this test any more.
    ResetMasterTest();
}

// One round of a sync wait; true when the wait is over: the sync came in, or
// a stop or a lost link ends it.
bool SyncWaitRound() {
    if (TestFlags.syncReceived) {
        TestFlags.syncReceived = 0;
        return true;
    }
    PumpEvents();
    if (TestFlags.stopRequested) return true;
    FlushResponses();
    return TestFlags.stopRequested || TestFlags.disconnected;
}

void WaitSync() {
    FarEndWaitBegins();
    while (!SyncWaitRound()) {
    }
    FarEndWaitEnds();
}
