// File transmission and timed waits, both cooperative: they run the event
// pump between steps and give up as soon as stopRequested is set.
#pragma once

#include <cstdint>

// The block file reads go into while sending (FILE_BUFFER_SIZE bytes),
// allocated at start-up and locked for the whole run.
extern uint8_t* fileReadBuffer;
// Allocates and locks the block; false when there is not enough memory.
bool AllocateFileBuffer();
void FreeFileBuffer();

// Waits ms milliseconds on the millisecond clock (across its wrap), pumping.
void WaitMs(uint32_t ms);
// Sends one file: header frame, its bytes in chunks of up to 30000, trailer.
// path is the lower-cased path the file list delivered; the file is opened
// by the path as written in the list. Failures show the error box and set
// stopRequested.
void SendFile(const char* path);
