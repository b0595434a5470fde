// Progress lines on standard error while an unattended run works through
// its files, so someone at a terminal sees each file as it completes.
#include "display/progress_lines.h"

#include <cstdio>
#include <cstring>

#include "display/display_hooks.h"
#include "platform/base/copy_text.h"
#include "settings/settings.h"

namespace {

bool progressOn = false;
// Records of both directions come by whatever the direction setting says.
bool bothDirections = false;

constexpr int LINE_SIZE = 256;
constexpr int NUMBER_SIZE = 16;

// The digits of value in groups of three, "20,034".
void Grouped(char* dest, uint64_t value) {
    char digits[24];
    int count = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    int out = 0;
    for (int i = 0; i < count && out < NUMBER_SIZE * 2 - 1; ++i) {
        if (i > 0 && (count - i) % 3 == 0) dest[out++] = ',';
        dest[out++] = digits[i];
    }
    dest[out] = '\0';
}

// "received " or "sent " in a two-way test, where both directions' files
// come by; nothing in a one-way test.
const char* DirectionWord(int16_t direction) {
    if (Settings.Bidirectional == 0 && !bothDirections) return "";
    return direction == PROGRESS_SENT ? "sent " : "received ";
}

// The words of a log's error line without its stars and the receiver's
// prefix: "*** Receive Error: WHY ***" gives WHY.
void Words(char* dest, int size, const char* text) {
    const char* begin = text;
    if (std::strncmp(begin, "*** ", 4) == 0) begin += 4;
    if (std::strncmp(begin, "Receive Error: ", 15) == 0) begin += 15;
    std::size_t length = std::strlen(begin);
    if (length >= 4 && std::strcmp(begin + length - 4, " ***") == 0) length -= 4;
    if (length >= static_cast<std::size_t>(size)) length = static_cast<std::size_t>(size - 1);
    std::memcpy(dest, begin, length);
    dest[length] = '\0';
}

void Write(const char* line) {
    // One write with its newline, so lines of other output never cut it.
    char buffer[LINE_SIZE + 2];
    int n = std::snprintf(buffer, sizeof buffer, "%s\n", line);
    if (n <= 0) return;
    std::fwrite(buffer, 1, std::strlen(buffer), stderr);
    std::fflush(stderr);
}

}  // namespace

void BatchProgressOn(bool on) { progressOn = on; }

void BatchProgressBothWays(bool on) { bothDirections = on; }

void FormatProgressRecord(char* line, int size, int16_t direction, const char* file, uint32_t bytes, uint32_t ms,
                          int64_t us, uint32_t bps) {
    char bytesText[NUMBER_SIZE * 2];
    char bpsText[NUMBER_SIZE * 2];
    Grouped(bytesText, bytes);
    Grouped(bpsText, bps);
    // Whole thousandths of a second, rounded to the nearest.
    uint64_t thousandths = us >= 0 ? (static_cast<uint64_t>(us) + 500) / 1000 : ms;
    uint32_t baud = DisplayLineRate() != 0 ? DisplayLineRate() : 1;
    uint64_t ratio = (static_cast<uint64_t>(bps) * 1000 + baud / 2) / baud;
    std::snprintf(line, static_cast<std::size_t>(size), "%s%s %s B %llu.%03u s %s bps %llu.%03u",
                  DirectionWord(direction), file, bytesText, static_cast<unsigned long long>(thousandths / 1000),
                  static_cast<unsigned>(thousandths % 1000), bpsText, static_cast<unsigned long long>(ratio / 1000),
                  static_cast<unsigned>(ratio % 1000));
}

void FormatProgressFailure(char* line, int size, int16_t direction, const char* file, const char* text) {
    char why[LINE_SIZE];
    Words(why, sizeof why, text);
    // A file this copy could not send is named in its line: "WHY: PATH".
    char* colon = std::strstr(why, ": ");
    if ((file == nullptr || file[0] == '\0') && direction == PROGRESS_SENT && colon != nullptr) {
        *colon = '\0';
        file = colon + 2;
    }
    std::snprintf(line, static_cast<std::size_t>(size), "%s%s failed: %s", DirectionWord(direction),
                  file != nullptr && file[0] != '\0' ? file : "(unknown file)", why);
}

void BatchProgressRecord(int16_t direction, const char* file, uint32_t bytes, uint32_t ms, int64_t us, uint32_t bps) {
    if (!progressOn) return;
    char line[LINE_SIZE];
    FormatProgressRecord(line, sizeof line, direction, file, bytes, ms, us, bps);
    Write(line);
}

void BatchProgressFailure(int16_t direction, const char* file, const char* text) {
    if (!progressOn) return;
    char line[LINE_SIZE];
    FormatProgressFailure(line, sizeof line, direction, file, text);
    Write(line);
}
