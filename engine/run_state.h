// The run-time flags a test shares between the event pump, the link events,
// the drivers and the receiver, and the receive idle time.
#pragma once

#include <cstdint>

struct TestFlagsRecord {
    int16_t stopRequested;
    int16_t testRunning;
    int16_t connected;
    int16_t slaveMode;
    int16_t disconnected;
    int16_t sendingFile;
    int16_t transmitterIdle;
    int16_t syncReceived;
    int16_t quitRequested;
    int16_t exitCode;
};

extern TestFlagsRecord TestFlags;
extern uint32_t rxIdleSince;
