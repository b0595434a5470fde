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
// Every object begins with its event and its time (ISO 8601, UTC, to the
// millisecond: "2026-12-21T05:31:02.123Z").
//
// The test header: port, device, driver (null when the port did not open),
// role, connect mode, direction and passes; then what the adapter reported
// at the open as the "adapter" object (null when the port did not open), each
// item the device did not report null.
void ResultsTest(const char* role, const char* port, const char* device, const char* driver, uint16_t mode, bool twoWay,
                 uint16_t passes, uint32_t lineBps, const CommAdapterFacts* adapter = nullptr);
// A record's time in microseconds when it is not known: a "Sent" record's
// figures come from the far end's result frame, which carries milliseconds.
constexpr int64_t RESULTS_NO_MICROS = -1;
// A "Received" or "Sent" record; pass 0 is written as null (not known), and
// so is us (the file's time in microseconds, beside ms) when negative.
void ResultsRecord(const char* event, const char* file, uint32_t bytes, uint32_t ms, int64_t us, uint32_t bps,
                   uint32_t lineBps, uint16_t pass, const char* remarks);
// An error or link event line.
void ResultsError(const char* text);
// A receive error of a file whose header had arrived: its name and pass
// (0 is written as null) beside the line; and the file's bit errors when
// they were noted for it (below).
void ResultsFileError(const char* text, const char* file, uint16_t pass);
// The bit errors found in a file whose frame check failed, for its error
// object: the next ResultsFileError, when it names this file, gives
// "bit_errors", "first_error_offset" and "lost_or_added_after" (the last
// two null when negative, where there was none). Any ResultsFileError, and
// ResultsForgetBitErrors, ends the note.
void ResultsNoteBitErrors(const char* file, uint64_t bitErrors, int64_t firstErrorOffset, int64_t lostOrAddedAfter);
void ResultsForgetBitErrors();
// A file of this copy handed over whole that got no result frame; pass 0 is
// written as null.
void ResultsLost(const char* file, uint32_t bytes, uint16_t pass);

struct ResultsCount {
    const char* key;
    uint32_t value;
    const char* word;  // null for a number
};

// The line errors a device reported over the span a summary covers.
struct ResultsLineErrors {
    uint32_t framing;
    uint32_t parity;
    uint32_t overrun;
    uint32_t brk;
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
    // errors) is written as null.
    uint32_t files = 0;
    uint32_t ms = 0;
    uint32_t bpsMean = 0;
    const ResultsCount* counts = nullptr;
    int countCount = 0;
    // No record gave a rate: the rates and ratios are written as null.
    bool noRates = false;
    // With counts: "line_errors" is this object, null when the device
    // reports none.
    const ResultsLineErrors* lineErrors = nullptr;
    // The summary of each pass, in the "passes" array (with counts; pass 0
    // is the test's own summary); a pass object has "pass" in place of
    // "event", and no array of its own.
    uint16_t pass = 0;
    const ResultsTotals* passes = nullptr;
    int passCount = 0;
    // A test that compared what came back with what it sent: the summary
    // (of the test or of a pass) gives "bits_compared", "bit_errors" and
    // "ber" (the rate, null when no bit was compared) after "line_errors".
    // Other tests' summaries have no such keys.
    bool bitsTallied = false;
    uint64_t bitsCompared = 0;
    uint64_t bitErrors = 0;
};
void ResultsSummary(const ResultsTotals& totals);
