// The progress lines of an unattended run: one line on standard error for
// each file as its record comes (received here, or sent and measured by the
// far end), and for each file that failed.
#pragma once

#include <cstdint>

enum ProgressDirection : int16_t { PROGRESS_RECEIVED = 0, PROGRESS_SENT = 1 };

// With on, the lines below are written; off (the start-up state) they are not.
void BatchProgressOn(bool on);
// With on, every line names its direction as in a two-way test (a loopback
// test, whose copy both sends and receives each file); off at start-up.
void BatchProgressBothWays(bool on);
// One record: "NAME 20,034 B 1.742 s 114,990 bps 0.998" (bytes and bits per
// second with thousands separators, the seconds from us when it is known
// (us >= 0), else from ms, and the rate's ratio to this port's line rate).
// A two-way test puts "received " or "sent " before the name.
void BatchProgressRecord(int16_t direction, const char* file, uint32_t bytes, uint32_t ms, int64_t us, uint32_t bps);
// A file that failed: "NAME failed: WHY", from the log's error line
// ("*** Receive Error: WHY ***", or "*** WHY: PATH ***" for a file this copy
// could not send). A receive error before any header checked out has file
// null and reads "(unknown file)".
void BatchProgressFailure(int16_t direction, const char* file, const char* text);
// The line for a record or a failure, as written (without its newline).
void FormatProgressRecord(char* line, int size, int16_t direction, const char* file, uint32_t bytes, uint32_t ms,
                          int64_t us, uint32_t bps);
void FormatProgressFailure(char* line, int size, int16_t direction, const char* file, const char* text);
