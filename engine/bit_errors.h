// The bit errors of a test whose copy holds what it sent (a loopback test):
// each file whose frame check fails is compared with the bytes it was sent
// with, one line of the log says what went wrong and where, the file's
// error object in the results file carries the figures, and the test's
// tally of bits compared and bit errors gives the summary its bit error
// rate. A test that compares nothing (two copies) tallies nothing, and its
// output stays as it always was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bit_compare.h"

// A test that compares what comes back with what it sent starts: an empty
// tally, which the results file's summary then gives ("bits_compared",
// "bit_errors" and "ber", null while no bit was compared).
void BitErrorsTestStarts();
// A file that came whole with a good frame check: its bits count as
// compared, none wrong.
void BitErrorsFileChecked(uint64_t bytes);
// A file whose frame check failed: sent is what this copy sent for it, got
// what came back. Logs one line ("*** N bit errors in NAME, first at byte
// OFFSET (sent 0xXX, got 0xYY) ***", or "*** NAME: bytes lost or added
// after byte OFFSET ***"), adds the figures to the tally and holds them for
// the file's error object in the results file. Call it after the receive
// error's line is logged and before the receive error is counted
// (OutcomeReceiveError), which writes that object.
BitComparison BitErrorsFileFailed(const char* name, const uint8_t* sent, std::size_t sentSize, const uint8_t* got,
                                  std::size_t gotSize);
// The test's tally; false (and an empty tally) when this test compares
// nothing.
bool BitErrorsTally(BitTally* tally);
// Back to the start-up state: no test compares.
void BitErrorsReset();
