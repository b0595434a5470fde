// Menu "KovlanMenu" and accelerator table 101.
#include <cstring>
#include <strings.h>

#include "platform/base/win.h"
#include "platform/ui/resources.h"

namespace {

constexpr MenuItemResource kTest[] = {
    {2001, "&Start Test (Dial)\tAlt+S"},
    {2003, "Sla&ve Mode (Answer)\tAlt+V"},
    {0, nullptr},
    {2002, "&Stop Test\tEsc"},
    {0, nullptr},
    {2050, "Throughput &Chart\tF5"},
    {0, nullptr},
    {2004, "E&xit\tAlt+X"},
};
constexpr MenuItemResource kPort[] = {
    {2005, "COM&1:\tAlt+1"}, {2006, "COM&2:\tAlt+2"}, {2007, "COM&3:\tAlt+3"},
    {2008, "COM&4:\tAlt+4"}, {0, nullptr},          {2042, "Buffer Sizes..."},
};
constexpr MenuItemResource kBaud[] = {
    {2009, "921,600"}, {2010, "460,800"}, {2011, "230,400"}, {2012, "115,200"},
    {2013, "57,600"},  {2014, "38,400"},  {2015, "28,800"},  {2016, "19,200"},
    {2017, "14,400"},  {2018, "9,600"},   {2019, "7,200"},   {2020, "4,800"},
    {2021, "2,400"},   {2022, "1,200"},
};
constexpr MenuItemResource kFileList[] = {
    {2023, "&One Pass Through List"},
    {2024, "&Repeat Until Stopped"},
    {0, nullptr},
    {2025, "&Edit File List...\tF4"},
    {2026, "&Change List File..."},
};
constexpr MenuItemResource kModem[] = {
    {2028, "&AT Commands..."},
};
constexpr MenuItemResource kConnection[] = {
    {2029, "&Direct Connect (No Modem)"},
    {2030, "Connect/Disconnect for Each &File"},
    {2031, "Connect/Disconnect for Each &Pass"},
    {2032, "Connect/Disconnect Once per &Test"},
    {0, nullptr},
    {2041, "Send &One Direction"},
    {2040, "Send &Both directions"},
};
constexpr MenuItemResource kLog[] = {
    {2033, "Erase &Screen\tAlt+E"},
    {2034, "Erase Log &Files"},
    {0, nullptr},
    {2044, "Set Log &Message..."},
    {0, nullptr},
    {2046, "&Display Log File...\tF3"},
};
constexpr MenuItemResource kHelp[] = {
    {2035, "&Help\tF1"},
    {0, nullptr},
    {2036, "&About KOVLAN..."},
};

template <int N>
constexpr PopupResource Popup(const char* text, const MenuItemResource (&items)[N]) {
    return PopupResource{text, items, N};
}

constexpr PopupResource kPopups[] = {
    Popup("&Test", kTest),       Popup("&Port", kPort),   Popup("&Baud", kBaud),
    Popup("&FileList", kFileList), Popup("&Modem", kModem), Popup("&Connection", kConnection),
    Popup("&Log", kLog),         Popup("&Help", kHelp),
};

constexpr MenuResource kMainMenu{"KovlanMenu", kPopups, 8};

constexpr uint8_t V = FVIRTKEY | FNOINVERT;
constexpr AccelResource kAccel[] = {
    {V, VK_F1, 2035},
    {V, VK_F3, 2046},
    {V, VK_F4, 2025},
    {V, VK_F5, 2050},
    {V, VK_ESCAPE, 2002},
    {V | FALT, '1', 2005},
    {V | FALT, '2', 2006},
    {V | FALT, '3', 2007},
    {V | FALT, '4', 2008},
    {V | FALT, 'S', 2001},
    {V | FALT, 'V', 2003},
    {V | FALT, 'X', 2004},
    {V | FALT, 'E', 2033},
};

constexpr AccelTableResource kAccelTable{101, kAccel, sizeof kAccel / sizeof kAccel[0]};

}  // namespace

const MenuResource* FindMenuResource(const char* name) {
    if (name == nullptr || IS_INTRESOURCE(name)) return nullptr;
    return strcasecmp(name, kMainMenu.name) == 0 ? &kMainMenu : nullptr;
}

const AccelTableResource* FindAccelResource(uint16_t id) {
    return id == kAccelTable.id ? &kAccelTable : nullptr;
}

const char* ImageResourcePath(uint16_t id) {
    switch (id) {
        case 103: return ":/kovlan/banner.png";
        case 104: return ":/kovlan/notice.png";
        case 1000: return ":/kovlan/kovlan.png";
        default: return nullptr;
    }
}
