// The figures of the picture of the files, and the picture drawn from them.
#include "display/chart_file_picture.h"

#include "display/chart_data.h"
#include "display/chart_figures.h"

namespace {

// Each file at the end of its own time summed over the files before it;
// the failures where that sum stood when they came.
struct PictureFigures {
    uint32_t lineBps = 0;
    uint64_t fileMs = 0;
    uint32_t files = 0;
    uint32_t lowestBps = 0;
    uint32_t highestBps = 0;
    uint32_t failures = 0;
    ChartSeriesFigures records[2];
    ChartSeriesFigures failed;
};

PictureFigures picture;

const char* const kRecordNames[2] = {"Received", "Sent"};
const uint32_t kRecordColours[2] = {0x1f5fbf, 0x2a9d3a};
const uint32_t kFailedColour = 0xd01010;

// Where the summed time stands, in the room of a point's time.
uint32_t SummedMs() { return picture.fileMs > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(picture.fileMs); }

// A series' drawn points, in seconds against the share of the line rate,
// or at failedAt when that is not negative.
int Drawn(const ChartSeriesFigures& s, double lineBps, double failedAt, ChartPlot* out) {
    ChartPoint taken[CHART_DRAWN_POINTS];
    const int n = ChartSeriesDrawn(&s, 0, taken, CHART_DRAWN_POINTS);
    for (int i = 0; i < n; ++i)
        out[i] = ChartPlot{taken[i].atMs / 1000.0, failedAt >= 0.0 ? failedAt : taken[i].bps / lineBps};
    return n;
}

}  // namespace

void ChartPictureClear(uint32_t lineBps) {
    picture = PictureFigures{};
    picture.lineBps = lineBps;
}

void ChartPictureRecord(int direction, uint32_t bps, uint32_t fileMs) {
    if (direction < 0 || direction > 1) return;
    picture.fileMs += fileMs;
    if (picture.files == 0 || bps < picture.lowestBps) picture.lowestBps = bps;
    if (picture.files == 0 || bps > picture.highestBps) picture.highestBps = bps;
    ++picture.files;
    ChartSeriesAdd(&picture.records[direction], ChartPoint{SummedMs(), bps});
}

void ChartPictureFailure() {
    ++picture.failures;
    ChartSeriesAdd(&picture.failed, ChartPoint{SummedMs(), 0});
}

void ChartPictureFiguresNow(ChartPictureFigures* out) {
    if (out == nullptr) return;
    *out = ChartPictureFigures{picture.lineBps,   picture.fileMs,     picture.files,
                               picture.lowestBps, picture.highestBps, picture.failures};
}

int ChartSaveFilePicture(const char* path, int width, int height, const ChartPictureLayout* layout) {
    if (path == nullptr || layout == nullptr || width <= 0 || height <= 0) return 0;
    const double lineBps = picture.lineBps != 0 ? picture.lineBps : 1.0;
    static ChartPlot points[3][CHART_DRAWN_POINTS];
    ChartPictureSeries series[3];
    for (int d = 0; d < 2; ++d) {
        const int n = Drawn(picture.records[d], lineBps, -1.0, points[d]);
        series[d] = ChartPictureSeries{kRecordNames[d], kRecordColours[d], CHART_CIRCLE, 7.0, points[d], n};
    }
    // Failed and lost files have no rate: they stand just above the foot of
    // the rate axis, larger and in red, where the summed time stood. Those
    // that came at one time (the files lost when a test ends) stand on one
    // another; the title counts them.
    const double failedAt = layout->ratio.low + 0.3 * layout->ratio.step;
    const int failed = Drawn(picture.failed, lineBps, failedAt, points[2]);
    series[2] = ChartPictureSeries{"Failed or lost", kFailedColour, CHART_TRIANGLE, 12.0, points[2], failed};
    const ChartPictureContent content{layout->title,
                                      "Seconds of transfer (each file's own time, summed)",
                                      "Share of the line rate (1 = %L1 bit/s)",
                                      picture.lineBps,
                                      layout->time,
                                      layout->ratio,
                                      "Line rate",
                                      1.0,
                                      3,
                                      series};
    return ChartDrawPicture(path, width, height, &content);
}
