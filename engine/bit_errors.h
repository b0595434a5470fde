// The bit errors of a test whose copy holds what it sent (a loopback test):
// each file whose frame check fails is compared with the bytes it was sent
// with, one line of the log says what went wrong and where, the file's
// error object in the results file carries the figures, and the test's
// count of bits compared and bit errors (and each pass's) gives the
// summaries their bit error rate. A test that compares nothing (two copies)
// counts nothing, and its output stays as it always was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bit_compare.h"

// The test about to run (or under way) compares what comes back with what
// it sent: its summary and those of its passes in the results file give
// "bits_compared", "bit_errors" and "ber" (null while no bit was compared).
// The bits are counted in the test's outcome, which each test starts
// anew; the comparing lasts until BitErrorsReset.
void BitErrorsTestStarts();
// Whether the test compares what comes back with what it sent.
bool BitErrorsComparing();
// A file that came whole with a good frame check: its bits count as
// compared, none wrong.
void BitErrorsFileChecked(uint64_t bytes);
// A file whose frame check failed: sent is what this copy sent for it, got
// what came back. Logs one line ("*** N bit errors in NAME, first at byte
// OFFSET (sent 0xXX, got 0xYY) ***", or "*** NAME: bytes lost or added
// after byte OFFSET ***"), counts the bits compared and holds the figures
// for the file's error object in the results file. Call it after the
// receive error's line is logged and before the receive error is counted
// (OutcomeReceiveError), which writes that object, names the pass and ends
// the file.
BitComparison BitErrorsFileFailed(const char* name, const uint8_t* sent, std::size_t sentSize, const uint8_t* got,
                                  std::size_t gotSize);
// The test's bits compared and bit errors so far; false (and nothing
// counted) when the test compares nothing.
bool BitErrorsTally(BitTally* tally);
// Back to the start-up state: no test compares, no figures are held for a
// file's error object.
void BitErrorsReset();
