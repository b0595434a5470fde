// The least arrival rate of a file's bytes (see arrival_rate.h).
#include "engine/arrival_rate.h"

namespace {

// The driver may answer a read from a look at the device a little before
// the call (it does not look again within a fraction of a millisecond); the
// drained moment is taken this much earlier, which only lowers the rate.
constexpr uint32_t LOOK_AHEAD_MICROS = 500;

bool drainedSeen = false;
uint32_t drainedMs = 0;
uint16_t drainedMicros = 0;
uint64_t bytesAfter = 0;

}  // namespace

void ArrivalRateFileBegins() {
    drainedSeen = false;
    bytesAfter = 0;
}

bool ArrivalRateNeedsTime() { return !drainedSeen; }

void ArrivalRateRead(uint32_t askedMs, uint16_t askedMicros, uint16_t asked, uint16_t got) {
    if (drainedSeen) {
        bytesAfter += got;
        return;
    }
    if (got >= asked) return;
    drainedSeen = true;
    uint32_t micros = askedMicros + 1000u - LOOK_AHEAD_MICROS;
    drainedMs = askedMs - 1u + micros / 1000u;
    drainedMicros = static_cast<uint16_t>(micros % 1000u);
}

uint32_t ArrivalRateBpsAtLeast(uint32_t lastMs, uint16_t lastMicros, uint32_t lineBps, uint32_t minLineMs) {
    if (!drainedSeen || bytesAfter == 0 || lineBps == 0) return 0;
    const uint64_t bits = bytesAfter * 10u;
    if (bits * 1000u < static_cast<uint64_t>(minLineMs) * lineBps) return 0;
    // The last byte came after the drained look, so the unsigned difference
    // of the milliseconds is the one.
    int64_t micros = static_cast<int64_t>(static_cast<uint32_t>(lastMs - drainedMs)) * 1000 + lastMicros -
                     drainedMicros;
    if (micros <= 0) return 0;
    uint64_t bps = bits * 1000000u / static_cast<uint64_t>(micros);
    return bps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}
