// The end of an unattended run: its summary line, the summary object of the
// results file, the chart's picture and the exit status.
#include "app/batch.h"
#include "app/batch_chart.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "display/log_files.h"
#include "display/results_file.h"
#include "engine/bit_errors.h"
#include "engine/line_rate.h"
#include "engine/outcome.h"
#include "engine/summary.h"
#include "platform/comm/comm.h"
#include "platform/ui/chart.h"
#include "settings/settings.h"

namespace {

// Appends to a line of size bytes that holds *n characters.
__attribute__((format(printf, 4, 5))) void Append(char* line, int size, int* n, const char* format, ...) {
    if (*n < 0 || *n >= size) return;
    va_list args;
    va_start(args, format);
    int added = std::vsnprintf(line + *n, static_cast<std::size_t>(size - *n), format, args);
    va_end(args);
    if (added > 0) *n += added;
}

// A number with ',' between groups of three digits, without padding.
void Grouped(char* dest, uint32_t value) {
    char field[16];
    FormatNumber(field, value, 13);
    const char* start = field;
    while (*start == ' ') ++start;
    CopyText(dest, start, 16);
}

}  // namespace

void FormatSummary(char* line, int size, int16_t status) {
    const bool slave = BatchOptions.role == ROLE_SLAVE;
    char device[PATH_SIZE];
    CommDevicePath(Settings.Port, device, sizeof device);
    int n = std::snprintf(line, static_cast<std::size_t>(size), "kovlan: %s COM%u (%s) %lu bit/s mode %u %s",
                          BatchRoleName(), static_cast<unsigned>(Settings.Port), device,
                          static_cast<unsigned long>(Settings.Baud), static_cast<unsigned>(Settings.ConnectMode),
                          Settings.Bidirectional ? "two-way" : "one-way");
    // A slave counts the master's passes by their opening syncs, which in
    // connect mode 1 come once per file.
    unsigned passes = slave ? Outcome.pass : Settings.PassCount;
    if (!slave || Settings.ConnectMode != 1) Append(line, size, &n, ", %u %s", passes, passes == 1 ? "pass" : "passes");
    const OutcomeCounts& c = Outcome;
    if (slave) {
        Append(line, size, &n, ": %u received", static_cast<unsigned>(c.received));
        if (Settings.Bidirectional || c.sent != 0) Append(line, size, &n, ", %u sent", static_cast<unsigned>(c.sent));
    } else {
        Append(line, size, &n, ": %u sent", static_cast<unsigned>(c.sent));
        if (Settings.Bidirectional || c.received != 0)
            Append(line, size, &n, ", %u received", static_cast<unsigned>(c.received));
    }
    Append(line, size, &n, ", %u failed", static_cast<unsigned>(c.failed));
    // The files a stopped master never got through, when there are any.
    uint32_t left = OutcomeFilesLeft();
    if (left != 0) Append(line, size, &n, ", %lu left", static_cast<unsigned long>(left));
    Append(line, size, &n, ", %u receive errors", static_cast<unsigned>(c.receiveErrors));
    uint32_t smallest, median, largest;
    OutcomeRates(&smallest, &median, &largest);
    if (c.sent + c.received == 0) {
        Append(line, size, &n, ", no rates");
    } else {
        char low[16];
        char high[16];
        Grouped(low, smallest);
        Grouped(high, largest);
        double lineBps = FigureLineRate() != 0 ? static_cast<double>(FigureLineRate()) : 1.0;
        Append(line, size, &n, ", %s..%s bps (%.3f..%.3f of line)", low, high, smallest / lineBps, largest / lineBps);
    }
    // A test that compared what came back with what it sent (a loopback
    // test) gives the line's bit error rate over the bits it compared.
    BitTally bits;
    if (BitErrorsTally(&bits) && bits.bitsCompared != 0) {
        Append(line, size, &n, ", ber %.2e over %llu bits", BitErrorRate(bits),
               static_cast<unsigned long long>(bits.bitsCompared));
    }
    Append(line, size, &n, ", status %d", static_cast<int>(status));
}

int16_t FinishBatchRun() {
    int16_t status = OutcomeRunStatus();
    if (ResultsWriteFailed() && status < STATUS_FAILED) status = STATUS_FAILED;
    char line[PATH_SIZE + 256];
    FormatSummary(line, sizeof line, status);
    // Standard output may be the results file itself; the line then goes to
    // standard error, so the results stay JSON Lines only.
    FILE* out = std::strcmp(BatchOptions.results, "-") == 0 ? stderr : stdout;
    std::fprintf(out, "%s\n", line);
    std::fflush(out);

    WriteResultsSummary(BatchRoleName(), status);
    ResultsClose();
    if (BatchOptions.chart[0] != '\0' &&
        !WriteBatchChart(BatchOptions.chart, CHART_PICTURE_WIDTH, CHART_PICTURE_HEIGHT)) {
        std::fprintf(stderr, "kovlan: cannot write the chart to %s\n", BatchOptions.chart);
        if (status < STATUS_FAILED) status = STATUS_FAILED;
    }
    return status;
}
