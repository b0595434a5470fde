// Throughput, number formatting, result records and the LOG and TXT files.
#pragma once

#include <cstdint>

// The event, file and remarks texts of a record: at most 64 characters, the
// length of a 16-byte field from the wire with every byte escaped.
constexpr int RECORD_TEXT_SIZE = 65;

// Copies a text from the wire (count bytes, or fewer when a NUL ends it)
// into dest as a terminated text that cannot forge or break a log line:
// each control byte (below 0x20, and 0x7F) becomes "\xNN" with two
// upper-case hex digits, every other byte (UTF-8 sequences too) is kept.
// 4 * count + 1 bytes always suffice; a smaller size stops before the first
// byte or escape that does not fit whole.
void EscapeControls(char* dest, int size, const uint8_t* bytes, int count);

uint32_t ComputeBps(uint32_t bytes, uint32_t ms);
// The same figure from a time in microseconds, bytes x 10,000,000 / us: a
// file's rate, which whole milliseconds (rounded down) would put above the
// line's own rate. No time at all gives the line speed.
uint32_t ComputeBpsFromMicros(uint32_t bytes, uint64_t micros);
void FormatNumber(char* dest, uint32_t value, int width);
void FormatSeconds(char* dest, uint32_t ms, int width);
// Lines go out with their CR LF in one write and are flushed at once. The
// first open or write that fails after OpenLogFiles is reported once, on the
// screen and in a box.
void LogLine(const char* text);
// With on, every error and watchdog line of the log (one that starts with
// "*** ") goes to standard error as well, as "kovlan: " and its words: an
// unattended run's output says why it failed.
void LogEchoErrors(bool on);
void LogTxt(const char* text);
// Texts of up to RECORD_TEXT_SIZE - 1 characters.
void LogResult(const char* event, const char* file, uint32_t bytes, uint32_t ms, uint32_t bps, const char* remarks);
// The longest name a log file gets, "KOV_COM65535.LOG" (the widest port
// number): the longest name the program joins to the working directory, so
// a directory that leaves no room for it is refused at start-up.
constexpr int LOG_FILE_NAME_MAX = 16;
// A failure's box: at once when no test runs; while one runs it opens once
// the test is over (CloseLogFiles), since a box would hold the pump, the
// line and the far end. The latest such box of a test is the one shown.
void ShowBox(const char* text);
void OpenLogFiles();
// Closes both files; a failure's box held back while a test ran opens now
// when the test is over.
void CloseLogFiles();
void EraseLogFiles();
