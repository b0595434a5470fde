// What a first start in a directory without KOVLAN.INI tells the person at
// the window: which device each port is, and where the file list stands.
#pragma once

// A few lines on the log view (never in the LOG file): the device of COM1
// to COM4 and that [Ports] in KOVLAN.INI sets them, and, when the file list
// does not exist, that Edit File List makes one.
void ShowFirstStartLines();
