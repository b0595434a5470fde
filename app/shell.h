// The main procedure: start-up, the event pump and shutdown. The program's
// state lives with its owners, below: the instance, main window and drawing
// objects in display/drawing.h, the working directory and settings path in
// settings/paths.h, the memory blocks with the line store, the response queue
// and the file sender.
#pragma once

#include <cstdint>

#include "display/drawing.h"
#include "display/line_store.h"
#include "engine/host.h"
#include "engine/response_queue.h"
#include "engine/send_file.h"
#include "platform/base/copy_text.h"
#include "platform/base/win.h"
#include "settings/paths.h"
#include "settings/settings.h"

extern HACCEL accelTable;

constexpr const char* MAIN_CLASS_NAME = "KovlanWClass";

// The main procedure; the platform's start-up code calls it once.
int16_t AppMain(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine, int showCommand);
uint16_t AppInit(int showCommand, const char* commandLine);
uint16_t RegisterMainClass();
void ProcessCommandLine(const char* commandLine);
// The same rules over the arguments as the system gave them: each argument
// is read on its own, and a file list word is the rest of its argument.
void ProcessArguments(int count, char* const* words);
// Hands the arguments to the start-up, which then reads them in place of
// the command tail.
void SetArgumentWords(int count, char* const* words);
// One pass of the event pump: dispatches every queued message (the last
// look at an empty queue sleeps until something can make work), then runs
// the receiver over all input that has come, then offers the status panel
// and the log view their refresh. The engine reaches it as its host's pump
// (PumpEvents in engine/host.h).
void AppPumpEvents();
void AppShutdown();
// A line for the log view only (the LOG file never gets it): a hint for the
// person at the window, not part of the test's record.
void ScreenLine(const char* text);
