// The main menu and its accelerator table.
#include <cstring>
#include <strings.h>

#include "platform/base/win.h"
#include "platform/ui/resources.h"
#include "resources/ids.h"

namespace {

// Holds the menu bar, its shortcut keys and the picture paths as constant data, found by name or
// number through the three functions at the end. Item arrays are wrapped by Popup into kPopups,
// which kMainMenu points to. The key named after a tab in an item's text is only a label: the key
// itself works through kAccel, so the two must be changed together. A row of 0 and nullptr is a
// separator.
constexpr MenuItemResource kTest[] = {
    {CMD_START_TEST, "&Start Test (Dial)\tAlt+S"},
    {CMD_SLAVE_MODE, "Sla&ve Mode (Answer)\tAlt+V"},
    {0, nullptr},
    {CMD_STOP_TEST, "&Stop Test\tEsc"},
    {0, nullptr},
    {CMD_CHART, "Throughput &Chart\tF5"},
    {0, nullptr},
    {CMD_EXIT, "E&xit\tAlt+X"},
};
constexpr MenuItemResource kPort[] = {
    {CMD_COM1, "COM&1:\tAlt+1"},
    {CMD_COM2, "COM&2:\tAlt+2"},
    {CMD_COM3, "COM&3:\tAlt+3"},
    {CMD_COM4, "COM&4:\tAlt+4"},
    {0, nullptr},
    {CMD_BUFFER_SIZES, "Buffer Sizes..."},
};
// One command a speed, from CMD_BAUD_FIRST to CMD_BAUD_LAST.
constexpr MenuItemResource kBaud[] = {
    {CMD_BAUD_FIRST, "921,600"},     {CMD_BAUD_FIRST + 1, "460,800"}, {CMD_BAUD_FIRST + 2, "230,400"},
    {CMD_BAUD_FIRST + 3, "115,200"}, {CMD_BAUD_FIRST + 4, "57,600"},  {CMD_BAUD_FIRST + 5, "38,400"},
    {CMD_BAUD_FIRST + 6, "28,800"},  {CMD_BAUD_FIRST + 7, "19,200"},  {CMD_BAUD_FIRST + 8, "14,400"},
    {CMD_BAUD_FIRST + 9, "9,600"},   {CMD_BAUD_FIRST + 10, "7,200"},  {CMD_BAUD_FIRST + 11, "4,800"},
    {CMD_BAUD_FIRST + 12, "2,400"},  {CMD_BAUD_FIRST + 13, "1,200"},
};
// 2009 + 13 = 2022: renumbering one end of the range alone stops the build. The order of the rows
// is not checked.
static_assert(CMD_BAUD_FIRST + 13 == CMD_BAUD_LAST);
constexpr MenuItemResource kFileList[] = {
    {CMD_ONE_PASS, "&One Pass Through List"},  {CMD_REPEAT, "&Repeat Until Stopped"},     {0, nullptr},
    {CMD_EDIT_LIST, "&Edit File List...\tF4"}, {CMD_CHANGE_LIST, "&Change List File..."},
};
constexpr MenuItemResource kModem[] = {
    {CMD_AT_COMMANDS, "&AT Commands..."},
};
// Row order sets the order on screen, not the command numbers: 2041 stands before 2040 here.
constexpr MenuItemResource kConnection[] = {
    {CMD_DIRECT, "&Direct Connect (No Modem)"},
    {CMD_PER_FILE, "Connect/Disconnect for Each &File"},
    {CMD_PER_PASS, "Connect/Disconnect for Each &Pass"},
    {CMD_PER_TEST, "Connect/Disconnect Once per &Test"},
    {0, nullptr},
    {CMD_ONE_WAY, "Send &One Direction"},
    {CMD_BOTH_WAYS, "Send &Both directions"},
};
constexpr MenuItemResource kLog[] = {
    {CMD_ERASE_SCREEN, "Erase &Screen\tAlt+E"},
    {CMD_ERASE_LOGS, "Erase Log &Files"},
    {0, nullptr},
    {CMD_LOG_MESSAGE, "Set Log &Message..."},
    {0, nullptr},
    {CMD_DISPLAY_LOG, "&Display Log File...\tF3"},
};
constexpr MenuItemResource kHelp[] = {
    {CMD_HELP, "&Help\tF1"},
    {0, nullptr},
    {CMD_ABOUT, "&About KOVLAN..."},
};

// Takes the length from the array's type, separators included, so kTest gives 8. The rows are
// pointed to, not copied.
template <int N>
constexpr PopupResource Popup(const char* text, const MenuItemResource (&items)[N]) {
    return PopupResource{text, items, N};
}

constexpr PopupResource kPopups[] = {
    Popup("&Test", kTest),         Popup("&Port", kPort),   Popup("&Baud", kBaud),
    Popup("&FileList", kFileList), Popup("&Modem", kModem), Popup("&Connection", kConnection),
    Popup("&Log", kLog),           Popup("&Help", kHelp),
};

// The 8 is the number of rows in kPopups and must change with them.
constexpr MenuResource kMainMenu{MAIN_MENU_NAME, kPopups, 8};

// FVIRTKEY makes the keys virtual key codes, where letters are capitals: 'S' is the S key, but 's'
// has the value of VK_F4.
constexpr uint8_t V = FVIRTKEY | FNOINVERT;
constexpr AccelResource kAccel[] = {
    {V, VK_F1, CMD_HELP},
    {V, VK_F3, CMD_DISPLAY_LOG},
    {V, VK_F4, CMD_EDIT_LIST},
    {V, VK_F5, CMD_CHART},
    {V, VK_ESCAPE, CMD_STOP_TEST},
    {V | FALT, '1', CMD_COM1},
    {V | FALT, '2', CMD_COM2},
    {V | FALT, '3', CMD_COM3},
    {V | FALT, '4', CMD_COM4},
    {V | FALT, 'S', CMD_START_TEST},
    {V | FALT, 'V', CMD_SLAVE_MODE},
    {V | FALT, 'X', CMD_EXIT},
    {V | FALT, 'E', CMD_ERASE_SCREEN},
};

constexpr AccelTableResource kAccelTable{ACCEL_TABLE_ID, kAccel, sizeof kAccel / sizeof kAccel[0]};

}  // namespace

const MenuResource* FindMenuResource(const char* name) {
    // A resource name may be a small number held in the pointer; strcasecmp would read it as an
    // address, so it is turned away first.
    if (name == nullptr || IS_INTRESOURCE(name)) return nullptr;
    // Case does not matter: "KOVLANMENU" finds the menu too.
    return strcasecmp(name, kMainMenu.name) == 0 ? &kMainMenu : nullptr;
}

// Numbers are unique only within a kind of resource: 101 is also DLG_BUFFER_SIZES.
const AccelTableResource* FindAccelResource(uint16_t id) { return id == kAccelTable.id ? &kAccelTable : nullptr; }

// The ":/" prefix makes these Qt resource paths, not files on disk. An unknown number gives null,
// which callers must check.
const char* ImageResourcePath(uint16_t id) {
    switch (id) {
        case BANNER_BITMAP_ID: return ":/kovlan/banner.png";
        case NOTICE_BITMAP_ID: return ":/kovlan/notice.png";
        case APP_ICON_ID: return ":/kovlan/kovlan.png";
        default: return nullptr;
    }
}
