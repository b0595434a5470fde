// What the throughput chart's picture shows, worked out from figures that
// both ends of a test hold alike: round tick steps (1, 2 or 5 times a power
// of ten), the axes' ranges and the title.
//
// The picture draws each file at the end of its own transfer time, summed
// over the files logged before it, against its rate as a share of the line
// rate. Both ends hold the same figures for every file that went through:
// the receiver measures its time and rate and the result frame carries them
// back to the sender. So the time axis, which runs to the sum of those
// times, and the rate axis, which runs around the line rate and widens only
// to take in the lowest and highest of those rates, come out the same at
// both ends of a test, whichever end draws them.
#pragma once

#include <cstdint>
#include <ctime>

struct ChartAxisRange {
    double low;
    double high;
    double step;   // between ticks, 1, 2 or 5 times a power of ten
    int decimals;  // a tick's label shows this many digits after the point
};

// The smallest of 1, 2 or 5 times a power of ten that is at least `raw`
// (raw > 0); 1 for anything else.
double ChartNiceStep(double raw);
// low..high widened outwards to whole steps, with at most about maxTicks
// steps between them.
ChartAxisRange ChartNiceAxis(double low, double high, int maxTicks);
// The time axis: 0 to the files' summed time (at least a second), in seconds.
ChartAxisRange ChartTimeAxis(uint64_t fileMs);
// The rate axis as a share of the line rate: 0.90 to 1.01, widened to take
// in the lowest and highest shares of the files (negative: no file).
ChartAxisRange ChartRatioAxis(double lowest, double highest);
// "ROLE COMn (DEVICE) N,NNN bit/s, YYYY-MM-DD HH:MM UTC" for `when`, and
// ", N failed or lost" after it when files failed.
void FormatChartTitle(char* out, int size, const char* role, unsigned port, const char* device, uint32_t lineBps,
                      std::time_t when, uint32_t failures = 0);
