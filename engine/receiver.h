// The frame receiver, stepped by the event pump, and the queue of result frames.
#pragma once

#include <cstdint>

extern int16_t ReceiverState;
extern int16_t ReceiveError;
extern uint32_t clockOffset;

void ReceiverStep();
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
