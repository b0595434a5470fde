// The test summary: what the line did over a whole test, and over each of
// its passes, as one "Summary:" line (and one "Pass N:" line a pass in a
// test of more than one) on the screen and in the LOG file, and the numbers
// of the results file's summary object and its "passes". Every form is built
// from the same list of counts.
#pragma once

#include <cstdint>

#include "display/results_file.h"

// One count of the summary: a number, or a word where the number is not
// known (the line errors of a device that reports none).
using SummaryCount = ResultsCount;

constexpr int SUMMARY_COUNTS = 32;

struct SummaryFigures {
    uint32_t files;    // records of the test (or pass), both directions
    uint32_t bytes;    // their bytes
    uint32_t ms;       // length of the test (or pass)
    uint32_t meanBps;  // mean of the records' rates
    SummaryCount counts[SUMMARY_COUNTS];
    int countCount;
    // The results file's form: the counts, rates, worst status and pass
    // (0 for the whole test); its count list and line errors are pointed
    // at when it is written.
    ResultsTotals results;
    bool lineReported;  // lineErrors holds the device's counts
    ResultsLineErrors lineErrors;
};

// The line counts of the port are read while it is still open.
void SummaryNoteLine();
// The figures of the test under way (or just ended).
void SummaryCollect(SummaryFigures* figures);
// The figures of the pass at index (from 0) of the passes that began.
void SummaryCollectPass(int index, SummaryFigures* figures);
// "key=value key=value ..." of the counts into text.
void FormatSummaryCounts(char* text, int size, const SummaryFigures& figures);
// Writes the "Pass N:" lines of a test of more than one pass, then the
// "Summary:" line (screen and LOG).
void WriteTestSummary();
// The results file's summary object, with its "passes": role is "master"
// or "slave", status the run's exit status.
void WriteResultsSummary(const char* role, int16_t status);
