// The frame receiver: a state machine that the event pump advances by one
// bounded step at a time. It verifies, times and logs received files, learns
// the clock offset from sync frames (and lowers it by checked file headers
// that came through sooner), logs the peer's result frames, and queues a
// result frame for every file it took in whole.
#include "engine/receiver.h"

#include <cstdio>
#include <cstring>

#include "display/log_files.h"
#include "display/status_cells.h"
#include "engine/answers.h"
#include "engine/arrival_rate.h"
#include "engine/clock_offset.h"
#include "engine/frames.h"
#include "engine/latency.h"
#include "engine/line_rate.h"
#include "engine/long_waits.h"
#include "engine/outcome.h"
#include "engine/run_state.h"
#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/base/win.h"
#include "settings/settings.h"

int16_t ReceiverState = 0;
int16_t ReceiveError = RX_ERROR_NONE;
namespace {

enum : int16_t {
    RX_OFF = 0,
    RX_HUNT = 1,
    RX_HEADER_K = 2,
    RX_HEADER_O = 3,
    RX_HEADER_V = 4,
    RX_HEADER_REST = 5,
    RX_DATA = 6,
    RX_TRAILER_ETX = 7,
    RX_TRAILER_CRC = 8,
    RX_SYNC_MARK = 9,
    RX_SYNC_REST = 10,
    RX_RESULT_MARK = 11,
    RX_RESULT_REST = 12,
};

constexpr uint16_t HEADER_REST = HEADER_FRAME_SIZE - 4;  // 25 bytes after "KOV"
constexpr uint16_t TRAILER_CRC_BYTES = 4;
constexpr uint16_t SYNC_REST = SYNC_FRAME_SIZE - 2;      // 10 bytes after SYN '^'
constexpr uint16_t RESULT_REST = RESULT_FRAME_SIZE - 2;  // 64 bytes after ACK '<'
constexpr uint16_t SCRATCH_SIZE = 10000;
constexpr int TRAILER_ETX_AT = HEADER_FRAME_SIZE;                            // ETX kept after the header
constexpr int TRAILER_CRC_AT = HEADER_FRAME_SIZE + 1;                        // then the 4 CRC bytes
constexpr uint32_t FRAME_OVERHEAD = HEADER_FRAME_SIZE + TRAILER_FRAME_SIZE;  // 34
// A frame in progress whose bytes stop for this long is given up: a bit error
// in a header's size field, or a peer that went away mid-file, would otherwise
// make the receiver take every later frame as data. It stays below the time
// after which a waiting master sends its sync again, so that sync is seen.
constexpr uint32_t FRAME_SILENCE_MS = 10000;
// The log's text for each receive error, in the order of their codes.
const char* const errorTexts[] = {
    "",
    "Receiver UART overrun",
    "Receiver buffer overflow",
    "Bad data format [1]",
    "Bad data format [2]",
    "Bad frame check sequence",
};
static_assert(sizeof errorTexts / sizeof errorTexts[0] == RX_ERROR_FRAME_CHECK + 1, "a text for every code");

uint32_t rxCrc = 0;
uint8_t header[HEADER_FRAME_SIZE + 1 + TRAILER_CRC_BYTES];
uint16_t headerCount = 0;
uint32_t dataCount = 0;
uint16_t trailerCount = 0;
uint8_t sync[SYNC_FRAME_SIZE];
uint16_t syncCount = 0;
uint8_t lastSync[SYNC_FRAME_SIZE];  // the last sync frame that checked out
uint8_t result[RESULT_FRAME_SIZE];
uint16_t resultCount = 0;
uint8_t scratch[SCRATCH_SIZE];
uint32_t lastByteAt = 0;      // clock reading when the last byte read arrived
uint16_t lastByteMicros = 0;  // and the microseconds into that millisecond
uint32_t bytesTaken = 0;      // every byte read, wrapping
// Bytes of frames that checked out and of files whose header did, wrapping:
// what a far end that follows the protocol sends, and junk does not.
uint32_t frameBytesTaken = 0;
// When the header of the file under way came in whole (its last byte's
// arrival): once the file checks out, its stamp may lower the clock offset.
uint32_t headerArrivedAt = 0;
uint16_t headerArrivedMicros = 0;
// When the byte before the last read came in, and, for the file under way,
// the byte before its header's SOH: a header that follows earlier bytes
// without a pause was held up behind them (see FileMicrosFromArrivals).
uint32_t priorByteAt = 0;
uint16_t priorByteMicros = 0;
uint32_t headerPrecededAt = 0;
uint16_t headerPrecededMicros = 0;
// The line has been seen idle (a read found nothing) since its last byte.
bool idleSeen = false;
// Who is told of each file's frames, and whether a file's header came in
// whose end it has not been told yet.
const ReceivedFileTap* fileTap = nullptr;
bool tappedFileOpen = false;

void TapFileEnds(bool checkedOut) {
    if (!tappedFileOpen) return;
    tappedFileOpen = false;
    if (fileTap != nullptr && fileTap->ends != nullptr) fileTap->ends(checkedOut);
}

// Reads up to capacity bytes; what arrived is fed to the file CRC except
// while the trailer's own CRC bytes are read.
uint16_t ReadBlock(uint8_t* dest, uint16_t capacity) {
    const bool inFile = ReceiverInFileFrame();
    const uint64_t askedAt = inFile && ArrivalRateNeedsTime() ? TimerCountMicroseconds() : 0;
    uint16_t n = LinkRead(dest, capacity);
    if (n > capacity) n = capacity;
    if (inFile) {
        ArrivalRateRead(static_cast<uint32_t>(askedAt / 1000u), static_cast<uint16_t>(askedAt % 1000u), capacity, n);
    }
    if (n != 0) {
        priorByteAt = lastByteAt;
        priorByteMicros = lastByteMicros;
        lastByteAt = LinkArrivalMs(&lastByteMicros);
        bytesTaken += n;
        if (ReceiverState >= RX_DATA && ReceiverState <= RX_TRAILER_CRC) frameBytesTaken += n;
        idleSeen = false;
    } else {
        idleSeen = true;
    }
    if (n != 0 && ReceiverState != RX_TRAILER_CRC) Crc32Update(&rxCrc, dest, n);
    return n;
}

int ReadByte(uint8_t* byte) { return ReadBlock(byte, 1) == 1 ? 1 : 0; }

// A 16-byte text field of a frame as a terminated text, its control bytes
// escaped so that a peer cannot forge lines or columns of the logs or send
// terminal sequences to whoever reads them.
constexpr int FIELD_TEXT_SIZE = 4 * FRAME_NAME_SIZE + 1;
static_assert(FIELD_TEXT_SIZE <= RECORD_TEXT_SIZE, "an escaped field fits a record text");

void FieldText(char* dest, const uint8_t* field) { EscapeControls(dest, FIELD_TEXT_SIZE, field, FRAME_NAME_SIZE); }

void ClearRxFigures() {
    StatusCells.bps[ROW_RX] = 0;
    StatusCells.kbytes[ROW_RX] = 0;
    CellDirty(ROW_RX, CELL_BAR) = 1;
    CellDirty(ROW_RX, CELL_LAMP) = 1;
}

// Every byte that is not the expected one inside a frame start is itself
// examined as the start of a new frame.
void StartByte(uint8_t byte) {
    ReceiverState = RX_HUNT;
    if (byte == FRAME_SOH) {
        ReceiverState = RX_HEADER_K;
        headerPrecededAt = priorByteAt;
        headerPrecededMicros = priorByteMicros;
        ArrivalRateFileBegins();
    }
    if (byte == FRAME_SYN) ReceiverState = RX_SYNC_MARK;
    if (byte == FRAME_ACK) ReceiverState = RX_RESULT_MARK;
    header[0] = byte;
    sync[0] = byte;
    result[0] = byte;
    syncCount = 0;
    resultCount = 0;
}

uint32_t FrameCrc(const uint8_t* frame, uint16_t count) {
    uint32_t crc;
    Crc32Init(&crc);
    Crc32Update(&crc, frame, count);
    return crc;
}

}  // namespace

