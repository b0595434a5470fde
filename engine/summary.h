// The test summary: what the line did over a whole test, as one "Summary:"
// line on the screen and in the LOG file, one "Summary" row in the TXT file
// and the numbers of the results file's summary object. Every form is built
// from the same list of counts.
#pragma once

#include <cstdint>

#include "display/results_file.h"

// One count of the summary: a number, or a word where the number is not
// known (the line errors of a device that reports none).
using SummaryCount = ResultsCount;

constexpr int SUMMARY_COUNTS = 32;

struct SummaryFigures {
    uint32_t files;    // records of the test, both directions
    uint32_t bytes;    // their bytes
    uint32_t ms;       // length of the test
    uint32_t meanBps;  // mean of the records' rates
    SummaryCount counts[SUMMARY_COUNTS];
    int countCount;
};

// The line counts of the port are read while it is still open.
void SummaryNoteLine();
// The figures of the test under way (or just ended).
void SummaryCollect(SummaryFigures* figures);
// "key=value key=value ..." of the counts into text.
void FormatSummaryCounts(char* text, int size, const SummaryFigures& figures);
// Writes the "Summary:" line (screen and LOG) and the TXT row.
void WriteTestSummary();
