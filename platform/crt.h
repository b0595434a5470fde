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
