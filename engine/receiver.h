// The frame receiver, stepped by the event pump, and the queue of result frames.
#pragma once

#include <cstdint>

extern int16_t ReceiverState;
extern int16_t ReceiveError;
extern uint32_t clockOffset;

void ReceiverStep();
// The byte count a received file is logged and answered with: its size and
// the 34 bytes of its header and trailer frames, capped at 4,294,967,295 so
// the record, the result frame and the rate all use the same count.
uint32_t ReceivedByteCount(uint32_t fileSize);
void QueueResponse(const uint8_t* bytes, uint16_t length);
void FlushResponses();

// The last sync frame received (12 bytes); its value bytes at offsets 6 and 7
// are read by the slave driver.
const uint8_t* LastSyncFrame();
// Discards result frames left in the queue by a stopped test; the drivers
// call it when a test begins.
void ResetResponseQueue();
// Bytes waiting in the response queue.
uint16_t ResponseQueueLength();
