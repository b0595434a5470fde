// The peer answers files in the order they were sent, so an answer for a
// name settles the oldest waiting file of that name and every file before
// it: those answers were lost on the line and will not come any more.
#include "engine/answers.h"

#include <cstring>
#include <deque>

#include "engine/frames.h"
#include "engine/outcome.h"

namespace {

struct HandedOver {
    uint8_t name[FRAME_NAME_SIZE];
    uint32_t lineBytes;
    uint16_t pass;
};

// Bounded so a peer that never answers cannot make it grow without end; the
// oldest entries go first.
constexpr std::size_t MAX_WAITING = 65536;

std::deque<HandedOver> waiting;
uint64_t waitingBytes = 0;
uint32_t givenUp = 0;

void DropOldest() {
    waitingBytes -= waiting.front().lineBytes;
    waiting.pop_front();
}

}  // namespace

void ResetAnswers() {
    waiting.clear();
    waitingBytes = 0;
    givenUp = 0;
}

void NoteFileHandedOver(const uint8_t* nameField, uint32_t lineBytes) {
    if (waiting.size() >= MAX_WAITING) DropOldest();
    HandedOver file{};
    std::memcpy(file.name, nameField, FRAME_NAME_SIZE);
    file.lineBytes = lineBytes;
    file.pass = Outcome.pass;
    waiting.push_back(file);
    waitingBytes += lineBytes;
}

uint16_t NoteAnswer(const uint8_t* nameField) {
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (std::memcmp(waiting[i].name, nameField, FRAME_NAME_SIZE) != 0) continue;
        uint16_t pass = waiting[i].pass;
        givenUp += static_cast<uint32_t>(i);
        for (std::size_t k = 0; k <= i; ++k) DropOldest();
        return pass;
    }
    return 0;
}

uint32_t UnansweredFiles() { return static_cast<uint32_t>(waiting.size()); }

uint64_t UnansweredBytes() { return waitingBytes; }

uint32_t AnswersGivenUp() { return givenUp; }
