// KOVCOM, the serial port layer: the only code that talks to the
// communications driver. One port at a time, non-blocking reads and writes,
// link statistics, link events to one callback, and the millisecond clock.
#pragma once

#include <cstdint>

#include "platform/base/clock.h"

struct LinkStatsRecord {
    uint32_t rxStartMs;
    uint32_t txStartMs;
    uint32_t rxBytes;
    uint32_t txBytes;
    uint32_t rxTotal;
    uint32_t txTotal;
};

extern LinkStatsRecord LinkStats;

enum LinkEvent : int16_t {
    RxOverrun = 1,
    RxOverflow = 2,
    CtsHoldOn = 3,
    CtsHoldOff = 4,
    RxIdle = 5,
    RxActive = 6,
    TxIdle = 7,
    TxActive = 8,
    CarrierLost = 9,
    // The device went away (the far end of the line closed, an adapter was
    // unplugged): nothing moves on the port any more. Raised at every read
    // and write until the port is closed, so each wait that looks at the
    // port sees it; LinkLostReason tells why.
    LinkLost = 10,
};

enum LinkOpenResult : int16_t {
    OpenOk = 0,
    OpenNoDevice = 1,
    OpenInUse = 2,
    OpenFailed = 3,
    OpenBadSpeed = 4,
    // The device did not take the speed (or runs more than 3 % off it, as a
    // USB adapter may): the port was closed again.
    OpenSpeedRefused = 5,
};

using LinkCallback = int16_t (*)(uint32_t user, int16_t event);
// True while the bytes being read belong to a frame's data, where a
// modem's result text is only data.
using LinkFrameQuery = bool (*)();

void LinkSetCallback(LinkCallback callback, uint32_t user);
void LinkSetStats(LinkStatsRecord* stats);
// Tells the layer how to know that received bytes are a frame's data (null:
// never); the watch for the modem's NO CARRIER line asks it.
void LinkSetFrameQuery(LinkFrameQuery query);
int16_t LinkOpen(uint16_t port, uint32_t speed, uint16_t txQueueSize, uint16_t rxQueueSize, int16_t* acxPresent);
// How later opens set the line. With exact 1 the speed goes to the driver
// as it is, past the table of speed codes and the enhanced-port rules (any
// rate the device takes); default 0.
void LinkSetExactSpeed(int16_t exact);
// With on 0 the line runs without CTS flow control, for cables without the
// handshake lines; default 1.
void LinkSetCtsFlow(int16_t on);
void LinkClose();
uint16_t LinkWrite(const uint8_t* bytes, uint16_t count);
uint16_t LinkRead(uint8_t* buffer, uint16_t capacity);
void LinkPurge();
// The system's reason for a lost link (for example "Device hung up" or
// "Input/output error"), into text; empty while the link is not lost.
void LinkLostReason(char* text, int size);
// What the line did since the open (platform/comm/comm.h): 1 when the device
// reports line errors, 0 when it gives none or no port is open.
struct CommLineCounts;
int16_t LinkLineCounts(CommLineCounts* counts);
// 1 while a port is open (its counts, the CTS hold among them, are then
// filled even when the device reports no line errors).
int16_t LinkIsOpen();
void LinkResetRxStats();
void LinkResetTxStats();

// When the last byte that the latest LinkRead delivered came from the
// device: the clock reading (as ClockMs) and the microseconds into that
// millisecond (0 to 999). Frames are timed by this rather than by when the
// program got round to reading them. Both 0 before any byte was delivered.
uint32_t LinkArrivalMs(uint16_t* microseconds);
// Polls the port as a read does (the same events are raised) and tells how
// many received bytes wait, without taking any. 0 while no port is open.
uint16_t LinkInputWaiting();
// Bytes of ours still waiting to go out (the driver's transmit queue), after
// a look at the port; 0 when it is closed.
uint16_t LinkOutputWaiting();
// Tells the driver that the program will not look at the port's input for
// the next ms milliseconds, so the pump need not wake for it meanwhile.
void LinkDeferInput(uint16_t ms);
// A clock reading for a frame's time stamp, taken at the very start of a
// millisecond: waits (without pumping) for the next tick of the clock unless
// one has only just passed, and for the one after when the wait ended late,
// at most three milliseconds in all. The peer then times the frame from the
// moment the stamp names, not from up to a millisecond later. When
// microsPastTick is given it gets how far past that tick the reading was
// taken (a wake-up that came late, up to the retry's limit, or a tick that
// had only just passed).
uint32_t ClockMsAtTick(uint16_t* microsPastTick = nullptr);
// The same reading taken at once, wherever in its millisecond the clock is.
uint32_t ClockMsNow(uint16_t* microsPastTick);

// Internal to the layer, declared for its own tests.
struct COMSTAT;
// The poll inside every read and write: fetches and clears the driver's events
// and error word, raises the matching link events, hands back the COMSTAT.
void LinkPoll(COMSTAT* stat);
// Watches delivered bytes for the modem's "\r\nNO CARRIER\r\n" line ending a read.
// Where the device reports carrier detect and it has followed the carrier
// (seen off, then on), the line decides and the text is not taken; else the
// text is a carrier loss outside a frame's data. Inside it the bytes are
// data: the text is held, and counts only when no byte follows it for a
// second, or the frame is left with none after it (the modem had really lost
// the carrier and fell silent, where a file's data keeps flowing).
void MatchNoCarrier(const uint8_t* bytes, uint16_t n);
// The modal error box of the layer and of the rest of the program: no
// owner, caption "KOVCOM", stop icon; returns the box's result.
int ErrorBox(const char* text);
// Puts the port state back as it was when the program was loaded: an open
// port is closed without a box; the port's numbers and queue sizes, the
// transmit and receive flags, the carrier watch, the matcher and the
// registrations are cleared. The two line options stay as last set
// (LinkSetExactSpeed, LinkSetCtsFlow), as does the time of the last read.
// Tests that run one after another in one process start here.
void LinkResetLayer();
