// The program's parts joined: the engine's host and the display's hooks, and
// the test-running switch that touches the menus and the chart.
#include "app/test_state.h"

#include <cstdio>

#include "app/main_window.h"
#include "app/shell.h"
#include "display/display_hooks.h"
#include "display/drawing.h"
#include "engine/line_rate.h"
#include "engine/outcome.h"
#include "engine/receiver.h"
#include "platform/base/win.h"
#include "platform/comm/comm.h"
#include "platform/ui/chart.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace {

bool TestIsRunning() { return TestFlags.testRunning != 0; }
bool FileIsGoingOut() { return TestFlags.sendingFile != 0; }
void NoteWriteFailure(const char* text) { OutcomeFault(STATUS_FAILED, text); }

}  // namespace

void ConnectProgramParts() {
    SetEngineHost(EngineHost{AppPumpEvents, ErrorBox, AppSetTestRunning});
    SetDisplayHooks(DisplayHooks{TestIsRunning, FileIsGoingOut, ReceiverInFrame, NoteWriteFailure, RecordPlacement,
                                 FigureLineRate});
    // The devices of COM1..COM4 come from the settings file's [Ports].
    CommSetPortsFile(SETTINGS_FILE_NAME);
}

void AppSetTestRunning(int16_t value) {
    TestFlags.testRunning = value;
    HMENU menu = GetMenu(mainWindow);
    for (UINT position = 1; position <= 7; ++position) {
        EnableMenuItem(menu, position, MF_BYPOSITION | (value == 0 ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
    }
    DrawMenuBar(mainWindow);
    // The chart saves its pictures beside the port's log files while a test
    // runs, since it may open no dialog then.
    char base[24];
    std::snprintf(base, sizeof base, "KOV_COM%u", static_cast<unsigned>(Settings.Port));
    ChartTestRunning(value, workDir, base);
}
