// Dialog procedures: placeholders until the dialogs are built.
#include "settings/dialogs.h"

void CenterDialog(HWND) {}
BOOL ModemCommandsDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
BOOL AboutDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
BOOL LogCommentDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
BOOL BufferSizesDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
BOOL FileListDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
