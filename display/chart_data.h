// The throughput chart's figures: every file's measured rate for both
// directions over the time of the test, the line rate as a reference line,
// and a live trace of each direction's current rate. The figures are kept
// here whether or not the window is open, so it shows the whole test
// whenever it is opened and a picture can be written without a window (an
// unattended run). They take bounded room: a long test's older points are
// merged into coarser ones (chart_figures.h), so neither memory nor a
// redraw grows with its length. The window itself (platform/ui/chart.h)
// draws what this hands it.
#pragma once

#include <cstdint>

#include "platform/ui/chart.h"

enum ChartDirection : int {
    CHART_RECEIVED = 0,  // files that came in
    CHART_SENT = 1,      // this copy's files, with the far end's figures
};

// Forgets every point; the new test runs at lineBps.
void ChartReset(uint32_t lineBps);
// One file's record, atMs after the test began; fileMs is the file's own
// time, which the picture (ChartSaveFilePicture) draws it by.
void ChartAddRecord(int direction, uint32_t atMs, uint32_t bps, uint32_t fileMs = 0);
// A file of that direction failed or got no result.
void ChartAddFailure(int direction);
// One sample of a direction's current rate, atMs after the test began.
void ChartAddSample(int direction, uint32_t atMs, uint32_t bps);

// The picture of the files: each file at the end of its own time, summed
// over the files recorded before it, against its rate as a share of the
// line rate; failed and lost files in a marker of their own at the foot of
// the rate axis. The figures it is fitted by, in bounded room like the
// window's.
struct ChartPictureFigures {
    uint32_t lineBps;
    uint64_t fileMs;     // the records' summed times
    uint32_t files;      // records
    uint32_t lowestBps;  // of any record; 0 when there is none
    uint32_t highestBps;
    uint32_t failures;  // failed or lost files
};
void ChartPictureFiguresNow(ChartPictureFigures* out);
struct ChartPictureLayout {
    const char* title;
    ChartAxisScale time;   // seconds
    ChartAxisScale ratio;  // share of the line rate
};
// Draws that picture at width x height into a PNG file; 1 when it was written.
int ChartSaveFilePicture(const char* path, int width, int height, const ChartPictureLayout* layout);

// For tests: the points of the open window's series (records of a
// direction, or its live samples); -1 when the window is not open.
int ChartSeriesPoints(int direction, int live);
