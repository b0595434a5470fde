// The master and slave test drivers. Each runs inside the menu command that
// started it and keeps the window alive by pumping in all its waits; a stop,
// a close request or a fatal error only sets stopRequested, and the driver
// unwinds at its next test of the flag.
#include "engine/drivers.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/log_files.h"
#include "engine/file_list.h"
#include "engine/frames.h"
#include "engine/modem.h"
#include "engine/receiver.h"
#include "engine/send_file.h"
#include "link/kovcom.h"
#include "link/test_port.h"
#include "settings/settings.h"

namespace {

constexpr uint8_t SYNC_BOTH = 'B';
constexpr uint8_t SYNC_SINGLE = 'S';
constexpr uint8_t SYNC_CLOSE = 'X';
constexpr uint8_t SYNC_ANSWER = '-';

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
void DrainTransmitter() {
    uint32_t baud = Settings.Baud != 0 ? Settings.Baud : 1;
    uint64_t queueMs = static_cast<uint64_t>(Settings.TxBuffer) * 10000u / baud;
    uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(queueMs, 300000)) + 1000;
    uint32_t start = ClockMs();
    while (TestFlags.transmitterIdle == 0 && TestFlags.stopRequested == 0 && ClockMs() - start < limit)
        PumpEvents();
}

// The end shared by both drivers: hang up in a modem mode, close the port.
void CloseDown(bool portOpened) {
    TestFlags.stopRequested = 0;
    // Whole frames still in the transmit queue (the last file before a missing
    // one, result frames that follow the closing sync) go out before the link
    // is taken down; closing or purging the port would discard them, and the
    // peer would never log those files. A frame cut short by a Stop is not
    // worth finishing.
    if (portOpened && TestFlags.connected && LastWriteWhole()) DrainTransmitter();
    if (portOpened && Settings.ConnectMode != 0) ModemHangUp(TestFlags.connected ? 1 : 0);
    if (portOpened) CloseTestPort();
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

// The two-way slave's pass over its own list. It leaves the list before its
// next file as soon as a sync from the master is waiting, so that sync is
// answered through the normal flow and neither side waits for the other.
void SlaveSendOwnList() {
    char name[PATH_SIZE];
    OpenFileList();
    while (NextFileName(name)) {
        if (TestFlags.syncReceived) break;
        if (!TestFlags.connected) {
            SlaveConnectSync();
            if (TestFlags.stopRequested) break;
        }
        while (rxIdleSince != 0 && !TestFlags.syncReceived) {
            PumpEvents();
            if (TestFlags.stopRequested || TestFlags.disconnected) break;
        }
        if (TestFlags.stopRequested || TestFlags.disconnected || TestFlags.syncReceived) break;
        SendFile(name);
        if (TestFlags.stopRequested) break;
        FlushResponses();
        if (TestFlags.stopRequested) break;
        if (Settings.ConnectMode == 1) SlaveHoldLink();
    }
    CloseFileList();
}

}  // namespace

void BeginTest() {
    ReceiveError = 0;
    TestFlags.stopRequested = 0;
    TestFlags.syncReceived = 0;
    clockOffset = 0;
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
}

void WaitSync() {
    for (;;) {
        if (TestFlags.syncReceived) {
            TestFlags.syncReceived = 0;
            return;
        }
        PumpEvents();
        if (TestFlags.stopRequested) return;
        FlushResponses();
        if (TestFlags.stopRequested || TestFlags.disconnected) return;
    }
}

void FinalSync() {
    SendSync(SYNC_CLOSE, SYNC_ANSWER);
    WaitSync();
}

void SlaveHoldLink() {
    for (;;) {
        WaitSync();
        if (TestFlags.stopRequested) return;
        if (TestFlags.disconnected) break;
        SendSync(SYNC_ANSWER, SYNC_ANSWER);
    }
    TestFlags.disconnected = 0;
    SetRxStatus("delay");
    WaitMs(1500);
    SetRxStatus("");
}

void SlaveConnectSync() {
    if (!TestFlags.connected) {
        SetRxStatus("waiting");
        ModemConnect(0);
        if (TestFlags.stopRequested) return;
    }
    SetRxStatus("sync.");
    WaitSync();
    if (TestFlags.stopRequested) return;
    AdoptSyncSettings(LastSyncFrame());
    SendSync(SYNC_ANSWER, SYNC_ANSWER);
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
            OpenFileList();
            if (TestFlags.stopRequested) break;
            while (NextFileName(name)) {
                if (!TestFlags.connected) {
                    ModemConnect(1);
                    needSync = true;
                }
                if (needSync) {
                    SetRxStatus("sync.");
                    SendSync(Settings.Bidirectional ? SYNC_BOTH : SYNC_SINGLE,
                             static_cast<uint8_t>('0' + Settings.ConnectMode));
                    WaitSync();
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
                    ModemHangUp(1);
                    WaitMs(2500);
                }
                if (TestFlags.stopRequested) break;
            }
            if (TestFlags.stopRequested) break;
            if (TestFlags.connected && Settings.ConnectMode == 2) {
                FinalSync();
                if (TestFlags.stopRequested) break;
                ModemHangUp(1);
                WaitMs(2500);
            }
            if (TestFlags.stopRequested) break;
            ++pass;
            if (pass >= Settings.PassCount) break;
        }
        if (!TestFlags.stopRequested && TestFlags.connected) FinalSync();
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
        for (;;) {
            SlaveConnectSync();
            if (TestFlags.stopRequested) break;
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

void RequestStop() { TestFlags.stopRequested = 1; }
