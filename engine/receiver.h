// The frame receiver, stepped by the event pump. The result frames it
// queues for the peer wait in engine/response_queue.h.
#pragma once

#include <cstdint>

#include "engine/clock_offset.h"
#include "engine/response_queue.h"

extern int16_t ReceiverState;
// Why the receiver gives up the frame under way; the receiver reports it
// (a "*** Receive Error" line) and clears it at its next step. The link's
// events raise the first two, the receiver's checks the others.
enum ReceiveErrorCode : int16_t {
    RX_ERROR_NONE = 0,
    RX_ERROR_UART_OVERRUN = 1,     // "Receiver UART overrun"
    RX_ERROR_BUFFER_OVERFLOW = 2,  // "Receiver buffer overflow"
    RX_ERROR_HEADER_FORMAT = 3,    // "Bad data format [1]": no STX closes the header
    RX_ERROR_TRAILER_FORMAT = 4,   // "Bad data format [2]": no ETX follows the data
    RX_ERROR_FRAME_CHECK = 5,      // "Bad frame check sequence": a file, sync or result CRC
};
// One of ReceiveErrorCode, RX_ERROR_NONE while there is none.
extern int16_t ReceiveError;

void ReceiverStep();
// One pass of the pump: steps the receiver while bytes wait or a complete
// block waits to be checked, so all that has come in is taken and a frame is
// acted on in the pass that brought its last byte. Asks the pump to wake
// when a frame in progress may stall or the line may have gone idle.
void ReceiverRun();
// The byte count a received file is logged and answered with: its size and
// the 34 bytes of its header and trailer frames, capped at 4,294,967,295 so
// the record, the result frame and the rate all use the same count.
uint32_t ReceivedByteCount(uint32_t fileSize);
// The sync frame's own time on the line (12 bytes at 10 bits a byte at the
// Baud setting) in microseconds: the peer stamps it as its first byte goes
// out, and it is whole only once its last byte is in, so this is taken off
// when the clock offset is learned.
int64_t SyncLineMicros();

// The last sync frame received (12 bytes); its value bytes at offsets 6 and 7
// are read by the slave driver.
const uint8_t* LastSyncFrame();
// Bytes the receiver has read since start-up (wrapping): a change tells that
// the line carried something.
uint32_t ReceiverBytesTaken();
// Bytes of frames that checked out and of files whose header did (wrapping):
// a change tells that the far end speaks the protocol, not only that the line
// carried something.
uint32_t ReceiverFrameBytesTaken();
// A file's frames are under way: from its header's first bytes to the
// trailer's CRC.
bool ReceiverInFileFrame();
// The receiver runs: it was started for a test and not yet stopped.
bool ReceiverIsOn();
// The receiver is past waiting for a frame's first byte: a frame (or a
// file's data) is coming in.
bool ReceiverInFrame();

// What a copy that checks the files it receives against the ones it sent is
// told by the receiver: a file's header came in (its 16-byte name field and
// the size it announces), each block of its data as it is read, and the end
// of its frames, checked out or given up (a bad frame check, a trailer out
// of place, a frame that stalled: told right after the receive error's log
// line, before the error is counted). Each hook may be null.
struct ReceivedFileTap {
    void (*begins)(const uint8_t* nameField, uint32_t size);
    void (*data)(const uint8_t* bytes, uint16_t count);
    void (*ends)(bool checkedOut);
};
// Null (the start-up state): nobody is told.
void SetReceivedFileTap(const ReceivedFileTap* tap);
