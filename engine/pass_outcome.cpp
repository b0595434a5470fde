// Passes are few (a test's pass count), and a pass's rates are one number a
// record: both are kept whole.
#include "engine/pass_outcome.h"

#include <algorithm>
#include <vector>

#include "engine/answers.h"
#include "engine/rate_median.h"
#include "link/kovcom.h"

namespace {

std::vector<PassOutcome> passes;
std::vector<std::vector<uint32_t>> passRates;

}  // namespace

void PassOutcomesReset() {
    passes.clear();
    passRates.clear();
}

void PassOutcomeBegins(uint16_t pass) {
    while (passes.size() < pass) {
        PassOutcome p{};
        p.pass = static_cast<uint16_t>(passes.size() + 1);
        p.counts.slave = Outcome.slave;
        p.counts.pass = p.pass;
        p.startMs = ClockMs();
        p.lineReported = LinkLineCounts(&p.lineAtStart) != 0;
        p.refusedAtStart = AnswersRefused();
        passes.push_back(p);
        passRates.emplace_back();
    }
}

OutcomeCounts* PassCounts(uint16_t pass) {
    if (pass == 0 || pass > passes.size()) return nullptr;
    return &passes[pass - 1].counts;
}

void PassRateAdd(uint16_t pass, uint32_t bps) {
    if (pass == 0 || pass > passRates.size()) return;
    passRates[pass - 1].push_back(bps);
}

void PassRates(int index, uint32_t* smallest, uint32_t* median, uint32_t* largest) {
    *smallest = *median = *largest = 0;
    if (index < 0 || index >= static_cast<int>(passRates.size()) || passRates[index].empty()) return;
    const std::vector<uint32_t>& rates = passRates[index];
    *smallest = *std::min_element(rates.begin(), rates.end());
    *largest = *std::max_element(rates.begin(), rates.end());
    *median = MedianOf(rates);
}

int PassOutcomeCount() { return static_cast<int>(passes.size()); }

const PassOutcome& PassOutcomeAt(int index) { return passes.at(static_cast<std::size_t>(index)); }
