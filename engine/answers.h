// The files this copy handed over whole and the peer's result frames that
// answered them, so a master can wait for the answers before it ends a test.
#pragma once

#include <cstdint>

// Forgets every file; the drivers call it when a test begins.
void ResetAnswers();
// A file's frames went to the port whole: its 16-byte name field as sent in
// the header, and the bytes it put on the line.
void NoteFileHandedOver(const uint8_t* nameField, uint32_t lineBytes);
// A result frame arrived for the file with this 16-byte name field. Returns
// the pass that file was sent in (0 when no waiting file has that name, or
// the pass was not known).
uint16_t NoteAnswer(const uint8_t* nameField);
// Files still waiting for their result frame, and their bytes on the line.
uint32_t UnansweredFiles();
uint64_t UnansweredBytes();
// Files given up as unanswered since the test began: a later file was
// answered first, so their answers were lost on the line.
uint32_t AnswersGivenUp();
