/*
 * Counts the requests to stop a test and decides when the flag that ends its waits goes up again.
 * Each request raises stopRequested at once; CloseDown clears it so the last waits can run, and
 * EnforceStopGrace raises it again once the grace is over or a second request has come. An error
 * of this copy's own raises the flag without being counted, so it starts no grace.
 */
#include "engine/stop_requests.h"

#include <cstdio>

#include "engine/outcome.h"
#include "engine/run_state.h"
#include "link/kovcom.h"
#include "platform/base/win.h"

namespace {

uint16_t stopsAsked = 0;   // Stop commands and close requests in this test
uint16_t closesAsked = 0;  // close requests in this test
uint32_t firstStopAt = 0;
bool closePending = false;
bool graceHeld = false;
char endReason[64] = "";

void NoteRequest() {
    if (stopsAsked == 0) firstStopAt = ClockMs();
    if (stopsAsked < 0xFFFF) ++stopsAsked;
    TestFlags.stopRequested = 1;
}

}  // namespace

void RequestStop() { NoteRequest(); }

void RequestClose() {
    OutcomeSignalStop();
    NoteRequest();
    if (closesAsked < 0xFFFF) ++closesAsked;
    if (closesAsked >= 2) closePending = true;
}

// closePending is left alone: EndTest comes through here, and CloseAfterTest must still find the
// pending close afterwards.
void ResetStopRequests() {
    stopsAsked = 0;
    closesAsked = 0;
    firstStopAt = 0;
    graceHeld = false;
    endReason[0] = '\0';
}

void HoldStopGrace(bool hold) { graceHeld = hold; }

void EnforceStopGrace() {
    if (stopsAsked == 0 || TestFlags.stopRequested != 0) return;
    if (stopsAsked >= 2) {
        TestFlags.stopRequested = 1;
    } else if (graceHeld) {
        return;
    } else if (static_cast<uint32_t>(ClockMs() - firstStopAt) >= STOP_GRACE_MS) {
        TestFlags.stopRequested = 1;
    } else {
        // The pump may sleep, so it is woken when the grace runs out.
        SetIdleWakeUp(firstStopAt + STOP_GRACE_MS);
    }
}

bool CloseAfterTest() {
    bool close = closePending;
    closePending = false;
    return close;
}

bool StopAsked() { return stopsAsked != 0; }

uint16_t StopRequestCount() { return stopsAsked; }

void EndTestOnError(const char* reason) {
    if (endReason[0] == '\0') std::snprintf(endReason, sizeof endReason, "%s", reason);
    TestFlags.stopRequested = 1;
}

const char* TestEndReason() { return endReason; }
