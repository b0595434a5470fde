// Stop and close requests from the user (the Stop command, the close box, a
// SIGTERM). A stopped test unwinds through its last waits on the peer and its
// port close; those waits get one second after the first request. The modem
// hang-up is not one of them: it runs in full, each of its waits bounded, so
// neither modem stays on line. A second request ends every wait at once, and
// a second close request by signal closes the window once the test has
// unwound.
#pragma once

#include <cstdint>

constexpr uint32_t STOP_GRACE_MS = 1000;

// The Stop command: sets stopRequested and notes the request.
void RequestStop();
// A close request by signal while a test runs: a stop; the second one also
// closes the window when the test is over.
void RequestClose();
// Forgets the requests; at the start and the end of every test.
void ResetStopRequests();
// Run by the event pump: once the grace after the first request has run
// out (or at a second request) stopRequested is set again, so every wait of
// the unwinding test ends.
void EnforceStopGrace();
// While held (the modem hang-up), the grace after the first request does not
// end the waits; a second request still does.
void HoldStopGrace(bool hold);
// True when a close request came in during the test that just ended and the
// window should now close.
bool CloseAfterTest();
// True once a Stop or a close request came in during this test.
bool StopAsked();
// How many Stop and close requests came in during this test.
uint16_t StopRequestCount();

// An error of this copy's own ends the test ("File not found", "Error
// opening file list"): stopRequested is set, and the reason is kept so the
// driver can close the test with the far end and say why it ended.
void EndTestOnError(const char* reason);
// The reason of the first such error in this test; "" when none came.
const char* TestEndReason();
