// Throughput figures, numbers for people, result records and the two log
// files of the current port: KOV_COM<port>.LOG (every on-screen line) and
// KOV_COM<port>.TXT (tab-separated results and test headers).
#include "display/log_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "display/display_hooks.h"
#include "display/line_store.h"
#include "display/log_view.h"
#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/base/crt.h"
#include "platform/base/win.h"
#include "platform/ui/dialog.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace {

// An open log file (or none) and the path it was opened with, for reports.
struct LogStream {
    FILE* file;
    char path[PATH_SIZE];
};

LogStream logStream{};
LogStream txtStream{};
// Set by the first failed open or write since the files were opened for a
// test: one report per test, not one per record.
int16_t writeFailureReported = 0;

constexpr int NUMBER_FIELD = 10;
constexpr int TEXT_MAX = RECORD_TEXT_SIZE - 1;
// The screen line's fixed part: separators, the three number fields and
// their words; the TXT row needs less. Three texts of TEXT_MAX characters
// and the fixed part fit, so a record is never cut.
constexpr int RECORD_FIXED = 1 + 1 + NUMBER_FIELD + 7 + NUMBER_FIELD + 6 + NUMBER_FIELD + 5;
constexpr int RECORD_LINE_SIZE = 256;
static_assert(3 * TEXT_MAX + RECORD_FIXED < RECORD_LINE_SIZE, "a record line must fit whole");
// A line and its CR LF go out from one buffer in one write; longer lines
// (rare: only free text from the file list or the modem) take two.
constexpr std::size_t WRITE_BUFFER_SIZE = 512;

// The box of a failure that came while a test ran; it opens once the test
// is over, since a box would hold the pump, the line and the far end.
char pendingBox[PATH_SIZE + 128] = "";

}  // namespace

void ShowBox(const char* text) {
    if (DisplayTestRunning()) {
        CopyText(pendingBox, text, sizeof pendingBox);
        return;
    }
    ErrorBox(text);
}

