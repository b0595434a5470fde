// What this machine itself gives a waking thread, printed before every other
// figure: how late a thread at normal priority wakes from a 1 ms sleep
// (clock_nanosleep to a time on the monotonic clock 1 ms after it woke,
// with the default timer slack), sleep after sleep for a number of seconds;
// the median, the 99th and 99.9th percentiles and the worst. Every timed
// figure of the other benchmarks rests on such wake-ups (the sender's stamp,
// the link's relay, the receiver's read), so a goal that a single late
// wake-up can miss is read against these.
//
// Usage: bench_wakeup [SECONDS]   (default 10)
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int64_t SLEEP_NS = 1000000;
constexpr double DEFAULT_SECONDS = 10;

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec At(int64_t ns) { return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}; }

// How late each wake-up came, in milliseconds, for `seconds` of 1 ms sleeps.
std::vector<double> WakeUpDelays(double seconds) {
    std::vector<double> delays;
    const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
    for (int64_t now = NowNs(); now < end;) {
        const int64_t due = now + SLEEP_NS;
        const timespec until = At(due);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        now = NowNs();
        delays.push_back(static_cast<double>(now - due) / 1e6);
    }
    return delays;
}

// The value at or below which `share` of the sorted values lie (nearest rank).
double Percentile(const std::vector<double>& sorted, double share) {
    size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : DEFAULT_SECONDS;
    if (!(seconds > 0)) seconds = DEFAULT_SECONDS;
    std::vector<double> delays = WakeUpDelays(seconds);
    if (delays.empty()) {
        std::printf("wake-up latency of this machine: not measured\n");
        return 0;
    }
    std::sort(delays.begin(), delays.end());
    std::printf(
        "wake-up latency of this machine, 1 ms sleeps at normal priority for %.0f s (%zu sleeps): median "
        "%.3f ms, 99th percentile %.3f ms, 99.9th %.3f ms, worst %.3f ms   (no goal: what every timed "
        "figure below rests on)\n",
        seconds, delays.size(), Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 0.999),
        delays.back());
    return 0;
}
