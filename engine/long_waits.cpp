/*
 * Scales the engine's long waits by one shared divisor, which is never zero.
 */
#include "engine/long_waits.h"

namespace {
uint32_t waitDivisor = 1;
}  // namespace

uint32_t LongWait(uint32_t ms) {
    uint32_t shortened = ms / waitDivisor;
    return shortened == 0 ? 1 : shortened;
}

void SetLongWaitDivisor(uint32_t divisor) { waitDivisor = divisor == 0 ? 1 : divisor; }
