// The queue of result frames: the start-up block first, a heap buffer once
// that is outgrown, up to RESPONSE_QUEUE_LIMIT. Frames go out through a
// fixed buffer in pieces of whole frames, so the queue may grow (and move)
// while the pump runs inside the write.
#include "engine/response_queue.h"

#include <cstring>
#include <memory>
#include <new>

#include "display/log_files.h"
#include "engine/frames.h"
#include "engine/outcome.h"
#include "engine/run_state.h"
#include "platform/base/locked_block.h"
#include "platform/base/win.h"

uint8_t* responseQueueBlock = nullptr;

namespace {
HGLOBAL responseQueueHandle = nullptr;
}  // namespace

bool AllocateResponseQueue() {
    responseQueueBlock = AllocateLockedBlock(RESPONSE_QUEUE_SIZE, &responseQueueHandle);
    return responseQueueBlock != nullptr;
}

void FreeResponseQueue() {
    FreeLockedBlock(&responseQueueHandle);
    responseQueueBlock = nullptr;
}

namespace {

constexpr uint16_t FLUSH_PIECE = RESULT_FRAME_SIZE * 62;
constexpr char QUEUE_FULL_TEXT[] = "Not enough memory to queue responses.";

std::unique_ptr<uint8_t[]> grownQueue;
uint32_t grownCapacity = 0;
uint32_t queueLength = 0;
uint8_t flushPiece[FLUSH_PIECE];
// The queue refused a frame in this test: reported once.
bool fullReported = false;

uint8_t* QueueStorage() { return grownQueue ? grownQueue.get() : responseQueueBlock; }
uint32_t QueueCapacity() { return grownQueue ? grownCapacity : RESPONSE_QUEUE_SIZE; }

// Makes room for `needed` bytes in all; false when that passes the limit or
// the memory is not there.
bool GrowQueue(uint64_t needed) {
    if (needed > RESPONSE_QUEUE_LIMIT) return false;
    uint32_t capacity = QueueCapacity();
    if (needed <= capacity) return true;
    uint64_t grown = static_cast<uint64_t>(capacity) * 2 < needed ? needed : static_cast<uint64_t>(capacity) * 2;
    if (grown > RESPONSE_QUEUE_LIMIT) grown = RESPONSE_QUEUE_LIMIT;
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
    if (!bigger) return false;
    std::memcpy(bigger.get(), QueueStorage(), queueLength);
    grownQueue = std::move(bigger);
    grownCapacity = static_cast<uint32_t>(grown);
    return true;
}

// An empty queue gives its heap buffer back: the memory of a burst of
// frames is not kept for the rest of a long test.
void ShrinkEmptyQueue() {
    if (queueLength != 0 || !grownQueue) return;
    grownQueue.reset();
    grownCapacity = 0;
}

// The frame is dropped and the test stops, since the far end would wait for
// an answer that never comes. The log says why at once; the box waits for
// the end of the test, as a box would hold the pump, the line and the far end.
void ReportQueueFull() {
    TestFlags.stopRequested = 1;
    if (fullReported) return;
    fullReported = true;
    LogLine("*** Not enough memory to queue responses ***");
    OutcomeFault(STATUS_FAILED, "*** Not enough memory to queue responses ***");
    ShowBox(QUEUE_FULL_TEXT);
}

}  // namespace

void QueueResponse(const uint8_t* bytes, uint16_t length) {
    if (responseQueueBlock != nullptr && GrowQueue(static_cast<uint64_t>(queueLength) + length)) {
        std::memcpy(QueueStorage() + queueLength, bytes, length);
        queueLength += length;
        return;
    }
    ReportQueueFull();
}

void FlushResponses() {
    if (queueLength == 0) return;
    // The receiver runs inside WriteAll and may queue further frames behind
    // the ones being sent; those stay for the next flush. A stop drops what
    // was being sent, as a cut frame is worth nothing to the peer.
    uint32_t sending = queueLength;
    for (uint32_t sent = 0; sent < sending && TestFlags.stopRequested == 0;) {
        uint32_t left = sending - sent;
        uint16_t piece = left < FLUSH_PIECE ? static_cast<uint16_t>(left) : FLUSH_PIECE;
        std::memcpy(flushPiece, QueueStorage() + sent, piece);
        WriteAll(flushPiece, piece);
        sent += piece;
    }
    uint32_t later = queueLength - sending;
    if (later != 0) std::memmove(QueueStorage(), QueueStorage() + sending, later);
    queueLength = later;
    ShrinkEmptyQueue();
}

void ResetResponseQueue() {
    queueLength = 0;
    fullReported = false;
    ShrinkEmptyQueue();
}

uint32_t ResponseQueueLength() { return queueLength; }

const uint8_t* ResponseQueueData() { return QueueStorage(); }
