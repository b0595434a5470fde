// What the master and slave drivers share: the sync values, the waits both
// make, and the close-down of a test. Only the drivers include it; the rest
// of the program uses engine/drivers.h.
#pragma once

#include <cstdint>

constexpr uint8_t SYNC_BOTH = 'B';
constexpr uint8_t SYNC_SINGLE = 'S';
constexpr uint8_t SYNC_CLOSE = 'X';
constexpr uint8_t SYNC_ANSWER = '-';

// Waits until every file handed over whole has been answered, within the
// bounds AwaitAnswerFrames sets; nothing when none is waiting.
void AwaitAnswers();
// One round of a sync wait; true when the wait is over.
bool SyncWaitRound();
// Takes the direction and connect mode from a master's opening sync.
void AdoptSyncSettings(const uint8_t* frame);
// True for a master's opening sync ("B" or "S"), false for a closing one.
bool OpeningSync(const uint8_t* frame);
// The end shared by both drivers: hang up in a modem mode, close the port.
void CloseDown(bool portOpened);

// The master's side of the close-down: a master that ended on an error of
// its own sends a closing sync and waits briefly for its answer.
void CloseWithFarEnd();
// Each driver's own state at the start and the end of a test.
void ResetMasterTest();
void ResetSlaveTest();
