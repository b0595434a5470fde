// The master and slave test drivers. Each runs inside the menu command that
// started it and keeps the window alive by pumping in all its waits; a stop,
// a close request or a fatal error only sets stopRequested, and the driver
// unwinds at its next test of the flag.
#include "engine/drivers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/log_files.h"
#include "display/status_cells.h"
#include "engine/answers.h"
#include "engine/file_list.h"
#include "engine/frames.h"
#include "engine/host.h"
#include "engine/latency.h"
#include "engine/modem.h"
#include "engine/outcome.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/send_file.h"
#include "engine/stop_requests.h"
#include "engine/summary.h"
#include "engine/watchdog.h"
#include "link/kovcom.h"
#include "engine/port_events.h"
#include "platform/base/win.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace {

constexpr uint8_t SYNC_BOTH = 'B';
constexpr uint8_t SYNC_SINGLE = 'S';
constexpr uint8_t SYNC_CLOSE = 'X';
constexpr uint8_t SYNC_ANSWER = '-';

// A master waiting for a sync reply sends its sync again after this long
// with the line silent both ways: the first one may have been swallowed by a
// receiver that took a damaged header's size as given.
constexpr uint32_t SYNC_RESEND_MS = 15000;
// What a master waits for the answers to its last files, beyond twice
// their time on the line.
constexpr uint32_t ANSWER_WAIT_SLACK_MS = 5000;
// ... and while bytes keep coming: this long without one ends the wait.
constexpr uint32_t ANSWER_SILENCE_MS = 2000;

// An unattended slave ends its test with the master's (see SlaveTestOver).
bool slaveEndsWithMaster = false;
// Opening syncs the slave answered in this test: the master's passes.
uint16_t slavePasses = 0;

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
    StatusCells.name[ROW_TX][0] = '\0';
    StatusCells.name[ROW_RX][0] = '\0';
    StatusCells.lamp[ROW_TX] = LAMP_GREY;
    StatusCells.lamp[ROW_RX] = LAMP_GREY;
    StatusCells.bps[ROW_TX] = StatusCells.bps[ROW_RX] = 0;
    StatusCells.kbytes[ROW_TX] = StatusCells.kbytes[ROW_RX] = 0;
    for (uint16_t& d : StatusCells.dirty) d = 0xFFFF;
}

// Waits, pumping, until what was handed to the port has gone out: at most the
// time the whole transmit queue takes at the line rate, and a second Stop cuts
// it short.
// Milliseconds that many bytes take on the line at 10 bits a byte, capped at
// five minutes.
uint32_t LineMs(uint64_t bytes) {
    uint32_t baud = Settings.Baud != 0 ? Settings.Baud : 1;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes * 10000u / baud, 300000));
}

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
    uint32_t limit = 2 * LineMs(UnansweredBytes()) + ANSWER_WAIT_SLACK_MS;
    uint32_t start = ClockMs();
    uint32_t heard = ReceiverBytesTaken();
    uint32_t quietSince = start;
    while (UnansweredFiles() != 0 && ClockMs() - start < limit) {
        uint32_t now = ClockMs();
        if (ReceiverBytesTaken() != heard) {
            heard = ReceiverBytesTaken();
            quietSince = now;
        } else if (now - quietSince >= ANSWER_SILENCE_MS) {
            return;
        }
        uint32_t silenceEnds = quietSince + ANSWER_SILENCE_MS;
        SetIdleWakeUp(static_cast<int32_t>(silenceEnds - (start + limit)) < 0 ? silenceEnds : start + limit);
        PumpEvents();
        if (TestFlags.stopRequested || TestFlags.disconnected) return;
        FlushResponses();
        if (TestFlags.stopRequested || TestFlags.disconnected) return;
    }
}

void AwaitAnswers() {
    if (UnansweredFiles() == 0) return;
    FarEndWaitBegins();
    AwaitAnswerFrames();
    FarEndWaitEnds();
}

void CloseWithFarEnd();

// The log's last line before the summary says why the test ended.
void LogTestEnded(const char* reason) {
    char line[96];
    std::snprintf(line, sizeof line, "*** Test ended: %s ***", reason);
    LogLine(line);
    OutcomeEvent(line);
}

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

