// Line-rate pacing of the communications driver (see comm_port.h).
//
// A pseudo-terminal has no line rate and shows no output queue: the kernel
// would swallow many kilobytes unseen. Nor can the far device's queue be seen
// through a network connection. For both, bytes leave the transmit queue no
// faster than speed / 10 per second, as from a UART's shift register, and
// the transmit-empty time is computed from what was handed over.
#pragma once

#include <cstdint>

#include "platform/comm/comm_port.h"

// The line time of bytes at speed bit/s (ten bits a byte).
int64_t ByteTimeNs(uint32_t speed, uint64_t bytes);
// How far ahead of the line bytes may be handed over.
int64_t PacingWindowNs(uint32_t speed);
bool Paced(const Port& p);
// Nothing is on the line from now on (open, flush of the transmit queue).
void PacingReset(Port& p, int64_t now);
// Bytes handed to a paced device that are still "on the line".
UINT LineBacklog(const Port& p, int64_t now);
// How many bytes the paced line takes now, at most *allowed (lowered to it);
// false when it takes none yet.
bool PacedAllowance(Port& p, int64_t now, UINT* allowed);
// moved bytes were handed to the paced device.
void PacingNoteSent(Port& p, UINT moved);
// The paced line has sent everything handed to it.
bool PacedLineIdle(const Port& p, int64_t now);
// The paced line wants more bytes now (half its window has gone out).
bool PacedWantsMore(const Port& p, int64_t now);
// Nanoseconds from now until the paced line wants more bytes, and until it
// is idle (either may be negative: already).
int64_t PacedRefillInNs(const Port& p, int64_t now);
int64_t PacedIdleInNs(const Port& p, int64_t now);
