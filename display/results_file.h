// The results file of an unattended run: JSON Lines, one object a line,
// appended and flushed as each event happens, so a script can follow a run
// while it goes and read every figure as data. The TXT and LOG files are
// written as always beside it.
#pragma once

#include <cstdint>

// Opens path for appending, "-" meaning standard output. Returns 0 with the
// system's reason in why when it cannot be opened.
int ResultsOpen(const char* path, char* why, int whySize);
void ResultsClose();
// True when a write to the results file failed (reported once on standard
// error); the run then counts as failed.
bool ResultsWriteFailed();

struct CommAdapterFacts;
// The test header: time (ISO 8601, UTC), port, device, driver (null when the
// port did not open), role, connect mode, direction and passes; then what the
// adapter reported at the open as the "adapter" object (null when the port
// did not open), each item the device did not report null.
void ResultsTest(const char* role, const char* port, const char* device, const char* driver, uint16_t mode,
                 bool twoWay, uint16_t passes, uint32_t lineBps, const CommAdapterFacts* adapter = nullptr);
// A record's time in microseconds when it is not known: a "Sent" record's
// figures come from the far end's result frame, which carries milliseconds.
constexpr int64_t RESULTS_NO_MICROS = -1;
// A "Received" or "Sent" record; pass 0 is written as null (not known), and
// so is us (the file's time in microseconds, beside ms) when negative.
void ResultsRecord(const char* event, const char* file, uint32_t bytes, uint32_t ms, int64_t us, uint32_t bps,
                   uint32_t lineBps, uint16_t pass, const char* remarks);
// An error or link event line.
void ResultsError(const char* text);

struct ResultsCount {
    const char* key;
    uint32_t value;
    const char* word;  // null for a number
};

struct ResultsTotals {
    const char* role;
    uint32_t sent;
    uint32_t received;
    uint32_t failed;
    uint32_t receiveErrors;
    uint32_t bpsMin;
    uint32_t bpsMedian;
    uint32_t bpsMax;
    uint32_t lineBps;
    int16_t status;
    // The test summary's figures and counts (engine/summary.h); a count
    // with a word in place of its number (a device that reports no line
    // errors) is written as that word.
    uint32_t files = 0;
    uint32_t ms = 0;
    uint32_t bpsMean = 0;
    const ResultsCount* counts = nullptr;
    int countCount = 0;
};
void ResultsSummary(const ResultsTotals& totals);
