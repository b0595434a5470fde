// Fuzz target for the frame receiver: arbitrary byte streams, arriving in
// arbitrary amounts, stepped through ReceiverStep with line errors, stops and
// flushes of the response queue mixed in. The fuzzer links the program's own
// libraries below app/ (engine, display, settings, link layer, resources and
// the platform's base, communications driver and window system), so every
// call the receiver makes is the program's; only the engine's host
// (engine/host.h) is the fuzzer's own, and its pump steps the receiver.
//
// The bytes reach the receiver the way a line brings them: the fuzzer opens a
// pseudo-terminal pair, the program opens its slave end as COM1 with its own
// port opening, and the fuzzer writes the stream into the master end a piece
// at a time, and reads and drops what the program sends back. Before each
// step it waits until the driver holds all that was written, before each
// flush of the answers until the driver has sent all it was given, and the
// clock is held at a reading the input chooses, so a run does not depend on
// when the system moved the bytes: each input gives the same steps every
// time. No window is created or shown.
//
// The input is a sequence of tokens: raw bytes, well-formed frames (so that
// the fuzzer reaches the states behind a matching CRC), and corruptions of
// bytes already in the stream. A seed taken from the input drives the amounts
// written and the events between steps.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "display/line_store.h"
#include "display/results_file.h"
#include "display/status_cells.h"
#include "engine/frames.h"
#include "engine/host.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "link/kovcom.h"
#include "platform/base/win.h"
#include "platform/comm/comm.h"
#include "platform/comm/idle_hooks.h"
#include "platform/ui/dialog.h"
#include "settings/settings.h"

namespace {

// The program's port: COM1, the only port open, so the driver's handle 0.
constexpr uint16_t FUZZ_PORT = 1;
constexpr int PORT_HANDLE = 0;
// The program's default queue sizes. The stream is written in pieces that
// leave the receive queue room, so no byte is lost to a full queue unless
// the fuzzer asks for an overflow.
constexpr uint16_t QUEUE_SIZE = 20000;
constexpr size_t MOST_WAITING = QUEUE_SIZE - 2000;
// How long the fuzzer waits for the system to move bytes between the
// pseudo-terminal's two ends before it goes on (it never needs that long).
constexpr auto MOVE_LIMIT = std::chrono::seconds(5);

int ptyMaster = -1;
int ptySlave = -1;  // held open, so the line never hangs up between opens

const std::vector<uint8_t>* stream = nullptr;
size_t streamPos = 0;  // bytes of the stream written to the line
uint64_t rng = 1;
uint32_t clockNow = 0;

uint32_t Next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return static_cast<uint32_t>(rng >> 11);
}

// The program's clock is held at the fuzzer's reading, at the start of a
// millisecond (never 0, which would let it run), which runs on and wraps as
// the line is read and written.
void HoldClockAt(uint32_t ms) { PlatformHoldClock((uint64_t{ms} + (uint64_t{1} << 32)) * 1000u); }
void AdvanceClock() {
    clockNow += Next() % 50;
    HoldClockAt(clockNow);
}

bool InTime(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start < MOVE_LIMIT;
}

// Reads and drops what the program sent.
void DrainPeer() {
    uint8_t sink[4096];
    while (::read(ptyMaster, sink, sizeof sink) > 0) {
    }
}

// Waits until everything the program sent has left the driver and the line
// (the driver paces a pseudo-terminal at the line rate), so the next write
// finds the whole transmit queue free. The driver's own idle wait sleeps
// until the line wants more or the program's bytes reach the fuzzer's end.
void SettleOutput() {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        DrainPeer();
        if (LinkOutputWaiting() == 0 || !InTime(start)) return;
        CommIdleWait(1, ptyMaster);
    }
}

// Writes the next piece of the stream to the line and waits until the
// driver holds it in its receive queue.
void ArriveNext() {
    if (stream == nullptr) return;
    size_t left = stream->size() - streamPos;
    uint32_t pick = Next() % 16;
    size_t n;
    if (pick < 3) {
        n = 0;  // nothing more has arrived yet
    } else if (pick < 12) {
        n = 1 + Next() % 8;
    } else if (pick < 15) {
        n = 1 + Next() % 2000;
    } else {
        n = MOST_WAITING;
    }
    size_t waiting = LinkInputWaiting();
    if (waiting >= MOST_WAITING) return;
    if (n > MOST_WAITING - waiting) n = MOST_WAITING - waiting;
    if (n > left) n = left;
    if (n == 0) return;
    const uint8_t* bytes = stream->data() + streamPos;
    size_t written = 0;
    auto start = std::chrono::steady_clock::now();
    // What the pseudo-terminal cannot hold yet goes once the driver has read
    // the rest; its idle wait reads the device as soon as bytes come.
    while (InTime(start)) {
        if (written < n) {
            ssize_t w = ::write(ptyMaster, bytes + written, n - written);
            if (w > 0) written += static_cast<size_t>(w);
        }
        if (LinkInputWaiting() >= waiting + n) break;
        CommIdleWait(1);
    }
    streamPos += written;
}

