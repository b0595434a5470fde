// Bounded copy of a text into a fixed-size buffer.
#pragma once

#include <cstddef>

// Bounded copy: at most size - 1 bytes and the terminator, cut at the last
// whole UTF-8 character that fits. A size of 0 or no buffer (a caller that
// wants no text back) copies nothing.
void CopyText(char* dest, const char* src, std::size_t size);
