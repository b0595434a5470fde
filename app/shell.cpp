// The main procedure: start-up, the event pump and shutdown.
#include "app/shell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/batch.h"
#include "app/first_start.h"
#include "app/main_window.h"
#include "app/metrics_export.h"
#include "app/test_state.h"
#include "display/drawing.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "display/log_view.h"
#include "display/status_cells.h"
#include "display/status_panel.h"
#include "display/window_title.h"
#include "engine/outcome.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/stop_requests.h"
#include "engine/watchdog.h"
#include "link/kovcom.h"
#include "platform/ui/chart.h"
#include "resources/ids.h"
#include "settings/settings.h"

HACCEL accelTable = nullptr;

namespace {

// The arguments as the system gave them, when the start-up code handed
// them over; the command tail is read otherwise.
int argumentCount = 0;
char* const* argumentWords = nullptr;

// Takes the current directory as workDir. A directory that leaves no room
// for the longest name the program joins to it (a log file's) is refused, as
// one that cannot be read at all (deleted while we were in it) is, each
// with its own box.
bool ReadWorkingDirectory() {
    char current[PATH_SIZE];
    if (GetCurrentDir(current, PATH_SIZE) == nullptr) {
        if (errno == ERANGE) {
            ErrorBox("The working directory's path is too long.");
        } else {
            char text[160];
            std::snprintf(text, sizeof text, "The working directory cannot be read: %s", std::strerror(errno));
            ErrorBox(text);
        }
        return false;
    }
    // The root directory is kept as the empty text, so that every join is
    // workDir, one separator, name.
    if (std::strcmp(current, PATH_SEPARATOR_TEXT) == 0) current[0] = '\0';
    if (std::strlen(current) + 1 + LOG_FILE_NAME_MAX >= PATH_SIZE) {
        ErrorBox("The working directory's path is too long.");
        return false;
    }
    CopyText(workDir, current, sizeof workDir);
    return true;
}

// The three blocks, each allocated by its owner and locked for the whole run.
bool AllocateBlocks() {
    const bool store = AllocateLogStore();
    const bool buffer = AllocateFileBuffer();
    const bool queue = AllocateResponseQueue();
    if (!store || !buffer || !queue) {
        ErrorBox("Not enough memory.");
        return false;
    }
    return true;
}

// Takes one word of the command tail as the file list; a word that does not
// fit the setting (or does not fit once joined to the working directory) is
// refused and the stored file list stays.
void TakeFileListWord(const char* word, std::size_t length) {
    if (length >= FILE_LIST_SIZE) return;
    char name[FILE_LIST_SIZE];
    std::memcpy(name, word, length);
    name[length] = '\0';
    PathInWorkDir(Settings.FileList, name);
}

}  // namespace

uint16_t RegisterMainClass() {
    WNDCLASS wc{};
    wc.style = 0;
    wc.lpfnWndProc = MAINWNDPROC;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instanceHandle;
    wc.hIcon = LoadIcon(instanceHandle, MAKEINTRESOURCE(APP_ICON_ID));
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = MAIN_MENU_NAME;
    wc.lpszClassName = MAIN_CLASS_NAME;
    return RegisterClass(&wc) != 0 ? 1 : 0;
}

namespace {

// The options and file list words of one text. In the command tail a word
// ends at the next space; in an argument the system gave, the shell has
// already split the words, so a word runs to the argument's end, spaces and
// all ("my list.txt" is one name).
void ProcessItems(const char* text, bool wordEndsAtSpace) {
    const char* p = text;
    if (p == nullptr || *p == '\0') return;
    for (;;) {
        if (*p == '-') {
            ++p;
            if (*p == '\0') return;
            int letter = static_cast<unsigned char>(*p) & 0x5F;
            if (letter == 'S') {
                PostMessage(mainWindow, WM_COMMAND, CMD_START_TEST, 0);
            } else if (letter == 'V') {
                PostMessage(mainWindow, WM_COMMAND, CMD_SLAVE_MODE, 0);
            } else {
                ErrorBox("Unknown flag on command line.");
            }
        } else if (*p != ' ') {
            const char* start = p;
            while (*p != '\0' && (*p != ' ' || !wordEndsAtSpace)) ++p;
            TakeFileListWord(start, static_cast<std::size_t>(p - start));
        }
        if (*p == '\0') return;
        ++p;
        if (*p == '\0') return;
    }
}

}  // namespace

void ProcessCommandLine(const char* commandLine) { ProcessItems(commandLine, true); }

