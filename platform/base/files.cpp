// The classic file calls over POSIX descriptors.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/win.h"

HFILE _lopen(LPCSTR path, int mode) {
    int access = O_RDONLY;
    if ((mode & 0x3) == OF_WRITE) access = O_WRONLY;
    if ((mode & 0x3) == OF_READWRITE) access = O_RDWR;
    // Opened without blocking, so a FIFO with no writer or a device that
    // waits for a line cannot freeze the program in open(); anything but a
    // regular file is then refused, as if it did not exist. The descriptor
    // goes back to blocking mode, which is what reads of a file expect.
    int fd = ::open(path, access | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return HFILE_ERROR;
    struct stat st;
    int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return HFILE_ERROR;
    }
    return fd;
}

int64_t FileSize64(HFILE file) {
    struct stat st;
    if (::fstat(file, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    off_t pos = ::lseek(file, offset, whence);
    return pos < 0 ? -1 : static_cast<LONG>(pos);
}

UINT _lread(HFILE file, void* buffer, UINT count) {
    // A short read from a regular file only happens at its end; keep reading
    // until the request is met so a chunk is never cut short by a signal.
    UINT total = 0;
    auto* p = static_cast<char*>(buffer);
    while (total < count) {
        ssize_t n = ::read(file, p + total, count - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return total ? total : static_cast<UINT>(HFILE_ERROR);
        }
        if (n == 0) break;
        total += static_cast<UINT>(n);
    }
    return total;
}

HFILE _lclose(HFILE file) { return ::close(file) == 0 ? 0 : HFILE_ERROR; }
