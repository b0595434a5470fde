// The five modal dialogs: modem commands, About, log comment, buffer sizes and
// the file list name. Each centres itself across the screen when it opens,
// fills its controls from Settings and, on OK, writes them back; Cancel (also
// Escape and the close box) leaves Settings as it was.
#include "settings/dialogs.h"

#include <cstdio>
#include <cstring>

#include "platform/base/copy_text.h"
#include "platform/base/decimal.h"
#include "platform/base/win.h"
#include "resources/ids.h"
#include "settings/paths.h"
#include "settings/settings.h"

HBITMAP noticeBitmap = nullptr;

namespace {

constexpr int AT_LIMIT = 40;
constexpr int COMMENT_LIMIT = 80;
constexpr int BUFFER_TEXT_LIMIT = 15;
constexpr int FILE_LIST_LIMIT = 127;

constexpr int BUFFER_MIN = 1024;
constexpr int BUFFER_MAX = 32767;

void LimitText(HWND dialog, int id, int limit) {
    SendDlgItemMessage(dialog, id, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
}

void FillEdit(HWND dialog, int id, int limit, const char* text) {
    LimitText(dialog, id, limit);
    SetDlgItemText(dialog, id, text);
}

void SetCheck(HWND dialog, int id, uint16_t value) {
    SendDlgItemMessage(dialog, id, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

uint16_t GetCheck(HWND dialog, int id) { return SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0) != 0 ? 1 : 0; }

uint16_t ReadBufferSize(HWND dialog, int id) {
    char text[BUFFER_TEXT_LIMIT + 1];
    GetDlgItemText(dialog, id, text, sizeof text);
    long value = ReadLeadingNumber(text, true);
    if (value < BUFFER_MIN) value = BUFFER_MIN;
    if (value > BUFFER_MAX) value = BUFFER_MAX;
    return static_cast<uint16_t>(value);
}

}  // namespace

void CenterDialog(HWND window) {
    int screen = GetSystemMetrics(SM_CXSCREEN);
    RECT rect;
    GetWindowRect(window, &rect);
    int x = (screen - (rect.right - rect.left)) / 2;
    SetWindowPos(window, nullptr, x, rect.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

namespace {

// The pattern the four settings dialogs share: on opening, centre and fill the
// controls; OK reads them back and ends with 1; Cancel ends with 0 and leaves
// Settings alone; anything else is left to the dialog manager.
BOOL SettingsDialogStep(HWND dialog, UINT message, WPARAM wParam, void (*fill)(HWND), void (*read)(HWND)) {
    switch (message) {
        case WM_INITDIALOG:
            CenterDialog(dialog);
            fill(dialog);
            return TRUE;
        case WM_COMMAND:
            if (wParam == IDOK) {
                read(dialog);
                EndDialog(dialog, 1);
                return TRUE;
            }
            if (wParam == IDCANCEL) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

void FillModemCommands(HWND dialog) {
    FillEdit(dialog, IDC_EDIT1, AT_LIMIT, Settings.ATSetup);
    FillEdit(dialog, IDC_EDIT2, AT_LIMIT, Settings.ATDial);
    FillEdit(dialog, IDC_EDIT3, AT_LIMIT, Settings.ATAnswer);
    FillEdit(dialog, IDC_EDIT4, AT_LIMIT, Settings.ATHangup);
    SetCheck(dialog, IDC_CHECK, Settings.ShowModem);
}

void ReadModemCommands(HWND dialog) {
    GetDlgItemText(dialog, IDC_EDIT1, Settings.ATSetup, AT_LIMIT + 1);
    GetDlgItemText(dialog, IDC_EDIT2, Settings.ATDial, AT_LIMIT + 1);
    GetDlgItemText(dialog, IDC_EDIT3, Settings.ATAnswer, AT_LIMIT + 1);
    GetDlgItemText(dialog, IDC_EDIT4, Settings.ATHangup, AT_LIMIT + 1);
    Settings.ShowModem = GetCheck(dialog, IDC_CHECK);
}

void FillLogComment(HWND dialog) { FillEdit(dialog, IDC_EDIT1, COMMENT_LIMIT, Settings.LogComment); }

void ReadLogComment(HWND dialog) { GetDlgItemText(dialog, IDC_EDIT1, Settings.LogComment, COMMENT_LIMIT + 1); }

void FillBufferSizes(HWND dialog) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(Settings.TxBuffer));
    FillEdit(dialog, IDC_EDIT1, BUFFER_TEXT_LIMIT, text);
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(Settings.RxBuffer));
    FillEdit(dialog, IDC_EDIT2, BUFFER_TEXT_LIMIT, text);
    SetCheck(dialog, IDC_CHECK, Settings.FastUpdate);
}

void ReadBufferSizes(HWND dialog) {
    Settings.FastUpdate = GetCheck(dialog, IDC_CHECK);
    Settings.TxBuffer = ReadBufferSize(dialog, IDC_EDIT1);
    Settings.RxBuffer = ReadBufferSize(dialog, IDC_EDIT2);
}

void FillFileList(HWND dialog) { FillEdit(dialog, IDC_EDIT1, FILE_LIST_LIMIT, Settings.FileList); }

void ReadFileList(HWND dialog) {
    char name[FILE_LIST_LIMIT + 1];
    GetDlgItemText(dialog, IDC_EDIT1, name, sizeof name);
    // A name with a path is stored exactly as typed, a bare name lives in
    // the working directory; when the two together do not fit, the file
    // list stays as it was.
    PathInWorkDir(Settings.FileList, name);
}

}  // namespace

BOOL AboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: CenterDialog(dialog); return TRUE;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item == nullptr || item->CtlID != IDC_PICTURE || noticeBitmap == nullptr) return FALSE;
            HDC memory = CreateCompatibleDC(item->hDC);
            SelectObject(memory, noticeBitmap);
            SetMapMode(memory, GetMapMode(item->hDC));
            BITMAP bitmap;
            GetObject(noticeBitmap, sizeof bitmap, &bitmap);
            POINT size{bitmap.bmWidth, bitmap.bmHeight};
            DPtoLP(item->hDC, &size, 1);
            POINT origin{0, 0};
            DPtoLP(memory, &origin, 1);
            BitBlt(item->hDC, 0, 0, size.x, size.y, memory, origin.x, origin.y, SRCCOPY);
            DeleteDC(memory);
            return TRUE;
        }
        case WM_COMMAND:
            if (wParam == IDOK || wParam == IDCANCEL) {
                EndDialog(dialog, 1);
                return TRUE;
            }
            return FALSE;
        default: return FALSE;
    }
}

BOOL ModemCommandsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return SettingsDialogStep(dialog, message, wParam, FillModemCommands, ReadModemCommands);
}

BOOL LogCommentDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return SettingsDialogStep(dialog, message, wParam, FillLogComment, ReadLogComment);
}

BOOL BufferSizesDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return SettingsDialogStep(dialog, message, wParam, FillBufferSizes, ReadBufferSizes);
}

BOOL FileListDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    return SettingsDialogStep(dialog, message, wParam, FillFileList, ReadFileList);
}
