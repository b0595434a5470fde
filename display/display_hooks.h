// What the display asks of the running test and tells the program above it.
// The program sets the hooks once at start-up; until then every question
// answers no and every notice goes nowhere.
#pragma once

#include <cstdint>

struct DisplayHooks {
    // A test runs: a box waits until it is over.
    bool (*testRunning)();
    // A file is going out: the TX figures are live.
    bool (*sendingFile)();
    // The receiver is inside a frame: the RX figures are live.
    bool (*receiverInFrame)();
    // A log file could not be written: the test's outcome takes the line.
    void (*writeFailed)(const char* text);
    // The window was laid out anew: its placement is recorded.
    void (*windowPlaced)();
    // The line rate the figures are taken against (the one the device
    // applied); without the hook, the rate the settings ask for.
    uint32_t (*lineRate)();
};

void SetDisplayHooks(const DisplayHooks& hooks);

bool DisplayTestRunning();
bool DisplaySendingFile();
bool DisplayReceiverInFrame();
void DisplayWriteFailed(const char* text);
void DisplayWindowPlaced();
uint32_t DisplayLineRate();