namespace {

void ShowPendingBox() {
    if (pendingBox[0] == '\0' || DisplayTestRunning()) return;
    char text[sizeof pendingBox];
    CopyText(text, pendingBox, sizeof text);
    pendingBox[0] = '\0';
    ErrorBox(text);
}

// The first failure of a test: a line on the screen (and in the LOG file when
// that one still takes lines) at once, and one box, after the test when one
// runs.
void ReportWriteFailure(const char* path, int error) {
    if (writeFailureReported != 0) return;
    writeFailureReported = 1;
    const char* reason = OutputErrorText(error);
    char text[PATH_SIZE + 128];
    std::snprintf(text, sizeof text, "*** Cannot write %s: %s ***", path, reason);
    LogLine(text);
    DisplayWriteFailed(text);
    std::snprintf(text, sizeof text, "Cannot write %s:\n\n%s", path, reason);
    ShowBox(text);
}

// Writes the text and CR LF to a stream when it is open, and flushes it at
// once: a reader of the file (tail -f) sees every line as it is written, and
// a killed copy loses none. A write that fails is cut back to the length the
// file had before it, so a full disk never leaves half a line, and the
// failure is reported.
void WriteLine(LogStream& stream, const char* text) {
    FILE* file = stream.file;
    if (file == nullptr) return;
    int handle = _fileno(file);
    long before = _filelength(handle);
    std::size_t length = std::strlen(text);
    bool written;
    if (length + 2 <= WRITE_BUFFER_SIZE) {
        char buffer[WRITE_BUFFER_SIZE];
        std::memcpy(buffer, text, length);
        std::memcpy(buffer + length, "\r\n", 2);
        written = std::fwrite(buffer, 1, length + 2, file) == length + 2;
    } else {
        written = std::fwrite(text, 1, length, file) == length && std::fwrite("\r\n", 1, 2, file) == 2;
    }
    if (std::fflush(file) == 0 && written) return;
    int error = errno;
    std::clearerr(file);
    if (before >= 0) _chsize(handle, before);
    ReportWriteFailure(stream.path, error);
}

static_assert(sizeof "KOV_COM65535.LOG" - 1 == LOG_FILE_NAME_MAX, "the longest log file name");

// "%s/KOV_COM%u.<ext>" in the working directory; 0 when it does not fit.
int LogPath(char* dest, const char* extension) {
    int n = std::snprintf(dest, PATH_SIZE, "%s%cKOV_COM%u.%s", workDir, PATH_SEPARATOR,
                          static_cast<unsigned>(Settings.Port), extension);
    return n > 0 && n < PATH_SIZE;
}

// Opens a log file for appending; one that cannot be opened (or is not a
// regular file) is absent and reported like a failed write.
void OpenAppend(LogStream& stream, const char* extension) {
    stream.file = nullptr;
    if (!LogPath(stream.path, extension)) {
        ReportWriteFailure(stream.path, ENAMETOOLONG);
        return;
    }
    // Only a regular file, opened without blocking: a FIFO under the name
    // would hold the program in open() until someone read it.
    stream.file = OpenAppendStream(stream.path);
    if (stream.file == nullptr) ReportWriteFailure(stream.path, errno);
}

// An unattended run shows the log's error and watchdog lines ("*** ... ***")
// on standard error too, without their stars.
bool echoErrors = false;

void EchoError(const char* text) {
    static const char MARK[] = "*** ";
    constexpr std::size_t MARK_LENGTH = sizeof MARK - 1;
    if (std::strncmp(text, MARK, MARK_LENGTH) != 0) return;
    const char* body = text + MARK_LENGTH;
    std::size_t length = std::strlen(body);
    if (length >= MARK_LENGTH && std::strcmp(body + length - MARK_LENGTH, " ***") == 0) length -= MARK_LENGTH;
    char line[WRITE_BUFFER_SIZE];
    CopyText(line, body, length + 1 < sizeof line ? length + 1 : sizeof line);
    PlatformErrorLine(line);
}

void CloseStream(LogStream& stream) {
    if (stream.file != nullptr) std::fclose(stream.file);
    stream.file = nullptr;
}

}  // namespace

void EscapeControls(char* dest, int size, const uint8_t* bytes, int count) {
    if (size <= 0) return;
    // Upper-case digits, always two: "\x1B" for ESC, "\x7F" for DEL.
    static const char HEX[] = "0123456789ABCDEF";
    int out = 0;
    for (int i = 0; i < count && bytes[i] != 0; ++i) {
        uint8_t byte = bytes[i];
        if (byte >= 0x20 && byte != 0x7F) {
            if (out + 1 >= size) break;
            dest[out++] = static_cast<char>(byte);
            continue;
        }
        if (out + 4 >= size) break;  // an escape is written whole or not at all
        dest[out++] = '\\';
        dest[out++] = 'x';
        dest[out++] = HEX[byte >> 4];
        dest[out++] = HEX[byte & 0x0F];
    }
    dest[out] = '\0';
}

uint32_t ComputeBps(uint32_t bytes, uint32_t ms) {
    // Exactly the bytes and milliseconds the record shows beside the figure,
    // at 10 bits a byte: bytes x 10000 / ms in 64 bits, truncated, capped at
    // the largest 32-bit figure. No time at all gives the line speed.
    if (ms == 0) return DisplayLineRate();
    uint64_t bps = static_cast<uint64_t>(bytes) * 10000u / ms;
    return bps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}

uint32_t ComputeBpsFromMicros(uint32_t bytes, uint64_t micros) {
    // At most 2^32 x 10^7 before the division: well within 64 bits.
    if (micros == 0) return DisplayLineRate();
    uint64_t bps = static_cast<uint64_t>(bytes) * 10000000u / micros;
    return bps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bps);
}

