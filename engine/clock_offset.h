// The clock offset: how far this side's clock reads ahead of the peer's, so
// that a peer's stamp can be set against this side's arrival times.
#pragma once

#include <cstdint>

// The offset in whole milliseconds (modulo 2^32); see receiver.h.
extern uint32_t clockOffset;

// The line time of bytes at the figures' line rate (ten bits a byte), in
// microseconds; 0 when no rate is set.
int64_t FrameLineMicros(uint32_t bytes);

// No offset has been learned since it was cleared (ForgetClockOffset, or
// clockOffset set to 0 over a learned value): the next sync frame teaches it.
bool ClockOffsetToLearn();

// A frame stamped `stamp` by the peer as its first byte went out, whose last
// byte arrived at arrivalMs and arrivalMicros into that millisecond, and
// whose own line time is lineMicros, says the offset is at most
// arrival - line time - stamp: whatever held the frame up on its way (a late
// wake-up at either end, a busy link) only adds to it.
//
// Learn takes that as the offset (the first sync frame after it was
// cleared). Refine lowers a learned offset to it when it is lower, so the
// offset is the least of all such readings since it was learned, the one
// the least held up; it leaves an offset alone that was set from outside or
// not learned.
void LearnClockOffset(uint32_t arrivalMs, uint16_t arrivalMicros, uint32_t stamp, int64_t lineMicros);
void RefineClockOffset(uint32_t arrivalMs, uint16_t arrivalMicros, uint32_t stamp, int64_t lineMicros);

// The learned offset's microseconds beyond clockOffset (0 to 999); 0 when
// clockOffset was set from outside.
int32_t ClockOffsetMicrosBeyond();

// With on, the frames come back to the copy that sent them (a loopback
// test): both stamps and arrivals are read on this copy's own clock, so the
// offset stays 0 and no frame teaches or lowers it. Off (the start-up
// state) for a test between two copies.
void UseOwnClock(bool on);
bool OwnClockInUse();

// With the own clock on, a header this copy stamped `stamp`, the reading
// taken microsPastTick after that millisecond began: the file coming back
// is timed from that moment, not from the start of the millisecond. The
// last few stamps are kept (the next file may be stamped before the one
// ahead of it has been read back); nothing is kept with the own clock off.
void NoteOwnStamp(uint32_t stamp, uint16_t microsPastTick);
// How far past its millisecond this copy took the stamp `stamp` (0 to 999),
// for the file of that stamp coming back: the oldest of the stamps kept that
// name that millisecond, which is then forgotten. Files come back in the
// order they went out, so of two files stamped in one millisecond (empty
// ones at a high rate) each gets its own. 0 when none is kept.
int32_t TakeOwnStampMicrosPast(uint32_t stamp);

// Clears clockOffset: the next sync frame teaches it again (at the start of
// a test and with every new modem connection).
void ForgetClockOffset();
// The offset in microseconds: clockOffset (as a signed count of
// milliseconds) and the microseconds beyond it.
int64_t LearnedClockOffsetMicros();

// A file's time in microseconds, from its header's stamp (stampMicros), or
// less when the header came in held up behind earlier bytes. sinceHeader is
// the time from when the header could have begun to arrive (its last byte's
// arrival less its own line time) to the trailer's last byte;
// sincePrior the time from the arrival of the byte before the header to the
// trailer's last byte; lineMicros the whole file's line time (0 when no rate
// is set: then the stamp alone decides). A sender that cannot see the bytes
// still waiting in the link (a pseudo-terminal, a network port) stamps a
// header while they drain; the file then starts on the line only when the
// earlier bytes have gone, which this side sees as bytes arriving right up
// to the header. Its time is then taken from the later of the two arrivals,
// with a tolerance for a late read (1/400 of its line time, at least
// 500 us), and never below its own line time: held up or not, no file is
// made to read above the line. A header that came late after a quiet line
// (a stall that hit the file itself) keeps its stamp's time.
int64_t FileMicrosFromArrivals(int64_t stampMicros, int64_t sinceHeader, int64_t sincePrior, int64_t lineMicros);

// A file's time (micros, from FileMicrosFromArrivals) raised to its own line
// time (lineMicros; 0 when no rate is set) when it falls short of it by no
// more than an offset may be too high: 10 ms, and at most 1/100 of the line
// time. Every reading the offset is learned from is an arrival less a stamp,
// and an arrival is never early, so a learned offset can only be too high,
// by as late as the read it was learned from came (a wake-up after a quiet
// line); a file timed with it comes out short by that much, while no line
// brings a file faster than its rate. Raised no further than its line time,
// the figure stays within what the true offset would give. A file further
// below its line time came over a line faster than this port's rate (the
// ends at different speeds) and keeps its time.
int64_t FileMicrosNotBelowTheLine(int64_t micros, int64_t lineMicros);

// a / b rounded towards minus infinity.
int64_t FloorDiv(int64_t a, int64_t b);