// The line errors a device may report between steps: an overrun of the
// device, or the driver's receive queue overflowing (which empties it).
void RaiseLineError() { CommInjectError(PORT_HANDLE, Next() % 2 == 0 ? CE_OVERRUN : CE_RXOVER); }

unsigned stepsWithoutRead = 0;

// One step, with the rule that the receiver never keeps stepping without
// reading.
void ReceiverStepChecked() {
    // The look at the port that the pump takes before a step; it raises the
    // link events of line errors, which set ReceiveError between steps.
    bool bytesWait = LinkInputWaiting() != 0;
    int16_t pendingError = ReceiveError;
    uint32_t takenBefore = ReceiverBytesTaken();
    ReceiverStep();
    if (ReceiverState < 1 || ReceiverState > 12) __builtin_trap();
    if (ReceiveError != 0) __builtin_trap();  // every error is reported in its step
    // While bytes wait, only checking a complete block (5 then 6 for an
    // empty file, or 8, 10, 12) goes without taking any, and never more
    // than twice in a row; a step that reports an error raised between
    // steps does not read either.
    if (ReceiverBytesTaken() != takenBefore) {
        stepsWithoutRead = 0;
    } else if (bytesWait && pendingError == 0) {
        ++stepsWithoutRead;
    }
    if (stepsWithoutRead > 2) __builtin_trap();
    if (ResponseQueueLength() > RESPONSE_QUEUE_LIMIT) __builtin_trap();
}

// The host's pump, which the engine runs while the port has no room for
// what it sends: the program's runs the receiver while it is on; this one
// lets the line carry off what was sent and runs one checked step.
void FuzzPump() {
    SettleOutput();
    if (ReceiverState != 0) ReceiverStepChecked();
}

// The host's test-running switch: only the flag, there are no menus.
void FuzzSetTestRunning(int16_t value) { TestFlags.testRunning = value; }

