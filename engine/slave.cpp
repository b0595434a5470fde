// The slave driver: it answers the master's syncs, receives its files,
// sends its own list in a two-way test, holds the link between calls, and
// ends with the master's test when it runs unattended.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "display/log_files.h"
#include "display/status_cells.h"
#include "engine/drivers.h"
#include "engine/file_list.h"
#include "engine/frames.h"
#include "engine/host.h"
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

// A slave whose call ended rests this long before it answers the next one.
constexpr uint32_t CALL_END_PAUSE_MS = 1500;

// An unattended slave ends its test with the master's (see SlaveTestOver).
bool slaveEndsWithMaster = false;
// Opening syncs the slave answered in this test: the master's passes.
uint16_t slavePasses = 0;

// The slave's call is open: connected, and the closing sync not answered.
bool slaveCallOpen = false;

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

bool SlaveExpectsCarrier() { return slaveCallOpen || ReceiverInFileFrame(); }

void ResetSlaveTest() {
    slaveCallOpen = false;
    slavePasses = 0;
}

namespace {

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
    WaitMs(LongWait(CALL_END_PAUSE_MS));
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
