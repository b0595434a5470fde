// The run time's descriptor calls over POSIX.
#include "platform/crt.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

int _fileno(FILE* stream) { return ::fileno(stream); }

long _filelength(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

int _chsize(int handle, long size) {
    // A signal can interrupt the call, so EINTR repeats it with the same size; any other error
    // ends the loop with -1.
    while (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}
