// The test summary, built from the outcome (of the test, or of one pass),
// the line's counters, the round trips and the calls.
#include "engine/summary.h"

#include <cstdio>
#include <vector>

#include "display/log_files.h"
#include "engine/answers.h"
#include "engine/bit_errors.h"
#include "engine/latency.h"
#include "engine/line_rate.h"
#include "engine/outcome.h"
#include "engine/pass_outcome.h"
#include "link/kovcom.h"
#include "platform/comm/comm.h"
#include "settings/settings.h"

namespace {

// One reading of the port's counters, taken before the port closes; the whole test and the last
// pass both end on it.
CommLineCounts lineCounts{};
bool lineReported = false;

void Add(SummaryFigures* f, const char* key, uint32_t value) {
    // A full list drops further counts without a word. Collect adds at most 25 (13 up to the line
    // errors, 2 for the queue and CTS, 3 round trips, 5 for calls, 2 at the end), so a new count
    // still fits in 32.
    if (f->countCount >= SUMMARY_COUNTS) return;
    f->counts[f->countCount++] = SummaryCount{key, value, nullptr};
}

void AddWord(SummaryFigures* f, const char* key, const char* word) {
    if (f->countCount >= SUMMARY_COUNTS) return;
    f->counts[f->countCount++] = SummaryCount{key, 0, word};
}

// The span a summary covers: its counts, length, line counts, files left
// and refused result frames; round trips only for the whole test.
struct Span {
    const OutcomeCounts* counts;
    uint32_t ms;
    bool lineReported;
    CommLineCounts line;
    uint32_t left;
    uint32_t protocolErrors;
    bool roundTrips;
    uint32_t bpsMin, bpsMedian, bpsMax;
};

// Turns a span into figures, the same way for a pass and for the whole test. It clears f first, so
// a caller may reuse one f but must set fields of its own, such as the pass number, afterwards.
void Collect(SummaryFigures* f, const Span& span) {
    *f = SummaryFigures{};
    const OutcomeCounts& o = *span.counts;
    f->files = o.sent + o.received;
    // The sum is wider than the field: a total past 4294967295 is held there instead of wrapping
    // to a small number.
    f->bytes = o.bytesSum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(o.bytesSum);
    f->ms = span.ms;
    // Every record weighs the same whatever its size: two files at 1000 and 3000 bps give 2000. No
    // files gives 0, and noRates below tells that apart from a measured rate.
    f->meanBps = f->files != 0 ? static_cast<uint32_t>(o.bpsSum / f->files) : 0;
    ResultsTotals& r = f->results;
    r.sent = o.sent;
    r.received = o.received;
    r.failed = o.failed;
    r.receiveErrors = o.receiveErrors;
    r.bpsMin = span.bpsMin;
    r.bpsMedian = span.bpsMedian;
    r.bpsMax = span.bpsMax;
    r.lineBps = FigureLineRate();
    r.status = o.status;
    r.files = f->files;
    r.ms = f->ms;
    r.bpsMean = f->meanBps;
    r.noRates = f->files == 0;
    // Only a test that compares what comes back with what it sent.
    r.bitsTallied = BitErrorsComparing();
    r.bitsCompared = o.bitsCompared;
    r.bitErrors = o.bitErrors;
    Add(f, "received", o.received);
    Add(f, "sent", o.sent);
    Add(f, "lost", o.lost);
    Add(f, "failed", o.failed);
    Add(f, "rx_overrun", o.rxOverrun);
    Add(f, "rx_overflow", o.rxOverflow);
    Add(f, "bad_format", o.rxFormat);
    Add(f, "bad_fcs", o.rxCheck);
    Add(f, "dropped", o.rxDropped);
    const CommLineCounts& line = span.line;
    f->lineReported = span.lineReported;
    if (span.lineReported) {
        // Overrun and overflow are reported as one figure, here and in the count list, so the two
        // forms agree.
        f->lineErrors = ResultsLineErrors{line.framing, line.parity, line.overrun + line.overflow, line.brk};
        Add(f, "framing", line.framing);
        Add(f, "parity", line.parity);
        Add(f, "overrun", line.overrun + line.overflow);
        Add(f, "break", line.brk);
    } else {
        AddWord(f, "line_errors", "not-reported");
    }
    // Added even when line errors are not reported; for a pass without line counts the span's line
    // is zeroed, so both read 0.
    Add(f, "queue_overflow", line.rxOverflow);
    Add(f, "cts_hold_ms", line.ctsHoldMs);
    uint32_t low, median, high;
    if (span.roundTrips && RoundTrips(&low, &median, &high) != 0) {
        Add(f, "rtt_min_ms", low);
        Add(f, "rtt_median_ms", median);
        Add(f, "rtt_max_ms", high);
    }
    if (Settings.ConnectMode != 0) {
        Add(f, "calls", o.calls);
        Add(f, "busy", o.busy);
        Add(f, "no_answer", o.noAnswer);
        Add(f, "no_carrier", o.noCarrier);
        Add(f, "carrier_lost", o.carrierLost);
    }
    Add(f, "left", span.left);
    // Result frames that answered no file of this test.
    Add(f, "protocol_errors", span.protocolErrors);
}

// What the line counted from `from` to `to`.
CommLineCounts Since(const CommLineCounts& to, const CommLineCounts& from) {
    return CommLineCounts{to.framing - from.framing,    to.parity - from.parity, to.overrun - from.overrun,
                          to.overflow - from.overflow,  to.brk - from.brk,       to.rxOverflow - from.rxOverflow,
                          to.ctsHoldMs - from.ctsHoldMs};
}

// "Summary:" or "Pass N:" and the figures, as one line of the log.
void LogSummaryLine(const char* title, const SummaryFigures& f) {
    char counts[512];
    FormatSummaryCounts(counts, sizeof counts, f);
    char seconds[16];
    char bps[16];
    FormatSeconds(seconds, f.ms, 10);
    FormatNumber(bps, f.meanBps, 10);
    const char* s = seconds;
    while (*s == ' ') ++s;
    const char* b = bps;
    while (*b == ' ') ++b;
    char line[640];
    std::snprintf(line, sizeof line, "%s %lu files, %s sec, %s bps mean; %s", title,
                  static_cast<unsigned long>(f.files), s, b, counts);
    LogLine(line);
}

// The results file's form of a summary's figures.
ResultsTotals TotalsOf(const SummaryFigures& f, const char* role) {
    // The result points into f for its counts and line errors, so f must stay alive and unmoved
    // for as long as the totals are used.
    ResultsTotals totals = f.results;
    totals.role = role;
    totals.counts = f.counts;
    totals.countCount = f.countCount;
    totals.lineErrors = f.lineReported ? &f.lineErrors : nullptr;
    return totals;
}

}  // namespace

