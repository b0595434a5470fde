// Fuzz target for the frame receiver: arbitrary byte streams, delivered in
// arbitrary read sizes, stepped through ReceiverStep with link events and
// flushes of the response queue mixed in. The receiver is built together
// with the frames, the log line store and the result records; the engine's
// host is the fuzzer's own (its pump steps the receiver); the program-free
// base and the communications driver are the program's libraries, while the
// link layer over the driver, its clock and the window system's calls are
// replaced by the fakes below, so no device and no window is involved.
//
// The input is a sequence of tokens: raw bytes, well-formed frames (so that
// the fuzzer reaches the states behind a matching CRC), and corruptions of
// bytes already in the stream. A seed taken from the input drives the read
// sizes and the events between steps.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/line_store.h"
#include "display/log_view.h"
#include "display/results_file.h"
#include "display/status_cells.h"
#include "engine/drivers.h"
#include "engine/frames.h"
#include "engine/host.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "platform/ui/dialog.h"
#include "settings/settings.h"

// ---------------------------------------------------------------- fakes
// The link layer's counters: the link layer is the fuzzer's own (below).
LinkStatsRecord LinkStats{};

namespace {

uint8_t storeBlock[LOG_STORE_SIZE];
uint8_t queueBlock[RESPONSE_QUEUE_SIZE];

const std::vector<uint8_t>* stream = nullptr;
size_t streamPos = 0;
uint64_t rng = 1;
uint32_t clockNow = 0;
unsigned readsThisStep = 0;
size_t bytesWritten = 0;

uint32_t Next() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return static_cast<uint32_t>(rng >> 11);
}

}  // namespace

// The program's clock is held at the fuzzer's reading (never 0, which would
// let it run), which runs on and wraps as the line is read and written.
void HoldClockAt(uint32_t ms) { PlatformHoldClock((uint64_t{ms} + (uint64_t{1} << 32)) * 1000u); }
void AdvanceClock() {
    clockNow += Next() % 50;
    HoldClockAt(clockNow);
}

uint16_t LinkRead(uint8_t* buffer, uint16_t capacity) {
    AdvanceClock();
    ++readsThisStep;
    if (capacity == 0 || stream == nullptr) return 0;
    size_t left = stream->size() - streamPos;
    uint32_t pick = Next() % 16;
    size_t n;
    if (pick < 3) {
        n = 0;  // nothing has arrived yet
    } else if (pick < 12) {
        n = 1 + Next() % 8;
    } else if (pick < 15) {
        n = 1 + Next() % 2000;
    } else {
        n = capacity;
    }
    if (n > capacity) n = capacity;
    if (n > left) n = left;
    if (n != 0) std::memcpy(buffer, stream->data() + streamPos, n);
    streamPos += n;
    return static_cast<uint16_t>(n);
}
uint16_t LinkWrite(const uint8_t*, uint16_t count) {
    AdvanceClock();
    uint16_t n = static_cast<uint16_t>(1 + Next() % 4096);
    if (n > count) n = count;
    bytesWritten += n;
    return n;
}
void LinkResetRxStats() {}
// The fake line has no idle wait to put off.
void LinkDeferInput(uint16_t) {}
int16_t LinkLineCounts(CommLineCounts*) { return 0; }
void ChartReset(uint32_t) {}
void ChartAddRecord(int, uint32_t, uint32_t, uint32_t) {}
void ChartAddFailure(int) {}
void ChartAddSample(int, uint32_t, uint32_t) {}
void LinkResetTxStats() {}
uint32_t ClockMsAtTick() { return ClockMs(); }
uint32_t LinkArrivalMs(uint16_t* microseconds) {
    if (microseconds != nullptr) *microseconds = static_cast<uint16_t>(Next() % 1000);
    return clockNow;
}
uint16_t LinkInputWaiting() {
    size_t left = stream == nullptr ? 0 : stream->size() - streamPos;
    return left > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(left);
}
void SetIdleWakeUp(DWORD) {}
int ErrorBox(const char*) { return 1; }
// No test driver runs here: nothing is stopped, no master's test is over,
// and no line goes to standard error.
bool StopAsked() { return false; }
bool MasterTestOver() { return false; }
void PlatformErrorLine(const char*) {}
void ViewLineAdded(uint16_t) {}
void ViewErased() {}

