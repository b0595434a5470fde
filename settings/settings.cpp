// Loading and saving the settings record. The sections General, Modem and
// Fonts are shared by every copy of the program; each copy keeps its port, log
// comment, file list and window placement in a section of its own, FirstCopy
// for the first copy and SecondCopy for any later one.
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/base/decimal.h"
#include "platform/base/win.h"
#include "settings/paths.h"

uint16_t firstCopy = 0;
SettingsRecord Settings{};

static_assert(FILE_LIST_SIZE == PATH_SIZE, "the file list path is joined in a path buffer");

namespace {

constexpr const char* GENERAL = "General";
constexpr const char* MODEM = "Modem";
constexpr const char* FONTS = "Fonts";

// 0x8000 as a 16-bit position or size lets the platform choose.
constexpr int PLACEMENT_DEFAULT = 32768;

bool settingsFileMissing = false;

const char* CopySection() { return firstCopy == 1 ? "FirstCopy" : "SecondCopy"; }

uint16_t ReadNumber(const char* section, const char* key, int defaultValue) {
    return static_cast<uint16_t>(GetPrivateProfileInt(section, key, defaultValue, settingsPath));
}

// Positions and sizes are stored as their 16-bit pattern read as unsigned.
int16_t ReadSigned(const char* section, const char* key, int defaultValue) {
    return static_cast<int16_t>(ReadNumber(section, key, defaultValue));
}

void ReadText(const char* section, const char* key, const char* defaultText, char* buffer, int size) {
    GetPrivateProfileString(section, key, defaultText, buffer, size, settingsPath);
}

// Leading white space, then the decimal digits up to the first other
// character; no digits (or a sign) give 0. Wider than 16 bits: 115200 must
// survive; a number past 32 bits stays at the largest.
uint32_t ParseBaud(const char* text) {
    const long value = ReadLeadingNumber(text, false);
    return value > static_cast<long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(value);
}

// Set for an unattended run: nothing it changes reaches the file.
bool settingsFrozen = false;

// FlowControl: "none" (any case) turns flow control off; anything else
// keeps the RTS/CTS default.
uint16_t ReadFlowControl() {
    char text[16];
    ReadText(GENERAL, "FlowControl", "rtscts", text, sizeof text);
    for (char* c = text; *c != '\0'; ++c)
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    return std::strcmp(text, "none") == 0 ? FLOW_NONE : FLOW_RTSCTS;
}

// The reason of the first write of a save that failed; 0 while all went well.
// A save stops at its first failure: the rest would fail the same way.
int saveError = 0;

void WriteText(const char* section, const char* key, const char* value) {
    if (saveError != 0) return;
    errno = 0;
    if (!WritePrivateProfileString(section, key, value, settingsPath)) {
        saveError = errno != 0 ? errno : EIO;
    }
}

void ReportSaveFailure() {
    char text[PATH_SIZE + 128];
    std::snprintf(text, sizeof text, "Cannot save settings to %s:\n\n%s", settingsPath, std::strerror(saveError));
    ErrorBox(text);
}

void WriteNumber(const char* section, const char* key, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    WriteText(section, key, text);
}

void WriteSigned(const char* section, const char* key, int16_t value) {
    WriteNumber(section, key, static_cast<uint16_t>(value));
}

}  // namespace

bool FileExists(const char* path) {
    HFILE file = _lopen(path, OF_READ);
    if (file == HFILE_ERROR) return false;
    _lclose(file);
    return true;
}

bool SettingsFileWasMissing() { return settingsFileMissing; }

