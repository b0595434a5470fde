// The bit-error lines are error lines of the log like the receiver's
// ("*** ... ***"), so an unattended run echoes them on standard error too.
#include "display/bit_error_lines.h"

#include <cstdio>

void FormatBitErrorLine(char* line, int size, const char* name, uint64_t bitErrors, uint64_t firstOffset, uint8_t sent,
                        uint8_t got) {
    if (bitErrors == 0) {
        std::snprintf(line, static_cast<std::size_t>(size), "*** 0 bit errors in %s ***", name);
        return;
    }
    std::snprintf(line, static_cast<std::size_t>(size),
                  "*** %llu bit errors in %s, first at byte %llu (sent 0x%02X, got 0x%02X) ***",
                  static_cast<unsigned long long>(bitErrors), name, static_cast<unsigned long long>(firstOffset),
                  static_cast<unsigned>(sent), static_cast<unsigned>(got));
}

void FormatLostOrAddedLine(char* line, int size, const char* name, uint64_t after) {
    std::snprintf(line, static_cast<std::size_t>(size), "*** %s: bytes lost or added after byte %llu ***", name,
                  static_cast<unsigned long long>(after));
}
