// Opening the port for a test, the port error texts, the driver description
// of the port line, and the link-event handler that turns the serial layer's
// events into lamps, flags and messages.
#include "engine/port_events.h"

#include <cstdio>
#include <cstring>

#include "display/adapter_report.h"
#include "display/chart_data.h"
#include "display/drawing.h"
#include "display/log_files.h"
#include "display/status_cells.h"
#include "display/window_title.h"
#include "engine/drivers.h"
#include "engine/host.h"
#include "engine/line_rate.h"
#include "engine/outcome.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/base/win.h"
#include "platform/comm/comm.h"
#include "platform/comm/comm_adapter.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace {

// The driver's description: its name, two spaces and its version (a
// kernel's release has up to 64 characters), sized so that both parts
// always fit whole.
constexpr int DESCRIPTION_SIZE = 128;
constexpr int DRIVER_VERSION_SIZE = 65;
constexpr int DRIVER_NAME_SIZE = DESCRIPTION_SIZE - 2 - (DRIVER_VERSION_SIZE - 1);

// The lost link of the open port has been logged.
bool linkLostLogged = false;

const char* PortErrorText(int16_t result, const char* speedText, char* buffer, std::size_t size) {
    switch (result) {
        case OpenNoDevice: return "Serial port missing or device error.";
        case OpenInUse: return "Serial port already in use.";
        case OpenBadSpeed: std::snprintf(buffer, size, "Serial port not capable of %s bps.", speedText); return buffer;
        case OpenSpeedRefused:
            std::snprintf(buffer, size, "The device refused the line speed %lu bit/s.",
                          static_cast<unsigned long>(Settings.Baud));
            return buffer;
        default: return "Serial port - unspecified error.";
    }
}

void SetLamp(int row, int16_t colour) {
    StatusCells.lamp[row] = colour;
    CellDirty(row, CELL_LAMP) = 1;
}

// The transmit queue ran empty in the middle of a file whose queue had been
// full: the computer could not keep up, and the measurement is worthless.
void UnderrunTest() {
    if (TestFlags.stopRequested != 0 || TestFlags.sendingFile != 1 || LinkStats.txStartMs == 0) return;
    LogLine("*** Transmitter underrun ***");
    OutcomeFault(STATUS_FAILED, "*** Transmitter underrun ***");
    HostErrorBox("Transmitter underrun.\n\nComputer is too busy or too slow to keep transmit buffers full.");
    TestFlags.stopRequested = 1;
}

void CarrierRule() {
    if (Settings.ConnectMode == 0) return;
    if (TestFlags.slaveMode != 0) {
        // The slave's test goes on: it waits for the next call. A drop in
        // the middle of a call is logged all the same; after the slave's
        // answer to a closing sync the master hangs up on purpose.
        if (TestFlags.connected != 0 && SlaveExpectsCarrier()) LogCarrierLost();
        TestFlags.disconnected = 1;
        TestFlags.connected = 0;
        return;
    }
    if (ReceiverState != 0 && !MasterTestOver() && !MasterDefersCarrierLoss()) ReportCarrierLost();
}

// The device went away: the test ends as a Stop would, and the log says why.
// The layer reports it at every look at the port, so the stop is asked for
// again by every wait of the close-down, none of which can be served by a
// device that is gone; the line is written once.
void LinkLostRule() {
    TestFlags.stopRequested = 1;
    if (linkLostLogged) return;
    linkLostLogged = true;
    char reason[128];
    LinkLostReason(reason, sizeof reason);
    char line[160];
    std::snprintf(line, sizeof line, "*** Link lost: %s ***", reason);
    LogLine(line);
    OutcomeFault(STATUS_SILENT, line);
}

}  // namespace

void LogCarrierLost() {
    LogLine("*** Carrier Lost ***");
    OutcomeCarrierLost("*** Carrier Lost ***");
}

void ReportCarrierLost() {
    LogCarrierLost();
    TestFlags.stopRequested = 1;
}

void DescribeCommDriver(char* buffer) {
    CopyText(buffer, "Unknown Version", DESCRIPTION_SIZE);
    char name[DRIVER_NAME_SIZE];
    char version[DRIVER_VERSION_SIZE];
    if (!CommDriverInfo(Settings.Port, name, sizeof name, version, sizeof version)) return;
    std::snprintf(buffer, DESCRIPTION_SIZE, "%s  %s", name[0] ? name : "???", version[0] ? version : "???");
}

