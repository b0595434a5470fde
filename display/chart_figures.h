// The figures behind one series of the throughput chart, in bounded room.
// A young series keeps every point as it came. Once it has more than
// CHART_EXACT_POINTS, its points go into CHART_BUCKETS slices of the test's
// time of one span each; a slice keeps its first and last point and its
// lowest and highest rate, and when they came, which is what a line through
// its points needs to look as it would with all of them. When a point falls
// past the last slice, the span doubles and each two neighbouring slices
// become one. So a test of any length takes the same memory, and the series
// is drawn from at most CHART_DRAWN_POINTS points that still reach from the
// test's first point to its last and keep its peaks.
#pragma once

#include <cstdint>

struct ChartPoint {
    uint32_t atMs;  // since the test began
    uint32_t bps;
};

constexpr int CHART_EXACT_POINTS = 128;
constexpr int CHART_BUCKETS = 32;
// A slice draws at most its four points, so a series never draws more than this.
constexpr int CHART_DRAWN_POINTS = CHART_EXACT_POINTS > 4 * CHART_BUCKETS ? CHART_EXACT_POINTS : 4 * CHART_BUCKETS;

struct ChartBucket {
    uint32_t count = 0;  // points merged into this slice; 0 when empty
    ChartPoint first{};  // the earliest
    ChartPoint low{};    // the lowest rate
    ChartPoint high{};   // the highest rate
    ChartPoint last{};   // the latest
};

struct ChartSeriesFigures {
    int exactCount = 0;   // points kept as they came, while not merged
    bool merged = false;  // the points are in the slices
    uint32_t spanMs = 1;  // the time each slice covers, once merged
    // The last slice that holds points, and how many points the slices
    // before it draw: a point in that slice or a later one changes only the
    // end of what is drawn.
    int lastBucket = -1;
    int drawnBefore = 0;
    ChartPoint exact[CHART_EXACT_POINTS]{};
    ChartBucket buckets[CHART_BUCKETS]{};
};

// Forgets every point.
void ChartSeriesClear(ChartSeriesFigures* s);
// Adds a point; returns the index of the first drawn point that may have
// changed (every drawn point from there on is to be taken anew).
int ChartSeriesAdd(ChartSeriesFigures* s, ChartPoint p);
// How many points the series draws now.
int ChartSeriesDrawnCount(const ChartSeriesFigures* s);
// Writes the drawn points from index `from` on, in time order for merged
// series (as they came for young ones), at most `room` of them; returns
// how many were written.
int ChartSeriesDrawn(const ChartSeriesFigures* s, int from, ChartPoint* out, int room);
