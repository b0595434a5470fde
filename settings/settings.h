// The one record of all settings, loaded from KOVLAN.INI in the working
// directory at start-up and written back at shutdown and after each settings
// dialog. Fields are named after their keys.
#pragma once

#include <cstdint>

constexpr int NOTEPAD_SIZE = 64;          // 63 characters
constexpr int AT_STRING_SIZE = 41;        // 40 characters
constexpr int FONT_NAME_SIZE = 64;        // 63 characters
constexpr int LOG_COMMENT_SIZE = 81;      // 80 characters
constexpr int FILE_LIST_SIZE = 128;       // 127 characters
constexpr int METRICS_ADDRESS_SIZE = 80;  // 79 characters

// 1 in the first copy running in the working directory: it uses the
// FirstCopy section, every later copy SecondCopy.
extern uint16_t firstCopy;

struct SettingsRecord {
    // General
    uint32_t Baud;
    uint16_t PassCount;
    uint16_t ConnectMode;
    uint16_t Bidirectional;
    char Notepad[NOTEPAD_SIZE];
    uint16_t TxBuffer;
    uint16_t RxBuffer;
    uint16_t ShowModem;
    uint16_t FastUpdate;
    // Read from the file but never written to it: they keep what the user
    // wrote there, and a file without them reads as before.
    uint16_t FlowControl;                       // FLOW_RTSCTS (key text "rtscts", the default) or FLOW_NONE ("none")
    uint16_t IdleTimeout;                       // seconds the far end may stay silent in a wait; 0 = no limit
    char MetricsAddress[METRICS_ADDRESS_SIZE];  // [HOST:]PORT served with /metrics; "" = none
    // Modem
    char ATSetup[AT_STRING_SIZE];
    char ATDial[AT_STRING_SIZE];
    char ATAnswer[AT_STRING_SIZE];
    char ATHangup[AT_STRING_SIZE];
    // Fonts
    char LogFont[FONT_NAME_SIZE];
    char BarFont[FONT_NAME_SIZE];
    uint16_t LogFontSize;
    uint16_t BarFontSize;
    // This copy's own section
    uint16_t Port;
    char LogComment[LOG_COMMENT_SIZE];
    char FileList[FILE_LIST_SIZE];
    int16_t X;
    int16_t Y;
    int16_t Width;
    int16_t Height;
    uint16_t Show;
    // The throughput chart's window; written only once it has been placed,
    // so a copy that never opens it keeps its file as it was.
    int16_t ChartX;
    int16_t ChartY;
    int16_t ChartWidth;  // 0: the default size
    int16_t ChartHeight;
};

constexpr uint16_t FLOW_NONE = 0;
constexpr uint16_t FLOW_RTSCTS = 1;

extern SettingsRecord Settings;

void LoadSettings();
// True when the last LoadSettings found no settings file (a first start in
// this directory: every setting is its default).
bool SettingsFileWasMissing();
// True when a regular file can be opened for reading at path.
bool FileExists(const char* path);
void SaveSettings(int16_t full);
// With frozen 1, SaveSettings leaves the file alone from now on: an
// unattended run's settings hold for that run only. 0 lets it write again.
void FreezeSettingsFile(int16_t frozen);
