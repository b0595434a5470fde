// The shared run-time records of a test and the three operations the engine
// uses to reach the user interface.
#include "app/test_state.h"

#include <cstdio>

#include "app/shell.h"
#include "platform/chart.h"
#include "platform/win.h"
#include "settings/settings.h"

TestFlagsRecord TestFlags{};
uint32_t rxIdleSince = 0;
StatusCellsRecord StatusCells{};

int ErrorBox(const char* text) {
    return MessageBox(nullptr, text, "KOVCOM", MB_ICONSTOP);
}

void SetRxStatus(const char* text) {
    CopyText(StatusCells.name[ROW_RX], text, STATUS_NAME_SIZE);
    CellDirty(ROW_RX, CELL_NAME) = 1;
}

void SetTestRunning(int16_t value) {
    TestFlags.testRunning = value;
    HMENU menu = GetMenu(mainWindow);
    for (UINT position = 1; position <= 7; ++position) {
        EnableMenuItem(menu, position,
                       MF_BYPOSITION | (value == 0 ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
    }
    DrawMenuBar(mainWindow);
    // The chart saves its pictures beside the port's log files while a test
    // runs, since it may open no dialog then.
    char base[24];
    std::snprintf(base, sizeof base, "KOV_COM%u", static_cast<unsigned>(Settings.Port));
    ChartTestRunning(value, workDir, base);
}
