// The least rate at which a file's bytes can have come in, from what the
// receiver saw of its own port alone: no stamp of the far end and no clock
// offset enter it, so a late read or an offset learned from one cannot make
// a file look fast here.
//
// A read that got fewer bytes than it asked for found the port drained: the
// driver looks at the device on every call, so every byte read after it
// came in after that look. Those bytes had all come by the arrival of the
// last of them, so they came in no longer a time than the one between the
// two, and their rate was at least their bits over it.
#pragma once
#include <cstdint>

// A file's header has begun (its SOH was read): the count starts again.
void ArrivalRateFileBegins();
// The file's first drained read has yet to come: only until then does a
// read need the clock's reading from before it.
bool ArrivalRateNeedsTime();
// One read while the file is under way: it asked for `asked` bytes when the
// clock read askedMs and askedMicros (0 to 999) into that millisecond, and
// got `got`.
void ArrivalRateRead(uint32_t askedMs, uint16_t askedMicros, uint16_t asked, uint16_t got);
// The least rate in bit/s (10 bits a byte) of the bytes that came after the
// first drained read of the file, given the arrival of the last of them;
// 0 when too few came after it to tell (under minLineMs of this port's
// line time at lineBps).
uint32_t ArrivalRateBpsAtLeast(uint32_t lastMs, uint16_t lastMicros, uint32_t lineBps, uint32_t minLineMs);
