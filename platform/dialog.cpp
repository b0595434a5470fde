// Modal dialogs from templates: not built yet; a dialog that cannot be made
// returns -1, as a failed dialog box does.
#include "platform/win.h"

int DialogBox(HINSTANCE, LPCSTR, HWND, DLGPROC) { return -1; }
