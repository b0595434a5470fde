// The outcome of each pass of a test, beside the whole test's: the same
// counts, the pass's own rates, when it began and what the line had counted
// by then, so the summary can be given for every pass as for the test.
#pragma once

#include <cstdint>

#include "engine/outcome.h"
#include "platform/comm/comm.h"

struct PassOutcome {
    uint16_t pass;               // from 1
    OutcomeCounts counts;        // this pass's share of the test's counts
    uint32_t startMs;            // when it began
    bool lineReported;           // the line counts below are the device's
    CommLineCounts lineAtStart;  // the line's counts when it began
    uint32_t refusedAtStart;     // result frames refused before it began
};

// Forgets every pass; when a test begins.
void PassOutcomesReset();
// The pass under way is now `pass`: it and any pass before it not yet seen
// begin now (0, not known, begins none).
void PassOutcomeBegins(uint16_t pass);
// The counts of pass `pass`, null for 0 or one that has not begun.
OutcomeCounts* PassCounts(uint16_t pass);
// A record's rate, for that pass's smallest, median and largest.
void PassRateAdd(uint16_t pass, uint32_t bps);
// 0, 0, 0 when the pass has no rate. An even count gives the mean of the
// two middle ones.
void PassRates(int index, uint32_t* smallest, uint32_t* median, uint32_t* largest);
// The passes that began, in order.
int PassOutcomeCount();
const PassOutcome& PassOutcomeAt(int index);