// The user is told when a two-way slave leaves its list for the master's
// sync: the files from this one on were not sent in this pass.
void LogListCutShort(const char* path) {
    const char* separator = std::strrchr(path, PATH_SEPARATOR);
    char line[PATH_SIZE + 48];
    std::snprintf(line, sizeof line, "*** Slave list cut short at %s ***", separator ? separator + 1 : path);
    LogLine(line);
    OutcomeEvent(line);
}

// The two-way slave's pass over its own list. It leaves the list before its
// next file as soon as a sync from the master is waiting, so that sync is
// answered through the normal flow and neither side waits for the other.
void SlaveSendOwnList() {
    char name[PATH_SIZE];
    OpenFileList();
    while (NextFileName(name)) {
        if (TestFlags.syncReceived) {
            LogListCutShort(name);
            break;
        }
        if (!TestFlags.connected) {
            SlaveConnectSync();
            if (TestFlags.stopRequested) break;
        }
        while (rxIdleSince != 0 && !TestFlags.syncReceived) {
            PumpEvents();
            if (TestFlags.stopRequested || TestFlags.disconnected) break;
        }
        if (TestFlags.stopRequested || TestFlags.disconnected) break;
        if (TestFlags.syncReceived) {
            LogListCutShort(name);
            break;
        }
        SendFile(name);
        if (TestFlags.stopRequested) break;
        FlushResponses();
        if (TestFlags.stopRequested) break;
        if (Settings.ConnectMode == 1) SlaveHoldLink();
    }
    CloseFileList();
}

}  // namespace

namespace {
bool masterTestOver = false;
// The slave's call is open: connected, and the closing sync not answered.
bool slaveCallOpen = false;
// While the master waits for the answer to its closing sync: whether
// the carrier dropped, and when, to be judged once the read that held the
// drop has been parsed.
constexpr uint32_t CARRIER_SETTLE_MS = 250;
bool awaitingClosingAnswer = false;
bool carrierLossDeferred = false;
uint32_t carrierLostAt = 0;

}  // namespace

bool MasterTestOver() { return masterTestOver; }

bool SlaveExpectsCarrier() { return slaveCallOpen || ReceiverInFileFrame(); }

bool MasterDefersCarrierLoss() {
    if (!awaitingClosingAnswer) return false;
    if (!carrierLossDeferred) carrierLostAt = ClockMs();
    carrierLossDeferred = true;
    return true;
}

void BeginTest() {
    masterTestOver = false;
    slaveCallOpen = false;
    ReceiveError = 0;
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
    slavePasses = 0;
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
    masterTestOver = false;
}

namespace {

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

}  // namespace

void WaitSync() {
    FarEndWaitBegins();
    while (!SyncWaitRound()) {
    }
    FarEndWaitEnds();
}

