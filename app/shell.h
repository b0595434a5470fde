// Process-wide values of the program: its instance, main window, working
// directory, settings path, the three long-lived memory blocks and the drawing
// objects made once at start-up.
#pragma once

#include <cstdint>

#include "platform/win.h"

constexpr int PATH_SIZE = 128;  // every path buffer: 127 characters and the terminator

constexpr uint16_t LOG_STORE_SIZE = 60000;
constexpr uint16_t FILE_BUFFER_SIZE = 30000;
constexpr uint16_t RESPONSE_QUEUE_SIZE = 10000;

extern HINSTANCE instanceHandle;
extern uint16_t firstCopy;
extern HWND mainWindow;
extern HACCEL accelTable;
extern char workDir[PATH_SIZE];
extern char settingsPath[PATH_SIZE];

// The three blocks, locked for the whole run.
extern uint8_t* logStoreBlock;      // 60000 bytes: the log line store
extern uint8_t* fileReadBuffer;     // 30000 bytes: file reads while sending
extern uint8_t* responseQueueBlock; // 10000 bytes: queued result frames

// Drawing objects.
extern HFONT logFont;
extern TEXTMETRIC logMetrics;
extern HFONT barFont;
extern TEXTMETRIC barMetrics;
extern COLORREF logTextColor;
extern COLORREF logBackColor;
extern HBRUSH logLineBrush;
extern COLORREF panelTextColor;
extern COLORREF panelBackColor;
extern HBRUSH panelBrush;
extern HPEN rulePen;
extern HPEN shadowPen;
extern HPEN lightPen;
extern HBITMAP bannerBitmap;
extern HBITMAP noticeBitmap;
extern COLORREF lampColors[4];
extern HBRUSH lampBrushes[4];

constexpr const char* MAIN_CLASS_NAME = "KovlanWClass";

// The main procedure; the platform's start-up code calls it once.
int16_t AppMain(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine,
                int showCommand);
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
// and the log view their refresh.
void PumpEvents();
void AppShutdown();

// Joins workDir, one separator and name into dest (PATH_SIZE bytes).
// Returns 0 when the result would not fit; dest is then left unchanged.
int JoinWorkDir(char* dest, const char* name);
// Bounded copy: at most size - 1 bytes and the terminator, cut at the last
// whole UTF-8 character that fits.
void CopyText(char* dest, const char* src, std::size_t size);
