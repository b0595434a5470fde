// The program's millisecond clock.
#pragma once

#include <cstdint>

// The monotonic clock in milliseconds (TimerCount's reading). Should the
// clock not be read, a beep sounds and 0xFFFFFFFF is returned.
uint32_t ClockMs();
