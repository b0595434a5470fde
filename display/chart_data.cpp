// The throughput chart's figures and what the engine's calls mean for them;
// the window (platform/ui/chart.h) draws what they hand it.
#include "display/chart_data.h"

#include "display/chart_figures.h"
#include "display/chart_file_picture.h"

namespace {

// The figures of the test: each series in bounded room (chart_figures.h),
// and the running extremes the axes are fitted to, so that neither memory
// nor the work of a new point grows with the length of the test.
struct Figures {
    uint32_t lineBps = 0;
    uint32_t lastMs = 1000;  // the latest point, at least a second
    uint32_t topBps = 0;     // the highest rate of any point
    ChartSeriesFigures records[2];
    ChartSeriesFigures samples[2];
};

Figures figures;

// The window's series, in the order they are drawn: the line rate, then
// for each direction its records and its live samples.
constexpr int LINE_SERIES = 0;
int RecordSeries(int direction) { return 1 + 2 * direction; }
int SampleSeries(int direction) { return 2 + 2 * direction; }

const ChartSeriesStyle kSeries[5] = {
    {"Line rate", CHART_LINE, 0.0}, {"Received", CHART_MARKERS, 7.0}, {"Receiving now", CHART_LINE, 0.0},
    {"Sent", CHART_MARKERS, 7.0},   {"Sending now", CHART_LINE, 0.0},
};
static_assert(CHART_DRAWN_POINTS <= CHART_PLOT_ROOM, "the window takes a whole series at once");

double Seconds(uint32_t ms) { return ms / 1000.0; }

// The axes cover every point, the line rate and a little room above.
void Ranges(double* xHigh, double* yHigh) {
    uint32_t top = figures.topBps > figures.lineBps ? figures.topBps : figures.lineBps;
    *xHigh = Seconds(figures.lastMs);
    *yHigh = top != 0 ? top * 1.1 : 1.0;
}

const ChartSeriesFigures* SeriesFigures(int series) {
    if (series < 1 || series > 4) return nullptr;
    const int direction = (series - 1) / 2;
    return (series - 1) % 2 == 0 ? &figures.records[direction] : &figures.samples[direction];
}

// What series s draws from index `from` on: the line rate across the time
// axis, or a series' drawn points in seconds against bit/s.
int Points(int series, int from, ChartPlot* out, int room) {
    if (series == LINE_SERIES) {
        double xHigh = 0.0, yHigh = 0.0;
        Ranges(&xHigh, &yHigh);
        const ChartPlot line[2] = {{0.0, static_cast<double>(figures.lineBps)},
                                   {xHigh, static_cast<double>(figures.lineBps)}};
        int n = 0;
        for (int i = from < 0 ? 0 : from; i < 2 && n < room; ++i) out[n++] = line[i];
        return n;
    }
    const ChartSeriesFigures* s = SeriesFigures(series);
    if (s == nullptr) return 0;
    ChartPoint taken[CHART_DRAWN_POINTS];
    const int n = ChartSeriesDrawn(s, from, taken, room < CHART_DRAWN_POINTS ? room : CHART_DRAWN_POINTS);
    for (int i = 0; i < n; ++i) out[i] = ChartPlot{Seconds(taken[i].atMs), static_cast<double>(taken[i].bps)};
    return n;
}

const ChartSource kSource{
    "Kovlan Throughput", "Throughput", "Seconds of the test", "bit/s", 5, kSeries, Points, Ranges};

// The window draws these figures from the start, before any test.
const bool kSourceSet = (ChartSetSource(&kSource), true);

// The line and the axes follow the ranges.
void Widen() {
    ChartRangesChanged();
    ChartSeriesChanged(LINE_SERIES, 0);
}

// Takes a point into a series and the running extremes, and hands the
// open window what changed.
void Take(ChartSeriesFigures* s, int series, uint32_t atMs, uint32_t bps) {
    const int from = ChartSeriesAdd(s, ChartPoint{atMs, bps});
    bool wider = false;
    if (atMs > figures.lastMs) {
        figures.lastMs = atMs;
        wider = true;
    }
    if (bps > figures.topBps) {
        figures.topBps = bps;
        wider = true;
    }
    ChartSeriesChanged(series, from);
    if (wider) Widen();
}

}  // namespace

void ChartReset(uint32_t lineBps) {
    (void)kSourceSet;
    ChartSetSource(&kSource);
    for (int d = 0; d < 2; ++d) {
        ChartSeriesClear(&figures.records[d]);
        ChartSeriesClear(&figures.samples[d]);
    }
    figures.lineBps = lineBps;
    figures.lastMs = 1000;
    figures.topBps = 0;
    ChartPictureClear(lineBps);
    for (int d = 0; d < 2; ++d) {
        ChartSeriesChanged(RecordSeries(d), 0);
        ChartSeriesChanged(SampleSeries(d), 0);
    }
    Widen();
}

void ChartAddRecord(int direction, uint32_t atMs, uint32_t bps, uint32_t fileMs) {
    if (direction < 0 || direction > 1) return;
    ChartPictureRecord(direction, bps, fileMs);
    Take(&figures.records[direction], RecordSeries(direction), atMs, bps);
}

void ChartAddFailure(int direction) {
    if (direction < 0 || direction > 1) return;
    ChartPictureFailure();
}

void ChartAddSample(int direction, uint32_t atMs, uint32_t bps) {
    if (direction < 0 || direction > 1) return;
    Take(&figures.samples[direction], SampleSeries(direction), atMs, bps);
}

int ChartSeriesPoints(int direction, int live) {
    if (direction < 0 || direction > 1) return -1;
    return ChartShownPoints(live ? SampleSeries(direction) : RecordSeries(direction));
}