namespace {

// A carrier drop taken over by the closing sync's wait is a lost carrier
// once the settle time has passed with no answer: true when it was reported.
bool SettleDeferredCarrierLoss() {
    if (!carrierLossDeferred || TestFlags.syncReceived) return false;
    if (ClockMs() - carrierLostAt < CARRIER_SETTLE_MS) {
        SetIdleWakeUp(carrierLostAt + CARRIER_SETTLE_MS);
        return false;
    }
    carrierLossDeferred = false;
    ReportCarrierLost();
    return true;
}

// The master's sync and its wait for the reply. With the line silent both
// ways for SYNC_RESEND_MS the same sync goes out again (as often as needed);
// syncReceived is cleared at every send, so a reply to an earlier send that
// comes in late cannot end a later wait early.
void MasterSync(uint8_t value1, uint8_t value2) {
    TestFlags.syncReceived = 0;
    // Timed from when the sync went to the port (its stamp is taken right
    // then) to its reply's arrival stamp.
    bool lineIdle = TestFlags.transmitterIdle != 0;
    SendSync(value1, value2);
    LatencySyncSent(ClockMs(), lineIdle);
    uint32_t quietSince = ClockMs();
    uint32_t heard = ReceiverBytesTaken();
    FarEndWaitBegins();
    SetIdleWakeUp(quietSince + SYNC_RESEND_MS);
    while (!SyncWaitRound()) {
        if (SettleDeferredCarrierLoss()) continue;
        uint32_t now = ClockMs();
        if (ReceiverBytesTaken() != heard || !TestFlags.transmitterIdle) {
            heard = ReceiverBytesTaken();
            quietSince = now;
        } else if (now - quietSince >= SYNC_RESEND_MS) {
            TestFlags.syncReceived = 0;
            LatencySyncSent(ClockMs(), TestFlags.transmitterIdle != 0);
            SendSync(value1, value2);
            quietSince = ClockMs();
        }
        SetIdleWakeUp(quietSince + SYNC_RESEND_MS);
    }
    LatencyReplyTaken();
    FarEndWaitEnds();
}

// After the slave's answer to a sync. An opening sync begins a pass of the
// master (in connect mode 1 it begins each file's call, so there the pass is
// not known); a closing one may be the end of the master's test.
void CountSlaveSync() {
    bool closing = !OpeningSync(LastSyncFrame());
    NoteSyncAnswered(closing);
    slaveCallOpen = !closing;
    if (closing) return;
    if (slavePasses < 0xFFFF) ++slavePasses;
    OutcomeSetPass(Settings.ConnectMode == 1 ? 0 : slavePasses);
}

// An unattended slave's test is over at its answer to the master's closing
// sync in connect modes 0 and 3, where that sync comes only at the end of
// the master's test. The result frames of the last files go out and the
// answers to the slave's own files come in first; then the test ends as
// after a Stop.
bool SlaveTestOver() {
    if (!slaveEndsWithMaster || OpeningSync(LastSyncFrame())) return false;
    if (Settings.ConnectMode != 0 && Settings.ConnectMode != 3) return false;
    FlushResponses();
    if (!TestFlags.stopRequested) AwaitAnswers();
    TestFlags.stopRequested = 1;
    return true;
}
}  // namespace

void FinalSync() {
    awaitingClosingAnswer = true;
    MasterSync(SYNC_CLOSE, SYNC_ANSWER);
    awaitingClosingAnswer = false;
    carrierLossDeferred = false;
}

namespace {

// A slave that follows the protocol answers a closing sync at once; one that
// does not within this long is left as it is.
constexpr uint32_t CLOSE_ANSWER_MS = 3000;

void CloseWithFarEnd() {
    awaitingClosingAnswer = true;
    TestFlags.syncReceived = 0;
    SendSync(SYNC_CLOSE, SYNC_ANSWER);
    uint32_t start = ClockMs();
    while (!TestFlags.syncReceived && ClockMs() - start < CLOSE_ANSWER_MS) {
        SetIdleWakeUp(start + CLOSE_ANSWER_MS);
        PumpEvents();
        if (TestFlags.stopRequested || TestFlags.disconnected) break;
        FlushResponses();
        if (TestFlags.stopRequested) break;
    }
    // The slave has answered the end of the test and may hang up now.
    if (TestFlags.syncReceived && !TestFlags.stopRequested) masterTestOver = true;
    TestFlags.syncReceived = 0;
    awaitingClosingAnswer = false;
    carrierLossDeferred = false;
}

// The slave answered a two-way opening sync of a new test while it held
// the link: that test wants the slave's list, with no further sync.
bool listAsked = false;

// Every opening sync brings the master's settings, wherever the slave met
// it. One that changes the direction or the connect mode belongs to a new
// master's test (one may follow a master that was killed, and the slave
// never saw that test end); when it asks for two-way the hold ends so the
// slave sends its list. A later pass of the same test in mode 3 leaves the
// hold as it is: there the list goes once per test.
bool HoldEndsForList() {
    if (!OpeningSync(LastSyncFrame())) return false;
    uint16_t direction = Settings.Bidirectional;
    uint16_t mode = Settings.ConnectMode;
    AdoptSyncSettings(LastSyncFrame());
    bool newTest = Settings.Bidirectional != direction || Settings.ConnectMode != mode;
    listAsked = newTest && Settings.Bidirectional != 0;
    return listAsked;
}
}  // namespace

void SlaveHoldLink() {
    listAsked = false;
    for (;;) {
        WaitSync();
        if (TestFlags.stopRequested) return;
        if (TestFlags.disconnected) break;
        SendSync(SYNC_ANSWER, SYNC_ANSWER);
        CountSlaveSync();
        if (SlaveTestOver()) return;
        if (HoldEndsForList()) return;
    }
    TestFlags.disconnected = 0;
    SetRxStatus("delay");
    WaitMs(1500);
    SetRxStatus("");
}

