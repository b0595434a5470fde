// Passes are few (a test's pass count). A pass's rates are kept one by one
// up to RATE_MEDIAN_EXACT; past that every other one kept is dropped and
// only every second (fourth, ...) new one is kept, so a pass of days holds
// an even sample of its rates in bounded memory and its median comes from
// that sample; its smallest and largest rate are always exact.
#include "engine/pass_outcome.h"

#include <algorithm>
#include <vector>

#include "engine/answers.h"
#include "engine/rate_median.h"
#include "link/kovcom.h"

namespace {

struct KeptRates {
    std::vector<uint32_t> kept;
    uint32_t stride = 1;  // every stride-th rate is kept
    uint32_t seen = 0;
    uint32_t smallest = 0;
    uint32_t largest = 0;
};

std::vector<PassOutcome> passes;
std::vector<KeptRates> passRates;

void Keep(KeptRates& r, uint32_t bps) {
    r.smallest = r.seen == 0 ? bps : std::min(r.smallest, bps);
    r.largest = r.seen == 0 ? bps : std::max(r.largest, bps);
    if (r.seen++ % r.stride != 0) return;
    if (r.kept.size() >= RATE_MEDIAN_EXACT) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < r.kept.size(); i += 2) r.kept[out++] = r.kept[i];
        r.kept.resize(out);
        r.stride *= 2;
        if ((r.seen - 1) % r.stride != 0) return;
    }
    r.kept.push_back(bps);
}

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
    Keep(passRates[pass - 1], bps);
}

void PassRates(int index, uint32_t* smallest, uint32_t* median, uint32_t* largest) {
    *smallest = *median = *largest = 0;
    if (index < 0 || index >= static_cast<int>(passRates.size()) || passRates[index].seen == 0) return;
    const KeptRates& rates = passRates[index];
    *smallest = rates.smallest;
    *largest = rates.largest;
    *median = MedianOf(rates.kept);
}

int PassOutcomeCount() { return static_cast<int>(passes.size()); }

const PassOutcome& PassOutcomeAt(int index) { return passes.at(static_cast<std::size_t>(index)); }
