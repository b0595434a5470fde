// The speeds the two ends' programs set: --report says when they differ, and
// with --strict-rates the line carries nothing readable between ends that
// disagree, as a real line would (a UART set to another speed samples the
// bits at the wrong times and reads other bytes, with framing errors).
#include <cstdio>

#include "tools/linksim/linksim.h"

namespace linksim {

namespace {

// One garbage generator per direction, indexed by the receiving end, so what
// one direction gets does not depend on the other's traffic.
uint64_t garbage[2];

uint32_t reportedA = 0;
uint32_t reportedB = 0;

}  // namespace

void RatesStart() {
    uint64_t seed = options.seedGiven ? options.seed : 0x6B6F766C616E;
    garbage[0] = seed ^ 0xA5A5A5A5A5A5A5A5ull;
    garbage[1] = seed ^ 0x5A5A5A5A5A5A5A5Aull;
    reportedA = 0;
    reportedB = 0;
}

bool RatesAgree(uint32_t a, uint32_t b) {
    uint64_t low = a < b ? a : b;
    uint64_t high = a < b ? b : a;
    if (low == high) return true;
    if (low == 0) return false;
    return static_cast<double>(high - low) <= static_cast<double>(low) * RATE_TOLERANCE;
}

// Modems each take their own terminal's speed, so only a direct line
// needs both ends at one speed.
// A loopback end always agrees with itself.
bool Garbles(uint32_t a, uint32_t b) {
    return options.strictRates && !options.modem && !options.loopback && !RatesAgree(a, b);
}

void GarbleOnMismatch(const End& to, uint8_t* bytes, size_t n) {
    if (!Garbles(EndSpeed(ends[0]), EndSpeed(ends[1]))) return;
    uint64_t& state = garbage[to.label == 'a' ? 0 : 1];
    for (size_t i = 0; i < n; i += 8) {
        uint64_t r = SplitMix64(state);
        for (size_t k = 0; k < 8 && i + k < n; ++k) {
            // Never the byte that was sent.
            uint8_t flip = static_cast<uint8_t>(r >> (8 * k));
            bytes[i + k] ^= flip != 0 ? flip : 0xFF;
        }
    }
}

void ReportRates() {
    if (options.loopback) return;
    uint32_t a = EndSpeed(ends[0]);
    uint32_t b = EndSpeed(ends[1]);
    if (a == reportedA && b == reportedB) return;
    reportedA = a;
    reportedB = b;
    if (a == b) return;
    std::printf("linksim: rates differ a=%u b=%u%s\n", a, b, Garbles(a, b) ? ": the bytes arrive as garbage" : "");
    std::fflush(stdout);
}

}  // namespace linksim