void SlaveConnectSync() {
    listAsked = false;
    if (!TestFlags.connected) {
        SetRxStatus("waiting");
        ModemConnect(0);
        if (TestFlags.stopRequested) return;
        slaveCallOpen = true;
    }
    SetRxStatus("sync.");
    WaitSync();
    if (TestFlags.stopRequested) return;
    AdoptSyncSettings(LastSyncFrame());
    SendSync(SYNC_ANSWER, SYNC_ANSWER);
    CountSlaveSync();
    SetRxStatus("ready");
}

void RunMaster() {
    bool portOpened = false;
    BeginTest();
    if (OpenTestPort() == 0) {
        ReceiverState = 1;
        portOpened = true;
        SetTestRunning(1);

        uint16_t pass = 0;
        char name[PATH_SIZE];
        while (Settings.PassCount != 0) {
            bool needSync = true;
            OutcomeSetPass(static_cast<uint16_t>(pass + 1));
            OpenFileList();
            if (TestFlags.stopRequested) break;
            while (NextFileName(name)) {
                if (!TestFlags.connected) {
                    ModemConnect(1);
                    // A dial stopped before it connected leaves the modem in
                    // command mode: a sync now would only be typed into it.
                    if (TestFlags.stopRequested) break;
                    needSync = true;
                }
                if (needSync) {
                    SetRxStatus("sync.");
                    MasterSync(Settings.Bidirectional ? SYNC_BOTH : SYNC_SINGLE,
                               static_cast<uint8_t>('0' + Settings.ConnectMode));
                    if (TestFlags.stopRequested) break;
                    needSync = false;
                    SetRxStatus("ready");
                }
                SendFile(name);
                if (TestFlags.stopRequested) break;
                FlushResponses();
                if (TestFlags.stopRequested) break;
                if (TestFlags.connected && Settings.ConnectMode == 1) {
                    FinalSync();
                    if (TestFlags.stopRequested) break;
                    AwaitAnswers();
                    if (TestFlags.stopRequested) break;
                    ModemHangUp(1);
                    WaitMs(2500);
                }
                if (TestFlags.stopRequested) break;
            }
            if (TestFlags.stopRequested) break;
            if (TestFlags.connected && Settings.ConnectMode == 2) {
                FinalSync();
                if (TestFlags.stopRequested) break;
                AwaitAnswers();
                if (TestFlags.stopRequested) break;
                ModemHangUp(1);
                WaitMs(2500);
            }
            if (TestFlags.stopRequested) break;
            ++pass;
            if (pass >= Settings.PassCount) break;
        }
        if (!TestFlags.stopRequested && TestFlags.connected) {
            FinalSync();
            // The slave has answered the end of the test and may hang up now.
            if (!TestFlags.stopRequested) masterTestOver = true;
        }
    }
    CloseDown(portOpened);
}

void RunSlave() {
    bool portOpened = false;
    TestFlags.slaveMode = 1;
    BeginTest();
    if (OpenTestPort() == 0) {
        portOpened = true;
        ReceiverState = 1;
        SetTestRunning(1);
        listAsked = false;
        for (;;) {
            // A hold that answered a two-way opening sync leads straight
            // to the list.
            if (!listAsked) SlaveConnectSync();
            listAsked = false;
            if (TestFlags.stopRequested) break;
            // After the reply to a closing sync the master sends nothing
            // more; the list waits for a master's opening sync.
            if (!OpeningSync(LastSyncFrame())) {
                if (SlaveTestOver()) break;
                continue;
            }
            if (!Settings.Bidirectional) {
                SlaveHoldLink();
                if (TestFlags.stopRequested) break;
                continue;
            }
            SlaveSendOwnList();
            if (TestFlags.stopRequested) break;
            if (Settings.ConnectMode == 2 || Settings.ConnectMode == 3) SlaveHoldLink();
        }
    }
    CloseDown(portOpened);
    TestFlags.slaveMode = 0;
}

void SetSlaveEndsWithMaster(bool on) {
    slaveEndsWithMaster = on;
    SetQuietEndAfterClosingSync(on);
}
