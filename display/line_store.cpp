// The on-screen log lines: length-framed records back to back in one
// 60000-byte block, wrapping to its start, oldest lines dropped for room.
// Record: length L, L text bytes, length L again.
#include "display/line_store.h"

#include <cstring>

#include "display/log_view.h"
#include "platform/base/locked_block.h"
#include "platform/base/win.h"

LineStoreRecord LineStore{};
uint8_t* logStoreBlock = nullptr;

namespace {
HGLOBAL logStoreHandle = nullptr;
}  // namespace

bool AllocateLogStore() {
    logStoreBlock = AllocateLockedBlock(LOG_STORE_SIZE, &logStoreHandle);
    return logStoreBlock != nullptr;
}

void FreeLogStore() {
    FreeLockedBlock(&logStoreHandle);
    logStoreBlock = nullptr;
}

namespace {

constexpr const char* PLACEHOLDER = "???????????????";
constexpr uint16_t PLACEHOLDER_LENGTH = 15;

// The block is the log store block made at start-up unless someone (a test)
// has pointed the store at a block of its own.
uint8_t* Block() {
    if (LineStore.block == nullptr) LineStore.block = logStoreBlock;
    return LineStore.block;
}

}  // namespace

uint16_t LineStoreAdd(const char* text, uint16_t length) {
    uint8_t* block = Block();
    if (block == nullptr) return 0;
    LineStoreRecord& s = LineStore;
    // A longer line keeps the whole characters that fit.
    if (length > LINE_MAX_LENGTH) length = static_cast<uint16_t>(WholeCharacterBytes(text, length, LINE_MAX_LENGTH));
    uint16_t dropped = 0;

    for (;;) {
        // Wrap test: a record too close to the end starts again at 0.
        if (s.oldestPos <= s.writePos && s.writePos + length + 4 >= LOG_STORE_SIZE) {
            s.wrapEnd = s.writePos;
            s.writePos = 0;
        }
        // Room test: the new record must end before the oldest record.
        bool restart = false;
        if (s.oldestPos > s.writePos || (s.oldestPos == s.writePos && s.lineCount != 0)) {
            while (s.writePos + length + 4 >= s.oldestPos && s.lineCount != 0) {
                if (s.cursorPos == s.oldestPos) s.cursorIndex = 0;
                s.oldestPos = static_cast<uint16_t>(s.oldestPos + block[s.oldestPos] + 2);
                --s.lineCount;
                if (s.cursorIndex != 0) --s.cursorIndex;
                ++dropped;
                if (s.oldestPos == s.wrapEnd) {
                    s.oldestPos = 0;
                    s.wrapEnd = 0;
                    restart = true;
                    break;
                }
            }
        }
        if (!restart) break;
    }

    block[s.writePos] = static_cast<uint8_t>(length);
    if (length != 0) std::memcpy(block + s.writePos + 1, text, length);
    block[s.writePos + length + 1] = static_cast<uint8_t>(length);
    s.writePos = static_cast<uint16_t>(s.writePos + length + 2);
    ++s.lineCount;
    return dropped;
}

void LineStoreGet(uint16_t index, const char** text, uint16_t* length) {
    LineStoreRecord& s = LineStore;
    uint8_t* block = Block();
    if (block == nullptr || index == 0 || index > s.lineCount) {
        *text = PLACEHOLDER;
        *length = PLACEHOLDER_LENGTH;
        return;
    }
    if (s.cursorIndex == 0) {
        s.cursorIndex = 1;
        s.cursorPos = s.oldestPos;
    }
    while (s.cursorIndex < index) {
        s.cursorPos = static_cast<uint16_t>(s.cursorPos + block[s.cursorPos] + 2);
        if (s.cursorPos == s.wrapEnd) s.cursorPos = 0;
        ++s.cursorIndex;
    }
    while (s.cursorIndex > index) {
        if (s.cursorPos == 0) s.cursorPos = s.wrapEnd;
        s.cursorPos = static_cast<uint16_t>(s.cursorPos - (block[s.cursorPos - 1] + 2));
        --s.cursorIndex;
    }
    *text = reinterpret_cast<const char*>(block + s.cursorPos + 1);
    *length = block[s.cursorPos];
}

void EraseScreen() {
    LineStore.writePos = 0;
    LineStore.oldestPos = 0;
    LineStore.wrapEnd = 0;
    LineStore.lineCount = 0;
    LineStore.cursorPos = 0;
    LineStore.cursorIndex = 0;
    ViewErased();
}
