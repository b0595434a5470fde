// The command line of kovlan-linksim.
#pragma once

#include <cstdint>

namespace linksim {

struct Options {
    const char* pathA;
    const char* pathB;
    uint32_t baud;  // 0 = unpaced
    bool modem;
    bool loopback;      // one end (a) whose output comes back to its input
    double noise;       // bit error rate
    uint64_t cutAfter;  // 0 = never
    uint32_t stallMs;
    uint64_t stallEvery;
    uint32_t delayMs;  // each direction's travel time after the pacing
    uint64_t seed;
    bool seedGiven;
    bool report;       // print the line settings each end is given
    bool strictRates;  // ends set to different speeds receive garbage
    uint32_t spinMs;   // poll without sleeping this long after the line moved
};

extern Options options;

// Reads the command line into options; prints the usage and exits with
// status 2 on a bad one, and with 0 after --help.
void ParseOptions(int argc, char** argv);

}  // namespace linksim
