// Speed of the protocol engine on the receiving side.
//
// Receiver throughput: the program's real start-up runs in this process on the
// offscreen platform, in a scratch directory whose KOVLAN.INI names one end of
// a pseudo-terminal pair as COM1. The port is opened as a test opens it, the
// receiver hunts, and a writer thread pushes one 10 MB file (header, data,
// trailer with its CRC) into the other end as fast as the pseudo-terminal
// takes it. The main thread runs the real event pump until the file has been
// verified and logged ("Received"). A pseudo-terminal does not throttle to its
// speed setting, and the driver paces only its own transmit side there, so the
// figure is what the receive path (driver queue, pump, receiver, CRC) can do.
//
// CRC-32: Crc32Update over a large buffer in the largest pieces it takes.
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "app/shell.h"
#include "app/test_state.h"
#include "bench/bench_in_process.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "engine/drivers.h"
#include "engine/frames.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "link/kovcom.h"
#include "settings/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t FILE_BYTES = 10000000;  // 10 MB
constexpr double RECEIVER_GOAL_MBS = 20.0;
constexpr double CRC_GOAL_MBS = 400.0;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// CRC over any length, in pieces that fit Crc32Update's 16-bit count.
uint32_t CrcOver(uint32_t reg, const uint8_t* p, size_t n) {
    while (n > 0) {
        uint16_t piece = n > 60000 ? 60000 : static_cast<uint16_t>(n);
        Crc32Update(&reg, p, piece);
        p += piece;
        n -= piece;
    }
    return reg;
}

// Header, data and trailer of one file, laid out as the sender builds them;
// the trailer's CRC covers header bytes 4 to 28, the data and the ETX.
std::vector<uint8_t> FileFrames(uint32_t stamp, const std::vector<uint8_t>& data, const char* name) {
    std::vector<uint8_t> out(HEADER_FRAME_SIZE + data.size() + TRAILER_FRAME_SIZE, 0);
    out[0] = FRAME_SOH;
    out[1] = 'K';
    out[2] = 'O';
    out[3] = 'V';
    PutLe32(&out[HEADER_TIME], stamp);
    PutLe32(&out[HEADER_SIZE], static_cast<uint32_t>(data.size()));
    std::memcpy(&out[HEADER_NAME], name, std::min<size_t>(std::strlen(name), FRAME_NAME_SIZE));
    out[HEADER_STX] = FRAME_STX;
    std::memcpy(out.data() + HEADER_FRAME_SIZE, data.data(), data.size());
    uint32_t crc;
    Crc32Init(&crc);
    crc = CrcOver(crc, out.data() + HEADER_CRC_START, HEADER_FRAME_SIZE + data.size() - HEADER_CRC_START);
    uint8_t etx = FRAME_ETX;
    crc = CrcOver(crc, &etx, 1);
    uint8_t* trailer = out.data() + HEADER_FRAME_SIZE + data.size();
    trailer[0] = FRAME_ETX;
    PutLe32(trailer + 1, crc);
    return out;
}

// The first on-screen log line that starts with prefix, or "".
std::string ScreenLineStartingWith(const char* prefix) {
    for (uint16_t i = 1; i <= LineStore.lineCount; ++i) {
        const char* text = nullptr;
        uint16_t length = 0;
        LineStoreGet(i, &text, &length);
        std::string line(text, length);
        if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
}

// Feeds one file into the pty master and pumps until the receiver has
// verified it. Returns the rate in MB/s, or -1 with the reason in why.
double ReceiveOnce(int master, const std::vector<uint8_t>& data, std::string* why) {
    ResetResponseQueue();
    const std::vector<uint8_t> stream = FileFrames(ClockMs(), data, "bench10m.dat");
    // The port runs without input flow control, as a UART does: bytes that
    // arrive while its receive queue is full are lost. So the writer never has
    // more bytes in flight (in the kernel or in that queue) than the queue
    // holds, and otherwise writes as fast as the pseudo-terminal takes them.
    // What the program has taken is published after every pump pass; the
    // layer leaves the first read of a measurement uncounted, which only makes
    // the writer a little more careful. The count starts again at every file
    // header, so it is summed here across restarts.
    const size_t window = Settings.RxBuffer;
    std::atomic<uint32_t> consumed{0};
    std::atomic<bool> quit{false};
    uint32_t seen = LinkStats.rxTotal;
    uint32_t taken = 0;
    const uint16_t lines = LineStore.lineCount;
    Clock::time_point start = Clock::now();
    std::thread writer([&] {
        size_t at = 0;
        while (at < stream.size() && !quit.load()) {
            size_t inFlight = at - consumed.load();
            if (inFlight >= window) {
                std::this_thread::yield();
                continue;
            }
            ssize_t w = write(master, stream.data() + at, std::min(stream.size() - at, window - inFlight));
            if (w > 0) {
                at += static_cast<size_t>(w);
            } else {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 1);
            }
        }
    });

    // The receiver queues its result frame the moment the file checks out.
    const Clock::time_point deadline = start + std::chrono::seconds(60);
    bool done = false;
    while (Clock::now() < deadline) {
        SetIdleWakeUp(ClockMs() + 100);  // so the deadline is looked at even if the writer stalls
        PumpEvents();
        uint32_t now = LinkStats.rxTotal;
        taken += now >= seen ? now - seen : now;
        seen = now;
        consumed.store(taken);
        if (ResponseQueueLength() != 0) {
            done = true;
            break;
        }
        // A receive error is logged as a line of its own.
        if (LineStore.lineCount != lines && !ScreenLineStartingWith("*** Receive Error").empty()) break;
    }
    Clock::time_point end = Clock::now();
    quit.store(true);
    writer.join();
    // Whatever is left on the line (the program's own output is not read by
    // anyone) is dropped before the next run.
    tcflush(master, TCIOFLUSH);

    if (!done) {
        std::string error = ScreenLineStartingWith("*** Receive Error");
        *why = !error.empty() ? error : "the file was not received within 60 s";
        return -1;
    }
    return static_cast<double>(stream.size()) / 1e6 / Seconds(start, end);
}

