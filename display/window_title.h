// The main window's title: the port and, while it is open, its line speed.
#pragma once

// Sets the title "COMn:" for the Port setting, followed by a blank and
// speedText when one is given ("COM2: 115200 bps").
void SetPortTitle(const char* speedText = nullptr);