// The line the receiver reads: the slave end of a raw pseudo-terminal, opened
// by the program's port opening as COM1, at 921600 bit/s so that the answers
// the driver paces out at the line rate leave soon.
void OpenLine() {
    char name[128] = {};
    if (::openpty(&ptyMaster, &ptySlave, name, nullptr, nullptr) != 0) std::abort();
    termios tio{};
    ::tcgetattr(ptySlave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(ptySlave, TCSANOW, &tio);
    ::fcntl(ptyMaster, F_SETFL, ::fcntl(ptyMaster, F_GETFL) | O_NONBLOCK);
    CommSetDevicePath(FUZZ_PORT, name);
    Settings.Port = FUZZ_PORT;
    Settings.Baud = 921600;
    Settings.TxBuffer = QUEUE_SIZE;
    Settings.RxBuffer = QUEUE_SIZE;
    Settings.FlowControl = FLOW_NONE;
    LinkSetCallback(OnLinkEvent, 0);
    LinkSetStats(&LinkStats);
    if (OpenTestPort() != 0) std::abort();
}

char resultsDir[] = "/tmp/kovlan-fuzz-receiver-XXXXXX";
char resultsPath[sizeof resultsDir + 16];

void RemoveResults() {
    ResultsClose();
    ::unlink(resultsPath);
    ::rmdir(resultsDir);
}

void OpenResults() {
    if (::mkdtemp(resultsDir) == nullptr) std::abort();
    std::snprintf(resultsPath, sizeof resultsPath, "%s/results.json", resultsDir);
    char why[64];
    if (!ResultsOpen(resultsPath, why, sizeof why)) std::abort();
    std::atexit(RemoveResults);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Nothing is shown: a box becomes a line on standard error.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PlatformBoxesAsLines(1);
    // The program's error box, which becomes a line on standard error.
    SetEngineHost(EngineHost{FuzzPump, ErrorBox, FuzzSetTestRunning});
    if (!AllocateLogStore() || !AllocateResponseQueue()) std::abort();
    // Every record and error line also goes through the results file, whose
    // JSON must take any name from the wire. It must be a regular file; each
    // input starts it empty, and it goes when the fuzzer ends.
    OpenResults();
    HoldClockAt(1);
    OpenLine();
    return 0;
}

namespace {

void Append(std::vector<uint8_t>& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

void PutField(uint8_t* field, FuzzedDataProvider& fdp) {
    std::vector<uint8_t> text = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 16));
    std::memset(field, 0, 16);
    if (!text.empty()) std::memcpy(field, text.data(), text.size());
}

// Builds the token stream; `fileCrc` follows a file begun by a header token.
void BuildStream(FuzzedDataProvider& fdp, std::vector<uint8_t>& out) {
    uint32_t fileCrc = 0xFFFFFFFFu;
    while (fdp.remaining_bytes() > 0 && out.size() < 300000) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 8)) {
            case 0: {  // raw bytes
                std::vector<uint8_t> raw = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(1, 64));
                Append(out, raw.data(), raw.size());
                break;
            }
            case 1: {  // a well-formed header; data and trailer may or may not follow
                uint8_t h[HEADER_FRAME_SIZE] = {FRAME_SOH, 'K', 'O', 'V'};
                PutLe32(h + HEADER_TIME, fdp.ConsumeIntegral<uint32_t>());
                PutLe32(h + HEADER_SIZE, fdp.ConsumeIntegralInRange<uint32_t>(0, 40000));
                PutField(h + HEADER_NAME, fdp);
                h[HEADER_STX] = fdp.ConsumeBool() ? FRAME_STX : fdp.ConsumeIntegral<uint8_t>();
                Crc32Init(&fileCrc);
                Crc32Update(&fileCrc, h + HEADER_CRC_START, HEADER_CRC_COUNT);
                Append(out, h, sizeof h);
                break;
            }
            case 2: {  // file data, counted into the file CRC
                size_t n = fdp.ConsumeIntegralInRange<size_t>(0, 20000);
                uint8_t fill = fdp.ConsumeIntegral<uint8_t>();
                std::vector<uint8_t> data(n);
                for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(fill + i * 7);
                for (size_t done = 0; done < n;) {
                    uint16_t piece = static_cast<uint16_t>(n - done > 60000 ? 60000 : n - done);
                    Crc32Update(&fileCrc, data.data() + done, piece);
                    done += piece;
                }
                Append(out, data.data(), data.size());
                break;
            }
            case 3: {  // a trailer that matches what followed the last header
                uint8_t t[TRAILER_FRAME_SIZE] = {FRAME_ETX};
                uint32_t crc = fileCrc;
                Crc32Update(&crc, t, 1);
                PutLe32(t + 1, fdp.ConsumeBool() ? crc : fdp.ConsumeIntegral<uint32_t>());
                Append(out, t, sizeof t);
                break;
            }
            case 4: {  // a sync frame
                uint8_t s[SYNC_FRAME_SIZE] = {FRAME_SYN, FRAME_SYNC_MARK};
                PutLe32(s + SYNC_TIME, fdp.ConsumeIntegral<uint32_t>());
                s[SYNC_VALUE1] = fdp.ConsumeIntegral<uint8_t>();
                s[SYNC_VALUE2] = fdp.ConsumeIntegral<uint8_t>();
                uint32_t crc;
                Crc32Init(&crc);
                Crc32Update(&crc, s, SYNC_CRC);
                PutLe32(s + SYNC_CRC, fdp.ConsumeBool() ? crc : fdp.ConsumeIntegral<uint32_t>());
                Append(out, s, sizeof s);
                break;
            }
            case 5: {  // a result frame, its text fields possibly without terminators
                uint8_t r[RESULT_FRAME_SIZE] = {FRAME_ACK, FRAME_RESULT_MARK};
                PutLe32(r + RESULT_BYTES, fdp.ConsumeIntegral<uint32_t>());
                PutLe32(r + RESULT_MS, fdp.ConsumeIntegral<uint32_t>());
                PutLe32(r + RESULT_BPS, fdp.ConsumeIntegral<uint32_t>());
                PutField(r + RESULT_NAME, fdp);
                PutField(r + RESULT_EVENT, fdp);
                PutField(r + RESULT_REMARKS, fdp);
                uint32_t crc;
                Crc32Init(&crc);
                Crc32Update(&crc, r, RESULT_CRC);
                PutLe32(r + RESULT_CRC, fdp.ConsumeBool() ? crc : fdp.ConsumeIntegral<uint32_t>());
                Append(out, r, sizeof r);
                break;
            }
            case 6: {  // many complete small files: fills the response queue
                unsigned count = fdp.ConsumeIntegralInRange<unsigned>(1, 200);
                for (unsigned k = 0; k < count; ++k) {
                    uint8_t h[HEADER_FRAME_SIZE] = {FRAME_SOH, 'K', 'O', 'V'};
                    PutLe32(h + HEADER_TIME, k * 100);
                    PutLe32(h + HEADER_SIZE, 0);
                    h[HEADER_STX] = FRAME_STX;
                    uint32_t crc;
                    Crc32Init(&crc);
                    Crc32Update(&crc, h + HEADER_CRC_START, HEADER_CRC_COUNT);
                    uint8_t t[TRAILER_FRAME_SIZE] = {FRAME_ETX};
                    Crc32Update(&crc, t, 1);
                    PutLe32(t + 1, crc);
                    Append(out, h, sizeof h);
                    Append(out, t, sizeof t);
                }
                break;
            }
            case 7:  // corrupt a byte already in the stream
                if (!out.empty()) {
                    size_t at = out.size() - 1 - fdp.ConsumeIntegralInRange<size_t>(0, out.size() - 1);
                    out[at] ^= static_cast<uint8_t>(1u << fdp.ConsumeIntegralInRange<int>(0, 7));
                }
                break;
            default: {  // a lone frame start byte
                static const uint8_t starts[] = {FRAME_SOH, FRAME_SYN, FRAME_ACK, FRAME_ETX, FRAME_STX};
                out.push_back(starts[fdp.ConsumeIntegralInRange<int>(0, 4)]);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    rng = fdp.ConsumeIntegral<uint64_t>() | 1u;
    clockNow = fdp.ConsumeIntegral<uint32_t>();
    HoldClockAt(clockNow);
    std::vector<uint8_t> bytes;
    BuildStream(fdp, bytes);

    // Start state of a test, on a line that carries nothing yet.
    if (::truncate(resultsPath, 0) != 0) std::abort();
    LinkPurge();
    DrainPeer();
    LinkResetRxStats();
    LinkResetTxStats();
    TestFlags = TestFlagsRecord{};
    StatusCells = StatusCellsRecord{};
    LineStore = LineStoreRecord{};
    LineStore.block = logStoreBlock;
    ResetResponseQueue();
    ReceiverState = 1;
    ReceiveError = 0;
    ForgetClockOffset();
    stepsWithoutRead = 0;
    stream = &bytes;
    streamPos = 0;

    // Step until the stream is used up, then a few steps more on silence.
    size_t idle = 0;
    size_t steps = 0;
    while (idle < 8) {
        uint32_t takenBefore = ReceiverBytesTaken();
        size_t writtenBefore = streamPos;
        AdvanceClock();
        ArriveNext();
        uint32_t event = Next() % 1000;
        if (event < 3) {
            RaiseLineError();
        } else if (event < 5) {
            TestFlags.stopRequested = static_cast<int16_t>(TestFlags.stopRequested ? 0 : 1);
        } else if (event < 15) {
            // The whole transmit queue is free for the flush, so where the
            // engine pumps inside it does not depend on the line's timing.
            SettleOutput();
            FlushResponses();
        }
        if (ReceiverState != 0) ReceiverStepChecked();
        if (ReceiverState == 0) ReceiverState = 1;
        bool quiet = streamPos == bytes.size() && streamPos == writtenBefore && ReceiverBytesTaken() == takenBefore;
        idle = quiet && LinkInputWaiting() == 0 ? idle + 1 : 0;
        // Every byte is read within a bounded number of steps: hunting reads
        // one byte per step at worst, blocks read more.
        if (++steps > 8 * bytes.size() + 1000) __builtin_trap();
    }
    SettleOutput();
    FlushResponses();
    if (ResponseQueueLength() != 0 && TestFlags.stopRequested == 0) {
        // A flush leaves only frames queued while it ran.
        if (ResponseQueueLength() % RESULT_FRAME_SIZE != 0) __builtin_trap();
    }
    stream = nullptr;
    return 0;
}
