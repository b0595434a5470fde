// The form of a program's resources, which the window system reads: the
// menu, the accelerator table, the dialog templates and the pictures. The
// program compiles its own tables in (resources/) and defines the lookups
// declared here.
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

// Dialog templates. Positions and sizes are in dialog units: a quarter of the
// dialog font's average character width across, an eighth of its height down.
// A dialog's size is that of its inside, below the caption.
struct DialogItemResource {
    const char* className;  // "BUTTON", "EDIT" or "STATIC"
    const char* text;       // an icon names its resource as "#1000"
    uint16_t id;            // 0xFFFF for controls the program never addresses
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    uint32_t style;
};

struct DialogResource {
    uint16_t id;
    const char* caption;
    int16_t x;  // relative to the owner window's client area
    int16_t y;
    int16_t cx;
    int16_t cy;
    uint32_t style;
    const char* fontName;
    uint16_t fontSize;  // points
    const DialogItemResource* items;
    int count;
};

constexpr uint16_t DIALOG_STATIC_ID = 0xFFFF;

const DialogResource* FindDialogResource(uint16_t id);
