// Silence and time limits of a test.
#include "engine/watchdog.h"

#include <cstdio>

#include "app/test_state.h"
#include "platform/win.h"
#include "display/log_files.h"
#include "engine/outcome.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "settings/settings.h"

namespace {

bool waiting = false;
uint32_t waitBeganAt = 0;

bool timeLimited = false;
uint32_t timeLimitSeconds = 0;
uint32_t deadline = 0;

bool quietEndAfterClosingSync = false;
bool closingSyncAnswered = false;
bool endedAfterLastCall = false;

// How long the line has been silent inside the current wait. rxIdleSince is
// 0 while bytes are coming in, else the time the last burst ended.
uint32_t SilentFor(uint32_t now) {
    if (rxIdleSince == 0) return 0;
    uint32_t sinceWait = now - waitBeganAt;
    uint32_t sinceByte = now - rxIdleSince;
    return sinceWait < sinceByte ? sinceWait : sinceByte;
}

void EndForTimeLimit() {
    char line[80];
    std::snprintf(line, sizeof line, "*** Run time limit of %u s reached ***",
                  static_cast<unsigned>(timeLimitSeconds));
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
        endedAfterLastCall = true;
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
    if (!timeLimited && (!waiting || Settings.IdleTimeout == 0)) return;
    uint32_t now = ClockMs();
    if (timeLimited && static_cast<int32_t>(now - deadline) >= 0) {
        EndForTimeLimit();
        return;
    }
    // The pump sleeps until something is due: so are these two limits.
    if (timeLimited) SetIdleWakeUp(deadline);
    if (!waiting || Settings.IdleTimeout == 0) return;
    uint32_t limit = static_cast<uint32_t>(Settings.IdleTimeout) * 1000u;
    uint32_t silent = SilentFor(now);
    if (silent >= limit) {
        EndForSilence(Settings.IdleTimeout);
        return;
    }
    SetIdleWakeUp(now + (limit - silent));
}

void WatchdogReset() {
    waiting = false;
    closingSyncAnswered = false;
    endedAfterLastCall = false;
}

void SetRunTimeLimit(uint32_t seconds) {
    timeLimited = seconds != 0;
    timeLimitSeconds = seconds;
    deadline = ClockMs() + seconds * 1000u;
}

void SetQuietEndAfterClosingSync(bool on) { quietEndAfterClosingSync = on; }

void NoteSyncAnswered(bool closing) { closingSyncAnswered = closing; }

bool EndedAfterLastCall() { return endedAfterLastCall; }
