// The outcome of the test under way, and its events for the results file.
#include "engine/outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/log_files.h"
#include "display/results_file.h"
#include "display/status_cells.h"
#include "engine/drivers.h"
#include "engine/frames.h"
#include "engine/rate_median.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "platform/chart.h"
#include "platform/comm.h"
#include "platform/win.h"
#include "settings/paths.h"
#include "settings/settings.h"

OutcomeCounts Outcome{};

namespace {

constexpr int TEXT_SIZE = 512;

// The rate of every record, for the summary's median. Room for the usual
// test is made once, so a test rarely allocates while it runs.

void Worsen(int16_t status) {
    if (status > Outcome.status) Outcome.status = status;
}

// One line for the results file: each run of line breaks becomes a space.
void OneLine(char* dest, const char* text) {
    int out = 0;
    for (const char* c = text; *c != '\0' && out < TEXT_SIZE - 1; ++c) {
        if (*c == '\r' || *c == '\n') {
            if (out > 0 && dest[out - 1] != ' ') dest[out++] = ' ';
            continue;
        }
        dest[out++] = *c;
    }
    dest[out] = '\0';
}

// When the chart's live trace last took the current rates.
uint32_t lastSampleMs = 0;

uint32_t SinceStart() { return ClockMs() - Outcome.startMs; }

// The line's counts when the file now arriving began.
CommLineCounts fileStart{};

// Counts a receive error under its kind, known by its line's text.
void CountReceiveError(const char* text) {
    if (std::strstr(text, "overrun") != nullptr) {
        ++Outcome.rxOverrun;
    } else if (std::strstr(text, "overflow") != nullptr) {
        ++Outcome.rxOverflow;
    } else if (std::strstr(text, "format") != nullptr) {
        ++Outcome.rxFormat;
    } else if (std::strstr(text, "frame check") != nullptr) {
        ++Outcome.rxCheck;
    } else {
        ++Outcome.rxDropped;
    }
}

void AddRecord(uint32_t bytes, uint32_t bps) {
    RateMedianAdd(bps);
    Outcome.bpsSum += bps;
    Outcome.bytesSum += bytes;
}

void Kind(char* line, int size, int* n, const char* name, uint32_t count) {
    if (count == 0 || *n < 0 || *n >= size) return;
    int w = std::snprintf(line + *n, static_cast<std::size_t>(size - *n), "%s%s %lu",
                          line[*n - 1] == ':' ? " " : ", ", name, static_cast<unsigned long>(count));
    *n = w < 0 ? size : *n + w;
}

// "*** Line errors during NAME: framing N, ... ***" with the kinds the line
// met since the file began; nothing when it met none.
void LogFileLineErrors(const char* file) {
    CommLineCounts now{};
    if (!LinkLineCounts(&now)) return;
    uint32_t framing = now.framing - fileStart.framing;
    uint32_t parity = now.parity - fileStart.parity;
    uint32_t overrun = (now.overrun + now.overflow) - (fileStart.overrun + fileStart.overflow);
    uint32_t breaks = now.brk - fileStart.brk;
    fileStart = now;
    if (framing + parity + overrun + breaks == 0) return;
    char line[TEXT_SIZE];
    int n = std::snprintf(line, sizeof line, "*** Line errors during %s:", file);
    Kind(line, sizeof line, &n, "framing", framing);
    Kind(line, sizeof line, &n, "parity", parity);
    Kind(line, sizeof line, &n, "overrun", overrun);
    Kind(line, sizeof line, &n, "break", breaks);
    if (n < static_cast<int>(sizeof line)) std::snprintf(line + n, sizeof line - n, " ***");
    LogLine(line);
    OutcomeEvent(line);
}

void WriteErrorEvent(const char* text) {
    char line[TEXT_SIZE];
    OneLine(line, text);
    ResultsError(line);
}

}  // namespace

void OutcomeReset() {
    Outcome = OutcomeCounts{};
    Outcome.slave = TestFlags.slaveMode != 0;
    Outcome.startMs = ClockMs();
    lastSampleMs = Outcome.startMs;
    fileStart = CommLineCounts{};
    ChartReset(Settings.Baud);
    RateMedianReset();
}

void OutcomeTestBegins(const char* driver) {
    char port[16];
    std::snprintf(port, sizeof port, "COM%u", static_cast<unsigned>(Settings.Port));
    char device[PATH_SIZE];
    CommDevicePath(Settings.Port, device, sizeof device);
    ResultsTest(TestFlags.slaveMode ? "slave" : "master", port, device, driver, Settings.ConnectMode,
                Settings.Bidirectional != 0, Settings.PassCount, Settings.Baud);
}

void OutcomeSetPass(uint16_t pass) { Outcome.pass = pass; }

void OutcomeFileReceived(const char* file, uint32_t bytes, uint32_t ms, uint32_t bps, int64_t us) {
    ++Outcome.received;
    AddRecord(bytes, bps);
    ResultsRecord("Received", file, bytes, ms, us, bps, Settings.Baud, Outcome.pass, "");
    ChartAddRecord(CHART_RECEIVED, SinceStart(), bps);
    LogFileLineErrors(file);
}

