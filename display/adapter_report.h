// What the adapter behind the test's port does, told at the open: the
// "Adapter:" line after the port line (for a USB adapter, or a rate that
// differs from the one asked for), the warning of a latency timer that
// holds received bytes, and --low-latency, which sets the timer and the
// low-latency flag for the run.
#pragma once

#include <cstddef>
#include <cstdint>

struct CommAdapterFacts;

// With on, each test port opened sets its latency timer to 1 ms and its
// low-latency flag (put back at the close); default off.
void AdapterAskLowLatency(bool on);
bool AdapterLowLatencyAsked();

// The one-line form of the facts, into line:
//   Adapter: FTDI FT232R USB UART (0403:6001, serial A12345, ftdi_sio,
//   /dev/serial/by-id/usb-FTDI_...), latency timer 16 ms, low latency off,
//   rate 115,200 bps
// An item the device does not report reads "not reported"; a rate that
// differs reads "rate 2,400 bps asked, 2,380 bps applied". False when no
// line is due (not a USB adapter, and the rate is the one asked for).
bool FormatAdapterLine(const CommAdapterFacts& f, char* line, std::size_t size);
// The warning after it, when the latency timer is above 1 ms or the
// low-latency flag is off where the device has one; false when none is due.
bool FormatLatencyWarning(const CommAdapterFacts& f, char* line, std::size_t size);
// The line that says --low-latency could not change the device (denied is
// the system's answer, timerPath the latency timer's file or "" when the
// low-latency flag of device was refused), naming the command and udev rule
// that would.
void FormatLowLatencyRefused(const char* denied, const char* timerPath, const char* driver, const char* device,
                             char* line, std::size_t size);

// At the open of COMport asked to run at rateAsked: applies --low-latency
// when asked, reads the facts into facts and logs the lines above.
void ReportAdapter(uint16_t port, uint32_t rateAsked, CommAdapterFacts* facts);
