// The file list: read line by line, commands applied as they are passed,
// file names delivered as full, lower-cased paths.
#include "engine/file_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/log_files.h"
#include "settings/settings.h"

namespace {

FILE* listFile = nullptr;

// The last delivered name, lower-cased and as written in the list, so the
// sender can open the file under its real name.
char deliveredPath[PATH_SIZE] = "";
char writtenPath[PATH_SIZE] = "";

constexpr int MESSAGE_SIZE = PATH_SIZE + 64;

// Reads one line of at most `max` characters, up to and including its
// newline, as a text-mode stream does: a CR LF pair reads as one newline.
// Returns 0 at the end of the file with nothing read.
int ReadListLine(char* buffer, int max) {
    int n = 0;
    while (n < max) {
        int c = std::fgetc(listFile);
        if (c == EOF) break;
        if (c == '\r') {
            int next = std::fgetc(listFile);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, listFile);
            }
        }
        buffer[n++] = static_cast<char>(c);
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
    ErrorBox(message);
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
            Settings.Bidirectional = std::strtol(value, nullptr, 10) != 0 ? 1 : 0;
            known = true;
        } else if (command == 'L') {
            LogLine(value);
            known = true;
        }
    }
    if (!known) ShowListError("Unknown command in file list:\n\n%s", line);
}

}  // namespace

void OpenFileList() {
    CloseFileList();
    listFile = std::fopen(Settings.FileList, "r");
    if (listFile == nullptr) {
        ShowListError("Error opening file list:\n\n%s", Settings.FileList);
        TestFlags.stopRequested = 1;
    }
}

int16_t NextFileName(char* buffer) {
    if (listFile == nullptr) return 0;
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
    return 1;
}

void CloseFileList() {
    if (listFile != nullptr) std::fclose(listFile);
    listFile = nullptr;
}

const char* FileOpenPath(const char* delivered) {
    if (deliveredPath[0] != '\0' && std::strcmp(delivered, deliveredPath) == 0) return writtenPath;
    return delivered;
}
