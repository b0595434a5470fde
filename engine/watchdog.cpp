// Silence and time limits of a test.
#include "engine/watchdog.h"

#include <cstdio>

#include "display/log_files.h"
#include "engine/outcome.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "platform/base/win.h"
#include "settings/settings.h"

namespace {

bool waiting = false;
uint32_t waitBeganAt = 0;

bool timeLimited = false;
uint32_t timeLimitSeconds = 0;
uint32_t deadline = 0;

bool quietEndAfterClosingSync = false;
bool closingSyncAnswered = false;

// What the line last did for the test, sampled at every step: frames (or a
// checked file's data) that came in, and bytes of ours that it took.
uint32_t framesSeen = 0;
uint32_t sentSeen = 0;
uint16_t queuedSeen = 0;
constexpr uint32_t QUEUE_LOOK_MS = 100;
uint32_t queueLookedAt = 0;
uint32_t lastFrameAt = 0;
uint32_t lastTakenAt = 0;
// Since when this copy has had bytes to send (its transmit queue not empty).
bool sendWatched = false;
uint32_t sendWatchBeganAt = 0;

// The later of two readings, across the clock's wrap.
uint32_t Later(uint32_t a, uint32_t b) { return ClockAfter(a, b) ? a : b; }

void NoteLineLife(uint32_t now) {
    uint32_t frames = ReceiverFrameBytesTaken();
    if (frames != framesSeen) {
        framesSeen = frames;
        lastFrameAt = now;
    }
    bool sending = TestFlags.transmitterIdle == 0;
    if (sending && !sendWatched) sendWatchBeganAt = now;
    sendWatched = sending;
    if (!sending) return;
    if (LinkStats.txTotal != sentSeen) {
        // The port took more of ours; the queue is looked at only when not.
        sentSeen = LinkStats.txTotal;
        queuedSeen = 0xFFFF;
        lastTakenAt = now;
        return;
    }
    // A look at the port is not free: the queue's drain is seen often
    // enough at a few looks a second.
    if (now - queueLookedAt < QUEUE_LOOK_MS) return;
    queueLookedAt = now;
    uint16_t queued = LinkOutputWaiting();
    if (queued < queuedSeen) lastTakenAt = now;
    queuedSeen = queued;
}

// How long the far end has been silent inside the current wait. During the
// modem dialogue (the receiver off) any byte is the modem's answer; with the
// receiver on only the protocol counts, so a far end that sends nothing but
// junk is as silent as one that sends nothing.
uint32_t SilentFor(uint32_t now) {
    if (ReceiverState == 0) {
        if (rxIdleSince == 0) return 0;
        return now - Later(waitBeganAt, rxIdleSince);
    }
    return now - Later(waitBeganAt, lastFrameAt);
}

// How long bytes of ours have waited with the line taking none of them and
// the far end saying nothing; 0 while nothing waits to go out.
uint32_t StuckFor(uint32_t now) {
    if (!sendWatched) return 0;
    return now - Later(Later(sendWatchBeganAt, lastTakenAt), lastFrameAt);
}

void EndForTimeLimit() {
    char line[80];
    std::snprintf(line, sizeof line, "*** Run time limit of %u s reached ***", static_cast<unsigned>(timeLimitSeconds));
    LogLine(line);
    OutcomeFault(STATUS_TIMEOUT, line);
    RequestStop();
}

// In connect modes 1 and 2 the master hangs up after each file or pass and
// calls again; a quiet line after its closing sync means it called for the
// last time.
bool LastCallWasMade() {
    return quietEndAfterClosingSync && closingSyncAnswered && TestFlags.slaveMode &&
           (Settings.ConnectMode == 1 || Settings.ConnectMode == 2);
}

void EndForSilence(uint32_t seconds) {
    char line[80];
    if (LastCallWasMade()) {
        std::snprintf(line, sizeof line, "No new call for %u s: the master's test is over",
                      static_cast<unsigned>(seconds));
        LogLine(line);
        RequestStop();
        return;
    }
    std::snprintf(line, sizeof line, "*** No answer from the far end for %u s ***", static_cast<unsigned>(seconds));
    LogLine(line);
    OutcomeFault(STATUS_SILENT, line);
    RequestStop();
}

}  // namespace

void FarEndWaitBegins() {
    waiting = true;
    waitBeganAt = ClockMs();
}

void FarEndWaitEnds() { waiting = false; }

void WatchdogStep() {
    // A test already stopping is left to unwind; the first cause stands.
    if (TestFlags.testRunning == 0 || TestFlags.stopRequested != 0 || StopAsked()) return;
    uint32_t now = ClockMs();
    if (timeLimited && ClockReached(now, deadline)) {
        EndForTimeLimit();
        return;
    }
    // The pump sleeps until something is due: so are these limits.
    if (timeLimited) SetIdleWakeUp(deadline);
    if (Settings.IdleTimeout == 0) return;
    NoteLineLife(now);
    uint32_t limit = static_cast<uint32_t>(Settings.IdleTimeout) * 1000u;
    // Inside a wait on the far end, its silence; outside one, bytes of ours
    // that the line does not take (a far end gone, a line held for good).
    uint32_t silent = waiting ? SilentFor(now) : StuckFor(now);
    if (silent >= limit) {
        EndForSilence(Settings.IdleTimeout);
        return;
    }
    if (waiting || sendWatched) SetIdleWakeUp(now + (limit - silent));
}

void WatchdogReset() {
    waiting = false;
    sendWatched = false;
    framesSeen = ReceiverFrameBytesTaken();
    lastFrameAt = lastTakenAt = ClockMs();
    closingSyncAnswered = false;
}

void SetRunTimeLimit(uint32_t seconds) {
    timeLimited = seconds != 0;
    timeLimitSeconds = seconds;
    deadline = ClockMs() + seconds * 1000u;
}

void SetQuietEndAfterClosingSync(bool on) { quietEndAfterClosingSync = on; }

void NoteSyncAnswered(bool closing) { closingSyncAnswered = closing; }
