// The numbers of the program's resources, in one table: the menu commands
// (also the accelerators' commands), the dialogs and their controls, the
// accelerator table and the pictures. The menu and dialog tables, the window
// procedure and the dialog procedures all take their numbers from here.
#pragma once

#include <cstdint>

// Commands of the menu and the accelerators.
enum : uint16_t {
    CMD_START_TEST = 2001,
    CMD_STOP_TEST = 2002,
    CMD_SLAVE_MODE = 2003,
    CMD_EXIT = 2004,
    CMD_COM1 = 2005,
    CMD_COM2 = 2006,
    CMD_COM3 = 2007,
    CMD_COM4 = 2008,
    CMD_BAUD_FIRST = 2009,  // 921,600; one command a speed, down to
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
    // An unattended loopback test; in no menu.
    CMD_LOOPBACK_TEST = 2051,
};

// Dialog templates.
enum : uint16_t {
    DLG_ABOUT = 100,
    DLG_BUFFER_SIZES = 101,
    DLG_FILE_LIST = 102,
    DLG_MODEM_COMMANDS = 103,
    DLG_LOG_COMMENT = 104,
};

// Controls of the dialogs, beside OK (1) and Cancel (2). The edits are
// numbered from the top of their dialog down.
enum : uint16_t {
    IDC_EDIT1 = 109,
    IDC_EDIT2 = 110,
    IDC_EDIT3 = 111,
    IDC_EDIT4 = 112,
    IDC_CHECK = 1000,
    IDC_PICTURE = 1001,  // the About box's owner-drawn notice
};

// The accelerator table, the pictures and the menu's name.
constexpr uint16_t ACCEL_TABLE_ID = 101;
constexpr uint16_t BANNER_BITMAP_ID = 103;
constexpr uint16_t NOTICE_BITMAP_ID = 104;
constexpr uint16_t APP_ICON_ID = 1000;
// The About box names its icon in its template's text: "#" and APP_ICON_ID.
constexpr const char* APP_ICON_NAME = "#1000";
constexpr const char* MAIN_MENU_NAME = "KovlanMenu";
