// The run time's descriptor calls over POSIX.
#include "platform/base/crt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int _fileno(FILE* stream) { return ::fileno(stream); }

long _filelength(int handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

int _chsize(int handle, long size) {
    while (::ftruncate(handle, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

namespace {

int Refuse(int fd, int error) {
    if (fd >= 0) ::close(fd);
    errno = error;
    return -1;
}

int NotRegularError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENXIO; }

}  // namespace

int OpenOutputFile(const char* path, int append) {
    // A name that is already something else is refused before it is opened,
    // so opening never has a device's side effects; the descriptor is
    // checked again, in case the name changed in between.
    int refused = OutputPathRefused(path);
    if (refused != 0) return Refuse(-1, refused);
    struct stat st;
    // Without blocking: a FIFO with no reader fails at once (ENXIO) instead
    // of waiting for one for ever.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : 0);
    int fd = ::open(path, flags, 0666);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) return Refuse(fd, errno);
    if (!S_ISREG(st.st_mode)) return Refuse(fd, NotRegularError(st.st_mode));
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return Refuse(fd, errno);
    if (!append && _chsize(fd, 0) != 0) return Refuse(fd, errno);
    return fd;
}

int OutputPathRefused(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0 || S_ISREG(st.st_mode)) return 0;
    return NotRegularError(st.st_mode);
}

FILE* OpenAppendStream(const char* path) {
    int fd = OpenOutputFile(path, 1);
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, "ab");
    if (stream == nullptr) Refuse(fd, errno);
    return stream;
}

const char* OutputErrorText(int error) { return error == ENXIO ? "not a regular file" : std::strerror(error); }
