// The line of kovlan-linksim as the main loop drives it: the two ends made
// and removed, the bytes each end has written taken onto the line, and what
// is due delivered at the line rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/linksim/linksim.h"

namespace linksim {

// Seeds the noise and the garbage and sets up the stalls, before the ends are made.
void LineStart();
// Makes end e as a pseudo-terminal with a symbolic link at path.
bool MakeEnd(End& e, char label, const char* path);
// Removes the end's link, if it is still ours.
void RemoveLink(const End& e);
// Writes what may go to the end now: its modem's output first, then line data
// as the line rate, stalls and the cut allow.
void Deliver(End& e, int64_t now);
// How many bytes may be read from e's terminal now.
size_t ReadRoom(End& e);
// Takes what e's terminal wrote: onto the line, or to its modem.
void ReadFrom(End& e);
// True while bytes wait to go to e.
bool Pending(const End& e);
// With bytes pending for e and e not blocked, when to come back to them:
// when the first delayed byte is due, when a stall ends, or about a
// millisecond ahead for paced output.
int64_t EndWakeNs(const End& e, int64_t now);

}  // namespace linksim
