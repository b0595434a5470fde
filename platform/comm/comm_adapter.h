// What the device behind an open terminal port tells of itself: the rate it
// really runs at, for a USB adapter its ids, strings, driver and by-id name,
// the latency timer and low-latency flag that decide how long received bytes
// wait before the program sees them, and the modem lines at the start. Also
// the switch that sets both for a run and puts them back at the close.
#pragma once

#include <cstdint>

// A text item is "" and a number or flag -1 when the device does not report it.
struct CommAdapterFacts {
    uint32_t rateAsked;      // bit/s given by the caller
    uint32_t rateApplied;    // read back from the device; 0 when it cannot be
    int usb;                 // 1 a USB adapter, 0 not one (or not known)
    char vendorId[8];        // "0403"
    char productId[8];       // "6001"
    char product[128];       // "FT232R USB UART"
    char manufacturer[128];  // "FTDI"
    char serial[128];
    char driver[64];     // "ftdi_sio", "cdc_acm", "serial8250"
    char byId[256];      // the /dev/serial/by-id/ link that points at the device
    int latencyTimerMs;  // the usb-serial latency timer
    int lowLatency;      // ASYNC_LOW_LATENCY: 1 on, 0 off
    int cts;             // modem lines: 1 on, 0 off
    int dsr;
    int dcd;
    int ri;
};

// Fills facts for the open port COMport (rateAsked as given). Returns 1, or
// 0 when no terminal port of that number is open (facts then hold only
// rateAsked and "not reported" everywhere else).
int CommAdapterInfo(unsigned port, uint32_t rateAsked, CommAdapterFacts* facts);

// The outcome of CommSetLowLatency.
enum CommLowLatencyResult : int {
    LOW_LATENCY_SET = 1,      // what the device has was set
    LOW_LATENCY_NOTHING = 2,  // the device has neither setting
    LOW_LATENCY_REFUSED = 0,  // the system refused a change (see denied)
};
// Sets the latency timer of the open port COMport to 1 ms and its
// low-latency flag, keeping what they were; CloseComm (and, for a port left
// open, the end of the process) puts them back. On LOW_LATENCY_REFUSED,
// denied says what could not be changed and the system's reason
// ("latency timer not set (Permission denied)"), and
// timerPath the latency timer's file ("" when the flag was refused).
int CommSetLowLatency(unsigned port, char* denied, int deniedSize, char* timerPath, int timerPathSize);
// Puts back what CommSetLowLatency changed on the port of this handle.
void CommRestoreLowLatency(int handle);

// Where CommAdapterInfo looks for the /dev/serial/by-id links (tests give a
// directory of their own); null restores /dev/serial/by-id.
void CommSetSerialByIdDir(const char* dir);
