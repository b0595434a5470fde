// Bounded text helper used wherever the program fills a fixed-size buffer.
#include "platform/base/copy_text.h"

#include <cstring>

#include "platform/base/win.h"

void CopyText(char* dest, const char* src, std::size_t size) {
    if (dest == nullptr || size == 0) return;
    // Enough of the text to see whether the character at the cut is whole.
    const std::size_t seen = strnlen(src, size + 3);
    const int n = WholeCharacterBytes(src, static_cast<int>(seen), static_cast<int>(size - 1));
    std::memcpy(dest, src, static_cast<std::size_t>(n));
    dest[n] = '\0';
}
