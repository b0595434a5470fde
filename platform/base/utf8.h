// Where a valid UTF-8 character starts, for the platform's own text
// conversions. The cut at a whole character that the rest of the program
// uses, WholeCharacterBytes, is declared in platform/win.h.
#pragma once

// The length of the valid UTF-8 character that starts at s (at most
// available bytes), or 0 when none starts there: a stray continuation
// byte, an over-long form, a surrogate, a value past U+10FFFF, a cut-off end.
int Utf8CharacterLength(const unsigned char* s, int available);
