// Unattended runs: what their options set for the run (the options and
// their checks are in command_line.cpp, the summary at its end in
// batch_summary.cpp).
#include "app/batch.h"

#include <cstring>

#include "app/main_window.h"
#include "display/adapter_report.h"
#include "display/log_files.h"
#include "display/log_view.h"
#include "display/progress_lines.h"
#include "display/results_file.h"
#include "engine/drivers.h"
#include "engine/modem.h"
#include "engine/outcome.h"
#include "engine/watchdog.h"
#include "link/kovcom.h"
#include "platform/base/crt.h"
#include "platform/comm/comm.h"
#include "platform/ui/dialog.h"
#include "platform/ui/process.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace {

// A device that COM1 to COM4 already name (through [Ports], or by default
// /dev/ttyS0 to /dev/ttyS3) is used as that port, so its log files are that
// port's; any other device becomes the copy's own port for this run.
void UseDevice(const char* device) {
    for (uint16_t port = 1; port <= 4; ++port) {
        char path[PATH_SIZE];
        if (CommDevicePath(port, path, sizeof path) && std::strcmp(path, device) == 0) {
            Settings.Port = port;
            return;
        }
    }
    CommSetDevicePath(Settings.Port, device);
}

}  // namespace

int16_t BatchOpenResults() {
    // The chart is written when the test is over; a name that is not a
    // regular file (a FIFO, a device) is refused now, before the test.
    int refused = BatchOptions.chart[0] != '\0' ? OutputPathRefused(BatchOptions.chart) : 0;
    if (refused != 0) {
        std::fprintf(stderr, "kovlan: cannot write the chart to %s: %s\n", BatchOptions.chart,
                     OutputErrorText(refused));
        return 0;
    }
    if (BatchOptions.results[0] == '\0') return 1;
    char why[128] = "";
    if (ResultsOpen(BatchOptions.results, why, sizeof why)) return 1;
    std::fprintf(stderr, "kovlan: cannot open the results file %s: %s\n", BatchOptions.results, why);
    return 0;
}

bool ApplyBatchOptions() {
    const BatchOptionsRecord& o = BatchOptions;
    // Nothing of this run reaches KOVLAN.INI, and nobody is there to answer
    // a box.
    FreezeSettingsFile(1);
    PlatformBoxesAsLines(1);
    // Without a window to show, no line of the log is ever painted.
    if (!o.show) ViewSetPainting(0);
    // The reason a run failed shows in the script's own output: the log's
    // error and watchdog lines and the boxes as "kovlan: ..." lines on
    // standard error, each once.
    PlatformBoxLinesNamed("kovlan");
    LogEchoErrors(true);
    ModemHintForCable(true);
    OutcomeWatchSignalStops(true);
    if (o.portNumber != 0) Settings.Port = o.portNumber;
    if (o.device[0] != '\0') UseDevice(o.device);
    if (o.baud != 0) {
        Settings.Baud = o.baud;
        LinkSetExactSpeed(1);
    }
    if (o.mode >= 0) Settings.ConnectMode = static_cast<uint16_t>(o.mode);
    if (o.twoWay >= 0) Settings.Bidirectional = static_cast<uint16_t>(o.twoWay);
    if (o.passes > 0) Settings.PassCount = static_cast<uint16_t>(o.passes);
    // As for a list word of the classic command line: a bare name is taken
    // from the working directory. One that does not fit there would leave
    // the stored list in its place, and the run is not made with a list it
    // was not given.
    if (o.list[0] != '\0' && !PathInWorkDir(Settings.FileList, o.list)) {
        char text[sizeof o.list + 80];
        std::snprintf(text, sizeof text, "--list: %.*s is too long a path once joined to the working directory",
                      static_cast<int>(sizeof o.list - 1), o.list);
        ErrorBox(text);
        return false;
    }
    if (o.flow >= 0) Settings.FlowControl = static_cast<uint16_t>(o.flow);
    if (o.idleTimeout >= 0) {
        Settings.IdleTimeout = static_cast<uint16_t>(o.idleTimeout);
    } else if (Settings.IdleTimeout == 0) {
        Settings.IdleTimeout = BATCH_IDLE_TIMEOUT;
    }
    BatchProgressOn(o.progress > 0 || (o.progress < 0 && PlatformStandardErrorIsTerminal()));
    SetRunTimeLimit(o.timeout);
    AdapterAskLowLatency(o.lowLatency != 0);
    SetSlaveEndsWithMaster(o.role == ROLE_SLAVE);
    if (o.role == ROLE_LOOPBACK) {
        // One way on a direct line, and each file's two records name their
        // direction.
        Settings.ConnectMode = 0;
        Settings.Bidirectional = 0;
        BatchProgressBothWays(true);
    }
    return true;
}

uint16_t BatchCommand() {
    if (BatchOptions.role == ROLE_LOOPBACK) return CMD_LOOPBACK_TEST;
    return BatchOptions.role == ROLE_SLAVE ? CMD_SLAVE_MODE : CMD_START_TEST;
}

const char* BatchRoleName() {
    if (BatchOptions.role == ROLE_LOOPBACK) return "loopback";
    return BatchOptions.role == ROLE_SLAVE ? "slave" : "master";
}
