// Private profile files: our own reader and writer of the sections-and-keys
// text format.
//
//   [Section]
//   Key=Value
//   ; a comment
//
// Section and key names match without regard to case (ASCII). Names and values
// are trimmed of blanks, a line may end in LF or CR LF, and the first section
// of a name and the first key of a name in it are the ones that count. Lines
// that are neither headers nor keys are ignored when reading and kept when
// writing.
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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/base/win.h"

namespace {

// A settings file is a few kilobytes; anything larger than this is not one.
// Reads treat it as missing and writes leave it alone rather than cut it.
constexpr std::size_t MAX_PROFILE_BYTES = 1u << 20;

struct Line {
    std::size_t begin;       // first byte of the line
    std::size_t contentEnd;  // end of the text, before CR LF / LF
    std::size_t next;        // first byte after the line ending
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::size_t next = nl == std::string::npos ? text.size() : nl + 1;
        std::size_t contentEnd = end;
        if (contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
        lines.push_back(Line{pos, contentEnd, next});
        pos = next;
    }
    return lines;
}

std::string_view Content(const std::string& text, const Line& line) {
    return std::string_view(text).substr(line.begin, line.contentEnd - line.begin);
}

// "[name]" with optional blanks around; the name is what stands between the
// brackets, trimmed.
bool ParseHeader(std::string_view content, std::string_view& name) {
    std::string_view s = Trim(content);
    if (s.empty() || s.front() != '[') return false;
    std::size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(s.substr(1, close - 1));
    return true;
}

// "key=value": a line with an equals sign that is not a comment.
bool ParseKey(std::string_view content, std::string_view& key, std::string_view& value,
              std::size_t& keyEnd) {
    std::size_t lead = 0;
    while (lead < content.size() && IsBlank(content[lead])) ++lead;
    if (lead < content.size() && content[lead] == ';') return false;
    std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(content.substr(0, eq));
    value = Trim(content.substr(eq + 1));
    keyEnd = key.empty() ? lead : static_cast<std::size_t>(key.data() - content.data()) + key.size();
    return true;
}

// Where a key stands in the file.
struct Location {
    bool sectionFound = false;
    std::size_t sectionLine = 0;  // the header
    std::size_t lastKeyLine = 0;  // last key line of the section (the header if none)
    bool keyFound = false;
    std::size_t keyLine = 0;
    std::size_t keyEnd = 0;  // offset in the key line's content just after the key name
    std::string_view value;
};

Location Find(const std::string& text, const std::vector<Line>& lines, std::string_view section,
              std::string_view key) {
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view content = Content(text, lines[i]);
        std::string_view name;
        if (ParseHeader(content, name)) {
            if (loc.sectionFound) break;  // end of our section
            if (SameName(name, section)) {
                loc.sectionFound = true;
                loc.sectionLine = i;
                loc.lastKeyLine = i;
            }
            continue;
        }
        if (!loc.sectionFound) continue;
        std::string_view k, v;
        std::size_t keyEnd = 0;
        if (!ParseKey(content, k, v, keyEnd)) continue;
        loc.lastKeyLine = i;
        if (!loc.keyFound && SameName(k, key)) {
            loc.keyFound = true;
            loc.keyLine = i;
            loc.keyEnd = keyEnd;
            loc.value = v;
        }
    }
    return loc;
}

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
    std::vector<Line> lines = SplitLines(text);
    Location loc = Find(text, lines, Trim(section), Trim(key));
    if (!loc.keyFound) return false;
    value.assign(loc.value.data(), loc.value.size());
    return true;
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
        std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(::getpid()),
                      counter++);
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
    struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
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
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);  // replaced under us: lock the new file instead
    }
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
}

// The value as it goes into the file: one line, so it ends at a line break.
std::string_view OneLine(LPCSTR value) {
    std::string_view v(value);
    std::size_t cut = v.find_first_of("\r\n");
    return cut == std::string_view::npos ? v : v.substr(0, cut);
}

bool ValidName(std::string_view name, const char* forbidden) {
    if (name.empty()) return false;
    if (name.find_first_of("\r\n") != std::string_view::npos) return false;
    return name.find_first_of(forbidden) == std::string_view::npos;
}

}  // namespace

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer,
                            int size, LPCSTR fileName) {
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
    // Leading blanks, an optional minus sign, then the digits up to the first
    // other character; no digits read as 0. The result is the 16-bit pattern.
    std::size_t i = 0;
    while (i < value.size() && (IsBlank(value[i]) || value[i] == '\v' || value[i] == '\f')) ++i;
    bool negative = false;
    if (i < value.size() && value[i] == '-') {
        negative = true;
        ++i;
    }
    uint16_t number = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        number = static_cast<uint16_t>(number * 10u + static_cast<unsigned>(value[i] - '0'));
        ++i;
    }
    if (negative) number = static_cast<uint16_t>(0u - number);
    return number;
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (section == nullptr || key == nullptr || fileName == nullptr || fileName[0] == '\0') {
        errno = EINVAL;
        return FALSE;
    }
    std::string_view sectionName = Trim(section);
    std::string_view keyName = Trim(key);
    // Names that could not be read back as written are refused.
    if (!ValidName(sectionName, "]") || !ValidName(keyName, "=") || keyName.front() == ';' ||
        keyName.front() == '[') {
        errno = EINVAL;
        return FALSE;
    }
    std::string_view newValue = OneLine(value == nullptr ? "" : value);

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

    std::vector<Line> lines = SplitLines(text);
    Location loc = Find(text, lines, sectionName, keyName);

    // New lines follow the file's own line ends.
    std::string nl = "\n";
    if (!lines.empty()) {
        const Line& first = lines.front();
        if (first.next > first.contentEnd + 1) nl = "\r\n";
    }
    std::string keyLine;
    keyLine.append(keyName).append("=").append(newValue);

    bool changed = true;
    if (loc.keyFound) {
        if (loc.value == Trim(newValue)) {
            changed = false;  // reads back the same: leave the line untouched
        } else {
            const Line& line = lines[loc.keyLine];
            std::string replacement = text.substr(line.begin, loc.keyEnd);
            replacement.append("=").append(newValue);
            text.replace(line.begin, line.contentEnd - line.begin, replacement);
        }
    } else if (loc.sectionFound) {
        const Line& after = lines[loc.lastKeyLine];
        if (after.next == after.contentEnd) {
            // The last line of the file, without a line end.
            text.insert(after.next, nl + keyLine);
        } else {
            text.insert(after.next, keyLine + nl);
        }
    } else {
        if (!text.empty()) {
            if (text.back() != '\n') text.append(nl);
            const Line& last = lines.back();
            if (!Trim(Content(text, last)).empty()) text.append(nl);
        }
        text.append("[").append(sectionName).append("]").append(nl);
        text.append(keyLine).append(nl);
    }

    bool ok = !changed || ReplaceFile(path, text, mode);
    int error = errno;
    ::close(fd);  // releases the lock after the new file is in place
    errno = error;
    return ok ? TRUE : FALSE;
}
