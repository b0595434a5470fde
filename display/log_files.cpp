// Throughput figures, numbers for people, result records and the two log
// files of the current port: KOV_COM<port>.LOG (every on-screen line) and
// KOV_COM<port>.TXT (tab-separated results and test headers).
#include "display/log_files.h"

#include <cstdio>
#include <cstring>

#include "app/shell.h"
#include "display/line_store.h"
#include "display/log_view.h"
#include "settings/settings.h"

namespace {

FILE* logFile = nullptr;
FILE* txtFile = nullptr;

constexpr int RECORD_LINE_SIZE = 128;
constexpr int NUMBER_FIELD = 10;

// Writes the text and CR LF to a stream when it is open.
void WriteLine(FILE* file, const char* text) {
    if (file == nullptr) return;
    std::fwrite(text, 1, std::strlen(text), file);
    std::fwrite("\r\n", 1, 2, file);
}

// "%s/KOV_COM%u.<ext>" in the working directory; 0 when it does not fit.
int LogPath(char* dest, const char* extension) {
    int n = std::snprintf(dest, PATH_SIZE, "%s%cKOV_COM%u.%s", workDir, PATH_SEPARATOR,
                          static_cast<unsigned>(Settings.Port), extension);
    return n > 0 && n < PATH_SIZE;
}

FILE* OpenAppend(const char* extension) {
    char path[PATH_SIZE];
    if (!LogPath(path, extension)) return nullptr;
    return std::fopen(path, "ab");
}

}  // namespace

uint32_t ComputeBps(uint32_t bytes, uint32_t ms) {
    // Scaled so the product stays in 32 bits for the first three rows; the
    // last row's product is formed in 64 bits so large counts stay right.
    uint64_t numerator;
    uint32_t divisor;
    if (bytes < 100000u) {
        numerator = bytes * 10000u;
        divisor = ms;
    } else if (bytes < 1000000u) {
        numerator = bytes * 1000u;
        divisor = ms / 10u;
    } else if (bytes < 10000000u) {
        numerator = bytes * 100u;
        divisor = ms / 100u;
    } else {
        numerator = static_cast<uint64_t>(bytes) * 10u;
        divisor = ms / 1000u;
    }
    if (divisor == 0) return Settings.Baud;
    uint64_t bps = numerator / divisor;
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

void LogLine(const char* text) {
    WriteLine(logFile, text);
    std::size_t length = std::strlen(text);
    if (length > 0xFFFF) length = 0xFFFF;
    uint16_t dropped = LineStoreAdd(text, static_cast<uint16_t>(length));
    ViewLineAdded(dropped);
}

void LogTxt(const char* text) { WriteLine(txtFile, text); }

void LogResult(const char* event, const char* file, uint32_t bytes, uint32_t ms, uint32_t bps,
               const char* remarks) {
    char line[RECORD_LINE_SIZE];
    std::snprintf(line, sizeof line, "%s\t%s\t%u\t%u.%03u\t%u\t%s", event, file,
                  static_cast<unsigned>(bytes), static_cast<unsigned>(ms / 1000u),
                  static_cast<unsigned>(ms % 1000u), static_cast<unsigned>(bps), remarks);
    LogTxt(line);

    char bytesText[NUMBER_FIELD + 1];
    char secondsText[NUMBER_FIELD + 1];
    char bpsText[NUMBER_FIELD + 1];
    FormatNumber(bytesText, bytes, NUMBER_FIELD);
    FormatSeconds(secondsText, ms, NUMBER_FIELD);
    FormatNumber(bpsText, bps, NUMBER_FIELD);
    std::snprintf(line, sizeof line, "%-10s %-16s %10s bytes %10s sec  %10s bps %-16s", event,
                  file, bytesText, secondsText, bpsText, remarks);
    LogLine(line);
}

void OpenLogFiles() {
    // A test start may find the files still open (after EraseLogFiles):
    // close them first so no stream is lost.
    CloseLogFiles();
    logFile = OpenAppend("LOG");
    txtFile = OpenAppend("TXT");
}

void CloseLogFiles() {
    if (logFile != nullptr) std::fclose(logFile);
    if (txtFile != nullptr) std::fclose(txtFile);
    logFile = nullptr;
    txtFile = nullptr;
}

void EraseLogFiles() {
    CloseLogFiles();
    char path[PATH_SIZE];
    if (LogPath(path, "LOG")) std::remove(path);
    if (LogPath(path, "TXT")) std::remove(path);
    OpenLogFiles();
}