void FormatNumber(char* dest, uint32_t value, int width) {
    if (width <= 0) {
        dest[0] = '\0';
        return;
    }
    char digits[16];
    int count = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
    int grouped = count + (count - 1) / 3;
    int groupEvery = 3;
    if (grouped > width) {
        // Too long with separators: write the bare digits, or fill the
        // field with '#' when even those do not fit.
        if (count > width) {
            std::memset(dest, '#', static_cast<std::size_t>(width));
            dest[width] = '\0';
            return;
        }
        groupEvery = 0;
    }
    std::memset(dest, ' ', static_cast<std::size_t>(width));
    dest[width] = '\0';
    int pos = width - 1;
    int copied = 0;
    for (int i = count - 1; i >= 0; --i) {
        dest[pos--] = digits[i];
        ++copied;
        if (groupEvery != 0 && copied % groupEvery == 0 && i > 0) dest[pos--] = ',';
    }
}

void FormatSeconds(char* dest, uint32_t ms, int width) {
    if (width < 5) {
        // No room for a whole part, the point and three decimals.
        int n = width > 0 ? width : 0;
        std::memset(dest, '#', static_cast<std::size_t>(n));
        dest[n] = '\0';
        return;
    }
    FormatNumber(dest, ms / 1000u, width - 4);
    dest[width - 4] = '.';
    unsigned fraction = ms % 1000u;
    dest[width - 3] = static_cast<char>('0' + fraction / 100);
    dest[width - 2] = static_cast<char>('0' + fraction / 10 % 10);
    dest[width - 1] = static_cast<char>('0' + fraction % 10);
    dest[width] = '\0';
}

void LogEchoErrors(bool on) { echoErrors = on; }

void LogLine(const char* text) {
    if (echoErrors) EchoError(text);
    WriteLine(logStream, text);
    std::size_t length = std::strlen(text);
    if (length > 0xFFFF) length = 0xFFFF;
    uint16_t dropped = LineStoreAdd(text, static_cast<uint16_t>(length));
    ViewLineAdded(dropped);
}

void LogTxt(const char* text) { WriteLine(txtStream, text); }

void LogResult(const char* event, const char* file, uint32_t bytes, uint32_t ms, uint32_t bps, const char* remarks) {
    // Each text is held to TEXT_MAX characters, so the line always fits whole.
    char line[RECORD_LINE_SIZE];
    std::snprintf(line, sizeof line, "%.*s\t%.*s\t%u\t%u.%03u\t%u\t%.*s", TEXT_MAX, event, TEXT_MAX, file,
                  static_cast<unsigned>(bytes), static_cast<unsigned>(ms / 1000u), static_cast<unsigned>(ms % 1000u),
                  static_cast<unsigned>(bps), TEXT_MAX, remarks);
    LogTxt(line);

    char bytesText[NUMBER_FIELD + 1];
    char secondsText[NUMBER_FIELD + 1];
    char bpsText[NUMBER_FIELD + 1];
    FormatNumber(bytesText, bytes, NUMBER_FIELD);
    FormatSeconds(secondsText, ms, NUMBER_FIELD);
    FormatNumber(bpsText, bps, NUMBER_FIELD);
    std::snprintf(line, sizeof line, "%-10.*s %-16.*s %10s bytes %10s sec  %10s bps %-16.*s", TEXT_MAX, event, TEXT_MAX,
                  file, bytesText, secondsText, bpsText, TEXT_MAX, remarks);
    LogLine(line);
}

void OpenLogFiles() {
    // A test start may find the files still open (after EraseLogFiles):
    // close them first so no stream is lost.
    // Every test reports its own first write failure.
    CloseLogFiles();
    writeFailureReported = 0;
    OpenAppend(logStream, "LOG");
    OpenAppend(txtStream, "TXT");
}

void CloseLogFiles() {
    CloseStream(logStream);
    CloseStream(txtStream);
    ShowPendingBox();
}

void EraseLogFiles() {
    CloseLogFiles();
    char path[PATH_SIZE];
    if (LogPath(path, "LOG")) std::remove(path);
    if (LogPath(path, "TXT")) std::remove(path);
    OpenLogFiles();
}
