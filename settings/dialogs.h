// The five modal dialogs.
#pragma once

#include "platform/base/win.h"

void CenterDialog(HWND window);
BOOL ModemCommandsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL LogCommentDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL BufferSizesDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL FileListDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The picture the About box shows; loaded with the other drawing objects.
extern HBITMAP noticeBitmap;
