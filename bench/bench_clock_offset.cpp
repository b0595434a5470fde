// The clock offset a receiver learns from a sync frame, on one machine:
// both ends read the same clock, so the true offset is 0 and whatever is
// learned is the error. The program's real start-up runs in this process
// (offscreen) with its port on one end of kovlan-linksim; a thread of this
// benchmark plays the peer on the other end, sending each sync frame stamped
// as the program's sender stamps it (at the start of a millisecond, right
// before its first byte goes out). For every sync the offset is cleared
// first, so each teaches it anew; the figure is its worst distance from 0
// over 50 syncs, in microseconds (the program keeps them), at 19200, 115200
// and 921600 bit/s. The goal is for 115200 bit/s: under 2 ms. Then 50 more
// syncs come on one connection without clearing it, each lowering the offset
// when it came through sooner, and the offset left is shown beside them.
//
// Usage: bench_clock_offset BUILD_DIR   (holding kovlan-linksim)
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "app/test_state.h"
#include "bench/bench_in_process.h"
#include "bench/bench_support.h"
#include "engine/drivers.h"
#include "engine/frames.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "link/kovcom.h"
#include "settings/settings.h"

namespace {

constexpr int SYNCS = 50;
constexpr double GOAL_MS = 2.0;

// A sync frame as the program's sender builds it, stamped at the start of
// a millisecond just before it is written.
void WriteSync(int fd) {
    uint8_t frame[SYNC_FRAME_SIZE];
    frame[0] = FRAME_SYN;
    frame[1] = FRAME_SYNC_MARK;
    frame[SYNC_VALUE1] = '-';
    frame[SYNC_VALUE2] = '-';
    PutLe32(frame + SYNC_TIME, ClockMsAtTick());
    uint32_t crc;
    Crc32Init(&crc);
    Crc32Update(&crc, frame, SYNC_CRC);
    PutLe32(frame + SYNC_CRC, crc);
    size_t done = 0;
    while (done < sizeof frame) {
        ssize_t w = write(fd, frame + done, sizeof frame - done);
        if (w > 0) done += static_cast<size_t>(w);
    }
}

// Worst and median distance from 0 of the offsets learned at one speed, in
// microseconds; false with why when it could not be measured.
// *kept is the offset after another SYNCS syncs on one connection, where each
// may lower the one before.
bool MeasureAt(const std::string& linksim, uint32_t baud, double* worst, double* median, double* kept,
               std::string* why) {
    std::string dir = bench::MakeScratch("offset");
    pid_t link = bench::StartLink(linksim, dir, baud);
    if (link < 0) {
        *why = "kovlan-linksim did not start";
        return false;
    }
    FILE* ini = std::fopen("KOVLAN.INI", "w");
    std::fprintf(ini, "[General]\nBaud=%u\nConnectmode=0\n[FirstCopy]\nPort=1\n[Ports]\nCOM1=%s/a\n", baud,
                 dir.c_str());
    std::fclose(ini);
    Settings.Baud = baud;
    Settings.Port = 1;
    Settings.ConnectMode = 0;
    int peer = open((dir + "/b").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (peer >= 0) bench::MakeRaw(peer, B38400);
    BeginTest();
    bool opened = peer >= 0 && OpenTestPort() == 0;
    std::vector<double> offsets;
    if (opened) {
        ReceiverState = 1;
        SetTestRunning(1);
        for (int i = 0; i < 2 * SYNCS; ++i) {
            // A quiet line between syncs, as between the frames of a test.
            for (auto until = bench::Clock::now() + std::chrono::milliseconds(60); bench::Clock::now() < until;) {
                SetIdleWakeUp(ClockMs() + 10);
                PumpEvents();
            }
            if (i <= SYNCS) ForgetClockOffset();
            TestFlags.syncReceived = 0;
            std::thread sender([peer] { WriteSync(peer); });
            auto until = bench::Clock::now() + std::chrono::seconds(5);
            while (TestFlags.syncReceived == 0 && bench::Clock::now() < until) {
                SetIdleWakeUp(ClockMs() + 100);
                PumpEvents();
            }
            sender.join();
            if (TestFlags.syncReceived == 0) {
                *why = "a sync frame was not received";
                break;
            }
            if (i < SYNCS) offsets.push_back(std::fabs(static_cast<double>(LearnedClockOffsetMicros())));
        }
        *kept = std::fabs(static_cast<double>(LearnedClockOffsetMicros()));
        ReceiverState = 0;
        SetTestRunning(0);
        CloseTestPort();
    } else {
        *why = "the port did not open";
    }
    EndTest();
    if (peer >= 0) close(peer);
    bench::Stop(link);
    bench::RemoveTree(dir);
    if (offsets.size() != static_cast<size_t>(SYNCS)) return false;
    if (std::getenv("BENCH_VERBOSE")) {
        for (double o : offsets) std::printf(" %.0f", o);
        std::printf("\n");
    }
    std::sort(offsets.begin(), offsets.end());
    *worst = offsets.back();
    *median = offsets[offsets.size() / 2];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bench::InstallCleanup();
    std::string build = bench::BuildDir(argc, argv);
    std::string linksim = build + "/kovlan-linksim";
    if (access(linksim.c_str(), X_OK) != 0) {
        std::printf("bench_clock_offset: %s missing\n", linksim.c_str());
        return 0;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char scratch[] = "/tmp/kovlan-bench-offset-run-XXXXXX";
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) return 0;
    setenv("XDG_RUNTIME_DIR", scratch, 1);
    {
        QApplication app(argc, argv);
        if (!bench::StartProgramHere()) {
            std::printf("clock offset error: could not be measured (start-up failed)\n");
            return 0;
        }
        for (uint32_t baud : {19200u, 115200u, 921600u}) {
            double worst = 0, median = 0, kept = 0;
            std::string why;
            char rate[16];
            std::snprintf(rate, sizeof rate, "%6u", static_cast<unsigned>(baud));
            if (!MeasureAt(linksim, baud, &worst, &median, &kept, &why)) {
                std::printf("clock offset error at %s bit/s: could not be measured (%s)\n", rate, why.c_str());
            } else if (baud == 115200) {
                std::printf(
                    "clock offset error at %s bit/s (one machine, true offset 0), over %d syncs: worst %.3f ms,"
                    " median %.3f ms   (goal: under %.0f ms)%s\n",
                    rate, SYNCS, worst / 1000, median / 1000, GOAL_MS, worst / 1000 < GOAL_MS ? "" : "   MISSED");
            } else {
                std::printf(
                    "clock offset error at %s bit/s (one machine, true offset 0), over %d syncs: worst %.3f ms,"
                    " median %.3f ms   (no goal)\n",
                    rate, SYNCS, worst / 1000, median / 1000);
            }
            if (why.empty()) {
                std::printf(
                    "  the offset one connection keeps after %d syncs, each lowering it when it came through"
                    " sooner: %.3f ms   (no goal)\n",
                    SYNCS, kept / 1000);
            }
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
