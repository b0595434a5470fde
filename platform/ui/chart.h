// A chart window and chart pictures on Qt Charts: they draw the series of
// points they are given, and know nothing of what the points mean. The
// window asks its source (ChartSetSource) for what to draw whenever it is
// built, and is told when a series or the ranges changed; a picture is
// drawn from a description that holds its points.
#pragma once

#include <cstdint>

struct ChartPlot {
    double x;
    double y;
};

enum ChartSeriesKind : int {
    CHART_LINE = 0,     // points joined by a line
    CHART_MARKERS = 1,  // a marker at each point
};

struct ChartSeriesStyle {
    const char* name;
    int kind;           // ChartSeriesKind
    double markerSize;  // of markers
};

// The most points a series hands the window at once.
constexpr int CHART_PLOT_ROOM = 1024;

// What the window draws. The series are added in their order; the axes run
// from 0 to the high ends `ranges` gives.
struct ChartSource {
    const char* windowTitle;
    const char* title;
    const char* xTitle;
    const char* yTitle;
    int seriesCount;
    const ChartSeriesStyle* series;
    // Writes series s's points from index `from` on, at most `room` of
    // them; returns how many were written.
    int (*points)(int series, int from, ChartPlot* out, int room);
    void (*ranges)(double* xHigh, double* yHigh);
};

// The source of the window and of ChartSavePicture; it stays the caller's.
void ChartSetSource(const ChartSource* source);
// The open window takes series s anew from index `from` on.
void ChartSeriesChanged(int series, int from);
// The open window fits its axes to the source's ranges again.
void ChartRangesChanged();
// The points the open window shows in series s; -1 when it is not open.
int ChartShownPoints(int series);

// Opens the window (or raises it) at x, y with the given size; a size of 0
// takes the default. The window's "Save Picture..." button asks for a file
// while no test runs; see ChartTestRunning.
void ChartOpen(int x, int y, int width, int height);
void ChartClose();
// Whether a test runs, and where pictures go meanwhile. A file dialog is
// modal and would stop the program's event pump (and with it the link) for
// as long as it is open, so while a test runs the "Save Picture..." button
// asks for nothing: it saves at once as folder/baseName.png, or as
// baseName-2.png, baseName-3.png ... (the first that does not exist), and
// says in the window where the picture went.
void ChartTestRunning(int running, const char* folder, const char* baseName);
int ChartIsOpen();
// Where the window is now (or was last); 0 when it was never opened.
int ChartPlacement(int* x, int* y, int* width, int* height);

// Draws the source's chart at width x height into a PNG file; 1 when it was
// written.
int ChartSavePicture(const char* path, int width, int height);

// An axis: its range and tick step; labels show `decimals` digits after
// the point.
struct ChartAxisScale {
    double low;
    double high;
    double step;
    int decimals;
};

enum ChartMarkerShape : int {
    CHART_CIRCLE = 0,
    CHART_TRIANGLE = 1,
};

// A series of markers in a picture.
struct ChartPictureSeries {
    const char* name;
    uint32_t rgb;  // 0xRRGGBB
    int shape;     // ChartMarkerShape
    double size;
    const ChartPlot* points;
    int count;
};

// A picture: its title and axes, a dashed reference line across it at
// referenceY, and its series of markers in their order.
struct ChartPictureContent {
    const char* title;
    const char* xTitle;
    const char* yTitle;  // a %L1 in it shows yTitleNumber in the locale's digits
    uint32_t yTitleNumber;
    ChartAxisScale x;
    ChartAxisScale y;
    const char* referenceName;
    double referenceY;
    int seriesCount;
    const ChartPictureSeries* series;
};
// Draws that picture at width x height into a PNG file; 1 when it was written.
int ChartDrawPicture(const char* path, int width, int height, const ChartPictureContent* content);
