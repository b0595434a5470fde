// The picture of an unattended run: its title names this copy's role, port
// and line rate and when the test ended (in UTC), and its axes come from
// figures both ends of the test hold alike (display/chart_scale.h), so the
// two copies of a pair draw the same ranges.
#include "app/batch_chart.h"

#include "app/batch.h"
#include "display/chart_data.h"
#include "display/chart_scale.h"
#include "engine/line_rate.h"
#include "platform/comm/comm.h"
#include "settings/settings.h"

namespace {

ChartAxisScale ScaleOf(const ChartAxisRange& r) { return ChartAxisScale{r.low, r.high, r.step, r.decimals}; }

}  // namespace

void BatchChartTitle(char* out, int size, std::time_t when) {
    ChartPictureFigures f{};
    ChartPictureFiguresNow(&f);
    char device[PATH_SIZE];
    CommDevicePath(Settings.Port, device, sizeof device);
    FormatChartTitle(out, size, BatchRoleName(), static_cast<unsigned>(Settings.Port), device, FigureLineRate(), when,
                     f.failures);
}

int WriteBatchChart(const char* path, int width, int height) {
    char title[PATH_SIZE + 96];
    BatchChartTitle(title, sizeof title, std::time(nullptr));
    ChartPictureFigures f{};
    ChartPictureFiguresNow(&f);
    const double line = f.lineBps != 0 ? static_cast<double>(f.lineBps) : 1.0;
    const double lowest = f.files != 0 ? f.lowestBps / line : -1.0;
    const double highest = f.files != 0 ? f.highestBps / line : -1.0;
    ChartPictureLayout layout{title, ScaleOf(ChartTimeAxis(f.fileMs)), ScaleOf(ChartRatioAxis(lowest, highest))};
    return ChartSaveFilePicture(path, width, height, &layout);
}
