// KOVCOM, the serial port layer: one port at a time over the communications
// driver, non-blocking reads and writes, the link statistics, link events to
// the application's callback, the watch for the modem's NO CARRIER line, and
// the millisecond clock.
#include "link/kovcom.h"

#include <cstdio>
#include <cstring>

#include "platform/base/win.h"
#include "platform/comm/comm.h"

LinkStatsRecord LinkStats{};

namespace {

constexpr UINT EVENTS_WANTED = 0x00AC;  // EV_TXEMPTY | EV_CTS | EV_RLSD | EV_ERR
constexpr int ALL_EVENTS = 0x3FFF;
constexpr uint16_t PATTERN_LENGTH = 14;
constexpr char NO_CARRIER[] = "\r\nNO CARRIER\r\n";
static_assert(sizeof NO_CARRIER == PATTERN_LENGTH + 1);

int16_t portHandle = -1;
uint16_t portNumber = 0;
uint32_t portSpeed = 0;
uint16_t txQueueSize = 0;
uint16_t rxQueueSize = 0;
uint16_t ctsHold = 0;
uint16_t transmitting = 0;
uint16_t receiving = 0;
uint16_t acxPresent = 0;
LinkCallback callback = nullptr;
uint32_t callbackUser = 0;
LinkStatsRecord* stats = nullptr;
uint16_t matchPosition = 0;
LinkFrameQuery frameQuery = nullptr;
// Carrier detect of the open port: it was seen off since the open, it has
// followed the carrier (came on after that), and whether it is on now.
bool carrierSeenOff = false;
bool carrierFollowed = false;
bool carrierUp = false;
// The modem's NO CARRIER text ended a read of a frame's data, and no byte
// has come since, from this clock reading on.
bool noCarrierHeld = false;
uint32_t noCarrierHeldAt = 0;
// A frame's data flows at the line rate; a modem that has lost the carrier
// says NO CARRIER and then nothing (until a new call rings). The text in a
// frame followed by this long a silence was the modem's.
constexpr uint32_t NO_CARRIER_SETTLE_MS = 1000;
int16_t exactSpeedAsked = 0;
int16_t ctsFlowAsked = 1;
uint32_t arrivalMs = 0;  // when the last byte of the latest read came
uint16_t arrivalMicros = 0;
// A tick that passed this recently is taken as the stamp's moment.
constexpr uint64_t TICK_SLACK_US = 50;
// A sleep until a tick that ended later than this after it is tried again at
// the next tick, at most this many times in all: the frame's bytes follow the
// stamp, and a late wake-up would add its lateness to the peer's figure.
constexpr uint64_t TICK_LATE_US = 150;
constexpr int TICK_TRIES = 3;

void Raise(int16_t event) {
    if (callback != nullptr) callback(callbackUser, event);
}

bool InFrameData() { return frameQuery != nullptr && frameQuery(); }

void ForgetCarrier() {
    carrierSeenOff = false;
    carrierFollowed = false;
    carrierUp = false;
    noCarrierHeld = false;
}

// A change of carrier detect: a drop once the line has followed the
// carrier is a carrier loss, whatever the bytes around it were.
void CarrierLineChanged() {
    int16_t now = static_cast<int16_t>(CommCarrierDetect(portHandle));
    if (now < 0) return;
    if (now == 0) {
        bool lost = carrierFollowed && carrierUp;
        carrierSeenOff = true;
        carrierUp = false;
        if (lost) Raise(CarrierLost);
        return;
    }
    if (carrierSeenOff) carrierFollowed = true;
    carrierUp = true;
}

// The modem's NO CARRIER text has ended a read.
void NoCarrierText() {
    if (carrierFollowed) return;  // the line itself tells
    if (InFrameData()) {
        noCarrierHeld = true;
        noCarrierHeldAt = ClockMs();
        SetIdleWakeUp(noCarrierHeldAt + NO_CARRIER_SETTLE_MS);
        return;
    }
    Raise(CarrierLost);
}

// The text held in a frame's data counts once that frame is left with no
// byte after it, or the line has stayed silent since for the settle time.
void SettleHeldNoCarrier() {
    if (!noCarrierHeld) return;
    if (InFrameData() && ClockMs() - noCarrierHeldAt < NO_CARRIER_SETTLE_MS) {
        SetIdleWakeUp(noCarrierHeldAt + NO_CARRIER_SETTLE_MS);
        return;
    }
    noCarrierHeld = false;
    Raise(CarrierLost);
}

// The driver's BaudRate value for a speed; false when the speed has none.
bool SpeedCode(uint32_t speed, uint16_t* code) {
    switch (speed) {
        case 921600: *code = 0xFF83; return true;
        case 460800: *code = 0xFF82; return true;
        case 230400: *code = 0xFF81; return true;
        case 115200: *code = 0xFEFF; return true;
        default: break;
    }
    if ((speed >> 16) == 0 && speed <= 57600) {
        *code = static_cast<uint16_t>(speed);
        return true;
    }
    return false;
}

}  // namespace

