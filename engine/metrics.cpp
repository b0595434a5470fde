// The Prometheus figures of this copy, gathered from the outcome of the
// test, the settings and the link.
#include "engine/metrics.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/metrics_text.h"
#include "engine/latency.h"
#include "engine/loopback.h"
#include "engine/outcome.h"
#include "engine/run_state.h"
#include "kovlan_version.h"
#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/comm/comm.h"
#include "settings/paths.h"
#include "settings/settings.h"

// Inclusive upper bounds of the histogram's buckets, set closest around a ratio of 1. They must
// stay in rising order, because MetricsRecord stops at the first bound the ratio does not exceed.
const double METRICS_RATIO_BOUNDS[METRICS_RATIO_BUCKETS] = {0.9,   0.95,  0.98, 0.99, 0.995, 0.999,
                                                            1.001, 1.005, 1.01, 1.02, 1.05};

// Totals that outlive a single test. Failures and receiver errors of the current test stay in
// Outcome and are added when the text is written; MetricsFoldOutcome moves them in here.
MetricsCounters Metrics{};

namespace {

// Indexed by the same direction number as the arrays in Metrics, so the order of the two must
// agree.
const char* const DIRECTION[2] = {"received", "sent"};

// A rate of 9120 bit/s on a 9600 line gives 0.95. With no line rate set the ratio is 0, which
// avoids a division by zero.
double LineRatio(uint32_t bps) {
    return Settings.Baud != 0 ? static_cast<double>(bps) / static_cast<double>(Settings.Baud) : 0.0;
}

void Gauge(std::string& out, const char* name, const char* help, double value) {
    MetricFamily(out, name, "gauge", help);
    MetricSample(out, name, nullptr, 0, value);
}

void Counter(std::string& out, const char* name, const char* help, double value) {
    MetricFamily(out, name, "counter", help);
    MetricSample(out, name, nullptr, 0, value);
}

const char* DevicePath() {
    // The path is looked up once and kept, so that gathering the figures does not repeat the
    // lookup each time. A changed port number or the start of a test makes it stale.
    if (!Metrics.haveDevice || Metrics.devicePort != Settings.Port) {
        // Emptied first, so a lookup that writes nothing cannot leave the previous port's path in
        // the label.
        Metrics.device[0] = '\0';
        CommDevicePath(Settings.Port, Metrics.device, sizeof Metrics.device);
        Metrics.devicePort = Settings.Port;
        Metrics.haveDevice = true;
    }
    return Metrics.device;
}

void Info(std::string& out) {
    char port[16];
    std::snprintf(port, sizeof port, "COM%u", static_cast<unsigned>(Settings.Port));
    const MetricLabel labels[] = {{"version", KOVLAN_VERSION},
                                  {"port", port},
                                  {"device", DevicePath()},
                                  {"driver", Metrics.driver},
                                  {"role", TestRoleName()}};
    MetricFamily(out, "kovlan_info", "gauge", "This copy: its version, port, device, driver and role.");
    // The sample's value is a constant 1, as the information is in the labels. The count of 5 must
    // follow the array above.
    MetricSample(out, "kovlan_info", labels, 5, 1);
}

void TestState(std::string& out) {
    bool running = TestFlags.testRunning != 0;
    Gauge(out, "kovlan_test_running", "1 while a test runs.", running ? 1 : 0);
    // Before the first test there is neither a start time nor an exit status to report.
    if (Metrics.tests == 0) return;
    Gauge(out, "kovlan_test_start_time_seconds", "When the test under way or the last one began, in Unix time.",
          Metrics.startSeconds);
    if (!running) Gauge(out, "kovlan_last_exit_status", "The exit status the last test came to.", OutcomeRunStatus());
}

void Files(std::string& out) {
    MetricFamily(out, "kovlan_files_total", "counter", "Files received or sent, by result.");
    // Failures of earlier tests plus those of the current outcome. Successes need no such sum,
    // because MetricsRecord adds each one to the totals at once.
    const uint64_t failed[2] = {Metrics.failedBefore[0] + Outcome.receiveErrors,
                                Metrics.failedBefore[1] + Outcome.failed};
    for (int d = 0; d < 2; ++d) {
        MetricLabel ok[] = {{"direction", DIRECTION[d]}, {"result", "ok"}};
        MetricSample(out, "kovlan_files_total", ok, 2, static_cast<double>(Metrics.filesOk[d]));
        MetricLabel bad[] = {{"direction", DIRECTION[d]}, {"result", "failed"}};
        MetricSample(out, "kovlan_files_total", bad, 2, static_cast<double>(failed[d]));
    }
    MetricFamily(out, "kovlan_file_bytes_total", "counter", "Bytes of the files received whole or sent and answered.");
    for (int d = 0; d < 2; ++d) {
        MetricLabel label{"direction", DIRECTION[d]};
        MetricSample(out, "kovlan_file_bytes_total", &label, 1, static_cast<double>(Metrics.bytes[d]));
    }
}

void LastFile(std::string& out) {
    // Without a last file in either direction the families are left out altogether, rather than
    // announced with no samples.
    if (!Metrics.haveLast[0] && !Metrics.haveLast[1]) return;
    MetricFamily(out, "kovlan_last_file_bits_per_second", "gauge", "The rate of the last file, by direction.");
    for (int d = 0; d < 2; ++d) {
        if (!Metrics.haveLast[d]) continue;
        MetricLabel label{"direction", DIRECTION[d]};
        MetricSample(out, "kovlan_last_file_bits_per_second", &label, 1, Metrics.lastBps[d]);
    }
    MetricFamily(out, "kovlan_last_file_line_ratio", "gauge",
                 "The rate of the last file over the line rate, by direction.");
    for (int d = 0; d < 2; ++d) {
        if (!Metrics.haveLast[d]) continue;
        MetricLabel label{"direction", DIRECTION[d]};
        MetricSample(out, "kovlan_last_file_line_ratio", &label, 1, LineRatio(Metrics.lastBps[d]));
    }
}

void ReceiveErrors(std::string& out) {
    MetricFamily(out, "kovlan_receive_errors_total", "counter", "Frames the receiver gave up, by kind.");
    // As with failed files, each kind is the folded total plus the current outcome's count, so the
    // counters move while a test is still running.
    const struct {
        const char* kind;
        uint64_t count;
    } kinds[] = {{"overrun", Metrics.rxOverrun + Outcome.rxOverrun},
                 {"overflow", Metrics.rxOverflow + Outcome.rxOverflow},
                 {"bad_format", Metrics.rxFormat + Outcome.rxFormat},
                 {"bad_fcs", Metrics.rxCheck + Outcome.rxCheck},
                 {"dropped", Metrics.rxDropped + Outcome.rxDropped}};
    for (const auto& k : kinds) {
        MetricLabel label{"kind", k.kind};
        MetricSample(out, "kovlan_receive_errors_total", &label, 1, static_cast<double>(k.count));
    }
}

// The device's own counts, only where it reports them; the time CTS held
// the transmitter, which the driver measures itself, whenever a port is open.
void LineErrors(std::string& out) {
    // Zeroed first, because ctsHoldMs is read below even when LinkLineCounts returns false.
    CommLineCounts c{};
    if (LinkLineCounts(&c)) {
        MetricFamily(out, "kovlan_line_errors_total", "counter", "Errors the device counted on the line, by kind.");
        // The buffer_overrun kind joins two counts, widened to 64 bits before the addition so that
        // their sum cannot wrap.
        const struct {
            const char* kind;
            uint64_t count;
        } kinds[] = {{"frame", c.framing},
                     {"parity", c.parity},
                     {"overrun", c.overrun},
                     {"break", c.brk},
                     {"buffer_overrun", static_cast<uint64_t>(c.overflow) + c.rxOverflow}};
        for (const auto& k : kinds) {
            MetricLabel label{"kind", k.kind};
            MetricSample(out, "kovlan_line_errors_total", &label, 1, static_cast<double>(k.count));
        }
    }
    if (LinkIsOpen())
        Counter(out, "kovlan_cts_hold_seconds_total", "Time the transmitter was held by CTS.", c.ctsHoldMs / 1000.0);
}

}  // namespace

