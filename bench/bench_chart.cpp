// Memory and redraw cost of the throughput chart in a long test: a million
// files each way into the chart (one every 100 ms, so some 28 hours, with the
// live rates sampled once a second), the window opened, then more files
// while it is open. The chart's memory is the heap it holds beyond what the
// program held before it (the window and its Qt series included) plus the
// fixed room of its figures; a redraw is one new file's point and a repaint
// of the window, after a thousand files and after the million, so that the
// two figures show whether the cost grows with the test.
//
// Usage: bench_chart BUILD_DIR (the directory is not needed)
#include <QApplication>
#include <QChartView>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <malloc.h>

#include "display/chart_data.h"
#include "display/chart_figures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t FILES = 1000000;
constexpr uint32_t APART_MS = 100;
constexpr double MEMORY_GOAL_MB = 16.0;
constexpr double REDRAW_GOAL_MS = 5.0;
constexpr int REDRAWS = 200;

uint32_t fed = 0;  // files so far, each way

// The next count files of the test, each way, and a sample of each
// direction's rate every second.
void Feed(uint32_t count) {
    for (uint32_t end = fed + count; fed < end; ++fed) {
        const uint32_t at = fed * APART_MS;
        const uint32_t bps = 90000 + (fed * 7919u) % 20000;
        ChartAddRecord(CHART_RECEIVED, at, bps);
        ChartAddRecord(CHART_SENT, at + APART_MS / 2, bps - 3000);
        if (at % 1000 == 0) {
            ChartAddSample(CHART_RECEIVED, at, bps);
            ChartAddSample(CHART_SENT, at, bps - 3000);
        }
    }
}

size_t HeapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

QChartView* ChartView() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Kovlan Throughput") return w->findChild<QChartView*>();
    return nullptr;
}

// One new file's point each way (or none) and a repaint of the window; the
// median and the slowest of REDRAWS, in milliseconds.
void Redraws(QChartView* view, bool feed, double* median, double* worst) {
    std::vector<double> ms;
    for (int i = 0; i < REDRAWS; ++i) {
        auto start = Clock::now();
        if (feed) Feed(1);
        view->viewport()->repaint();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    *median = ms[ms.size() / 2];
    *worst = ms.back();
}

void Report(const char* what, double value, const char* unit, double goal) {
    std::printf("%-52s %9.3f %s   goal < %g %s   %s\n", what, value, unit, goal, unit, value < goal ? "ok" : "OVER");
}

void ReportRedraws(const char* when, QChartView* view) {
    double median = 0, worst = 0;
    Redraws(view, true, &median, &worst);
    char what[96];
    std::snprintf(what, sizeof what, "redraw after %s, median", when);
    Report(what, median, "ms", REDRAW_GOAL_MS);
    std::snprintf(what, sizeof what, "redraw after %s, slowest of %d", when, REDRAWS);
    Report(what, worst, "ms", REDRAW_GOAL_MS);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const size_t before = HeapInUse();

    ChartReset(115200);
    ChartOpen(0, 0, 800, 500);
    app.processEvents();
    QChartView* view = ChartView();
    if (view == nullptr) {
        std::fprintf(stderr, "bench_chart: the chart window did not open\n");
        return 1;
    }
    std::printf("Throughput chart, %u files each way %u ms apart\n", FILES, APART_MS);
    // What a repaint costs with nothing but the axes, the legend and the line rate.
    double median = 0, worst = 0;
    Redraws(view, false, &median, &worst);
    std::printf("%-52s %9.3f ms   (no goal)\n", "repaint of the empty chart, median", median);
    Feed(1000);
    app.processEvents();
    ReportRedraws("1,000 files", view);

    // The bulk of the test with the window closed (its cost per point is
    // the redraws' above), then the window opened on it and more files.
    ChartClose();
    app.processEvents();
    auto start = Clock::now();
    Feed(FILES - fed);
    const double feedNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (2.0 * FILES);
    ChartOpen(0, 0, 800, 500);
    app.processEvents();
    view = ChartView();
    Feed(2000);
    app.processEvents();
    std::printf("%-52s %9.1f ns   (no goal)\n", "one file's point, window closed", feedNs);

    const double heapMb = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / (1024.0 * 1024.0);
    const double fixedMb = 4.0 * sizeof(ChartSeriesFigures) / (1024.0 * 1024.0);
    std::printf("%-52s %9.3f MB   (no goal)\n", "  of it the figures' fixed room", fixedMb);
    Report("chart memory after 1,000,000 files, window open", heapMb + fixedMb, "MB", MEMORY_GOAL_MB);
    ReportRedraws("1,000,000 files", view);
    std::printf("%-52s %9d      (no goal)\n", "points drawn, received files", ChartSeriesPoints(CHART_RECEIVED, 0));
    ChartClose();
    app.processEvents();
    return 0;
}