int ErrorBox(const char* text) { return MessageBox(nullptr, text, "KOVCOM", MB_ICONSTOP); }

void LinkSetCallback(LinkCallback function, uint32_t user) {
    callback = function;
    callbackUser = user;
}

void LinkSetStats(LinkStatsRecord* block) {
    stats = block;
    if (stats != nullptr) std::memset(stats, 0, sizeof *stats);
}

void LinkSetFrameQuery(LinkFrameQuery query) { frameQuery = query; }

void LinkSetExactSpeed(int16_t exact) { exactSpeedAsked = exact; }

void LinkSetCtsFlow(int16_t on) { ctsFlowAsked = on; }

int16_t LinkOpen(uint16_t port, uint32_t speed, uint16_t txSize, uint16_t rxSize, int16_t* acxOut) {
    if (portHandle >= 0) {
        ErrorBox("KOVCOM: Open while already open.");
        return OpenFailed;
    }
    portNumber = port;
    portSpeed = speed;
    txQueueSize = txSize;
    rxQueueSize = rxSize;
    char name[16];
    std::snprintf(name, sizeof name, "com%u", static_cast<unsigned>(portNumber));

    int handle = OpenComm(name, rxQueueSize, txQueueSize);
    int16_t result;
    if (handle == IE_HARDWARE || handle == IE_NOPEN) {
        result = OpenNoDevice;
    } else if (handle == IE_OPEN) {
        result = OpenInUse;
    } else if (handle < 0) {
        result = OpenFailed;
    } else {
        result = OpenOk;
        portHandle = static_cast<int16_t>(handle);
    }

    ForgetCarrier();
    if (result == OpenOk) {
        SetCommEventMask(portHandle, EVENTS_WANTED);
        CarrierLineChanged();
        // DTR and RTS stay on for as long as the port is open.
        EscapeCommFunction(portHandle, SETDTR);
        EscapeCommFunction(portHandle, SETRTS);
        acxPresent = EscapeCommFunction(portHandle, QUERY_ENHANCED_PORT) == 1 ? 1 : 0;
        if (acxOut != nullptr) *acxOut = static_cast<int16_t>(acxPresent);

        if (speed > 115200 && !acxPresent && !exactSpeedAsked) result = OpenBadSpeed;
        if (speed == 115200 && !acxPresent && !exactSpeedAsked) {
            ErrorBox(
                "115.2Kbps is not supported by all serial communication drivers and "
                "hardware; system crashes may occur.");
        }
        if (result == OpenOk) {
            DCB dcb{};
            GetCommState(portHandle, &dcb);
            uint16_t code = dcb.BaudRate;
            if (!exactSpeedAsked && !SpeedCode(speed, &code)) {
                char text[64];
                std::snprintf(text, sizeof text, "Unknown baud rate: %lu", static_cast<unsigned long>(speed));
                ErrorBox(text);
                result = OpenBadSpeed;
            } else {
                dcb.BaudRate = code;
                dcb.ByteSize = 8;
                dcb.Parity = NOPARITY;
                dcb.StopBits = ONESTOPBIT;
                dcb.CtsTimeout = 0;
                dcb.DsrTimeout = 0;
                dcb.XonChar = 0x11;
                dcb.XoffChar = 0x13;
                dcb.XonLim = 100;
                dcb.XoffLim = 100;
                // Binary, output held by CTS only; no DSR, XON/XOFF or input flow control.
                dcb.Flags = static_cast<WORD>((dcb.Flags & 0x9C69) | 0x0009);
                if (!ctsFlowAsked) dcb.Flags = static_cast<WORD>(dcb.Flags & ~DCB_fOutxCtsFlow);
                int applied = SetCommState(&dcb);
                if (applied == IE_BAUDRATE)
                    result = OpenSpeedRefused;
                else if (applied != 0)
                    result = OpenFailed;
                // A rate given exactly goes to the driver as it is, past the table.
                if (result == OpenOk && exactSpeedAsked && SetCommLineSpeed(portHandle, speed) != 0)
                    result = OpenSpeedRefused;
            }
        }
        if (result != OpenOk && portHandle >= 0) LinkClose();
    }

    Raise(TxIdle);
    Raise(RxIdle);
    return result;
}

