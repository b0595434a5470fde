// The line rate the figures are taken against: each record's line_bps and
// ratio, the summary's ratios, the chart's line, the progress line and the
// rate-above-line warning. A device may run a little off the rate asked for
// (a USB adapter's divisor); once the port is open the rate it reports
// applied is the line's real rate. It is kept here, never in the settings,
// and outlives the port's close, so a summary written after it still has it.
#pragma once

#include <cstdint>

// The rate of the figures: the applied rate of the last port opened while
// the settings still ask for the rate it was opened at; otherwise the rate
// the settings ask for.
uint32_t FigureLineRate();
// The port opened at asked and the device reported applied (0: not
// reported, the figures take the asked rate).
void SetAppliedLineRate(uint32_t asked, uint32_t applied);
// No port is open to report one: the figures take the asked rate.
void ForgetAppliedLineRate();
