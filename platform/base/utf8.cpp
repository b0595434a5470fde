// Telling where a valid UTF-8 character starts (platform/base/utf8.h) and
// cutting UTF-8 text to a byte length at a whole character
// (WholeCharacterBytes, platform/base/win.h). Plain C++ without Qt, so the fuzz
// targets link it too.
#include "platform/base/utf8.h"

#include "platform/base/win.h"

// The length of the valid UTF-8 character that starts at s (at most
// available bytes), or 0 when none starts there: a stray continuation
// byte, an over-long form, a surrogate, a value past U+10FFFF, a cut-off end.
int Utf8CharacterLength(const unsigned char* s, int available) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    int n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
    } else {
        return 0;
    }
    if (available < n) return 0;
    for (int i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;
    if (c == 0xED && s[1] > 0x9F) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;
    if (c == 0xF4 && s[1] > 0x8F) return 0;
    return n;
}

int WholeCharacterBytes(const char* text, int length, int room) {
    if (text == nullptr || length <= 0 || room <= 0) return 0;
    if (length <= room) return length;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int at = 0;
    for (;;) {
        int step = Utf8CharacterLength(s + at, length - at);
        if (step == 0) step = 1;
        if (at + step > room) return at;
        at += step;
    }
}