void OutcomeSampleRates() {
    if (TestFlags.testRunning == 0) return;
    uint32_t now = ClockMs();
    if (now - lastSampleMs >= 1000) {
        lastSampleMs = now;
        ChartAddSample(CHART_RECEIVED, now - Outcome.startMs, StatusCells.bps[ROW_RX]);
        ChartAddSample(CHART_SENT, now - Outcome.startMs, StatusCells.bps[ROW_TX]);
    }
    // The pump sleeps until something is due: the next sample is.
    SetIdleWakeUp(lastSampleMs + 1000);
}

void OutcomeFileBegins() { LinkLineCounts(&fileStart); }

void OutcomeCall(const char* failure) {
    ++Outcome.calls;
    if (failure == nullptr) return;
    if (std::strcmp(failure, "BUSY") == 0) ++Outcome.busy;
    if (std::strcmp(failure, "NO ANSWER") == 0) ++Outcome.noAnswer;
    if (std::strcmp(failure, "NO CARRIER") == 0) ++Outcome.noCarrier;
}

void OutcomeFileAnswered(const char* event, const char* file, uint32_t bytes, uint32_t ms, uint32_t bps,
                         const char* remarks, uint16_t pass) {
    ++Outcome.sent;
    AddRecord(bytes, bps);
    ResultsRecord(event, file, bytes, ms, RESULTS_NO_MICROS, bps, Settings.Baud, pass, remarks);
    ChartAddRecord(CHART_SENT, SinceStart(), bps);
}

void OutcomeFault(int16_t status, const char* text) {
    Worsen(status);
    WriteErrorEvent(text);
}

void OutcomeFileFault(const char* text) {
    ++Outcome.failed;
    OutcomeFault(STATUS_FAILED, text);
}

void OutcomeReceiveError(const char* text) {
    ++Outcome.receiveErrors;
    CountReceiveError(text);
    OutcomeFault(STATUS_FAILED, text);
}

void OutcomeCarrierLost(const char* text) {
    ++Outcome.carrierLost;
    OutcomeFault(STATUS_SILENT, text);
}

void OutcomeEvent(const char* text) { WriteErrorEvent(text); }

void OutcomeTestEnds() { Outcome.ending = true; }

void OutcomeFilesUnanswered(uint32_t count) {
    OutcomeTestEnds();
    if (count == 0) return;
    Outcome.failed += count;
    Outcome.lost += count;
    Worsen(STATUS_FAILED);
}

void OutcomeListRead(uint32_t names) {
    Outcome.listNames = names;
    Outcome.namesTakenThisPass = 0;
}

void OutcomeNameTaken() {
    ++Outcome.namesTaken;
    ++Outcome.namesTakenThisPass;
}

namespace {

bool watchSignalStops = false;

// The test has done what it was for: a master's closing sync was answered;
// a slave answered the master's closing sync last (in connect modes 1 and 2
// the master may call again, but it may as well be done).
bool TestComplete() {
    if (!Outcome.slave) return MasterTestOver();
    return LastSyncFrame()[SYNC_VALUE1] == 'X';
}

}  // namespace

void OutcomeWatchSignalStops(bool on) { watchSignalStops = on; }

void OutcomeSignalStop() {
    // A test already stopping, or one that met a fault that ends it, keeps
    // its first cause.
    if (!watchSignalStops || TestFlags.testRunning == 0) return;
    if (TestFlags.stopRequested != 0 || StopAsked() || Outcome.ending || Outcome.status >= STATUS_SILENT) return;
    if (TestComplete()) return;
    Outcome.stoppedBySignal = true;
    static const char LINE[] = "*** Test stopped by signal ***";
    LogLine(LINE);
    WriteErrorEvent(LINE);
}

uint32_t OutcomeFilesLeft() {
    const OutcomeCounts& o = Outcome;
    if (o.slave || o.listNames == 0) return 0;
    uint64_t passes = Settings.PassCount;
    uint64_t pass = o.pass != 0 ? o.pass : 1;
    uint64_t notTaken = o.namesTakenThisPass < o.listNames ? o.listNames - o.namesTakenThisPass : 0;
    if (passes > pass) notTaken += (passes - pass) * o.listNames;
    uint64_t done = static_cast<uint64_t>(o.sent) + o.failed;
    uint64_t open = o.namesTaken > done ? o.namesTaken - done : 0;
    uint64_t left = notTaken + open;
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
}

int16_t OutcomeRunStatus() {
    int16_t status = Outcome.status;
    if (!Outcome.stoppedBySignal) return status;
    bool shortOfIt = Outcome.slave || OutcomeFilesLeft() != 0;
    if (shortOfIt && status < STATUS_STOPPED) status = STATUS_STOPPED;
    return status;
}

void OutcomeRates(uint32_t* smallest, uint32_t* median, uint32_t* largest) {
    RateMedianFigures(smallest, median, largest);
}
