// What the driver tells of a port beyond the Win-style calls (see comm.h):
// the device a port name maps to and the driver behind it; of an open port
// its line speed, hang-up, arrival times and line counts; and the stand-ins
// tests use for modem lines and line errors.
#include <cstdio>
#include <cstring>

#include "platform/comm/comm_port.h"
#include "platform/comm/net/comm_net.h"

namespace {

// The device one port maps to for this run, past its [Ports] key.
unsigned g_devicePort = 0;
char g_devicePath[TEXT_SIZE];
// The settings file whose [Ports] section names the devices.
char g_portsFile[TEXT_SIZE] = "";

}  // namespace

// There is room for one override: a call for another port replaces the last, and an empty path
// makes CommDevicePath look elsewhere again.
void CommSetDevicePath(unsigned port, const char* path) {
    g_devicePort = port;
    CopyBounded(g_devicePath, path, TEXT_SIZE);
}

void CommSetPortsFile(const char* fileName) {
    CopyBounded(g_portsFile, fileName == nullptr ? "" : fileName, sizeof g_portsFile);
}

// Tries the override, then the settings file, then a built-in name. A return of 1 means only that
// a name was found; no device is opened or checked here.
int CommDevicePath(unsigned port, char* path, int pathSize) {
    if (path == nullptr || pathSize <= 0) return 0;
    path[0] = '\0';
    if (port == 0) return 0;
    if (port == g_devicePort && g_devicePath[0] != '\0') {
        CopyBounded(path, g_devicePath, pathSize);
        return 1;
    }
    char key[16];
    char fallback[32];
    std::snprintf(key, sizeof key, "COM%u", port);
    // COM1 becomes /dev/ttyS0, COM3 /dev/ttyS2. Port 0 was turned away above, as the unsigned
    // subtraction would wrap.
    std::snprintf(fallback, sizeof fallback, "/dev/ttyS%u", port - 1);
    if (g_portsFile[0] == '\0') {
        CopyBounded(path, fallback, pathSize);
        return 1;
    }
    char dir[TEXT_SIZE];
    char ini[sizeof dir + sizeof g_portsFile + 1];  // both whole, with the separator
    if (GetCurrentDir(dir, sizeof dir) != nullptr) {
        std::snprintf(ini, sizeof ini, "%s/%s", dir, g_portsFile);
    } else {
        std::snprintf(ini, sizeof ini, "%s", g_portsFile);
    }
    GetPrivateProfileString("Ports", key, fallback, path, pathSize, ini);
    return 1;
}

int CommDriverInfo(unsigned port, char* name, int nameSize, char* version, int versionSize) {
    // Emptied first, so that a return of 0 for an unmapped port leaves no old text with the
    // caller.
    CopyBounded(name, "", nameSize);
    CopyBounded(version, "", versionSize);
    char path[TEXT_SIZE];
    if (!CommDevicePath(port, path, sizeof path)) return 0;
    if (NetIsAddress(path)) return NetDriverInfo(path, name, nameSize, version, versionSize);
    return TtyDriverInfo(path, name, nameSize, version, versionSize);
}

DWORD CommLineSpeed(int handle) {
    Port* p = FindPort(handle);
    if (p == nullptr || p->hungUp) return 0;
    return p->transport->lineSpeed(*p);
}

void CommDeferInput(int handle, int ms) {
    Port* p = FindPort(handle);
    if (p == nullptr) return;
    // The cast comes before the multiplication because an int would overflow from 2148 ms on. Zero
    // or a negative ms clears the deadline.
    p->inputDeferredUntil = ms > 0 ? CommNowNs() + static_cast<int64_t>(ms) * 1000000 : 0;
}

uint64_t CommLastReadArrival(int handle) {
    Port* p = FindPort(handle);
    return p != nullptr ? p->lastReadArrivalUs : 0;
}

int CommHungUp(int handle) {
    Port* p = FindPort(handle);
    if (p == nullptr) return 0;
    // Servicing first lets a hang-up show even if the caller makes no other driver call; it can
    // also move bytes and record events. CommHangUpReason does not do this and tells only what is
    // already known.
    ServicePort(*p);
    return p->hungUp ? 1 : 0;
}

int CommHangUpReason(int handle, char* reason, int reasonSize) {
    Port* p = FindPort(handle);
    bool hungUp = p != nullptr && p->hungUp;
    CopyBounded(reason, hungUp ? p->hangUpReason : "", reasonSize);
    return hungUp ? 1 : 0;
}

void CommFakeModemLines(int handle, int enabled, int ctsOn) {
    Port* p = FindPort(handle);
    if (p == nullptr) return;
    // Nothing changes until the next service, where ServiceLines compares fakeCts with ctsOn and
    // records EV_CTS if they differ.
    p->fakeLines = enabled != 0;
    p->fakeCts = ctsOn != 0;
}

int CommCarrierDetect(int handle) {
    Port* p = FindPort(handle);
    if (p == nullptr) return -1;
    if (p->fakeCarrier) return p->fakeCarrierOn ? 1 : 0;
    if (!p->carrierKnown) return -1;
    return p->carrierOn ? 1 : 0;
}

void CommFakeCarrier(int handle, int state) {
    Port* p = FindPort(handle);
    if (p == nullptr) return;
    int was = CommCarrierDetect(handle);
    p->fakeCarrier = state >= 0;
    p->fakeCarrierOn = state > 0;
    if (CommCarrierDetect(handle) != was) RecordEvent(*p, EV_RLSD);
}

int CommGetLineCounts(int handle, CommLineCounts* counts) {
    Port* p = FindPort(handle);
    if (p == nullptr || counts == nullptr) return 0;
    *counts = p->lineCounts;
    // TimeCtsHold adds a hold only once it ends, so one still running is added to the caller's
    // copy alone; adding it to the port would count it twice. With 300 ms stored and 1250 ms
    // running, the caller sees 1550.
    if (p->heldSinceNs != 0)
        CommCountUp(counts->ctsHoldMs, static_cast<uint64_t>((CommNowNs() - p->heldSinceNs) / 1000000));
    if (p->fakeCounts) return 1;
    return p->transport->reportsLineCounts(*p);
}

void CommFakeLineErrors(int handle, UINT framing, UINT parity, UINT overrun, UINT breaks) {
    Port* p = FindPort(handle);
    if (p == nullptr) return;
    // From here on ServiceLines leaves the device's own counters unread, so they do not mix with
    // these numbers.
    p->fakeCounts = true;
    CommCountUp(p->lineCounts.framing, framing);
    CommCountUp(p->lineCounts.parity, parity);
    CommCountUp(p->lineCounts.overrun, overrun);
    CommCountUp(p->lineCounts.brk, breaks);
    // Framing 2 and overrun 1 give CE_FRAME and CE_OVERRUN with a single EV_ERR; breaks have their
    // own event below.
    UINT bits = (framing ? CE_FRAME : 0) | (parity ? CE_RXPARITY : 0) | (overrun ? CE_OVERRUN : 0);
    if (bits != 0) {
        p->errors |= bits;
        RecordEvent(*p, EV_ERR);
    }
    if (breaks != 0) {
        p->errors |= CE_BREAK;
        RecordEvent(*p, EV_BREAK);
    }
}

void CommInjectError(int handle, UINT errorBits) {
    Port* p = FindPort(handle);
    if (p == nullptr) return;
    // Sets the error bits only: no event is recorded and no line count changes.
    p->errors |= errorBits;
}
