#include "tests/support/app_fixture.h"

#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "app/batch.h"
#include "app/metrics_export.h"
#include "app/shell.h"
#include "app/test_state.h"
#include "display/adapter_report.h"
#include "display/chart_data.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "display/log_view.h"
#include "display/progress_lines.h"
#include "engine/answers.h"
#include "engine/bit_errors.h"
#include "engine/drivers.h"
#include "engine/latency.h"
#include "engine/line_rate.h"
#include "engine/long_waits.h"
#include "engine/loopback.h"
#include "engine/metrics.h"
#include "engine/modem.h"
#include "engine/outcome.h"
#include "engine/pass_outcome.h"
#include "engine/receiver.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "platform/comm/comm.h"
#include "platform/comm/comm_adapter.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_window.h"
#include "settings/settings.h"
#include "tests/support/test_support.h"

int StartProgram(const char* commandLine) {
    static Instance* const instance = reinterpret_cast<Instance*>(1);
    instanceHandle = instance;
    firstCopy = 1;
    if (!RegisterMainClass()) return 0;
    return AppInit(SW_SHOWNORMAL, commandLine);
}

void ResetProgramState() {
    LinkResetLayer();
    AdapterAskLowLatency(false);
    CommSetSysfsRoot(nullptr);
    CommSetSerialByIdDir(nullptr);
    CommSkewAppliedRate(0);
    ForgetAppliedLineRate();
    CommFakeEnhancedPort(-1);
    PlatformForgetAllWindows();
    instanceHandle = nullptr;
    firstCopy = 0;
    mainWindow = nullptr;
    accelTable = nullptr;
    workDir[0] = '\0';
    settingsPath[0] = '\0';
    TestFlags = TestFlagsRecord{};
    StatusCells = StatusCellsRecord{};
    rxIdleSince = 0;
    LineStore = LineStoreRecord{};
    statusRect = RECT{};
    logRect = RECT{};
    visibleLines = 0;
    topLine = 1;
    scrollMax = 1;
    followBottom = 1;
    ViewResetPainting();
    Settings = SettingsRecord{};
    LinkStats = LinkStatsRecord{};
    ReceiverState = 0;
    ReceiveError = 0;
    ForgetClockOffset();
    // Round trips of an earlier test would otherwise show in the next summary.
    LatencyReset();
    MetricsReset();
    MetricsExportEnd();
    // No options of a run, and no classic words kept for the window.
    ReadArguments(0, nullptr, nullptr, 0);
    ResetResponseQueue();
    ResetStopRequests();
    // The long waits back to the program's own.
    SetLongWaitDivisor(1);
    CloseAfterTest();
    // What an unattended run's options switch on, back to a window run's.
    FreezeSettingsFile(0);
    PlatformBoxesAsLines(0);
    PlatformBoxLinesNamed(nullptr);
    LogEchoErrors(false);
    ModemHintForCable(false);
    OutcomeWatchSignalStops(false);
    SetSlaveEndsWithMaster(false);
    // The chart's figures, the picture's with them.
    ChartReset(0);
    BatchProgressOn(false);
    BatchProgressBothWays(false);
    // A loopback test's role, its own clock and its receiver's tap.
    ResetLoopback();
    // The files waiting for an answer or given up, and each pass's outcome.
    ResetAnswers();
    PassOutcomesReset();
    // No test compares what comes back with what it sent.
    BitErrorsReset();
}

void LogInCurrentDirectory() {
    static uint8_t storeBlock[60000];
    std::memset(storeBlock, 0, sizeof storeBlock);
    LineStore = LineStoreRecord{};
    LineStore.block = storeBlock;
    CopyText(workDir, std::filesystem::current_path().c_str(), PATH_SIZE);
    Settings.Port = 1;
}

void PumpTimes(int times) {
    for (int i = 0; i < times; ++i) PumpEvents();
}

std::vector<WPARAM> TakeQueuedCommands() {
    std::vector<WPARAM> ids;
    MSG msg;
    while (PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE)) ids.push_back(msg.wParam);
    return ids;
}

void WriteScript(const std::string& path, const std::string& body) {
    WriteFileText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> ScreenLines() {
    std::vector<std::string> lines;
    for (uint16_t i = 1; i <= LineStore.lineCount; ++i) {
        const char* text = nullptr;
        uint16_t length = 0;
        LineStoreGet(i, &text, &length);
        lines.emplace_back(text, length);
    }
    return lines;
}