void LinkClose() {
    if (portHandle < 0) {
        ErrorBox("Close KOVCOM without ever opening.");
        return;
    }
    EscapeCommFunction(portHandle, CLRDTR);
    CloseComm(portHandle);
    portHandle = -1;
}

int16_t LinkLineCounts(CommLineCounts* counts) {
    *counts = CommLineCounts{};
    if (portHandle < 0) return 0;
    return static_cast<int16_t>(CommGetLineCounts(portHandle, counts));
}

int16_t LinkIsOpen() { return portHandle >= 0 ? 1 : 0; }

void LinkPoll(COMSTAT* stat) {
    UINT events = GetCommEventMask(portHandle, ALL_EVENTS);
    int errors = GetCommError(portHandle, stat);
    // The two calls above serviced the device; this only reads the outcome.
    if (CommHangUpReason(portHandle, nullptr, 0)) Raise(LinkLost);
    if (errors & CE_OVERRUN) Raise(RxOverrun);
    if (errors & CE_RXOVER) {
        Raise(RxOverflow);
        FlushComm(portHandle, COMM_RX_QUEUE);
    }
    uint16_t held = (stat->status & CSTF_CTSHOLD) ? 1 : 0;
    if (ctsHold && !held) {
        ctsHold = 0;
        Raise(CtsHoldOff);
    } else if (!ctsHold && held) {
        ctsHold = 1;
        Raise(CtsHoldOn);
    }
    if (transmitting && (events & EV_TXEMPTY)) {
        transmitting = 0;
        Raise(TxIdle);
    }
    if (events & EV_RLSD) CarrierLineChanged();
    SettleHeldNoCarrier();
}

uint16_t LinkOutputWaiting() {
    if (portHandle < 0) return 0;
    COMSTAT stat{};
    LinkPoll(&stat);
    return static_cast<uint16_t>(stat.cbOutQue);
}

uint16_t LinkWrite(const uint8_t* bytes, uint16_t count) {
    if (count == 0 || portHandle < 0) return 0;
    COMSTAT stat{};
    LinkPoll(&stat);
    uint16_t free = static_cast<uint16_t>(txQueueSize - static_cast<uint16_t>(stat.cbOutQue));
    if (free == 0) return 0;
    bool limited = false;
    if (free < count) {
        limited = true;
        count = free;
    }
    int written = WriteComm(portHandle, bytes, count);
    uint16_t moved = 0;
    if (written <= 0) {
        MessageBeep(0);
    } else {
        moved = static_cast<uint16_t>(written);
    }
    if (!transmitting) {
        transmitting = 1;
        Raise(TxActive);
    }
    if (stats != nullptr) {
        if (limited && stats->txStartMs == 0) {
            // The first write the queue cannot take whole starts the measurement.
            stats->txStartMs = ClockMs();
            stats->txBytes = 0;
        } else {
            stats->txBytes += moved;
            stats->txTotal += moved;
        }
    }
    return moved;
}

