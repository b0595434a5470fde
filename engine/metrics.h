// The figures this copy exports to Prometheus: counters kept for the whole
// run of the program (a new test adds to them, so they never go down while
// the program runs) and the state of the test under way, as exposition text.
#pragma once

#include <cstdint>
#include <string>

#include "settings/paths.h"

// The line-ratio buckets of the received files' histogram.
inline constexpr int METRICS_RATIO_BUCKETS = 11;
extern const double METRICS_RATIO_BOUNDS[METRICS_RATIO_BUCKETS];

enum MetricsDirection : int { METRICS_RECEIVED = 0, METRICS_SENT = 1 };

struct MetricsCounters {
    uint64_t filesOk[2];  // by MetricsDirection
    uint64_t bytes[2];
    uint32_t lastBps[2];  // the last record's rate; 0 before one
    bool haveLast[2];
    uint64_t ratioCounts[METRICS_RATIO_BUCKETS + 1];  // received files, not cumulative
    double ratioSum;
    // The earlier tests' counts of what the test's outcome counts itself.
    uint64_t failedBefore[2];
    uint64_t rxOverrun, rxOverflow, rxFormat, rxCheck, rxDropped;
    uint64_t carrierLost;
    // The test under way (or the last): begun, when, and over which driver.
    uint32_t tests;
    double startSeconds;
    char driver[128];
    // The device path of the port in devicePort, as the info line names it;
    // read again when the port changes and when a test begins (the ports
    // file is not read for every scrape).
    unsigned devicePort;
    bool haveDevice;
    char device[PATH_SIZE];
};

extern MetricsCounters Metrics;

// Forgets every count; when the program starts (and between tests of the
// program's own test suite).
void MetricsReset();
// A test begins over that driver (null: the port did not open).
void MetricsTestBegins(const char* driver);
// The outcome of the test that just ended is added to the counts before
// the next test's outcome starts from nothing.
struct OutcomeCounts;
void MetricsFoldOutcome(const OutcomeCounts& finished);
// A record: a file received whole or answered by the far end.
void MetricsRecord(bool received, uint32_t bytes, uint32_t bps);
// The whole exposition text, as a scrape or the metrics file gets it.
void MetricsText(std::string& out);
