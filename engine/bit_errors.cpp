// What a comparing test counts, and what a failed file's comparison writes:
// its log line and its figures for the results file.
#include "engine/bit_errors.h"

#include "display/bit_error_lines.h"
#include "display/log_files.h"
#include "display/results_file.h"
#include "engine/outcome.h"

namespace {

bool comparing = false;

// The log line says the one thing that matters most: bytes lost or added
// (after which everything is off) before the count of wrong bits.
void LogComparison(const char* name, const BitComparison& c) {
    char line[RECORD_TEXT_SIZE + 128];
    if (c.lostOrAdded) {
        FormatLostOrAddedLine(line, sizeof line, name, c.lostOrAddedAfter);
    } else {
        FormatBitErrorLine(line, sizeof line, name, c.bitErrors, c.firstErrorOffset, c.firstSent, c.firstGot);
    }
    LogLine(line);
}

}  // namespace

void BitErrorsTestStarts() { comparing = true; }

bool BitErrorsComparing() { return comparing; }

void BitErrorsFileChecked(uint64_t bytes) {
    if (comparing) OutcomeBitsCompared(bytes * 8, 0);
}

BitComparison BitErrorsFileFailed(const char* name, const uint8_t* sent, std::size_t sentSize, const uint8_t* got,
                                  std::size_t gotSize) {
    BitComparison c = CompareSentWithReceived(sent, sentSize, got, gotSize);
    LogComparison(name, c);
    ResultsNoteBitErrors(name, c.bitErrors, c.anyBitError ? static_cast<int64_t>(c.firstErrorOffset) : -1,
                         c.lostOrAdded ? static_cast<int64_t>(c.lostOrAddedAfter) : -1);
    if (comparing) OutcomeBitsCompared(c.bitsCompared, c.bitErrors);
    return c;
}

bool BitErrorsTally(BitTally* tally) {
    *tally = BitTally{};
    if (!comparing) return false;
    tally->bitsCompared = Outcome.bitsCompared;
    tally->bitErrors = Outcome.bitErrors;
    return true;
}

void BitErrorsReset() {
    comparing = false;
    ResultsForgetBitErrors();
}
