// Runs the program's real start-up inside a test process (offscreen), so tests
// can drive the main window, its commands and the event pump.
#pragma once

#include <string>
#include <vector>

#include "platform/base/win.h"

// Registers the window class and runs the start-up with a command tail.
// Returns the start-up's result (1 on success).
int StartProgram(const char* commandLine = "");
// Takes down what a test built of the program in this process: the link
// layer's port and flags, every window and window class, the queued messages,
// and the shared records back to their load-time values. The test main calls
// it after every test, so each test of a binary run whole starts as a fresh
// process would.
void ResetProgramState();
// What LogLine needs without the program's start-up: the line store on a
// block of its own (empty), the current directory as the working directory
// and port 1, so the log files are KOV_COM1.* there.
void LogInCurrentDirectory();
// Calls the event pump a number of times (it never blocks for long).
void PumpTimes(int times);
// Removes and returns every queued WM_COMMAND parameter without dispatching.
std::vector<WPARAM> TakeQueuedCommands();
// Every line of the on-screen log, oldest first.
std::vector<std::string> ScreenLines();
// Writes an executable shell script.
void WriteScript(const std::string& path, const std::string& body);
