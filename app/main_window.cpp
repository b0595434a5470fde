// The main window procedure, the menu commands, the popup marks and the
// bookkeeping of the window's placement.
#include "app/main_window.h"

#include <cstdio>

#include "app/batch.h"
#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "display/log_view.h"
#include "display/status_panel.h"
#include "display/window_title.h"
#include "engine/drivers.h"
#include "engine/loopback.h"
#include "platform/ui/chart.h"
#include "settings/dialogs.h"
#include "settings/settings.h"

const uint32_t BaudMenuSpeeds[14] = {921600, 460800, 230400, 115200, 57600, 38400, 28800,
                                     19200,  14400,  9600,   7200,   4800,  2400,  1200};

namespace {

// A program that could not be started, named with what it was asked to
// open: a box when no test runs; during a test a line on the screen, since a
// box would hold the pump, the line and the far end.
void ReportCannotStart(const char* what) {
    char text[PATH_SIZE + 32];
    std::snprintf(text, sizeof text, "Cannot start %s", what);
    if (TestFlags.testRunning != 0) {
        char line[sizeof text + 8];
        std::snprintf(line, sizeof line, "*** %s ***", text);
        ScreenLine(line);
    } else {
        ErrorBox(text);
    }
}

// Starts the editor on a file; a command line that does not fit is not
// started. WinExec's values below 32 say that nothing was started.
void StartEditor(const char* commandLine, int length) {
    if (length < 0 || length >= PATH_SIZE) return;
    if (WinExec(commandLine, SW_SHOWNORMAL) < 32) ReportCannotStart(commandLine);
}

// Edit File List on a list that does not exist yet makes it empty first, so
// that any editor (and the desktop's default application) opens it.
void MakeMissingFileList() {
    if (FileExists(Settings.FileList)) return;
    std::FILE* file = std::fopen(Settings.FileList, "ab");
    if (file != nullptr) std::fclose(file);
}

void StartHelp() {
    if (!WinHelp(mainWindow, "KOVLAN.HLP", HELP_INDEX, 0)) ReportCannotStart("the help page (KOVLAN.HLP)");
}

void RunSettingsDialog(WORD templateId, DLGPROC procedure) {
    DialogBox(instanceHandle, MAKEINTRESOURCE(templateId), mainWindow, procedure);
    SaveSettings(1);
}

void Mark(HMENU menu, UINT id, bool on) { CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); }

void Grey(HMENU menu, UINT id, bool grey) {
    EnableMenuItem(menu, id, MF_BYCOMMAND | (grey ? (MF_DISABLED | MF_GRAYED) : MF_ENABLED));
}

// A second close request during a test closes the window once it is over;
// an unattended run ends after its one test.
void CloseIfAsked() {
    if (CloseAfterTest() || BatchRun()) SendMessage(mainWindow, WM_CLOSE, 0, 0);
}

}  // namespace

void KeepChartPlace() {
    int x, y, width, height;
    if (!ChartPlacement(&x, &y, &width, &height)) return;
    Settings.ChartX = static_cast<int16_t>(x);
    Settings.ChartY = static_cast<int16_t>(y);
    Settings.ChartWidth = static_cast<int16_t>(width);
    Settings.ChartHeight = static_cast<int16_t>(height);
}

