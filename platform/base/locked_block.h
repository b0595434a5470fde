// A zero-filled memory block locked for the whole run, as the program's
// long-lived buffers are kept.
#pragma once

#include <cstdint>

#include "platform/base/win.h"

// Allocates and locks size bytes; returns the address (nullptr when there is
// not enough memory) and keeps the block's handle in *handle.
uint8_t* AllocateLockedBlock(DWORD size, HGLOBAL* handle);
// Unlocks and frees the block of *handle.
void FreeLockedBlock(HGLOBAL* handle);
