// Cost of the status panel's refresh, which the event pump offers on every
// pass: once with nothing to draw, and once with all six cells marked dirty.
// Runs the program's real start-up on the offscreen platform in a scratch
// directory, so nothing of the user's settings is read or written.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/status_panel.h"
#include "link/kovcom.h"
#include "settings/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsPerCall(int calls, void (*body)()) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / calls;
}

void IdleRefresh() { RefreshStatus(nullptr, 0); }

void DirtyRefresh() {
    for (uint16_t& flag : StatusCells.dirty) flag = 1;
    RefreshStatus(nullptr, 1);
}

void Report(const char* what, double us, double goal) {
    std::printf("%-44s %10.3f us   goal < %g us   %s\n", what, us, goal, us < goal ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char scratch[] = "/tmp/kovlan-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) return 1;

    int status = 1;
    {
        QApplication app(argc, argv);
        static Instance* const instance = reinterpret_cast<Instance*>(1);
        instanceHandle = instance;
        firstCopy = 1;
        if (RegisterMainClass() && AppInit(SW_SHOWNORMAL, "")) {
            for (int i = 0; i < 20; ++i) {
                SetIdleWakeUp(ClockMs() + 20);  // the pump sleeps until something is due
                PumpEvents();
            }

            // What a transfer shows: a file name, a state word, lamps with
            // kilobytes and two part-filled bars.
            Settings.Baud = 115200;
            std::strcpy(StatusCells.name[ROW_TX], "kovlan_1mb.dat");
            std::strcpy(StatusCells.name[ROW_RX], "sync.");
            StatusCells.lamp[ROW_TX] = LAMP_GREEN;
            StatusCells.lamp[ROW_RX] = LAMP_YELLOW;
            StatusCells.kbytes[ROW_TX] = 1234;
            StatusCells.kbytes[ROW_RX] = 567;
            StatusCells.bps[ROW_TX] = 98304;
            StatusCells.bps[ROW_RX] = 51200;

            std::printf("Status panel refresh (one call)\n");
            DirtyRefresh();  // warm up fonts and glyph caches
            Settings.FastUpdate = 1;
            Report("nothing to draw, FastUpdate on", MicrosecondsPerCall(2000000, IdleRefresh), 5);
            Settings.FastUpdate = 0;
            Report("nothing to draw, FastUpdate off", MicrosecondsPerCall(2000000, IdleRefresh), 5);
            Report("all six cells dirty", MicrosecondsPerCall(2000, DirtyRefresh), 500);
            status = 0;
        } else {
            std::fprintf(stderr, "bench_display: start-up failed\n");
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
