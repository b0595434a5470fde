// The queue of result frames waiting to go back to the peer: the receiver
// queues one for every file it took in whole, the drivers flush it between
// files and in their waits.
#pragma once

#include <cstdint>

// The most the queue may hold: over a million frames. A copy that sends a
// long file of its own can send nothing else until that file is over (a
// frame cannot go inside another), so every file the peer sends meanwhile
// waits here: at the same line rate both ways that is at most one frame of
// 66 bytes for every 34 bytes of the long file on the line, so 64 MiB cover
// a file of 32 MiB against a stream of empty files. The queue grows only as
// frames come, and goes back to its start-up block once it is empty.
constexpr uint32_t RESPONSE_QUEUE_LIMIT = 64u * 1048576u;

// The start-up block the queue holds its frames in until it outgrows it;
// allocated at start-up and locked for the whole run.
constexpr uint16_t RESPONSE_QUEUE_SIZE = 10000;
extern uint8_t* responseQueueBlock;
// Allocates and locks the block; false when there is not enough memory.
bool AllocateResponseQueue();
void FreeResponseQueue();

// Appends a frame. A queue that cannot take it (past the limit, or out of
// memory) stops the test: a line in the log and the results file, the test
// counts as failed, and the box comes once the test is over.
void QueueResponse(const uint8_t* bytes, uint16_t length);
void FlushResponses();
// Discards result frames left in the queue by a stopped test; the drivers
// call it when a test begins.
void ResetResponseQueue();
// Bytes waiting in the queue, and where they are: the start-up block until
// the queue outgrows it.
uint32_t ResponseQueueLength();
const uint8_t* ResponseQueueData();