int64_t SyncLineMicros() { return FrameLineMicros(SYNC_FRAME_SIZE); }

uint32_t ReceivedByteCount(uint32_t fileSize) {
    // Summed in 64 bits: a header may announce any 32-bit size, and near
    // 4 GiB the sum would wrap to a handful of bytes.
    uint64_t bytes = static_cast<uint64_t>(fileSize) + FRAME_OVERHEAD;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

namespace {

// A file's time: from the header's stamp to the arrival of the trailer's
// last byte, in this side's clock.
struct FileTime {
    uint32_t ms;  // as the records and the result frame show it
    uint64_t us;  // what its rate is computed from
};

// Microseconds from an arrival to the trailer's last byte (it came before
// that byte, so the unsigned difference of the milliseconds is the one).
int64_t MicrosUntilLastByte(uint32_t ms, uint16_t micros) {
    return static_cast<int64_t>(static_cast<uint32_t>(lastByteAt - ms)) * 1000 + lastByteMicros - micros;
}

// arrival - clockOffset - stamp (modulo 2^32), with the microseconds of the
// arrival and of the learned offset (with the own clock, of the stamp's own
// moment instead), lowered when the header was held up
// behind earlier bytes (FileMicrosFromArrivals, with the line time rounded
// up, so that bound never reads above the line), and raised to that line
// time when the offset's own error alone took it below (see
// FileMicrosNotBelowTheLine); the milliseconds rounded
// to the nearest. Negative as a signed number gives 1 ms; under half a
// millisecond gives 0 ms, and then 0 us when negative, so no time is left to
// divide by.
FileTime ElapsedTime(uint32_t stamp, uint32_t bytes) {
    uint32_t whole = lastByteAt - clockOffset - stamp;
    int64_t micros = static_cast<int64_t>(static_cast<int32_t>(whole)) * 1000 + lastByteMicros;
    micros -= ClockOffsetMicrosBeyond() + TakeOwnStampMicrosPast(stamp);
    const int64_t lineMicros = FrameLineMicros(bytes) + 1;
    micros = FileMicrosFromArrivals(
        micros, MicrosUntilLastByte(headerArrivedAt, headerArrivedMicros) + FrameLineMicros(HEADER_FRAME_SIZE),
        MicrosUntilLastByte(headerPrecededAt, headerPrecededMicros), lineMicros);
    micros = FileMicrosNotBelowTheLine(micros, lineMicros);
    int64_t ms = FloorDiv(micros + 500, 1000);
    if (ms < 0) return FileTime{1, 1000};
    if (micros < 0) return FileTime{0, 0};
    return FileTime{static_cast<uint32_t>(ms), static_cast<uint64_t>(micros)};
}

void FileComplete() {
    // The header's stamp is checked by the file's CRC, so only now may it
    // lower the offset; this file is then timed with the lowered one too.
    RefineClockOffset(headerArrivedAt, headerArrivedMicros, GetLe32(header + HEADER_TIME),
                      FrameLineMicros(HEADER_FRAME_SIZE));
    uint32_t bytes = ReceivedByteCount(GetLe32(header + HEADER_SIZE));
    FileTime time = ElapsedTime(GetLe32(header + HEADER_TIME), bytes);
    uint32_t elapsed = time.ms;
    // From the microseconds: whole milliseconds, rounded down by up to half
    // of one, would read above the line's own rate. A file shown as taking
    // no time (under half a millisecond) gives the line speed, as ever.
    uint32_t bps = time.ms == 0 ? ComputeBps(bytes, 0) : ComputeBpsFromMicros(bytes, time.us);
    char name[FIELD_TEXT_SIZE];
    FieldText(name, header + HEADER_NAME);
    TapFileEnds(true);
    LogResult("Received", name, bytes, elapsed, bps, "");
    OutcomeFileReceived(name, bytes, elapsed, bps, static_cast<int64_t>(time.us),
                        ArrivalRateBpsAtLeast(lastByteAt, lastByteMicros, FigureLineRate(), RATE_CHECK_MIN_MS));

    uint8_t frame[RESULT_FRAME_SIZE];
    std::memset(frame, 0, sizeof frame);
    frame[0] = FRAME_ACK;
    frame[1] = FRAME_RESULT_MARK;
    PutLe32(frame + RESULT_BYTES, bytes);
    PutLe32(frame + RESULT_MS, elapsed);
    PutLe32(frame + RESULT_BPS, bps);
    std::memcpy(frame + RESULT_NAME, header + HEADER_NAME, FRAME_NAME_SIZE);
    std::memcpy(frame + RESULT_EVENT, "Sent", 4);
    PutLe32(frame + RESULT_CRC, FrameCrc(frame, RESULT_CRC));
    QueueResponse(frame, RESULT_FRAME_SIZE);

    SetRxStatus("ready");
    ClearRxFigures();
}

// A sync frame that has just come in whole teaches the clock offset: the
// arrival of its last byte, less its own time on the line, less the peer's
// stamp; so it is the difference of the two clocks alone, whenever the
// receiver got round to the frame. The first after the offset was cleared
// sets it, later ones may lower it.
void SyncReceived() {
    LatencySyncArrived(lastByteAt);
    uint32_t stamp = GetLe32(sync + SYNC_TIME);
    if (ClockOffsetToLearn()) {
        LearnClockOffset(lastByteAt, lastByteMicros, stamp, SyncLineMicros());
    } else {
        RefineClockOffset(lastByteAt, lastByteMicros, stamp, SyncLineMicros());
    }
    std::memcpy(lastSync, sync, SYNC_FRAME_SIZE);
    ClearRxFigures();
    TestFlags.syncReceived = 1;
}

void ResultReceived() {
    uint16_t pass = 0;
    if (!NoteAnswer(result + RESULT_NAME, GetLe32(result + RESULT_BYTES), &pass)) {
        ClearRxFigures();
        return;
    }
    char event[FIELD_TEXT_SIZE];
    char name[FIELD_TEXT_SIZE];
    char remarks[FIELD_TEXT_SIZE];
    FieldText(event, result + RESULT_EVENT);
    FieldText(name, result + RESULT_NAME);
    FieldText(remarks, result + RESULT_REMARKS);
    LogResult(event, name, GetLe32(result + RESULT_BYTES), GetLe32(result + RESULT_MS), GetLe32(result + RESULT_BPS),
              remarks);
    OutcomeFileAnswered(event, name, GetLe32(result + RESULT_BYTES), GetLe32(result + RESULT_MS),
                        GetLe32(result + RESULT_BPS), remarks, pass);
    ClearRxFigures();
}

// One "*** Receive Error" line, then the receiver hunts again with the RX
// row emptied and its lamp red.
void ReportReceiveError(const char* text) {
    char line[80];
    std::snprintf(line, sizeof line, "*** Receive Error: %s ***", text);
    LogLine(line);
    // The tap's word on the file comes after the error line and before the
    // error is counted, whose results object may carry what the tap found.
    TapFileEnds(false);
    OutcomeReceiveError(line);
    ReceiverState = RX_HUNT;
    ReceiveError = RX_ERROR_NONE;
    StatusCells.lamp[ROW_RX] = LAMP_RED;
    ClearStatusRow(ROW_RX);
}

void ReportError() {
    int code = ReceiveError;
    ReportReceiveError(code >= RX_ERROR_UART_OVERRUN && code <= RX_ERROR_FRAME_CHECK ? errorTexts[code] : "?");
}

// Inside a frame (any state past hunting) with no byte for FRAME_SILENCE_MS.
bool FrameStalled() {
    return ReceiverState > RX_HUNT && static_cast<uint32_t>(ClockMs() - lastByteAt) >= LongWait(FRAME_SILENCE_MS);
}

// Expects one letter or mark; anything else starts a new frame attempt.
void ExpectByte(uint8_t expected, uint8_t* store, int16_t next) {
    uint8_t byte;
    if (!ReadByte(&byte)) return;
    if (byte == expected) {
        *store = byte;
        ReceiverState = next;
    } else {
        StartByte(byte);
    }
}

// The header is in whole: the STX after its name and size, then the file's
// data begins.
void CheckHeader() {
    if (header[HEADER_STX] != FRAME_STX) {
        ReceiveError = RX_ERROR_HEADER_FORMAT;
        return;
    }
    char name[FIELD_TEXT_SIZE];
    FieldText(name, header + HEADER_NAME);
    CopyText(StatusCells.name[ROW_RX], name, STATUS_NAME_SIZE);
    CellDirty(ROW_RX, CELL_NAME) = 1;
    OutcomeFileBegins(name);
    tappedFileOpen = fileTap != nullptr;
    if (fileTap != nullptr && fileTap->begins != nullptr)
        fileTap->begins(header + HEADER_NAME, GetLe32(header + HEADER_SIZE));
    headerArrivedAt = lastByteAt;
    headerArrivedMicros = lastByteMicros;
    frameBytesTaken += HEADER_FRAME_SIZE;
    dataCount = 0;
    ReceiverState = RX_DATA;
}

// The trailer's CRC is in: the file checks out against it or not.
void CheckTrailer() {
    if (GetLe32(header + TRAILER_CRC_AT) == rxCrc) {
        FileComplete();
    } else {
        ReceiveError = RX_ERROR_FRAME_CHECK;
    }
    ReceiverState = RX_HUNT;
}

// A sync or result frame is in whole: its CRC at crcAt covers the bytes
// before it; one that checks out is taken in.
void CheckFrame(const uint8_t* frame, int crcAt, uint16_t size, void (*taken)()) {
    if (FrameCrc(frame, static_cast<uint16_t>(crcAt)) == GetLe32(frame + crcAt)) {
        frameBytesTaken += size;
        taken();
    } else {
        ReceiveError = RX_ERROR_FRAME_CHECK;
    }
    ReceiverState = RX_HUNT;
}

void CheckSync() { CheckFrame(sync, SYNC_CRC, SYNC_FRAME_SIZE, SyncReceived); }

void CheckResult() { CheckFrame(result, RESULT_CRC, RESULT_FRAME_SIZE, ResultReceived); }

// A block of fixed length that the receiver reads whole and then checks:
// the rest of a header after "KOV", the trailer's CRC, and the rest of a
// sync or a result frame after its two opening bytes.
struct FixedBlock {
    uint8_t* dest;    // where its bytes go
    uint16_t* count;  // how many of them are in
    uint16_t size;    // how many it has
    void (*check)();  // what is done with it once it is whole
};

// The fixed block that a state reads, or null for the other states.
const FixedBlock* FixedBlockOf(int16_t state) {
    static const FixedBlock headerRest{header + 4, &headerCount, HEADER_REST, CheckHeader};
    static const FixedBlock trailerCrc{header + TRAILER_CRC_AT, &trailerCount, TRAILER_CRC_BYTES, CheckTrailer};
    static const FixedBlock syncRest{sync + 2, &syncCount, SYNC_REST, CheckSync};
    static const FixedBlock resultRest{result + 2, &resultCount, RESULT_REST, CheckResult};
    switch (state) {
        case RX_HEADER_REST: return &headerRest;
        case RX_TRAILER_CRC: return &trailerCrc;
        case RX_SYNC_REST: return &syncRest;
        case RX_RESULT_REST: return &resultRest;
        default: return nullptr;
    }
}

// One step in a fixed block: reads what is missing of it, or, once it is
// whole, checks it. The step that completes a block does not check it; the
// next one does (BlockComplete asks for that step without a byte waiting).
void ReadFixedBlock(const FixedBlock& block) {
    if (*block.count < block.size) {
        *block.count = static_cast<uint16_t>(
            *block.count + ReadBlock(block.dest + *block.count, static_cast<uint16_t>(block.size - *block.count)));
        return;
    }
    block.check();
}

void ActOnState() {
    uint8_t byte;
    switch (ReceiverState) {
        case RX_HUNT:
            if (ReadByte(&byte)) StartByte(byte);
            break;
        case RX_HEADER_K: ExpectByte('K', &header[1], RX_HEADER_O); break;
        case RX_HEADER_O: ExpectByte('O', &header[2], RX_HEADER_V); break;
        case RX_HEADER_V:
            if (!ReadByte(&byte)) break;
            if (byte != 'V') {
                StartByte(byte);
                break;
            }
            header[3] = byte;
            Crc32Init(&rxCrc);  // the file CRC starts at header byte 4
            LinkResetRxStats();
            headerCount = 0;
            ReceiverState = RX_HEADER_REST;
            break;
        case RX_HEADER_REST:
        case RX_TRAILER_CRC:
        case RX_SYNC_REST:
        case RX_RESULT_REST: ReadFixedBlock(*FixedBlockOf(ReceiverState)); break;
        case RX_DATA: {
            uint32_t remaining = GetLe32(header + HEADER_SIZE) - dataCount;
            if (remaining == 0) {
                ReceiverState = RX_TRAILER_ETX;
                break;
            }
            uint16_t want = remaining < SCRATCH_SIZE ? static_cast<uint16_t>(remaining) : SCRATCH_SIZE;
            uint16_t got = ReadBlock(scratch, want);
            dataCount += got;
            if (got != 0 && fileTap != nullptr && fileTap->data != nullptr) fileTap->data(scratch, got);
            break;
        }
        case RX_TRAILER_ETX:
            if (!ReadByte(&byte)) break;
            if (byte == FRAME_ETX) {
                header[TRAILER_ETX_AT] = byte;
                trailerCount = 0;
                ReceiverState = RX_TRAILER_CRC;
            } else {
                ReceiveError = RX_ERROR_TRAILER_FORMAT;
            }
            break;
        case RX_SYNC_MARK: ExpectByte(FRAME_SYNC_MARK, &sync[1], RX_SYNC_REST); break;
        case RX_RESULT_MARK: ExpectByte(FRAME_RESULT_MARK, &result[1], RX_RESULT_REST); break;
        default:
            // Not a state of the receiver: hunt for a frame start.
            ReceiverState = RX_HUNT;
            break;
    }
}

}  // namespace

void ReceiverStep() {
    if (ReceiverState == RX_OFF) return;
    if (TestFlags.stopRequested) {
        // A stopping test drains the line without interpreting it.
        ReadBlock(scratch, SCRATCH_SIZE);
    } else if (ReceiveError == RX_ERROR_NONE) {
        ActOnState();
        if (ReceiveError == RX_ERROR_NONE && FrameStalled()) ReportReceiveError("No data for 10 s, frame dropped");
    }
    if (ReceiveError != RX_ERROR_NONE) ReportError();
}

namespace {

// A line that has brought nothing for this long is idle: the receiver then
// reads its empty queue once, so the serial layer reports it (RxIdle, the
// grey lamp, rxIdleSince). A line delivers its bytes in bursts, and between
// them the queue is empty for a moment; a read there would report an idle
// line in the middle of a file.
constexpr uint32_t LINE_QUIET_MS = 50;
// Inside a file's data nothing needs a look before the trailer's last byte
// may come, and bytes come no faster than the line rate: the receiver lets
// the pump sleep through the line's bursts, at most this long at a time...
constexpr uint32_t DATA_GATHER_MS = 20;
// ...and no longer than the line takes to bring this many bytes: what comes
// meanwhile waits in the device, and a pseudo-terminal holds only about 4 KB
// (past it the sender is held up, and at 3 Mbit/s a file read 0.86 of the
// line rate).
constexpr uint64_t DATA_GATHER_BYTES = 3072;
// ...until the frame's last this many milliseconds on the line, which it takes
// as they come, so the file's end is stamped when it came.
constexpr uint32_t FRAME_END_EXACT_MS = 40;
// What a line may bring beyond its rate (a burst that catches up) before the
// device counts as faster than the line.
constexpr uint64_t GATHER_SLACK_BYTES = 256;
// The most steps one pass of the pump runs, so the window is still served
// while a flood of bytes is hunted through one at a time.
constexpr int MAX_STEPS_PER_PASS = 4096;

// A complete block that the next step checks without reading.
bool BlockComplete() {
    if (ReceiverState == RX_DATA) return GetLe32(header + HEADER_SIZE) == dataCount;
    const FixedBlock* block = FixedBlockOf(ReceiverState);
    return block != nullptr && *block->count >= block->size;
}

// In a file's data, far from its end: defer the next look at the line.
// A device that has brought more than the line rate allows (a pseudo-
// terminal that nobody paces) is read as it comes.
void GatherFileData() {
    const uint32_t lineBps = FigureLineRate();
    if (ReceiverState != RX_DATA || lineBps == 0) return;
    if (LinkStats.rxStartMs != 0) {
        uint64_t since = static_cast<uint32_t>(ClockMs() - LinkStats.rxStartMs);
        if (LinkStats.rxBytes > since * lineBps / 10000u + GATHER_SLACK_BYTES) return;
    }
    uint64_t left = static_cast<uint64_t>(GetLe32(header + HEADER_SIZE) - dataCount) + TRAILER_FRAME_SIZE;
    uint64_t leftMs = left * 10000u / lineBps;
    if (leftMs <= FRAME_END_EXACT_MS) return;
    uint64_t ms = leftMs - FRAME_END_EXACT_MS;
    uint64_t most = DATA_GATHER_BYTES * 10000u / Settings.Baud;
    if (most > DATA_GATHER_MS) most = DATA_GATHER_MS;
    if (most == 0) return;
    LinkDeferInput(static_cast<uint16_t>(ms < most ? ms : most));
}

// Whether a step now has anything to do. When the next thing is due at a
// time (a frame that may stall, a line that may be going idle), the pump is
// asked to wake then.
bool StepWanted() {
    if (ReceiveError != RX_ERROR_NONE) return true;
    if (!TestFlags.stopRequested && BlockComplete()) return true;
    if (LinkInputWaiting() != 0) return true;
    if (ReceiveError != RX_ERROR_NONE) return true;  // raised by that poll (an overrun)
    if (TestFlags.stopRequested) return false;
    uint32_t quiet = ClockMs() - lastByteAt;
    if (ReceiverState > RX_HUNT) {
        if (quiet >= LongWait(FRAME_SILENCE_MS)) return true;
        SetIdleWakeUp(lastByteAt + LongWait(FRAME_SILENCE_MS));
    }
    if (!idleSeen) {
        if (quiet >= LINE_QUIET_MS) return true;
        SetIdleWakeUp(lastByteAt + LINE_QUIET_MS);
    }
    GatherFileData();
    return false;
}

}  // namespace

void ReceiverRun() {
    for (int i = 0; i < MAX_STEPS_PER_PASS && ReceiverState != RX_OFF; ++i) {
        if (!StepWanted()) return;
        ReceiverStep();
    }
}

const uint8_t* LastSyncFrame() { return lastSync; }

void SetReceivedFileTap(const ReceivedFileTap* tap) {
    fileTap = tap;
    tappedFileOpen = false;
}

bool ReceiverInFileFrame() { return ReceiverState >= RX_HEADER_K && ReceiverState <= RX_TRAILER_CRC; }

uint32_t ReceiverBytesTaken() { return bytesTaken; }

uint32_t ReceiverFrameBytesTaken() { return frameBytesTaken; }

bool ReceiverIsOn() { return ReceiverState != RX_OFF; }

bool ReceiverInFrame() { return ReceiverState != RX_OFF && ReceiverState != RX_HUNT; }
