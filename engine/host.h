// What the engine needs from the program around it: one pass of the event
// pump, the error box and the switch that tells the user interface a test
// runs. The program sets its host once at start-up (tests and fuzzers set
// their own); until then the calls do nothing.
#pragma once

#include <cstdint>

struct EngineHost {
    // One pass of the event pump: queued messages, the receiver, the display.
    void (*pumpEvents)();
    // A modal error box; returns the box's result.
    int (*errorBox)(const char* text);
    // Sets the test-running flag and greys or enables the menus that may not
    // be used during a test.
    void (*setTestRunning)(int16_t value);
};

void SetEngineHost(const EngineHost& host);

void PumpEvents();
int HostErrorBox(const char* text);
void SetTestRunning(int16_t value);
