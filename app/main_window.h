// The main window's procedure, its menu commands and the placement bookkeeping.
#pragma once

#include <cstdint>

#include "platform/base/win.h"

// Command numbers of the menu and the accelerators.
enum : uint16_t {
    CMD_START_TEST = 2001,
    CMD_STOP_TEST = 2002,
    CMD_SLAVE_MODE = 2003,
    CMD_EXIT = 2004,
    CMD_COM1 = 2005,
    CMD_COM4 = 2008,
    CMD_BAUD_FIRST = 2009,  // 921,600
    CMD_BAUD_LAST = 2022,   // 1,200
    CMD_ONE_PASS = 2023,
    CMD_REPEAT = 2024,
    CMD_EDIT_LIST = 2025,
    CMD_CHANGE_LIST = 2026,
    CMD_AT_COMMANDS = 2028,
    CMD_DIRECT = 2029,
    CMD_PER_FILE = 2030,
    CMD_PER_PASS = 2031,
    CMD_PER_TEST = 2032,
    CMD_ERASE_SCREEN = 2033,
    CMD_ERASE_LOGS = 2034,
    CMD_HELP = 2035,
    CMD_ABOUT = 2036,
    CMD_BOTH_WAYS = 2040,
    CMD_ONE_WAY = 2041,
    CMD_BUFFER_SIZES = 2042,
    CMD_LOG_MESSAGE = 2044,
    CMD_DISPLAY_LOG = 2046,
    CMD_CHART = 2050,  // reachable during a test: the Test popup is never greyed
};

// Dialog resources.
enum : uint16_t {
    DLG_ABOUT = 100,
    DLG_BUFFER_SIZES = 101,
    DLG_FILE_LIST = 102,
    DLG_MODEM_COMMANDS = 103,
    DLG_LOG_COMMENT = 104,
};

// Speeds of the Baud popup, in the order of commands 2009 to 2022.
extern const uint32_t BaudMenuSpeeds[14];

LRESULT MAINWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void OnCommand(uint16_t id);
void OnInitMenuPopup(uint16_t position);
void RecordPlacement();
// The smallest outer size of the main window: one that shows the menu bar and
// the status band's labels, lamps and name cells.
void AnswerMinMaxInfo(MINMAXINFO* info);

// The chart window's place and size, if it was opened, go to the settings.
void KeepChartPlace();
