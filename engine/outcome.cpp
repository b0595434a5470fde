// The outcome of the test under way, and its events for the results file.
#include "engine/outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/chart_data.h"
#include "display/log_files.h"
#include "display/progress_lines.h"
#include "display/results_file.h"
#include "display/status_cells.h"
#include "engine/drivers.h"
#include "engine/frames.h"
#include "engine/line_rate.h"
#include "engine/loopback.h"
#include "engine/metrics.h"
#include "engine/pass_outcome.h"
#include "engine/rate_median.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/base/win.h"
#include "platform/comm/comm.h"
#include "settings/paths.h"
#include "settings/settings.h"

OutcomeCounts Outcome{};

namespace {

constexpr int TEXT_SIZE = 512;

// Applies a change of the counts to the whole test and to the pass it
// belongs to.
template <typename Change>
void Count(uint16_t pass, Change change) {
    change(Outcome);
    if (OutcomeCounts* p = PassCounts(pass)) change(*p);
}

void WorsenCounts(OutcomeCounts& o, int16_t status) {
    if (status > o.status) o.status = status;
}

void Worsen(int16_t status, uint16_t pass = Outcome.pass) {
    Count(pass, [status](OutcomeCounts& o) { WorsenCounts(o, status); });
}

// The file now arriving, from the moment its header was read until it
// arrives whole or fails: a receive error names it.
char arrivingName[RECORD_TEXT_SIZE] = "";
uint16_t arrivingPass = 0;
bool arriving = false;

// The pass a frame from the far end belongs to: that of the file arriving,
// else the one under way.
uint16_t ArrivingPass() { return arriving ? arrivingPass : Outcome.pass; }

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
void CountReceiveError(OutcomeCounts& o, const char* text) {
    ++o.receiveErrors;
    if (std::strstr(text, "overrun") != nullptr) {
        ++o.rxOverrun;
    } else if (std::strstr(text, "overflow") != nullptr) {
        ++o.rxOverflow;
    } else if (std::strstr(text, "format") != nullptr) {
        ++o.rxFormat;
    } else if (std::strstr(text, "frame check") != nullptr) {
        ++o.rxCheck;
    } else {
        ++o.rxDropped;
    }
}

void AddRecord(OutcomeCounts& o, uint32_t bytes, uint32_t bps) {
    o.bpsSum += bps;
    o.bytesSum += bytes;
}

// A record of pass `pass`, with its rate.
void CountRecord(uint16_t pass, bool received, uint32_t bytes, uint32_t bps) {
    MetricsRecord(received, bytes, bps);
    RateMedianAdd(bps);
    PassRateAdd(pass, bps);
    Count(pass, [&](OutcomeCounts& o) {
        ++(received ? o.received : o.sent);
        AddRecord(o, bytes, bps);
    });
}

void Kind(char* line, int size, int* n, const char* name, uint32_t count) {
    if (count == 0 || *n < 0 || *n >= size) return;
    int w = std::snprintf(line + *n, static_cast<std::size_t>(size - *n), "%s%s %lu", line[*n - 1] == ':' ? " " : ", ",
                          name, static_cast<unsigned long>(count));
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

// A file can arrive no faster than this port's own line carries it: one
// that reads well above it crossed a faster line, so the two ends were set to
// different speeds (each measuring against its own). A few per cent are
// left for the timing.
constexpr double RATE_ABOVE_LINE = 1.05;

// "*** NAME arrived at 1.999 of this port's rate: ... ***" when the file's
// rate is above RATE_ABOVE_LINE of the line rate set here, and the bytes
// themselves came in that fast (arrivedBpsAtLeast, measured on this port
// alone): a file timed short by a clock offset learned from a late read
// (a busy machine) has bytes that came at the line's own rate.
void WarnRateAboveLine(const char* file, uint32_t ms, uint32_t bps, uint32_t arrivedBpsAtLeast) {
    const uint32_t lineBps = FigureLineRate();
    if (lineBps == 0 || ms < RATE_CHECK_MIN_MS) return;
    double ratio = static_cast<double>(bps) / static_cast<double>(lineBps);
    if (!(ratio > RATE_ABOVE_LINE)) return;
    if (!(static_cast<double>(arrivedBpsAtLeast) > RATE_ABOVE_LINE * static_cast<double>(lineBps))) return;
    char line[TEXT_SIZE];
    std::snprintf(line, sizeof line, "*** %s arrived at %.3f of this port's rate: do both ends use the same speed? ***",
                  file, ratio);
    LogLine(line);
}

void WriteErrorEvent(const char* text) {
    char line[TEXT_SIZE];
    OneLine(line, text);
    ResultsError(line);
}

}  // namespace

void OutcomeReset() {
    MetricsFoldOutcome(Outcome);
    Outcome = OutcomeCounts{};
    Outcome.slave = TestFlags.slaveMode != 0;
    Outcome.startMs = ClockMs();
    lastSampleMs = Outcome.startMs;
    fileStart = CommLineCounts{};
    ChartReset(FigureLineRate());
    RateMedianReset();
    PassOutcomesReset();
    arriving = false;
}

void OutcomeTestBegins(const char* driver, const CommAdapterFacts* adapter) {
    char port[16];
    std::snprintf(port, sizeof port, "COM%u", static_cast<unsigned>(Settings.Port));
    char device[PATH_SIZE];
    CommDevicePath(Settings.Port, device, sizeof device);
    ResultsTest(TestRoleName(), port, device, driver, Settings.ConnectMode, Settings.Bidirectional != 0,
                Settings.PassCount, FigureLineRate(), adapter);
    MetricsTestBegins(driver);
}

void OutcomeSetPass(uint16_t pass) {
    Outcome.pass = pass;
    PassOutcomeBegins(pass);
}

void OutcomeFileReceived(const char* file, uint32_t bytes, uint32_t ms, uint32_t bps, int64_t us,
                         uint32_t arrivedBpsAtLeast) {
    uint16_t pass = ArrivingPass();
    arriving = false;
    CountRecord(pass, true, bytes, bps);
    ResultsRecord("Received", file, bytes, ms, us, bps, FigureLineRate(), Outcome.pass, "");
    ChartAddRecord(CHART_RECEIVED, SinceStart(), bps, ms);
    BatchProgressRecord(PROGRESS_RECEIVED, file, bytes, ms, us, bps);
    WarnRateAboveLine(file, ms, bps, arrivedBpsAtLeast);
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

void OutcomeFileBegins(const char* name) {
    LinkLineCounts(&fileStart);
    arriving = name != nullptr;
    if (arriving) CopyText(arrivingName, name, sizeof arrivingName);
    arrivingPass = Outcome.pass;
}

void OutcomeCall(const char* failure) {
    Count(Outcome.pass, [failure](OutcomeCounts& o) {
        ++o.calls;
        if (failure == nullptr) return;
        if (std::strcmp(failure, "BUSY") == 0) ++o.busy;
        if (std::strcmp(failure, "NO ANSWER") == 0) ++o.noAnswer;
        if (std::strcmp(failure, "NO CARRIER") == 0) ++o.noCarrier;
    });
}

void OutcomeFileAnswered(const char* event, const char* file, uint32_t bytes, uint32_t ms, uint32_t bps,
                         const char* remarks, uint16_t pass) {
    CountRecord(pass, false, bytes, bps);
    ResultsRecord(event, file, bytes, ms, RESULTS_NO_MICROS, bps, FigureLineRate(), pass, remarks);
    ChartAddRecord(CHART_SENT, SinceStart(), bps, ms);
    BatchProgressRecord(PROGRESS_SENT, file, bytes, ms, -1, bps);
}

void OutcomeFault(int16_t status, const char* text) {
    Worsen(status);
    WriteErrorEvent(text);
}

void OutcomeFileFault(const char* text) {
    Count(Outcome.pass, [](OutcomeCounts& o) { ++o.failed; });
    ChartAddFailure(CHART_SENT);
    BatchProgressFailure(PROGRESS_SENT, nullptr, text);
    OutcomeFault(STATUS_FAILED, text);
}

void OutcomeReceiveError(const char* text) {
    uint16_t pass = ArrivingPass();
    Count(pass, [text](OutcomeCounts& o) { CountReceiveError(o, text); });
    Worsen(STATUS_FAILED, pass);
    if (arriving) {
        char line[TEXT_SIZE];
        OneLine(line, text);
        ResultsFileError(line, arrivingName, pass);
    } else {
        WriteErrorEvent(text);
    }
    ChartAddFailure(CHART_RECEIVED);
    BatchProgressFailure(PROGRESS_RECEIVED, arriving ? arrivingName : nullptr, text);
    arriving = false;
}

void OutcomeBitsCompared(uint64_t bits, uint64_t errors) {
    Count(ArrivingPass(), [bits, errors](OutcomeCounts& o) {
        o.bitsCompared += bits;
        o.bitErrors += errors;
    });
}

void OutcomeCarrierLost(const char* text) {
    Count(Outcome.pass, [](OutcomeCounts& o) { ++o.carrierLost; });
    OutcomeFault(STATUS_SILENT, text);
}

void OutcomeEvent(const char* text) { WriteErrorEvent(text); }

void OutcomeTestEnds() { Outcome.ending = true; }

void OutcomeFileLost(const char* file, uint32_t bytes, uint16_t pass) {
    char line[RECORD_TEXT_SIZE + 32];
    std::snprintf(line, sizeof line, "*** No result for %s ***", file);
    LogLine(line);
    ResultsLost(file, bytes, pass);
    ChartAddFailure(CHART_SENT);
    Count(pass, [](OutcomeCounts& o) {
        ++o.failed;
        ++o.lost;
        WorsenCounts(o, STATUS_FAILED);
    });
}

void OutcomeListRead(uint32_t names) {
    Count(Outcome.pass, [names](OutcomeCounts& o) {
        o.listNames = names;
        o.namesTakenThisPass = 0;
    });
}

void OutcomeNameTaken() {
    Count(Outcome.pass, [](OutcomeCounts& o) {
        ++o.namesTaken;
        ++o.namesTakenThisPass;
    });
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
    uint64_t passes = Settings.PassCount;
    uint64_t pass = o.pass != 0 ? o.pass : 1;
    return OutcomeFilesLeftOf(o, passes > pass ? static_cast<uint32_t>(passes - pass) : 0);
}

uint32_t OutcomeFilesLeftOf(const OutcomeCounts& o, uint32_t passesToCome) {
    if (o.slave || o.listNames == 0) return 0;
    uint64_t notTaken = o.namesTakenThisPass < o.listNames ? o.listNames - o.namesTakenThisPass : 0;
    notTaken += static_cast<uint64_t>(passesToCome) * o.listNames;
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
