// The main window's title.
#include "display/window_title.h"

#include <cstdio>

#include "display/drawing.h"
#include "platform/base/win.h"
#include "settings/settings.h"

// Builds the title in a 64-byte buffer, where snprintf cuts an overlong speedText, then hands it
// to the main window; null gives just "COM2:" for port 2.
void SetPortTitle(const char* speedText) {
    char title[64];
    if (speedText != nullptr) {
        std::snprintf(title, sizeof title, "COM%u: %s", static_cast<unsigned>(Settings.Port), speedText);
    } else {
        std::snprintf(title, sizeof title, "COM%u:", static_cast<unsigned>(Settings.Port));
    }
    SetWindowText(mainWindow, title);
}