void ReportReceiver() {
    int master = -1;
    int slave = -1;
    char path[128] = {};
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
        std::printf("receiver throughput: could not be measured (no pseudo-terminal)\n");
        return;
    }
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Our own slave descriptor stays open (never read), so the master never
    // sees a hang-up while the program opens and closes the port.

    FILE* ini = std::fopen("KOVLAN.INI", "w");
    if (ini == nullptr) return;
    std::fprintf(ini, "[General]\nBaud=921600\nConnectmode=0\n[FirstCopy]\nPort=1\n[Ports]\nCOM1=%s\n", path);
    std::fclose(ini);

    if (!bench::StartProgramHere()) {
        std::printf("receiver throughput: could not be measured (start-up failed)\n");
        return;
    }
    for (int i = 0; i < 20; ++i) {
        SetIdleWakeUp(ClockMs() + 20);  // the pump sleeps until something is due
        PumpEvents();
    }

    std::vector<uint8_t> data(FILE_BYTES);
    std::mt19937 gen(4);
    for (auto& b : data) b = static_cast<uint8_t>(gen());

    BeginTest();
    if (OpenTestPort() != 0) {
        std::printf("receiver throughput: could not be measured (port did not open)\n");
        return;
    }
    ReceiverState = 1;
    SetTestRunning(1);
    for (int i = 0; i < 20; ++i) {
        SetIdleWakeUp(ClockMs() + 20);  // the pump sleeps until something is due
        PumpEvents();
    }

    // Best of three files: a busy machine can only make a run slower.
    constexpr int RUNS = 3;
    double best = -1;
    std::string why;
    for (int i = 0; i < RUNS; ++i) {
        double mbs = ReceiveOnce(master, data, &why);
        if (mbs < 0) {
            best = -1;
            break;
        }
        if (mbs > best) best = mbs;
    }
    int received = 0;
    for (uint16_t i = 1; i <= LineStore.lineCount; ++i) {
        const char* text = nullptr;
        uint16_t length = 0;
        LineStoreGet(i, &text, &length);
        if (std::string(text, length).rfind("Received", 0) == 0) ++received;
    }

    ReceiverState = 0;
    SetTestRunning(0);
    CloseTestPort();
    EndTest();
    close(master);
    close(slave);

    if (best < 0 || received != RUNS) {
        std::printf("receiver throughput: could not be measured (%s)\n",
                    why.empty() ? "a file was not logged as received" : why.c_str());
        return;
    }
    std::printf(
        "receiver throughput, 10 MB file through an unpaced pty with the event pump: %.1f MB/s"
        "   (goal: at least %.0f MB/s)%s\n",
        best, RECEIVER_GOAL_MBS, best >= RECEIVER_GOAL_MBS ? "" : "   MISSED");
}

void ReportCrc() {
    std::vector<uint8_t> buffer(1 << 20);
    std::mt19937 gen(7);
    for (auto& b : buffer) b = static_cast<uint8_t>(gen());
    uint32_t reg;
    Crc32Init(&reg);
    reg = CrcOver(reg, buffer.data(), buffer.size());  // warm up
    // Best of three half-second runs: a busy machine can only make one slower.
    double mbs = 0;
    for (int run = 0; run < 3; ++run) {
        size_t total = 0;
        Clock::time_point start = Clock::now();
        do {
            for (int i = 0; i < 16; ++i) reg = CrcOver(reg, buffer.data(), buffer.size());
            total += 16 * buffer.size();
        } while (Seconds(start, Clock::now()) < 0.5);
        mbs = std::max(mbs, static_cast<double>(total) / 1e6 / Seconds(start, Clock::now()));
    }
    std::printf("Crc32Update speed: %.1f MB/s   (goal: at least %.0f MB/s)%s\n", mbs, CRC_GOAL_MBS,
                mbs >= CRC_GOAL_MBS ? "" : "   MISSED");
    // The register is used, so the loop cannot be optimised away.
    if (reg == 0x12345678u) std::printf(" \n");
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char scratch[] = "/tmp/kovlan-bench-engine-XXXXXX";
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) {
        std::printf("bench_engine: cannot make a scratch directory\n");
        return 0;
    }
    // The first-copy lock lives in the scratch directory, so a copy the user
    // runs meanwhile does not make this one a second copy.
    setenv("XDG_RUNTIME_DIR", scratch, 1);
    {
        QApplication app(argc, argv);
        ReportReceiver();
        std::fflush(stdout);
        ReportCrc();
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
