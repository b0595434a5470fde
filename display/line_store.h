// The bounded store of on-screen log lines in the 60000-byte block.
#pragma once

#include <cstdint>

struct LineStoreRecord {
    uint8_t* block;
    uint16_t writePos;
    uint16_t oldestPos;
    uint16_t wrapEnd;
    uint16_t lineCount;
    uint16_t cursorPos;
    uint16_t cursorIndex;
};

extern LineStoreRecord LineStore;

constexpr uint16_t LINE_MAX_LENGTH = 250;

uint16_t LineStoreAdd(const char* text, uint16_t length);
void LineStoreGet(uint16_t index, const char** text, uint16_t* length);
void EraseScreen();