void OnCommand(uint16_t id) {
    uint16_t oldPort = Settings.Port;
    char line[PATH_SIZE];
    switch (id) {
        case CMD_START_TEST:
            // A start that arrives while a test runs (posted before it began) is ignored.
            if (TestFlags.testRunning == 0) RunMaster();
            CloseIfAsked();
            break;
        case CMD_STOP_TEST: RequestStop(); break;
        case CMD_SLAVE_MODE:
            if (TestFlags.testRunning == 0) RunSlave();
            CloseIfAsked();
            break;
        case CMD_LOOPBACK_TEST:
            if (TestFlags.testRunning == 0) RunLoopback();
            CloseIfAsked();
            break;
        case CMD_EXIT: SendMessage(mainWindow, WM_CLOSE, 0, 0); break;
        case CMD_COM1:
        case CMD_COM2:
        case CMD_COM3:
        case CMD_COM4: Settings.Port = static_cast<uint16_t>(id - CMD_COM1 + 1); break;
        case CMD_ONE_PASS: Settings.PassCount = 1; break;
        case CMD_REPEAT: Settings.PassCount = 65535; break;
        case CMD_EDIT_LIST:
            MakeMissingFileList();
            StartEditor(line, std::snprintf(line, sizeof line, "%s %s", Settings.Notepad, Settings.FileList));
            break;
        case CMD_CHANGE_LIST: RunSettingsDialog(DLG_FILE_LIST, FileListDialog); break;
        case CMD_AT_COMMANDS: RunSettingsDialog(DLG_MODEM_COMMANDS, ModemCommandsDialog); break;
        case CMD_DIRECT:
        case CMD_PER_FILE:
        case CMD_PER_PASS:
        case CMD_PER_TEST: Settings.ConnectMode = static_cast<uint16_t>(id - CMD_DIRECT); break;
        case CMD_ERASE_SCREEN: EraseScreen(); break;
        case CMD_ERASE_LOGS: EraseLogFiles(); break;
        case CMD_HELP: StartHelp(); break;
        case CMD_ABOUT: DialogBox(instanceHandle, MAKEINTRESOURCE(DLG_ABOUT), mainWindow, AboutDialog); break;
        case CMD_BOTH_WAYS: Settings.Bidirectional = 1; break;
        case CMD_ONE_WAY: Settings.Bidirectional = 0; break;
        case CMD_BUFFER_SIZES: RunSettingsDialog(DLG_BUFFER_SIZES, BufferSizesDialog); break;
        case CMD_LOG_MESSAGE: RunSettingsDialog(DLG_LOG_COMMENT, LogCommentDialog); break;
        case CMD_DISPLAY_LOG:
            StartEditor(line, std::snprintf(line, sizeof line, "%s %s%cKOV_COM%u.LOG", Settings.Notepad, workDir,
                                            PATH_SEPARATOR, static_cast<unsigned>(Settings.Port)));
            break;
        case CMD_CHART: ChartOpen(Settings.ChartX, Settings.ChartY, Settings.ChartWidth, Settings.ChartHeight); break;
        default:
            if (id >= CMD_BAUD_FIRST && id <= CMD_BAUD_LAST) Settings.Baud = BaudMenuSpeeds[id - CMD_BAUD_FIRST];
            break;
    }
    if (Settings.Port != oldPort) SetPortTitle();
}

void OnInitMenuPopup(uint16_t position) {
    HMENU menu = GetMenu(mainWindow);
    switch (position) {
        case 0: {
            bool running = TestFlags.testRunning != 0;
            Grey(menu, CMD_START_TEST, running);
            Grey(menu, CMD_SLAVE_MODE, running);
            Grey(menu, CMD_EXIT, running);
            Grey(menu, CMD_STOP_TEST, !running);
            break;
        }
        case 1:
            for (uint16_t p = 1; p <= 4; ++p) Mark(menu, CMD_COM1 + p - 1, Settings.Port == p);
            break;
        case 2:
            for (int i = 0; i < 14; ++i) Mark(menu, CMD_BAUD_FIRST + i, Settings.Baud == BaudMenuSpeeds[i]);
            break;
        case 3:
            Mark(menu, CMD_ONE_PASS, Settings.PassCount == 1);
            Mark(menu, CMD_REPEAT, Settings.PassCount != 1);
            break;
        case 5:
            for (uint16_t m = 0; m <= 3; ++m) Mark(menu, CMD_DIRECT + m, Settings.ConnectMode == m);
            Mark(menu, CMD_ONE_WAY, Settings.Bidirectional == 0);
            Mark(menu, CMD_BOTH_WAYS, Settings.Bidirectional != 0);
            break;
        default: break;
    }
}

