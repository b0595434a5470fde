// The loopback test: one copy on one port whose output comes back to its
// input (a loopback plug: TX to RX, RTS to CTS). The copy runs the master's
// test over its file list, one way and on a direct line, and its receiver
// takes every frame it sent: each file gives a "Received" record as it comes
// back and a "Sent" record when its result frame does. Files are timed on
// the copy's own clock, from the header's stamp to the trailer's last byte.
// The copy holds on to what it sent, so that a file whose frames failed
// their check can be set against the bytes that came back.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs one loopback test on the copy's port.
void RunLoopback();
// The test that runs, or ran last, is a loopback test; ResetLoopback clears
// it (the program's state between tests of it).
bool LoopbackTest();
void ResetLoopback();
// "loopback", "slave" or "master": the role the results file, the metrics
// and the summary name for the test.
const char* TestRoleName();

// A file of this copy's goes out: the path it is read from and its size, as
// its header has just been staged. Kept only in a loopback test.
void NoteFileGoingOut(const char* path, uint32_t size);

// A file that came back and failed its check, with the bytes that were sent
// and the bytes that came back (sizes may differ): what the comparison of
// the two is handed.
void CheckReturnedFile(const char* name, const uint8_t* sent, size_t sentSize, const uint8_t* received,
                       size_t receivedSize);