void LoadSettings() {
    settingsFileMissing = !FileExists(settingsPath);
    char baud[128];
    ReadText(GENERAL, "Baud", "19200", baud, sizeof baud);
    Settings.Baud = ParseBaud(baud);
    Settings.PassCount = ReadNumber(GENERAL, "PassCount", 1);
    Settings.ConnectMode = ReadNumber(GENERAL, "ConnectMode", 3);
    Settings.Bidirectional = ReadNumber(GENERAL, "Bidirectional", 0);
    ReadText(GENERAL, "Notepad", "NOTEPAD", Settings.Notepad, NOTEPAD_SIZE);
    Settings.TxBuffer = ReadNumber(GENERAL, "TxBuffer", 20000);
    Settings.RxBuffer = ReadNumber(GENERAL, "RxBuffer", 20000);
    Settings.ShowModem = ReadNumber(GENERAL, "ShowModem", 1);
    Settings.FastUpdate = ReadNumber(GENERAL, "FastUpdate", 0);
    Settings.FlowControl = ReadFlowControl();
    Settings.IdleTimeout = ReadNumber(GENERAL, "IdleTimeout", 0);
    ReadText(GENERAL, "MetricsAddress", "", Settings.MetricsAddress, METRICS_ADDRESS_SIZE);

    ReadText(MODEM, "ATSetup", "&F W1 S37=15", Settings.ATSetup, AT_STRING_SIZE);
    ReadText(MODEM, "ATDial", "DT 555-1212", Settings.ATDial, AT_STRING_SIZE);
    ReadText(MODEM, "ATAnswer", "S0=1", Settings.ATAnswer, AT_STRING_SIZE);
    ReadText(MODEM, "ATHangup", "H S0=0", Settings.ATHangup, AT_STRING_SIZE);

    ReadText(FONTS, "LogFont", "Courrier", Settings.LogFont, FONT_NAME_SIZE);
    ReadText(FONTS, "BarFont", "Helv", Settings.BarFont, FONT_NAME_SIZE);
    Settings.LogFontSize = ReadNumber(FONTS, "LogFontSize", 10);
    Settings.BarFontSize = ReadNumber(FONTS, "BarFontSize", 9);

    const char* own = CopySection();
    Settings.Port = ReadNumber(own, "Port", 1);
    ReadText(own, "LogComment", "Throughput Test", Settings.LogComment, LOG_COMMENT_SIZE);
    ReadText(own, "FileList", "KOVLAN.TXT", Settings.FileList, FILE_LIST_SIZE);
    Settings.X = ReadSigned(own, "X", PLACEMENT_DEFAULT);
    Settings.Y = ReadSigned(own, "Y", PLACEMENT_DEFAULT);
    Settings.Height = ReadSigned(own, "Height", PLACEMENT_DEFAULT);
    Settings.Width = ReadSigned(own, "Width", PLACEMENT_DEFAULT);
    Settings.Show = ReadNumber(own, "Show", 1);
    // A show state that would hide the window leaves the program with no
    // window at all: it is taken as the normal state.
    if (Settings.Show == SW_HIDE) Settings.Show = SW_SHOWNORMAL;
    Settings.ChartX = ReadSigned(own, "ChartX", 0);
    Settings.ChartY = ReadSigned(own, "ChartY", 0);
    Settings.ChartWidth = ReadSigned(own, "ChartWidth", 0);
    Settings.ChartHeight = ReadSigned(own, "ChartHeight", 0);

    // The file list is always kept as a path. A bare name is taken to be in
    // the working directory; when the joined path would not fit the field,
    // the name stays as it was stored.
    static_assert(FILE_LIST_SIZE == PATH_SIZE, "the file list is kept as a path");
    PathInWorkDir(Settings.FileList, Settings.FileList);
}

void FreezeSettingsFile(int16_t frozen) { settingsFrozen = frozen != 0; }

void SaveSettings(int16_t full) {
    if (settingsFrozen) return;
    saveError = 0;
    if (firstCopy == 1 || full != 0) {
        char baud[16];
        std::snprintf(baud, sizeof baud, "%lu", static_cast<unsigned long>(Settings.Baud));
        WriteText(GENERAL, "Baud", baud);
        WriteNumber(GENERAL, "PassCount", Settings.PassCount);
        // Written as Connectmode; keys match without regard to case, so it is
        // read back as ConnectMode.
        WriteNumber(GENERAL, "Connectmode", Settings.ConnectMode);
        WriteNumber(GENERAL, "Bidirectional", Settings.Bidirectional);
        WriteText(GENERAL, "Notepad", Settings.Notepad);
        WriteNumber(GENERAL, "TxBuffer", Settings.TxBuffer);
        WriteNumber(GENERAL, "RxBuffer", Settings.RxBuffer);
        WriteNumber(GENERAL, "ShowModem", Settings.ShowModem);
        WriteNumber(GENERAL, "FastUpdate", Settings.FastUpdate);

        WriteText(FONTS, "LogFont", Settings.LogFont);
        WriteNumber(FONTS, "LogFontSize", Settings.LogFontSize);
        WriteText(FONTS, "BarFont", Settings.BarFont);
        WriteNumber(FONTS, "BarFontSize", Settings.BarFontSize);

        WriteText(MODEM, "ATSetup", Settings.ATSetup);
        WriteText(MODEM, "ATDial", Settings.ATDial);
        WriteText(MODEM, "ATAnswer", Settings.ATAnswer);
        WriteText(MODEM, "ATHangup", Settings.ATHangup);
    }

    const char* own = CopySection();
    WriteNumber(own, "Port", Settings.Port);
    WriteText(own, "LogComment", Settings.LogComment);
    WriteText(own, "FileList", Settings.FileList);
    WriteSigned(own, "X", Settings.X);
    WriteSigned(own, "Y", Settings.Y);
    WriteSigned(own, "Width", Settings.Width);
    WriteSigned(own, "Height", Settings.Height);
    WriteNumber(own, "Show", Settings.Show);
    if (Settings.ChartWidth > 0 && Settings.ChartHeight > 0) {
        WriteSigned(own, "ChartX", Settings.ChartX);
        WriteSigned(own, "ChartY", Settings.ChartY);
        WriteSigned(own, "ChartWidth", Settings.ChartWidth);
        WriteSigned(own, "ChartHeight", Settings.ChartHeight);
    }
    if (saveError != 0) ReportSaveFailure();
}
