// The master driver: it sends its list pass after pass behind an opening
// sync, ends each call in connect modes 1 and 2 and the test with a closing
// sync, and waits for the slave's answers to its files.
#include <cstdint>

#include "display/status_cells.h"
#include "engine/drivers.h"
#include "engine/file_list.h"
#include "engine/frames.h"
#include "engine/host.h"
#include "engine/latency.h"
#include "engine/long_waits.h"
#include "engine/modem.h"
#include "engine/outcome.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/send_file.h"
#include "engine/test_run.h"
#include "engine/watchdog.h"
#include "link/kovcom.h"
#include "platform/base/win.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace {

// A master waiting for a sync reply sends its sync again after this long
// with the line silent both ways: the first one may have been swallowed by a
// receiver that took a damaged header's size as given.
constexpr uint32_t SYNC_RESEND_MS = 15000;

bool masterTestOver = false;
// While the master waits for the answer to its closing sync: whether
// the carrier dropped, and when, to be judged once the read that held the
// drop has been parsed.
constexpr uint32_t CARRIER_SETTLE_MS = 250;
bool awaitingClosingAnswer = false;
bool carrierLossDeferred = false;
uint32_t carrierLostAt = 0;

}  // namespace

bool MasterTestOver() { return masterTestOver; }

bool MasterDefersCarrierLoss() {
    if (!awaitingClosingAnswer) return false;
    if (!carrierLossDeferred) carrierLostAt = ClockMs();
    carrierLossDeferred = true;
    return true;
}

void ResetMasterTest() { masterTestOver = false; }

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
    SetIdleWakeUp(quietSince + LongWait(SYNC_RESEND_MS));
    while (!SyncWaitRound()) {
        if (SettleDeferredCarrierLoss()) continue;
        uint32_t now = ClockMs();
        if (ReceiverBytesTaken() != heard || !TestFlags.transmitterIdle) {
            heard = ReceiverBytesTaken();
            quietSince = now;
        } else if (now - quietSince >= LongWait(SYNC_RESEND_MS)) {
            TestFlags.syncReceived = 0;
            LatencySyncSent(ClockMs(), TestFlags.transmitterIdle != 0);
            SendSync(value1, value2);
            quietSince = ClockMs();
        }
        SetIdleWakeUp(quietSince + LongWait(SYNC_RESEND_MS));
    }
    LatencyReplyTaken();
    FarEndWaitEnds();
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

}  // namespace

void CloseWithFarEnd() {
    awaitingClosingAnswer = true;
    TestFlags.syncReceived = 0;
    SendSync(SYNC_CLOSE, SYNC_ANSWER);
    uint32_t start = ClockMs();
    while (!TestFlags.syncReceived && ClockMs() - start < LongWait(CLOSE_ANSWER_MS)) {
        SetIdleWakeUp(start + LongWait(CLOSE_ANSWER_MS));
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

namespace {

// A master in connect mode 1 or 2 rests this long after hanging up before it
// dials again.
constexpr uint32_t HANGUP_PAUSE_MS = 2500;

// The end of a call in connect modes 1 (after each file) and 2 (after each
// pass): the closing sync, the answers to the call's files, the hang-up and
// a pause before the next dial. A stop cuts it short; the caller sees it.
void EndCall() {
    FinalSync();
    if (TestFlags.stopRequested) return;
    AwaitAnswers();
    if (TestFlags.stopRequested) return;
    ModemHangUp(1);
    WaitMs(LongWait(HANGUP_PAUSE_MS));
}

// One pass over the master's list (pass counts from 0): each file goes out
// behind an opening sync, after a dial when no call is open; a call ends
// after each file in connect mode 1 and after the pass in mode 2. A stop
// ends the pass at once.
void MasterPass(uint16_t pass) {
    bool needSync = true;
    char name[PATH_SIZE];
    OutcomeSetPass(static_cast<uint16_t>(pass + 1));
    OpenFileList();
    if (TestFlags.stopRequested) return;
    while (NextFileName(name)) {
        if (!TestFlags.connected) {
            ModemConnect(1);
            // A dial stopped before it connected leaves the modem in
            // command mode: a sync now would only be typed into it.
            if (TestFlags.stopRequested) return;
            needSync = true;
        }
        if (needSync) {
            SetRxStatus("sync.");
            MasterSync(Settings.Bidirectional ? SYNC_BOTH : SYNC_SINGLE,
                       static_cast<uint8_t>('0' + Settings.ConnectMode));
            if (TestFlags.stopRequested) return;
            needSync = false;
            SetRxStatus("ready");
        }
        SendFile(name);
        if (TestFlags.stopRequested) return;
        FlushResponses();
        if (TestFlags.stopRequested) return;
        if (TestFlags.connected && Settings.ConnectMode == 1) EndCall();
        if (TestFlags.stopRequested) return;
    }
    if (TestFlags.stopRequested) return;
    if (TestFlags.connected && Settings.ConnectMode == 2) EndCall();
}

}  // namespace

void RunMaster() {
    bool portOpened = false;
    BeginTest();
    if (OpenTestPort() == 0) {
        ReceiverState = 1;
        portOpened = true;
        SetTestRunning(1);

        uint16_t pass = 0;
        while (Settings.PassCount != 0) {
            MasterPass(pass);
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
