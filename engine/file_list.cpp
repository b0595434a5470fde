// The file list: read whole when a pass begins and worked through from that
// copy, commands applied as they are passed, file names delivered as full,
// lower-cased paths.
#include "engine/file_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/log_files.h"
#include "engine/host.h"
#include "engine/loopback.h"
#include "engine/outcome.h"
#include "engine/stop_requests.h"
#include "platform/base/copy_text.h"
#include "platform/base/win.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace {

// A list is a few lines per file; more than this is not a list, and is
// refused like one that cannot be opened.
constexpr UINT MAX_LIST_BYTES = 1u << 20;

// The list as it was when the pass began: an editor or a script that
// rewrites the file in place meanwhile cannot cut a name in two. One byte
// more than the bound, so that a longer file shows itself.
char listText[MAX_LIST_BYTES + 1];
UINT listLength = 0;
UINT listAt = 0;  // the next byte to read
bool listOpen = false;

// The last delivered name, lower-cased and as written in the list, so the
// sender can open the file under its real name.
char deliveredPath[PATH_SIZE] = "";
char writtenPath[PATH_SIZE] = "";

constexpr int MESSAGE_SIZE = PATH_SIZE + 192;

// Reads the whole list into listText; false when it cannot be opened (only
// a regular file opens, without blocking), cannot be read, or is too long.
// Why the list could not be read, for the box beside its path.
char listProblem[96] = "";

void NoteListProblem(int error) {
    if (error != 0) {
        CopyText(listProblem, std::strerror(error), sizeof listProblem);
    } else {
        // Opened, but refused: a directory, a FIFO or a device.
        CopyText(listProblem, "not a regular file", sizeof listProblem);
    }
}

bool ReadWholeList(const char* path) {
    errno = 0;
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR) {
        NoteListProblem(errno);
        return false;
    }
    errno = 0;
    UINT n = _lread(file, listText, MAX_LIST_BYTES + 1);
    int readError = errno;
    _lclose(file);
    if (n == static_cast<UINT>(HFILE_ERROR)) {
        NoteListProblem(readError != 0 ? readError : EIO);
        return false;
    }
    if (n > MAX_LIST_BYTES) {
        std::snprintf(listProblem, sizeof listProblem, "longer than %u bytes", MAX_LIST_BYTES);
        return false;
    }
    listLength = n;
    listAt = 0;
    return true;
}

// Reads one line of at most `max` characters, up to and including its
// newline, as a text-mode stream does: a CR LF pair reads as one newline.
// Returns 0 at the end of the list with nothing read.
int ReadListLine(char* buffer, int max) {
    int n = 0;
    while (n < max && listAt < listLength) {
        char c = listText[listAt++];
        if (c == '\r' && listAt < listLength && listText[listAt] == '\n') {
            c = '\n';
            ++listAt;
        }
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n;
}

// Newline off, tabs to spaces, leading and trailing spaces off.
void TrimLine(char* buffer) {
    std::size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
    for (std::size_t i = 0; i < length; ++i)
        if (buffer[i] == '\t') buffer[i] = ' ';
    std::size_t start = 0;
    while (buffer[start] == ' ') ++start;
    if (start > 0) {
        std::memmove(buffer, buffer + start, length - start + 1);
        length -= start;
    }
    while (length > 0 && buffer[length - 1] == ' ') buffer[--length] = '\0';
}

void ShowListError(const char* format, const char* text) {
    char message[MESSAGE_SIZE];
    std::snprintf(message, sizeof message, format, text);
    OutcomeFault(STATUS_FAILED, message);
    HostErrorBox(message);
}

// Letters compared without regard to case: bits 5 and 7 cleared.
char Selector(char c) { return static_cast<char>(static_cast<unsigned char>(c) & ~0xA0u); }

void ApplyCommand(const char* line) {
    const char* equals = std::strchr(line, '=');
    bool known = false;
    if (equals != nullptr) {
        const char* value = equals + 1;
        char command = Selector(line[1]);
        if (command == 'A') {
            // '=' lies at position 2 or later, so position 3 is inside the
            // line or its terminator.
            char which = Selector(line[3]);
            char* target = nullptr;
            if (which == 'S') target = Settings.ATSetup;
            if (which == 'D') target = Settings.ATDial;
            if (which == 'A') target = Settings.ATAnswer;
            if (which == 'H') target = Settings.ATHangup;
            if (target != nullptr) {
                CopyText(target, value, AT_STRING_SIZE);  // cut to 40 characters
                known = true;
            }
        } else if (command == 'B') {
            // A loopback test has no far end to send a list back: it stays
            // one way.
            if (!LoopbackTest()) Settings.Bidirectional = std::strtol(value, nullptr, 10) != 0 ? 1 : 0;
            known = true;
        } else if (command == 'L') {
            LogLine(value);
            known = true;
        }
    }
    if (!known) ShowListError("Unknown command in file list:\n\n%s", line);
}

}  // namespace

namespace {

// The names of the list just read that NextFileName will deliver: lines
// that are neither empty nor commands, and fit the working directory.
uint32_t CountNames() {
    uint32_t names = 0;
    char line[PATH_SIZE];
    char joined[PATH_SIZE];
    while (ReadListLine(line, PATH_SIZE - 1) != 0) {
        TrimLine(line);
        if (line[0] == '\0' || line[0] == '@') continue;
        if (std::strchr(line, PATH_SEPARATOR) == nullptr && !JoinWorkDir(joined, line)) continue;
        ++names;
    }
    listAt = 0;
    return names;
}

}  // namespace

void OpenFileList() {
    CloseFileList();
    listOpen = ReadWholeList(Settings.FileList);
    if (listOpen) OutcomeListRead(CountNames());
    if (!listOpen) {
        char where[PATH_SIZE + sizeof listProblem + 4];
        std::snprintf(where, sizeof where, "%s\n\n%s", Settings.FileList, listProblem);
        ShowListError("Error opening file list:\n\n%s", where);
        EndTestOnError("Error opening file list");
    }
}

int16_t NextFileName(char* buffer) {
    if (!listOpen) return 0;
    buffer[0] = '\0';
    for (;;) {
        if (ReadListLine(buffer, PATH_SIZE - 1) == 0) {
            CloseFileList();
            buffer[0] = '\0';
            return 0;
        }
        TrimLine(buffer);
        if (buffer[0] == '@') {
            ApplyCommand(buffer);
            buffer[0] = '\0';
        }
        if (buffer[0] == '\0') continue;
        if (std::strchr(buffer, PATH_SEPARATOR) == nullptr) {
            if (!JoinWorkDir(buffer, buffer)) {
                ShowListError("File name too long in file list:\n\n%s", buffer);
                buffer[0] = '\0';
                continue;
            }
        }
        break;
    }
    CopyText(writtenPath, buffer, sizeof writtenPath);
    for (char* p = buffer; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    CopyText(deliveredPath, buffer, sizeof deliveredPath);
    OutcomeNameTaken();
    return 1;
}

void CloseFileList() {
    listOpen = false;
    listLength = 0;
    listAt = 0;
}

const char* FileOpenPath(const char* delivered) {
    if (deliveredPath[0] != '\0' && std::strcmp(delivered, deliveredPath) == 0) return writtenPath;
    return delivered;
}
