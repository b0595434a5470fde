// The peer answers files in the order they were sent, so an answer for a
// name settles the oldest waiting file of that name and every file before
// it: those answers were lost on the line and will not come any more. A
// frame that answers no waiting file is refused: its figures belong to no
// file of this test and must not enter the records or the summary.
#include "engine/answers.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "display/log_files.h"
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
// The files given up, for the lines that name them as the test ends; as
// bounded as the files waiting.
std::deque<HandedOver> givenUpFiles;
uint64_t waitingBytes = 0;
uint32_t givenUp = 0;
uint32_t refused = 0;

void DropOldest() {
    waitingBytes -= waiting.front().lineBytes;
    waiting.pop_front();
}

// One line for each refused frame, on the screen, in the LOG file and in the
// results file; the test then counts as failed.
void ReportRefusedAnswer(const uint8_t* nameField) {
    char name[4 * FRAME_NAME_SIZE + 1];
    EscapeControls(name, sizeof name, nameField, FRAME_NAME_SIZE);
    char line[sizeof name + 48];
    std::snprintf(line, sizeof line, "*** Result for a file not sent: %s ***", name);
    LogLine(line);
    OutcomeFault(STATUS_FAILED, line);
}

}  // namespace

void ResetAnswers() {
    waiting.clear();
    givenUpFiles.clear();
    waitingBytes = 0;
    givenUp = 0;
    refused = 0;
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

bool NoteAnswer(const uint8_t* nameField, uint32_t bytes, uint16_t* pass) {
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].lineBytes != bytes) continue;
        if (std::memcmp(waiting[i].name, nameField, FRAME_NAME_SIZE) != 0) continue;
        *pass = waiting[i].pass;
        givenUp += static_cast<uint32_t>(i);
        for (std::size_t k = 0; k < i; ++k) {
            if (givenUpFiles.size() >= MAX_WAITING) givenUpFiles.pop_front();
            givenUpFiles.push_back(waiting.front());
            DropOldest();
        }
        DropOldest();
        return true;
    }
    *pass = 0;
    if (refused < 0xFFFFFFFFu) ++refused;
    ReportRefusedAnswer(nameField);
    return false;
}

uint32_t UnansweredFiles() { return static_cast<uint32_t>(waiting.size()); }

uint64_t UnansweredBytes() { return waitingBytes; }

uint32_t AnswersGivenUp() { return givenUp; }

uint32_t AnswersRefused() { return refused; }

void ReportUnansweredFiles() {
    OutcomeTestEnds();
    for (const std::deque<HandedOver>* files : {&givenUpFiles, &waiting}) {
        for (const HandedOver& file : *files) {
            char name[4 * FRAME_NAME_SIZE + 1];
            EscapeControls(name, sizeof name, file.name, FRAME_NAME_SIZE);
            OutcomeFileLost(name, file.lineBytes, file.pass);
        }
    }
    // Each is reported once.
    givenUpFiles.clear();
    while (!waiting.empty()) DropOldest();
}
