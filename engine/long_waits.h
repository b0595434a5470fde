// The long waits of a test: the frame silence, the sync re-send, the waits
// for the far end's answers and the pauses around a hang-up. Each is named
// in ms where it is used, as the program waits it; LongWait gives the wait
// as it runs. Tests shorten them all by one divisor, so the order between
// them holds (a frame is dropped well before a sync is sent again).
#pragma once

#include <cstdint>

// The wait of `ms` as it runs now: ms itself unless tests shortened the
// waits (never below 1 ms).
uint32_t LongWait(uint32_t ms);
// Shortens every long wait by `divisor`; 1 (the program's own waits) at
// start and after each test's reset, 0 taken as 1.
void SetLongWaitDivisor(uint32_t divisor);
