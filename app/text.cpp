// Bounded text helpers used wherever the program fills a fixed-size buffer.
#include <cstdio>
#include <cstring>

#include "app/shell.h"

void CopyText(char* dest, const char* src, std::size_t size) {
    if (size == 0) return;
    // Enough of the text to see whether the character at the cut is whole.
    const std::size_t seen = strnlen(src, size + 3);
    const int n = WholeCharacterBytes(src, static_cast<int>(seen), static_cast<int>(size - 1));
    std::memcpy(dest, src, static_cast<std::size_t>(n));
    dest[n] = '\0';
}

int JoinWorkDir(char* dest, const char* name) {
    char joined[PATH_SIZE];
    int n = std::snprintf(joined, sizeof joined, "%s%c%s", workDir, PATH_SEPARATOR, name);
    if (n < 0 || n >= PATH_SIZE) return 0;
    std::memcpy(dest, joined, static_cast<std::size_t>(n) + 1);
    return 1;
}
