// What tests and tools may do with an open modal dialog. The dialog calls
// themselves (DialogBox, EndDialog, GetDlgItem and the rest) are in win.h.
#pragma once

#include "platform/base/win.h"

// Called once for every dialog that DialogBox opens, after WM_INITDIALOG, while
// the dialog is open: it may set texts, read controls and press buttons. When
// the dialog is still open after the hook returns and nobody can see it (the
// offscreen platform), it is cancelled as if Escape had been pressed. Null
// removes the hook.
using DialogHook = void (*)(HWND dialog);
void PlatformSetDialogHook(DialogHook hook);

// Acts as the user would: a key (a Qt::Key code) to the control that has the
// focus, the close box of the caption, a click on a button, typing a text into
// a control key by key.
void PlatformDialogKey(HWND dialog, int qtKey);
void PlatformDialogCloseBox(HWND dialog);
void PlatformDialogClick(HWND dialog, int id);
void PlatformDialogType(HWND dialog, int id, const char* text);

// The control that has the focus, or null.
HWND PlatformDialogFocus(HWND dialog);
// Pixels per 4 horizontal and per 8 vertical dialog units.
void PlatformDialogBaseUnits(HWND dialog, int* unitX, int* unitY);
// True while the control is shown and enabled.
bool PlatformControlEnabled(HWND control);

// With show 1, message boxes are shown and run their modal loop even where
// nobody can see them (the offscreen platform), instead of becoming a line on
// standard error: for tests of what happens while a box is open. 0 restores
// the default.
void PlatformShowBoxesWithoutDisplay(int show);
// With on 1, message boxes become that line on standard error even on a
// display, so an unattended run never waits for someone to answer one.
void PlatformBoxesAsLines(int on);
// A box shown as a line names the program ("name: text") instead of its
// caption; null brings the caption back. Such a line is left out when its
// text is one that PlatformErrorLine wrote a little earlier (an error that
// was logged and then boxed says the same thing twice).
void PlatformBoxLinesNamed(const char* name);
// One line "name: text" on standard error, with the name given above (the
// text alone without one); line breaks in text become spaces.
void PlatformErrorLine(const char* text);
