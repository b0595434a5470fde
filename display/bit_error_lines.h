// The log's line for a file whose data came back unlike what was sent.
#pragma once

#include <cstdint>

// "*** N bit errors in NAME, first at byte OFFSET (sent 0xXX, got 0xYY) ***";
// with no bit error, "*** 0 bit errors in NAME ***" (the data came back
// as sent, and the fault was in the frame around them).
void FormatBitErrorLine(char* line, int size, const char* name, uint64_t bitErrors, uint64_t firstOffset, uint8_t sent,
                        uint8_t got);
// "*** NAME: bytes lost or added after byte OFFSET ***".
void FormatLostOrAddedLine(char* line, int size, const char* name, uint64_t after);