void ReceiverStepChecked();

namespace {

// The host's pump: the real one runs the receiver while it is on; this one
// runs one checked step.
void FuzzPump() {
    if (ReceiverState != 0) ReceiverStepChecked();
}

// The host's test-running switch: only the flag, there are no menus.
void FuzzSetTestRunning(int16_t value) { TestFlags.testRunning = value; }

}  // namespace

namespace {

unsigned stepsWithoutRead = 0;

}  // namespace

// One step, with the rule that the receiver never keeps stepping without
// reading.
void ReceiverStepChecked() {
    readsThisStep = 0;
    int16_t pendingError = ReceiveError;  // raised by a link event between steps
    ReceiverStep();
    if (ReceiverState < 1 || ReceiverState > 12) __builtin_trap();
    if (ReceiveError != 0) __builtin_trap();  // every error is reported in its step
    if (readsThisStep > 1) __builtin_trap();  // at most one read per step
    // Only checking a complete block (5 then 6 for an empty file, or 8, 10,
    // 12) goes without a read, and never more than twice in a row; a step
    // that reports an error raised between steps does not read either.
    if (readsThisStep != 0) {
        stepsWithoutRead = 0;
    } else if (pendingError == 0) {
        ++stepsWithoutRead;
    }
    if (stepsWithoutRead > 2) __builtin_trap();
    if (ResponseQueueLength() > RESPONSE_QUEUE_LIMIT) __builtin_trap();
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
    // Every record and error line also goes through the results file, whose
    // JSON must take any name from the wire.
    static const int resultsOpen = [] {
        char why[64];
        return ResultsOpen("/dev/null", why, sizeof why);
    }();
    (void)resultsOpen;
    SetEngineHost(EngineHost{FuzzPump, ErrorBox, FuzzSetTestRunning});
    rng = fdp.ConsumeIntegral<uint64_t>() | 1u;
    clockNow = fdp.ConsumeIntegral<uint32_t>();
    HoldClockAt(clockNow);
    std::vector<uint8_t> bytes;
    BuildStream(fdp, bytes);

    // Start state of a test.
    TestFlags = TestFlagsRecord{};
    StatusCells = StatusCellsRecord{};
    Settings.Baud = 19200;
    LineStore = LineStoreRecord{};
    LineStore.block = storeBlock;
    logStoreBlock = storeBlock;
    responseQueueBlock = queueBlock;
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
        size_t before = streamPos;
        uint32_t event = Next() % 1000;
        if (event < 3) {
            if (ReceiveError == 0) ReceiveError = static_cast<int16_t>(1 + Next() % 2);  // overrun, overflow
        } else if (event < 5) {
            TestFlags.stopRequested = static_cast<int16_t>(TestFlags.stopRequested ? 0 : 1);
        } else if (event < 15) {
            FlushResponses();
        }
        PumpEvents();
        if (ReceiverState == 0) ReceiverState = 1;
        idle = streamPos == bytes.size() && streamPos == before ? idle + 1 : 0;
        // Every byte is read within a bounded number of steps: hunting reads
        // one byte per step at worst, blocks read more.
        if (++steps > 8 * bytes.size() + 1000) __builtin_trap();
    }
    FlushResponses();
    if (ResponseQueueLength() != 0 && TestFlags.stopRequested == 0) {
        // A flush leaves only frames queued while it ran.
        if (ResponseQueueLength() % RESULT_FRAME_SIZE != 0) __builtin_trap();
    }
    stream = nullptr;
    return 0;
}
