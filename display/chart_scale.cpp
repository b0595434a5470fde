// Tick steps, axis ranges and the title of the throughput chart's picture.
#include "display/chart_scale.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "display/log_files.h"

namespace {

// Below this much of a step, a figure counts as on the tick: the ranges
// are then the same whatever the rounding of the division.
constexpr double ON_TICK = 1e-9;

// The default rate axis: a file 1 % below the line rate sits ten ticks
// above the bottom.
constexpr double RATIO_LOW = 0.90;
constexpr double RATIO_HIGH = 1.01;

int DecimalsOf(double step) {
    int decimals = 0;
    for (double s = step; s < 1.0 - ON_TICK && decimals < 9; s *= 10.0) ++decimals;
    return decimals;
}

}  // namespace

double ChartNiceStep(double raw) {
    if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw * (1.0 - ON_TICK)) return m * power;
    return 10.0 * power;
}

ChartAxisRange ChartNiceAxis(double low, double high, int maxTicks) {
    if (maxTicks < 1) maxTicks = 1;
    if (!(high > low)) high = low + 1.0;
    double step = ChartNiceStep((high - low) / maxTicks);
    // Widening to whole steps may need one step more than maxTicks: the
    // next step then.
    for (int tries = 0; tries < 4; ++tries) {
        double from = std::floor(low / step + ON_TICK) * step;
        double to = std::ceil(high / step - ON_TICK) * step;
        if ((to - from) / step <= maxTicks + ON_TICK || tries == 3)
            return ChartAxisRange{from, to, step, DecimalsOf(step)};
        step = ChartNiceStep(step * 1.5);
    }
    return ChartAxisRange{low, high, step, DecimalsOf(step)};
}

ChartAxisRange ChartTimeAxis(uint64_t fileMs) {
    double seconds = static_cast<double>(fileMs) / 1000.0;
    return ChartNiceAxis(0.0, seconds < 1.0 ? 1.0 : seconds, 10);
}

ChartAxisRange ChartRatioAxis(double lowest, double highest) {
    double low = RATIO_LOW;
    double high = RATIO_HIGH;
    if (lowest >= 0.0 && lowest < low) low = lowest;
    if (highest > high) high = highest;
    if (low == RATIO_LOW && high == RATIO_HIGH) return ChartAxisRange{RATIO_LOW, RATIO_HIGH, 0.01, 2};
    return ChartNiceAxis(low, high, 12);
}

void FormatChartTitle(char* out, int size, const char* role, unsigned port, const char* device, uint32_t lineBps,
                      std::time_t when, uint32_t failures) {
    if (out == nullptr || size <= 0) return;
    char field[16];
    FormatNumber(field, lineBps, 13);
    const char* rate = field;
    while (*rate == ' ') ++rate;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
    int n = std::snprintf(out, static_cast<std::size_t>(size), "%s COM%u (%s) %s bit/s, %s", role, port, device, rate,
                          date);
    if (failures != 0 && n >= 0 && n < size)
        std::snprintf(out + n, static_cast<std::size_t>(size - n), ", %lu failed or lost",
                      static_cast<unsigned long>(failures));
}