void MetricsReset() { Metrics = MetricsCounters{}; }

void MetricsTestBegins(const char* driver) {
    ++Metrics.tests;
    Metrics.startSeconds = static_cast<double>(std::time(nullptr));
    CopyText(Metrics.driver, driver != nullptr ? driver : "", sizeof Metrics.driver);
    // Makes DevicePath look again, since another device may stand behind the same port number by
    // now.
    Metrics.haveDevice = false;
}

// Keeps the exported counters from falling back when a new test starts with a fresh outcome. Each
// outcome may be folded only once and must be cleared afterwards, or its counts appear twice: here
// and in the sums taken with Outcome.
void MetricsFoldOutcome(const OutcomeCounts& o) {
    Metrics.failedBefore[METRICS_RECEIVED] += o.receiveErrors;
    Metrics.failedBefore[METRICS_SENT] += o.failed;
    Metrics.rxOverrun += o.rxOverrun;
    Metrics.rxOverflow += o.rxOverflow;
    Metrics.rxFormat += o.rxFormat;
    Metrics.rxCheck += o.rxCheck;
    Metrics.rxDropped += o.rxDropped;
    Metrics.carrierLost += o.carrierLost;
}

void MetricsRecord(bool received, uint32_t bytes, uint32_t bps) {
    int d = received ? METRICS_RECEIVED : METRICS_SENT;
    ++Metrics.filesOk[d];
    Metrics.bytes[d] += bytes;
    Metrics.lastBps[d] = bps;
    Metrics.haveLast[d] = true;
    // The histogram covers received files only; a sent file ends here with its count, bytes and
    // last rate updated.
    if (!received) return;
    double ratio = LineRatio(bps);
    // A ratio of exactly 1 passes the bounds up to 0.999 and stops at 1.001, bucket 6. One above
    // the last bound ends at index METRICS_RATIO_BUCKETS, so ratioCounts needs a slot beyond the
    // bounded ones.
    int bucket = 0;
    while (bucket < METRICS_RATIO_BUCKETS && ratio > METRICS_RATIO_BOUNDS[bucket]) ++bucket;
    // Each file is counted in one bucket only; the counts kept here are not cumulative.
    ++Metrics.ratioCounts[bucket];
    Metrics.ratioSum += ratio;
}

void MetricsText(std::string& out) {
    out.clear();
    Info(out);
    TestState(out);
    Files(out);
    LastFile(out);
    MetricHistogram(out, "kovlan_file_line_ratio", "The rate of each received file over the line rate.",
                    METRICS_RATIO_BOUNDS, METRICS_RATIO_BUCKETS, Metrics.ratioCounts, Metrics.ratioSum);
    Gauge(out, "kovlan_line_bits_per_second", "The line rate set for the port.", Settings.Baud);
    ReceiveErrors(out);
    LineErrors(out);
    Counter(out, "kovlan_carrier_lost_total", "Carrier lost in the middle of a call.",
            static_cast<double>(Metrics.carrierLost + Outcome.carrierLost));
    // LATENCY_NONE is a marker and must not be exported as a time. LatencyReset restores it, so
    // the gauge disappears until the next timed round trip.
    uint32_t tripMs = LatencyLastMs();
    if (tripMs != LATENCY_NONE)
        Gauge(out, "kovlan_round_trip_seconds", "The last round trip of a sync.", tripMs / 1000.0);
}
