// The first start in a directory: every setting is its default, so the
// window says which devices the ports are before a test waits on one.
#include "app/first_start.h"

#include <cstdio>

#include "app/shell.h"
#include "platform/comm/comm.h"
#include "settings/settings.h"

void ShowFirstStartLines() {
    char line[PATH_SIZE + 96];
    ScreenLine("No KOVLAN.INI in this directory: the settings are the defaults.");
    for (unsigned port = 1; port <= 4; ++port) {
        char device[PATH_SIZE];
        if (!CommDevicePath(port, device, sizeof device)) continue;
        std::snprintf(line, sizeof line, "COM%u is %s%s", port, device,
                      port == Settings.Port ? " (this copy's port)" : "");
        ScreenLine(line);
    }
    ScreenLine("The keys COM1 to COM4 of section [Ports] in KOVLAN.INI set each port's device.");
    if (!FileExists(Settings.FileList)) {
        std::snprintf(line, sizeof line, "The file list %s is missing: Edit File List (FileList menu) makes one.",
                      Settings.FileList);
        ScreenLine(line);
    }
}
