// The test summary, built from the outcome, the line's counters, the round
// trips and the calls.
#include "engine/summary.h"

#include <cstdio>

#include "display/log_files.h"
#include "engine/answers.h"
#include "engine/latency.h"
#include "engine/outcome.h"
#include "link/kovcom.h"
#include "platform/comm.h"
#include "settings/settings.h"

namespace {

CommLineCounts lineCounts{};
bool lineReported = false;

void Add(SummaryFigures* f, const char* key, uint32_t value) {
    if (f->countCount >= SUMMARY_COUNTS) return;
    f->counts[f->countCount++] = SummaryCount{key, value, nullptr};
}

void AddWord(SummaryFigures* f, const char* key, const char* word) {
    if (f->countCount >= SUMMARY_COUNTS) return;
    f->counts[f->countCount++] = SummaryCount{key, 0, word};
}

}  // namespace

void SummaryNoteLine() { lineReported = LinkLineCounts(&lineCounts) != 0; }

void SummaryCollect(SummaryFigures* f) {
    *f = SummaryFigures{};
    const OutcomeCounts& o = Outcome;
    f->files = o.sent + o.received;
    f->bytes = o.bytesSum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(o.bytesSum);
    f->ms = ClockMs() - o.startMs;
    f->meanBps = f->files != 0 ? static_cast<uint32_t>(o.bpsSum / f->files) : 0;
    Add(f, "received", o.received);
    Add(f, "sent", o.sent);
    Add(f, "lost", o.lost);
    Add(f, "failed", o.failed);
    Add(f, "rx_overrun", o.rxOverrun);
    Add(f, "rx_overflow", o.rxOverflow);
    Add(f, "bad_format", o.rxFormat);
    Add(f, "bad_fcs", o.rxCheck);
    Add(f, "dropped", o.rxDropped);
    if (lineReported) {
        Add(f, "framing", lineCounts.framing);
        Add(f, "parity", lineCounts.parity);
        Add(f, "overrun", lineCounts.overrun + lineCounts.overflow);
        Add(f, "break", lineCounts.brk);
    } else {
        AddWord(f, "line_errors", "not-reported");
    }
    Add(f, "queue_overflow", lineCounts.rxOverflow);
    Add(f, "cts_hold_ms", lineCounts.ctsHoldMs);
    uint32_t low, median, high;
    if (RoundTrips(&low, &median, &high) != 0) {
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
    Add(f, "left", OutcomeFilesLeft());
    // Result frames that answered no file of this test.
    Add(f, "protocol_errors", AnswersRefused());
}

void FormatSummaryCounts(char* text, int size, const SummaryFigures& f) {
    int n = 0;
    text[0] = '\0';
    for (int i = 0; i < f.countCount && n < size; ++i) {
        const SummaryCount& c = f.counts[i];
        int w = c.word != nullptr
                    ? std::snprintf(text + n, static_cast<std::size_t>(size - n), "%s%s=%s", i ? " " : "", c.key,
                                    c.word)
                    : std::snprintf(text + n, static_cast<std::size_t>(size - n), "%s%s=%lu", i ? " " : "", c.key,
                                    static_cast<unsigned long>(c.value));
        if (w < 0) break;
        n += w;
    }
}

void WriteTestSummary() {
    SummaryFigures f;
    SummaryCollect(&f);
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
    std::snprintf(line, sizeof line, "Summary: %lu files, %s sec, %s bps mean; %s",
                  static_cast<unsigned long>(f.files), s, b, counts);
    // The TXT file is a table of records only (a row that summed them would
    // count every byte twice in a spreadsheet); the summary is the LOG
    // file's and the results file's.
    LogLine(line);
}
