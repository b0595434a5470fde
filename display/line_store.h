// The bounded store of on-screen log lines in the 60000-byte block.
#pragma once

#include <cstdint>

constexpr uint16_t LOG_STORE_SIZE = 60000;

// The store's block, allocated at start-up and locked for the whole run.
extern uint8_t* logStoreBlock;
// Allocates and locks the block; false when there is not enough memory.
bool AllocateLogStore();
void FreeLogStore();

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
