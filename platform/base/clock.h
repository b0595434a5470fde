// The program's millisecond clock and the comparison of its readings.
#pragma once

#include <cstdint>

// The monotonic clock in milliseconds (TimerCount's reading); 0xFFFFFFFF
// should the clock not be read. The base knows no window system, so no beep
// goes with that.
uint32_t ClockMs();

// The 32-bit millisecond clock wraps after 49.7 days, so two readings are
// compared by their difference, taken as signed: each answer holds for
// readings less than 2^31 ms (24.8 days) apart, across the wrap.

// a is later than b.
constexpr bool ClockAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
// now has reached the moment `due`: it is due or later.
constexpr bool ClockReached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }
// Milliseconds from now to due, negative when due has passed.
constexpr int32_t ClockUntil(uint32_t now, uint32_t due) { return static_cast<int32_t>(due - now); }
