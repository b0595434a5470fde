// Private profile files: our own reader and writer of the sections-and-keys
// text format (platform/base/profile_text.h reads and edits the text; here are the
// file's reading, locking and replacing).
//
// A write reads the whole file, changes or adds one line (and the section
// header when the section is missing) and leaves every other byte as it was.
// The new contents go to a temporary file in the same directory, which is
// synced and renamed over the old file, so the file is always either the old
// or the new version. Concurrent writers (two copies saving at the same time)
// are serialised by an advisory lock on the file being replaced.
//
// Reads report no errors: an unreadable, oversized, binary or missing file
// reads as if every key were missing. A write that fails returns FALSE with
// the reason in errno (EFBIG for an oversized file, EINVAL for a name that is
// not a regular file or a section or key that cannot be written), as the
// original platform leaves it for GetLastError.
//
// A null section or key name asks the original platform for a list of names;
// the program never does that, and here it reads as a missing key (and a
// write with a null name changes nothing).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/profile_text.h"
#include "platform/base/win.h"

namespace {

// A settings file is a few kilobytes; anything larger than this is not one.
// Reads treat it as missing and writes leave it alone rather than cut it.
constexpr std::size_t MAX_PROFILE_BYTES = 1u << 20;

// Reads a whole regular file of at most MAX_PROFILE_BYTES. Fails on any error,
// on anything that is not a regular file, and on a larger file.
bool ReadDescriptor(int fd, std::string& text) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    text.clear();
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > MAX_PROFILE_BYTES) {
            errno = EFBIG;
            return false;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the file for a lookup; a missing or unusable file reads as empty.
std::string ReadProfile(LPCSTR fileName) {
    std::string text;
    if (fileName == nullptr) return text;
    // Non-blocking so that a FIFO or device under the name cannot stall us;
    // ReadDescriptor then refuses anything but a regular file.
    int fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return text;
    if (!ReadDescriptor(fd, text)) text.clear();
    ::close(fd);
    return text;
}

// Looks a key up; false when the file, the section or the key is missing.
bool LookUp(LPCSTR section, LPCSTR key, LPCSTR fileName, std::string& value) {
    if (section == nullptr || key == nullptr) return false;
    std::string text = ReadProfile(fileName);
    if (text.empty()) return false;
    return ProfileTextRead(text, section, key, value);
}

bool WriteAllBytes(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes text to a fresh file next to path, syncs it and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    static unsigned counter = 0;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(::getpid()), counter++);
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAllBytes(fd, text) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;  // the reason of the failure, not of the clean-up
    }
    return ok;
}

void SleepMs(long ms) {
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Opens the file to be replaced (creating it when missing) and takes an
// exclusive lock on it. Since every writer replaces the file by a rename, a
// lock taken on a file that has meanwhile been replaced is worthless: the lock
// is kept only when the name still refers to the locked file. Waiting for the
// lock is bounded; after that the write goes ahead unlocked.
int OpenLocked(const std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK && error != EINTR) {
                return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
            }
            SleepMs(2);
            continue;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);  // replaced under us: lock the new file instead
    }
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer, int size, LPCSTR fileName) {
    if (buffer == nullptr || size <= 0) return 0;
    std::string value;
    const char* source = defaultText == nullptr ? "" : defaultText;
    if (LookUp(section, key, fileName, value)) source = value.c_str();
    // The stored value may hold a NUL byte; the copy ends there. A value
    // longer than the buffer is cut at a whole character.
    int n = WholeCharacterBytes(source, static_cast<int>(std::strlen(source)), size - 1);
    std::memcpy(buffer, source, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR fileName) {
    std::string value;
    if (!LookUp(section, key, fileName, value)) return static_cast<uint16_t>(defaultValue);
    return ProfileNumber(value);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr || fileName[0] == '\0') {
        errno = EINVAL;
        return FALSE;
    }
    // Names that could not be read back as written are refused.
    if (!ProfileNamesWritable(section, key)) {
        errno = EINVAL;
        return FALSE;
    }

    // A link is followed: the file it points to is the one replaced.
    std::string path = fileName;
    struct stat linkInfo;
    if (::lstat(fileName, &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        char* target = ::realpath(fileName, nullptr);
        if (target != nullptr) {
            path = target;
            std::free(target);
        }
    }

    int fd = OpenLocked(path);
    if (fd < 0) return FALSE;
    std::string text;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !ReadDescriptor(fd, text)) {
        int error = errno;
        ::close(fd);
        errno = error;
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;

    bool changed = ProfileTextWrite(text, section, key, value == nullptr ? "" : value);
    bool ok = !changed || ReplaceFile(path, text, mode);
    int error = errno;
    ::close(fd);  // releases the lock after the new file is in place
    errno = error;
    return ok ? TRUE : FALSE;
}
