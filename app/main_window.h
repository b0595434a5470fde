// The main window's procedure, its menu commands and the placement bookkeeping.
#pragma once

#include <cstdint>

#include "platform/base/win.h"
#include "resources/ids.h"

// Speeds of the Baud popup, in the order of commands CMD_BAUD_FIRST to
// CMD_BAUD_LAST.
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