uint16_t LinkRead(uint8_t* buffer, uint16_t capacity) {
    if (capacity == 0 || portHandle < 0) return 0;
    COMSTAT stat{};
    LinkPoll(&stat);
    uint16_t count = stat.cbInQue < capacity ? static_cast<uint16_t>(stat.cbInQue) : capacity;
    if (count == 0) {
        if (receiving) {
            receiving = 0;
            Raise(RxIdle);
        }
        return 0;
    }
    int got = ReadComm(portHandle, buffer, count);
    uint16_t moved = 0;
    if (got <= 0) {
        MessageBeep(0);
    } else {
        moved = static_cast<uint16_t>(got);
    }
    if (moved != 0) {
        uint64_t us = CommLastReadArrival(portHandle);
        if (us == 0) us = TimerCountMicroseconds();
        arrivalMs = static_cast<uint32_t>(us / 1000u);
        arrivalMicros = static_cast<uint16_t>(us % 1000u);
    }
    if (!receiving) {
        receiving = 1;
        Raise(RxActive);
    }
    if (stats != nullptr) {
        if (stats->rxStartMs == 0) {
            // The first read starts the measurement (at its bytes' arrival);
            // its bytes are not counted.
            stats->rxStartMs = moved != 0 ? arrivalMs : ClockMs();
            stats->rxBytes = 0;
        } else {
            stats->rxBytes += moved;
            stats->rxTotal += moved;
        }
    }
    if (moved != 0) noCarrierHeld = false;
    MatchNoCarrier(buffer, moved);
    return moved;
}

void MatchNoCarrier(const uint8_t* bytes, uint16_t n) {
    // Only the last 14 bytes of a read can end the line.
    if (n > PATTERN_LENGTH) {
        bytes += n - PATTERN_LENGTH;
        n = PATTERN_LENGTH;
    }
    for (uint16_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (c == static_cast<uint8_t>(NO_CARRIER[matchPosition])) {
            ++matchPosition;
            if (matchPosition == PATTERN_LENGTH) {
                if (i == n - 1) NoCarrierText();
                matchPosition = 0;
            }
        } else if (matchPosition != 0) {
            matchPosition = 0;
            if (c == 0x0D) matchPosition = 1;
        }
    }
}

void LinkPurge() {
    FlushComm(portHandle, COMM_TX_QUEUE);
    FlushComm(portHandle, COMM_RX_QUEUE);
    EscapeCommFunction(portHandle, SETXON);
    Raise(CtsHoldOff);
    Raise(TxIdle);
    Raise(RxIdle);
    transmitting = 0;
    receiving = 0;
}

void LinkResetLayer() {
    if (portHandle >= 0) CloseComm(portHandle);
    portHandle = -1;
    portNumber = 0;
    portSpeed = 0;
    txQueueSize = 0;
    rxQueueSize = 0;
    ctsHold = 0;
    transmitting = 0;
    receiving = 0;
    acxPresent = 0;
    callback = nullptr;
    callbackUser = 0;
    stats = nullptr;
    matchPosition = 0;
    frameQuery = nullptr;
    ForgetCarrier();
}

void LinkLostReason(char* text, int size) { CommHangUpReason(portHandle, text, size); }

void LinkResetRxStats() {
    if (stats == nullptr) return;
    stats->rxStartMs = 0;
    stats->rxBytes = 0;
    stats->rxTotal = 0;
}

void LinkResetTxStats() {
    if (stats == nullptr) return;
    stats->txStartMs = 0;
    stats->txBytes = 0;
    stats->txTotal = 0;
}

uint32_t LinkArrivalMs(uint16_t* microseconds) {
    if (microseconds != nullptr) *microseconds = arrivalMicros;
    return arrivalMs;
}

uint16_t LinkInputWaiting() {
    if (portHandle < 0) return 0;
    COMSTAT stat{};
    LinkPoll(&stat);
    return stat.cbInQue > 0xFFFFu ? 0xFFFF : static_cast<uint16_t>(stat.cbInQue);
}

void LinkDeferInput(uint16_t ms) {
    if (portHandle >= 0) CommDeferInput(portHandle, ms);
}

uint32_t ClockMsAtTick(uint16_t* microsPastTick) {
    uint64_t now = TimerCountMicroseconds();
    if (now % 1000u > TICK_SLACK_US) {
        for (int tries = 0; tries < TICK_TRIES; ++tries) {
            SleepUntilMicroseconds(now - now % 1000u + 1000u);
            now = TimerCountMicroseconds();
            if (now % 1000u <= TICK_LATE_US) break;
        }
    }
    return ClockMsNow(microsPastTick);
}

uint32_t ClockMsNow(uint16_t* microsPastTick) {
    // One reading gives both: the millisecond clock is this one in whole
    // milliseconds.
    uint64_t now = TimerCountMicroseconds();
    if (microsPastTick != nullptr) *microsPastTick = static_cast<uint16_t>(now % 1000u);
    return static_cast<uint32_t>(now / 1000u);
}
