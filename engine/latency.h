// Round trips of the master's syncs: from the moment a sync is handed to an
// idle transmitter to the moment the reply's sync frame is complete, less
// the line time of the two frames, so what is left is the line's own delay
// both ways and the far end's turn-around.
#pragma once

#include <cstdint>

// Forgets every round trip; when a test begins.
void LatencyReset();
// A new connection: its first round trip is logged.
void LatencyConnected();
// The master sends a sync now; idle is true when nothing was queued ahead
// of it (a sync behind other bytes is not timed).
void LatencySyncSent(uint32_t nowMs, bool idle);
// A sync frame from the far end was complete at this moment.
void LatencySyncArrived(uint32_t atMs);
// The master's sync wait ended with the reply: the round trip is taken and,
// once per connection, logged as "Round trip: %u ms".
void LatencyReplyTaken();
// Round trips of the test: count, and the smallest, median and largest in ms
// (all 0 when there was none).
uint32_t RoundTrips(uint32_t* smallest, uint32_t* median, uint32_t* largest);
// The round trip, in ms, of a sync sent at sentMs whose reply completed at
// arrivedMs over a line of lineBps bit/s, less both 12-byte frames' line time.
uint32_t RoundTripMs(uint32_t sentMs, uint32_t arrivedMs, uint32_t lineBps);
// The last round trip taken, in ms; LATENCY_NONE before the first.
inline constexpr uint32_t LATENCY_NONE = UINT32_MAX;
uint32_t LatencyLastMs();
