// Decimal numbers read from text: a whole text of digits with an upper
// bound (options, command words), and the leading number of a text that may
// go on with anything (settings values, edit fields).
#pragma once

#include <climits>
#include <cstdint>

// The whole text is decimal digits (no sign, no blank) whose value is at
// most max: true, with the value in *value. Otherwise false and *value is
// left alone; an empty text or none is not a number.
inline bool ReadWholeNumber(const char* text, uint64_t max, uint64_t* value) {
    if (text == nullptr || text[0] == '\0') return false;
    uint64_t n = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        if (digit > max || n > (max - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *value = n;
    return true;
}

// Leading white space, one sign when signs are allowed, then the digits up
// to the first other character; no digits (or a sign where none is
// allowed) read as 0. A value beyond the range of long stays at its bound.
inline long ReadLeadingNumber(const char* text, bool signAllowed) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        if (!signAllowed) return 0;
        negative = *p == '-';
        ++p;
    }
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const long digit = *p - '0';
        value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}
