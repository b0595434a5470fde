// The program's resources: the menu, the accelerator table, the dialog
// templates and the pictures, compiled into the program.
#pragma once

#include <cstdint>

struct MenuItemResource {
    uint16_t id;       // 0 for a separator
    const char* text;  // null for a separator
};

struct PopupResource {
    const char* text;
    const MenuItemResource* items;
    int count;
};

struct MenuResource {
    const char* name;
    const PopupResource* popups;
    int count;
};

// Flags of an accelerator entry.
constexpr uint8_t FVIRTKEY = 0x01;
constexpr uint8_t FNOINVERT = 0x02;
constexpr uint8_t FSHIFT = 0x04;
constexpr uint8_t FCONTROL = 0x08;
constexpr uint8_t FALT = 0x10;

struct AccelResource {
    uint8_t flags;
    uint16_t key;
    uint16_t command;
};

struct AccelTableResource {
    uint16_t id;
    const AccelResource* entries;
    int count;
};

const MenuResource* FindMenuResource(const char* name);
const AccelTableResource* FindAccelResource(uint16_t id);
// Qt resource path of a bitmap or icon, or null.
const char* ImageResourcePath(uint16_t id);
