// The file list: one file name per line, with @ commands that change modem
// strings, switch the bidirectional mode or write a remark into the log.
#pragma once

#include <cstdint>

// Opens the list named by the FileList setting (closing one still open) and
// reads it whole: the pass works from that copy, so a list rewritten in
// place meanwhile cannot cut a name. A list that is not a regular file, or
// holds more than 1 MiB, fails like a missing one: the error box shows and
// stopRequested is set.
void OpenFileList();
// Puts the next file's full, lower-cased path into buffer (128 bytes) and
// returns 1; returns 0 at the end of the list, which is then closed.
int16_t NextFileName(char* buffer);
void CloseFileList();

// The path to open for a delivered name: the file list delivers lower-cased
// paths, but on a case-sensitive file system the file must be opened by the
// path as it was written in the list. Returns that path when `delivered` is
// the name NextFileName delivered last, else `delivered` itself.
const char* FileOpenPath(const char* delivered);