namespace {

// The line part of the port line. A raw TCP port sets nothing on its
// server's device, so only what is known is said of it.
void FormatLineText(char* buffer, std::size_t size, const char* speedText) {
    char name[64];
    char version[64];
    if (CommDriverInfo(Settings.Port, name, sizeof name, version, sizeof version) && std::strcmp(name, "tcp") == 0) {
        std::snprintf(buffer, size, "raw TCP, line set by the server");
        return;
    }
    std::snprintf(buffer, size, "%s bps, 8-N-1, %s", speedText,
                  Settings.FlowControl != FLOW_NONE ? "CTS-Only Flow Control" : "No Flow Control");
}

// The figures of the test are taken against the rate the device applied
// (within the few per cent the open allows), when it reports one.
void TakeFiguresAtAppliedRate(const CommAdapterFacts& adapter) {
    SetAppliedLineRate(Settings.Baud, adapter.rateApplied);
    ChartReset(FigureLineRate());
}

}  // namespace

int16_t OpenTestPort() {
    linkLostLogged = false;
    int16_t acx = 0;
    LinkSetCtsFlow(Settings.FlowControl != FLOW_NONE ? 1 : 0);
    // A modem's NO CARRIER inside a file's data is data.
    LinkSetFrameQuery(ReceiverInFileFrame);
    ForgetAppliedLineRate();
    int16_t result = LinkOpen(Settings.Port, Settings.Baud, Settings.TxBuffer, Settings.RxBuffer, &acx);
    char speedText[16];
    FormatNumber(speedText, Settings.Baud, 8);
    if (result == OpenOk) {
        SetPortTitle(speedText);
        char driver[DESCRIPTION_SIZE];
        DescribeCommDriver(driver);
        char lineText[96];
        FormatLineText(lineText, sizeof lineText, speedText);
        char line[256];
        std::snprintf(line, sizeof line, "COM%u: ACX=%s, %s, %s", static_cast<unsigned>(Settings.Port),
                      acx ? "On" : "Off", driver, lineText);
        LogLine(line);
        CommAdapterFacts adapter;
        ReportAdapter(Settings.Port, Settings.Baud, &adapter);
        TakeFiguresAtAppliedRate(adapter);
        OutcomeTestBegins(driver, &adapter);
        return 0;
    }
    char reasonBuffer[64];
    const char* reason = PortErrorText(result, speedText, reasonBuffer, sizeof reasonBuffer);
    char message[512];
    int n = std::snprintf(message, sizeof message, "Error on COM%u:\n\n%s", static_cast<unsigned>(Settings.Port),
                          reason);
    // The device and the system's reason follow on a line of their own, so a
    // missing device can be told from a missing permission.
    char path[PATH_SIZE];
    char why[256];
    if (n > 0 && CommLastOpenError(path, sizeof path, why, sizeof why) && path[0] != '\0')
        std::snprintf(message + n, sizeof message - static_cast<std::size_t>(n), "\n\n%s: %s", path, why);
    OutcomeTestBegins(nullptr);
    OutcomeFault(STATUS_PORT, message);
    HostErrorBox(message);
    return 1;
}

bool TestPortLost() { return linkLostLogged; }

void CloseTestPort() {
    LinkClose();
    SetPortTitle(nullptr);
}

int16_t OnLinkEvent(uint32_t, int16_t code) {
    switch (code) {
        case RxOverrun:
            if (ReceiveError == 0) ReceiveError = 1;
            break;
        case RxOverflow:
            if (ReceiveError == 0) ReceiveError = 2;
            break;
        case CtsHoldOn: SetLamp(ROW_TX, LAMP_YELLOW); break;
        case CtsHoldOff: SetLamp(ROW_TX, LAMP_GREEN); break;
        case RxIdle:
            if (ReceiveError == 0 && StatusCells.lamp[ROW_RX] != LAMP_RED) SetLamp(ROW_RX, LAMP_GREY);
            rxIdleSince = ClockMs();
            break;
        case RxActive:
            if (ReceiveError == 0) SetLamp(ROW_RX, LAMP_GREEN);
            rxIdleSince = 0;
            break;
        case TxIdle:
            StatusCells.lamp[ROW_TX] = LAMP_GREY;
            TestFlags.transmitterIdle = 1;
            CellDirty(ROW_TX, CELL_LAMP) = 1;
            UnderrunTest();
            break;
        case TxActive:
            TestFlags.transmitterIdle = 0;
            SetLamp(ROW_TX, LAMP_GREEN);
            break;
        case CarrierLost: CarrierRule(); break;
        case LinkLost: LinkLostRule(); break;
        default: break;
    }
    return 0;
}
