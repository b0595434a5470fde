// The line rate of the figures, set at the open from what the device applied.
#include "engine/line_rate.h"

#include "settings/settings.h"

namespace {
uint32_t askedRate = 0;
uint32_t appliedRate = 0;
}  // namespace

uint32_t FigureLineRate() {
    if (appliedRate != 0 && askedRate == Settings.Baud) return appliedRate;
    return Settings.Baud;
}

void SetAppliedLineRate(uint32_t asked, uint32_t applied) {
    askedRate = asked;
    appliedRate = applied;
}

void ForgetAppliedLineRate() { SetAppliedLineRate(0, 0); }