namespace {

// A stored placement the window did not take (off every screen, or too
// small: the platform placed the window as by default) stays in the settings
// until the window is moved or resized: the normal-state rectangle the
// window came up with is not recorded.
HWND placementLookedAt = nullptr;  // the window whose first placement was looked at
bool keepingStoredPlacement = false;
RECT placementShown{};

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool StoredPlacementKept(const RECT& r) {
    if (placementLookedAt != mainWindow) {
        placementLookedAt = mainWindow;
        const bool stored = Settings.X != CW_USEDEFAULT || Settings.Width != CW_USEDEFAULT;
        const RECT asked{Settings.X, Settings.Y, Settings.X + Settings.Width, Settings.Y + Settings.Height};
        keepingStoredPlacement = stored && !SameRect(r, asked);
        placementShown = r;
    }
    if (keepingStoredPlacement && !SameRect(r, placementShown)) keepingStoredPlacement = false;
    return keepingStoredPlacement;
}

}  // namespace

void AnswerMinMaxInfo(MINMAXINFO* info) {
    // The frame, menu bar and scroll bar around the client area, and a
    // client area that shows the status band.
    RECT outer;
    RECT client;
    GetWindowRect(mainWindow, &outer);
    GetClientRect(mainWindow, &client);
    info->ptMinTrackSize.x = (outer.right - outer.left) - client.right + StatusBandMinimumWidth();
    info->ptMinTrackSize.y = (outer.bottom - outer.top) - client.bottom + StatusBandHeight();
}

void RecordPlacement() {
    if (IsIconic(mainWindow)) {
        Settings.Show = 2;
    } else if (IsZoomed(mainWindow)) {
        Settings.Show = 3;
    } else {
        RECT r;
        GetWindowRect(mainWindow, &r);
        if (StoredPlacementKept(r)) return;
        Settings.X = static_cast<int16_t>(r.left);
        Settings.Y = static_cast<int16_t>(r.top);
        Settings.Width = static_cast<int16_t>(r.right - r.left);
        Settings.Height = static_cast<int16_t>(r.bottom - r.top);
        Settings.Show = 1;
    }
}

static WPARAM ScrollCodeForKey(WPARAM key, bool* known) {
    *known = true;
    switch (key) {
        case VK_PRIOR: return SB_PAGEUP;
        case VK_NEXT: return SB_PAGEDOWN;
        case VK_END: return SB_BOTTOM;
        case VK_HOME: return SB_TOP;
        case VK_UP: return SB_LINEUP;
        case VK_DOWN: return SB_LINEDOWN;
        default: *known = false; return 0;
    }
}

LRESULT MAINWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
        case WM_SETFOCUS:
        case WM_TIMER: return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        case WM_MOVE: RecordPlacement(); return 0;
        case WM_GETMINMAXINFO: AnswerMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return 0;
        case WM_SIZE: LayoutWindow(); return 0;
        case WM_PAINT: PaintWindow(); return 0;
        case WM_CLOSE:
            // During a test the close box stops it (a second click cuts its
            // unwinding short) and the window stays; a signal's close is a
            // script's or a service manager's, and its second closes the
            // program once the test has unwound.
            if (TestFlags.testRunning != 0) {
                if (wParam == CLOSE_BY_SIGNAL) {
                    RequestClose();
                } else {
                    RequestStop();
                }
                MessageBeep(0);
            } else {
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_KEYDOWN: {
            bool known;
            WPARAM code = ScrollCodeForKey(wParam, &known);
            if (known) SendMessage(hwnd, WM_VSCROLL, code, 0);
            return 0;
        }
        case WM_COMMAND: OnCommand(wParam); return 0;
        case WM_VSCROLL: ScrollLog(wParam, static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)))); return 0;
        case WM_INITMENUPOPUP: OnInitMenuPopup(LOWORD(static_cast<uintptr_t>(lParam))); return 0;
        default: return DefWindowProc(hwnd, message, wParam, lParam);
    }
}
