// The C run-time's low-level calls on the descriptor under a stream, which
// ISO C lacks: the log files use them to cut back a line that a full disk
// left half written.
#pragma once

#include <cstdio>

// The descriptor of a stream.
int _fileno(FILE* stream);
// Length in bytes of the file open on a descriptor; -1 on failure.
long _filelength(int handle);
// Cuts (or extends) the file open on a descriptor to size bytes; 0 on
// success, -1 on failure (a device cannot be cut).
int _chsize(int handle, long size);

// Opens a file for writing without ever blocking: created (0666 less the
// umask) when missing, then appended to (append 1) or emptied. Only a
// regular file is taken: a FIFO, a device or a socket under the name gives
// -1 with errno ENXIO (what open itself says of a FIFO that nobody reads),
// a directory EISDIR; nothing is emptied then. Returns the descriptor, in
// blocking mode, or -1 with errno.
int OpenOutputFile(const char* path, int append);
// 0 when OpenOutputFile could take the name as it is now (nothing there, or
// a regular file), else the errno it would refuse it with. Opens nothing.
int OutputPathRefused(const char* path);
// The same file as a stream for appending, or null with errno.
FILE* OpenAppendStream(const char* path);
// The reason for a failed OpenOutputFile or OpenAppendStream: "not a regular file" for ENXIO,
// the system's text for any other error.
const char* OutputErrorText(int error);
