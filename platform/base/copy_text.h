// Bounded copy of a text into a fixed-size buffer.
#pragma once

#include <cstddef>

// Bounded copy: at most size - 1 bytes and the terminator, cut at the last
// whole UTF-8 character that fits.
void CopyText(char* dest, const char* src, std::size_t size);
