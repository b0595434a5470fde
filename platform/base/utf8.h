// Inside the platform layer: where a valid UTF-8 character starts.
#pragma once

// The length of the valid UTF-8 character that starts at s (at most
// available bytes), or 0 when none starts there: a stray continuation
// byte, an over-long form, a surrogate, a value past U+10FFFF, a cut-off end.
int Utf8CharacterLength(const unsigned char* s, int available);
