// The test-wide tally of a comparing test, and what a failed file's
// comparison writes: its log line and its figures for the results file.
#include "engine/bit_errors.h"

#include "display/bit_error_lines.h"
#include "display/log_files.h"
#include "display/results_file.h"

namespace {

bool tallying = false;
BitTally tally{};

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

void BitErrorsTestStarts() {
    tallying = true;
    tally = BitTally{};
}

void BitErrorsFileChecked(uint64_t bytes) {
    if (tallying) BitTallyAddClean(&tally, bytes);
}

BitComparison BitErrorsFileFailed(const char* name, const uint8_t* sent, std::size_t sentSize, const uint8_t* got,
                                  std::size_t gotSize) {
    BitComparison c = CompareSentWithReceived(sent, sentSize, got, gotSize);
    LogComparison(name, c);
    ResultsNoteBitErrors(name, c.bitErrors, c.anyBitError ? static_cast<int64_t>(c.firstErrorOffset) : -1,
                         c.lostOrAdded ? static_cast<int64_t>(c.lostOrAddedAfter) : -1);
    if (tallying) BitTallyAdd(&tally, c);
    return c;
}

bool BitErrorsTally(BitTally* result) {
    *result = tallying ? tally : BitTally{};
    return tallying;
}

void BitErrorsReset() {
    tallying = false;
    tally = BitTally{};
    ResultsForgetBitErrors();
}
