// The files this copy handed over whole and the peer's result frames that
// answered them, so a master can wait for the answers before it ends a test.
#pragma once

#include <cstdint>

// Forgets every file; the drivers call it when a test begins.
void ResetAnswers();
// A file's frames went to the port whole: its 16-byte name field as sent in
// the header, and the bytes it put on the line.
void NoteFileHandedOver(const uint8_t* nameField, uint32_t lineBytes);
// A result frame arrived naming this 16-byte name field and these bytes.
// It answers the oldest waiting file with the same name and bytes on the
// line: true, and *pass is the pass that file was sent in (0 when not
// known). Any other is no answer (a frame for a file never sent, or one
// whose figures do not belong to it): false, it is counted as a protocol
// error and logged, and nothing waiting is settled.
bool NoteAnswer(const uint8_t* nameField, uint32_t bytes, uint16_t* pass);
// Files still waiting for their result frame, and their bytes on the line.
uint32_t UnansweredFiles();
uint64_t UnansweredBytes();
// Files given up as unanswered since the test began: a later file was
// answered first, so their answers were lost on the line.
uint32_t AnswersGivenUp();
// As the test's close-down begins: every file given up or still waiting is
// reported lost (OutcomeFileLost), once, oldest first.
void ReportUnansweredFiles();
// Result frames refused since the test began (see NoteAnswer).
uint32_t AnswersRefused();