void ProcessArguments(int count, char* const* words) {
    for (int i = 0; i < count; ++i) ProcessItems(words[i], false);
}

void SetArgumentWords(int count, char* const* words) {
    argumentCount = count;
    argumentWords = words;
}

uint16_t AppInit(int showCommand, const char* commandLine) {
    ConnectProgramParts();
    accelTable = LoadAccelerators(instanceHandle, MAKEINTRESOURCE(ACCEL_TABLE_ID));
    if (accelTable == nullptr) return 0;

    // A working directory whose paths would not fit is refused with a clear
    // message instead of reading and writing the wrong files.
    if (!ReadWorkingDirectory()) return 0;

    if (!AllocateBlocks()) return 0;

    // ReadWorkingDirectory left room for a log file's name, and so for this one.
    static_assert(std::char_traits<char>::length(SETTINGS_FILE_NAME) <= LOG_FILE_NAME_MAX);
    if (!JoinWorkDir(settingsPath, SETTINGS_FILE_NAME)) return 0;
    LoadSettings();
    if (BatchRun() && !ApplyBatchOptions()) return 0;

    topLine = 1;
    scrollMax = 1;
    followBottom = 1;
    StatusCells.lamp[ROW_TX] = LAMP_GREY;
    StatusCells.lamp[ROW_RX] = LAMP_GREY;

    LinkSetCallback(OnLinkEvent, 0);
    LinkSetStats(&LinkStats);

    mainWindow = CreateWindow(MAIN_CLASS_NAME, "Kovlan", WS_OVERLAPPEDWINDOW | WS_VSCROLL, Settings.X, Settings.Y,
                              Settings.Width, Settings.Height, nullptr, nullptr, instanceHandle, nullptr);
    if (mainWindow == nullptr) return 0;

    CreateFonts();
    CreateDrawingObjects();

    SetScrollPos(mainWindow, SB_VERT, 1, FALSE);
    SetScrollRange(mainWindow, SB_VERT, 1, 1, TRUE);

    SetPortTitle();

    ShowWindow(mainWindow, Settings.Show != 1 ? Settings.Show : showCommand);
    UpdateWindow(mainWindow);

    if (!BatchRun() && SettingsFileWasMissing()) ShowFirstStartLines();

    if (BatchRun()) {
        PostMessage(mainWindow, WM_COMMAND, BatchCommand(), 0);
    } else if (argumentWords != nullptr) {
        ProcessArguments(argumentCount, argumentWords);
    } else {
        ProcessCommandLine(commandLine);
    }
    return 1;
}

void ScreenLine(const char* text) {
    std::size_t length = std::strlen(text);
    if (length > 0xFFFF) length = 0xFFFF;
    ViewLineAdded(LineStoreAdd(text, static_cast<uint16_t>(length)));
}

void AppPumpEvents() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            TestFlags.quitRequested = 1;
            TestFlags.exitCode = static_cast<int16_t>(msg.wParam);
            return;
        }
        if (!TranslateAccelerator(mainWindow, accelTable, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    EnforceStopGrace();
    WatchdogStep();
    if (ReceiverIsOn()) ReceiverRun();
    OutcomeSampleRates();
    MetricsFileTick();
    if (!IsIconic(mainWindow)) {
        RefreshStatus(nullptr, 0);
        RefreshLogView(0);
    }
}

void AppShutdown() {
    MetricsExportEnd();
    KeepChartPlace();
    ChartClose();
    SaveSettings(0);

    DeleteDrawingObjects();

    FreeLogStore();
    FreeFileBuffer();
    FreeResponseQueue();
}

int16_t AppMain(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine, int showCommand) {
    ConnectProgramParts();
    instanceHandle = instance;
    firstCopy = previousInstance == nullptr ? 1 : 0;
    // A batch run that cannot start fails; the window's start-up failures
    // end it with 0, as they always did.
    const int16_t startFailed = BatchRun() ? STATUS_FAILED : 0;
    if (firstCopy && !RegisterMainClass()) return startFailed;
    if (int16_t refused = BatchRun() ? BatchStartMetrics() : 0; refused != 0) return refused;
    if (BatchRun() && !BatchOpenResults()) return startFailed;
    if (!AppInit(showCommand, commandLine)) return startFailed;
    if (!BatchRun()) WindowServeMetrics();
    while (TestFlags.quitRequested == 0) PumpEvents();
    AppShutdown();
    if (BatchRun()) return FinishBatchRun();
    return TestFlags.exitCode;
}
