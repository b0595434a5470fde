// The clock offset, learned from a sync frame and lowered by every later
// frame that came through sooner (see clock_offset.h).
#include "engine/clock_offset.h"

#include "engine/line_rate.h"

uint32_t clockOffset = 0;

namespace {

// How far below its line time a file's time may fall from the offset's own
// error alone (see FileMicrosNotBelowTheLine): a read after a quiet line
// comes some hundred microseconds late on a busy machine, now and then
// several milliseconds, while ends whose rates differ show as far more than
// 1/100 of the line time.
constexpr int64_t OFFSET_ERROR_MOST_US = 10000;
constexpr int64_t OFFSET_ERROR_PER_LINE = 100;

// The microseconds beyond clockOffset, and the clockOffset they belong to.
// Two copies on one machine read the same clock, so a learned offset is
// often 0 ms: the flag, not the value, tells whether it has been learned
// since it was cleared.
int32_t offsetMicros = 0;
uint32_t offsetMicrosFor = 0;
bool offsetMicrosKnown = false;
// The peer's stamps are this copy's own (see UseOwnClock).
bool ownClock = false;

// The last stamps this copy took with the own clock on, each with how far
// past its millisecond it was taken, the newest at ownStampNext - 1.
struct OwnStamp {
    uint32_t ms;
    uint16_t micros;
    bool used;
};
constexpr int OWN_STAMPS = 8;
OwnStamp ownStamps[OWN_STAMPS];
int ownStampNext = 0;

void ForgetOwnStamps() {
    for (OwnStamp& s : ownStamps) s = OwnStamp{0, 0, false};
    ownStampNext = 0;
}

struct Reading {
    uint32_t ms;
    int32_t micros;  // 0 to 999
};

Reading OffsetReading(uint32_t arrivalMs, uint16_t arrivalMicros, uint32_t stamp, int64_t lineMicros) {
    int64_t micros = static_cast<int64_t>(arrivalMicros) - lineMicros;
    int64_t borrow = FloorDiv(micros, 1000);
    return Reading{arrivalMs - stamp + static_cast<uint32_t>(borrow), static_cast<int32_t>(micros - borrow * 1000)};
}

void Take(const Reading& r) {
    clockOffset = r.ms;
    offsetMicros = r.micros;
    offsetMicrosFor = clockOffset;
    offsetMicrosKnown = true;
}

bool Learned() { return offsetMicrosKnown && offsetMicrosFor == clockOffset; }

}  // namespace

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t FrameLineMicros(uint32_t bytes) {
    const uint32_t lineBps = FigureLineRate();
    if (lineBps == 0) return 0;
    return static_cast<int64_t>(bytes) * 10 * 1000000 / lineBps;
}

bool ClockOffsetToLearn() {
    if (ownClock) return false;
    if (clockOffset != 0) return false;
    return !offsetMicrosKnown || offsetMicrosFor != 0;
}

void LearnClockOffset(uint32_t arrivalMs, uint16_t arrivalMicros, uint32_t stamp, int64_t lineMicros) {
    if (ownClock) return;
    Take(OffsetReading(arrivalMs, arrivalMicros, stamp, lineMicros));
}

void RefineClockOffset(uint32_t arrivalMs, uint16_t arrivalMicros, uint32_t stamp, int64_t lineMicros) {
    if (ownClock || !Learned()) return;
    Reading r = OffsetReading(arrivalMs, arrivalMicros, stamp, lineMicros);
    // Compared as a difference: the offsets of two machines' clocks may be
    // any 32-bit count of milliseconds, their difference here is small.
    int64_t lower = static_cast<int64_t>(static_cast<int32_t>(r.ms - clockOffset)) * 1000 + (r.micros - offsetMicros);
    if (lower < 0) Take(r);
}

int32_t ClockOffsetMicrosBeyond() { return Learned() ? offsetMicros : 0; }

void UseOwnClock(bool on) {
    ownClock = on;
    ForgetClockOffset();
    ForgetOwnStamps();
}

bool OwnClockInUse() { return ownClock; }

void NoteOwnStamp(uint32_t stamp, uint16_t microsPastTick) {
    if (!ownClock) return;
    ownStamps[ownStampNext] = OwnStamp{stamp, static_cast<uint16_t>(microsPastTick % 1000u), true};
    ownStampNext = (ownStampNext + 1) % OWN_STAMPS;
}

int32_t TakeOwnStampMicrosPast(uint32_t stamp) {
    if (!ownClock) return 0;
    // Oldest first, from the slot the next stamp will take.
    for (int i = 0; i < OWN_STAMPS; ++i) {
        OwnStamp& s = ownStamps[(ownStampNext + i) % OWN_STAMPS];
        if (!s.used || s.ms != stamp) continue;
        s.used = false;
        return s.micros;
    }
    return 0;
}

void ForgetClockOffset() {
    clockOffset = 0;
    offsetMicrosKnown = false;
}

int64_t LearnedClockOffsetMicros() {
    return static_cast<int64_t>(static_cast<int32_t>(clockOffset)) * 1000 + ClockOffsetMicrosBeyond();
}

int64_t FileMicrosFromArrivals(int64_t stampMicros, int64_t sinceHeader, int64_t sincePrior, int64_t lineMicros) {
    if (lineMicros <= 0) return stampMicros;
    // The file began on the line no sooner than the earlier of the two: the
    // byte before it had arrived, and the header could have begun to.
    int64_t onLine = sinceHeader > sincePrior ? sinceHeader : sincePrior;
    int64_t tolerance = lineMicros / 400;
    if (tolerance < 500) tolerance = 500;
    int64_t bound = onLine + tolerance;
    if (bound < lineMicros) bound = lineMicros;
    return stampMicros < bound ? stampMicros : bound;
}

int64_t FileMicrosNotBelowTheLine(int64_t micros, int64_t lineMicros) {
    if (lineMicros <= 0 || micros >= lineMicros) return micros;
    int64_t allowance = lineMicros / OFFSET_ERROR_PER_LINE;
    if (allowance > OFFSET_ERROR_MOST_US) allowance = OFFSET_ERROR_MOST_US;
    return lineMicros - micros <= allowance ? lineMicros : micros;
}