// CloseDown calls this after the hang-up and just before CloseTestPort, so errors during the
// hang-up still count.
void SummaryNoteLine() { lineReported = LinkLineCounts(&lineCounts) != 0; }

void SummaryCollect(SummaryFigures* f) {
    Span span{};
    span.counts = &Outcome;
    // The length runs to the moment of this call. CloseDown writes the summary after hanging up,
    // so that time is included.
    span.ms = ClockMs() - Outcome.startMs;
    span.lineReported = lineReported;
    span.line = lineCounts;
    span.left = OutcomeFilesLeft();
    span.protocolErrors = AnswersRefused();
    span.roundTrips = true;
    OutcomeRates(&span.bpsMin, &span.bpsMedian, &span.bpsMax);
    Collect(f, span);
}

// A pass keeps only the readings from its start, so its end is the start of the next pass, or the
// present for the last one. The index must be from 0 to PassOutcomeCount() - 1.
void SummaryCollectPass(int index, SummaryFigures* f) {
    const PassOutcome& p = PassOutcomeAt(index);
    bool last = index + 1 >= PassOutcomeCount();
    const PassOutcome* next = last ? nullptr : &PassOutcomeAt(index + 1);
    Span span{};
    span.counts = &p.counts;
    // A pass begun at 10000 with the next begun at 25000 lasted 15000 ms.
    span.ms = (last ? ClockMs() : next->startMs) - p.startMs;
    // A difference needs a real reading at both ends; if either is absent, the pass says
    // not-reported.
    span.lineReported = p.lineReported && (last ? lineReported : next->lineReported);
    if (span.lineReported) span.line = Since(last ? lineCounts : next->lineAtStart, p.lineAtStart);
    span.left = OutcomeFilesLeftOf(p.counts, 0);
    // The refused count runs on through the test: 2 at this pass's start and 5 at the next one's
    // gives 3.
    span.protocolErrors = (last ? AnswersRefused() : next->refusedAtStart) - p.refusedAtStart;
    PassRates(index, &span.bpsMin, &span.bpsMedian, &span.bpsMax);
    Collect(f, span);
    f->results.pass = p.pass;
}

void FormatSummaryCounts(char* text, int size, const SummaryFigures& f) {
    int n = 0;
    text[0] = '\0';
    for (int i = 0; i < f.countCount && n < size; ++i) {
        const SummaryCount& c = f.counts[i];
        // snprintf returns the length it wanted, not what it wrote. With size 512 and n at 508, a
        // 10-character entry takes n to 518: the loop ends and the text stays cut at 511
        // characters and terminated.
        int w = c.word != nullptr ? std::snprintf(text + n, static_cast<std::size_t>(size - n), "%s%s=%s", i ? " " : "",
                                                  c.key, c.word)
                                  : std::snprintf(text + n, static_cast<std::size_t>(size - n), "%s%s=%lu",
                                                  i ? " " : "", c.key, static_cast<unsigned long>(c.value));
        if (w < 0) break;
        n += w;
    }
}

void WriteTestSummary() {
    SummaryFigures f;
    // With a single pass its line would only repeat the summary, so none is written.
    if (PassOutcomeCount() > 1) {
        for (int i = 0; i < PassOutcomeCount(); ++i) {
            SummaryCollectPass(i, &f);
            char title[24];
            std::snprintf(title, sizeof title, "Pass %u:", static_cast<unsigned>(f.results.pass));
            LogSummaryLine(title, f);
        }
    }
    SummaryCollect(&f);
    // The TXT file is a table of records only (a row that summed them would
    // count every byte twice in a spreadsheet); the summary is the LOG
    // file's and the results file's.
    LogSummaryLine("Summary:", f);
}

void WriteResultsSummary(const char* role, int16_t status) {
    // Sized once up front: the totals built below point into these elements, and growing the
    // vector would move them.
    std::vector<SummaryFigures> passFigures(static_cast<std::size_t>(PassOutcomeCount()));
    std::vector<ResultsTotals> passTotals;
    for (int i = 0; i < PassOutcomeCount(); ++i) {
        SummaryCollectPass(i, &passFigures[static_cast<std::size_t>(i)]);
        passTotals.push_back(TotalsOf(passFigures[static_cast<std::size_t>(i)], role));
    }
    SummaryFigures f;
    SummaryCollect(&f);
    ResultsTotals totals = TotalsOf(f, role);
    // The run's exit status replaces the outcome's for the whole test; each pass keeps the status
    // of its own counts.
    totals.status = status;
    // Taken only after the last push_back, which could have moved the array. Both vectors and f
    // end with this function, so totals must not be kept beyond it.
    totals.passes = passTotals.data();
    totals.passCount = static_cast<int>(passTotals.size());
    ResultsSummary(totals);
}
