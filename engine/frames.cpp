// CRC-32 and the frame senders. The CRC is the reflected form of polynomial
// 0x04C11DB7, started at 0xFFFFFFFF and sent without a final XOR.
#include "engine/frames.h"

#include <cstring>

#include "engine/answers.h"
#include "engine/clock_offset.h"
#include "engine/host.h"
#include "engine/run_state.h"
#include "link/kovcom.h"
#include "platform/base/win.h"

uint32_t txCrc = 0;

namespace {

constexpr uint32_t CRC_POLY = 0xEDB88320u;

constexpr uint32_t TableEntry(uint32_t i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ CRC_POLY : (v >> 1);
    return v;
}

// entry is the table of the algorithm; the seven further slices are derived
// from it (slice[k][i] is the register change of byte i followed by k zero
// bytes), so that eight bytes can be folded in at once with one lookup per
// byte and the same result as feeding them one by one.
struct CrcTable {
    uint32_t entry[256];
    uint32_t slice[7][256];
};

constexpr void FillTable(CrcTable& t) {
    for (uint32_t i = 0; i < 256; ++i) t.entry[i] = TableEntry(i);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v = t.entry[i];
        for (int k = 0; k < 7; ++k) {
            v = (v >> 8) ^ t.entry[v & 0xFFu];
            t.slice[k][i] = v;
        }
    }
}

// Filled when the program is compiled, so every CRC, even one computed
// before start-up, finds the table ready.
constexpr CrcTable MakeTable() {
    CrcTable t{};
    FillTable(t);
    return t;
}

constexpr CrcTable crcTable = MakeTable();

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void Crc32Init(uint32_t* reg) { *reg = 0xFFFFFFFFu; }

void Crc32Update(uint32_t* reg, const uint8_t* bytes, uint16_t count) {
    uint32_t r = *reg;
    const uint32_t* table = crcTable.entry;
    const auto& s = crcTable.slice;
    while (count >= 8) {
        uint32_t lo = r ^ Load32(bytes);
        uint32_t hi = Load32(bytes + 4);
        r = s[6][lo & 0xFFu] ^ s[5][(lo >> 8) & 0xFFu] ^ s[4][(lo >> 16) & 0xFFu] ^ s[3][lo >> 24] ^ s[2][hi & 0xFFu] ^
            s[1][(hi >> 8) & 0xFFu] ^ s[0][(hi >> 16) & 0xFFu] ^ table[hi >> 24];
        bytes += 8;
        count = static_cast<uint16_t>(count - 8);
    }
    for (; count != 0; --count) r = (r >> 8) ^ table[(r ^ *bytes++) & 0xFFu];
    *reg = r;
}

namespace {
bool lastWriteWhole = true;
// The file being sent: its header's name field and its bytes on the line,
// noted as handed over once its trailer went to the port whole.
uint8_t sendingName[FRAME_NAME_SIZE];
uint32_t sendingLineBytes = 0;
// A header waits here for the file's first data (or, for an empty file, its
// trailer) and goes to the port in one piece with it: a device that takes
// the header alone may start the line on it and then wait for the data.
uint8_t stagedFrame[HEADER_FRAME_SIZE + FILE_BUFFER_SIZE + TRAILER_FRAME_SIZE];
bool headerStaged = false;

// Writes the staged header with count bytes behind it; false when no header
// waits or the bytes do not fit beside it.
bool WriteWithStagedHeader(const uint8_t* bytes, uint16_t count) {
    if (!headerStaged || count > sizeof stagedFrame - HEADER_FRAME_SIZE) return false;
    headerStaged = false;
    std::memcpy(stagedFrame + HEADER_FRAME_SIZE, bytes, count);
    WriteAll(stagedFrame, static_cast<uint16_t>(HEADER_FRAME_SIZE + count));
    return true;
}

// A staged header that cannot share a write goes out alone first.
void WriteStagedHeader() {
    if (!headerStaged) return;
    headerStaged = false;
    WriteAll(stagedFrame, HEADER_FRAME_SIZE);
}
}  // namespace

bool LastWriteWhole() { return lastWriteWhole; }

void WriteAll(const uint8_t* data, uint16_t count) {
    if (count == 0) return;
    lastWriteWhole = false;
    while (count != 0) {
        uint16_t n = LinkWrite(data, count);
        if (n > count) n = count;
        data += n;
        count = static_cast<uint16_t>(count - n);
        // The pump runs (and may sleep) only while the port has no room for
        // the rest. Once all is handed over the caller goes on at once: its
        // next bytes (a frame's data after its header) must follow on the
        // line without a gap, and the pump's work (a log line drawn, a sleep
        // until something is due) would leave one in the middle of the frame.
        if (count == 0) break;
        PumpEvents();
        if (TestFlags.stopRequested) break;
    }
    lastWriteWhole = count == 0;
}

void SendFileHeader(uint32_t size, const char* name) {
    headerStaged = false;
    if (TestFlags.stopRequested) return;
    uint8_t frame[HEADER_FRAME_SIZE];
    std::memset(frame, 0, sizeof frame);
    frame[0] = FRAME_SOH;
    frame[1] = 'K';
    frame[2] = 'O';
    frame[3] = 'V';
    PutLe32(frame + HEADER_SIZE, size);
    // Copied with the field's limit: a name of 16 bytes or more fills the
    // field without a terminator, a shorter one is padded with NULs. A name
    // is cut at a whole character, so the field never ends in half of one.
    const int length = WholeCharacterBytes(name, static_cast<int>(strnlen(name, FRAME_NAME_SIZE + 3)), FRAME_NAME_SIZE);
    std::memcpy(frame + HEADER_NAME, name, static_cast<std::size_t>(length));
    frame[HEADER_STX] = FRAME_STX;
    std::memcpy(sendingName, frame + HEADER_NAME, FRAME_NAME_SIZE);
    sendingLineBytes = size + HEADER_FRAME_SIZE + TRAILER_FRAME_SIZE;
    LinkResetTxStats();
    // Stamped last, at the start of a millisecond, right before the first
    // byte goes to the port (with the first data, which the caller has
    // ready): the receiver times the file from this moment. A copy whose
    // frames come back to it knows the moment to the microsecond, so it
    // stamps at once: a wait for the tick would hold up its reading of the
    // file coming back meanwhile.
    uint16_t microsPastTick = 0;
    const uint32_t stamp = OwnClockInUse() ? ClockMsNow(&microsPastTick) : ClockMsAtTick(&microsPastTick);
    PutLe32(frame + HEADER_TIME, stamp);
    NoteOwnStamp(stamp, microsPastTick);
    std::memcpy(stagedFrame, frame, HEADER_FRAME_SIZE);
    headerStaged = true;
    Crc32Init(&txCrc);
    Crc32Update(&txCrc, frame + HEADER_CRC_START, HEADER_CRC_COUNT);
}

void SendFileData(const uint8_t* bytes, uint16_t count) {
    if (TestFlags.stopRequested) return;
    if (!WriteWithStagedHeader(bytes, count)) {
        WriteStagedHeader();
        WriteAll(bytes, count);
    }
    Crc32Update(&txCrc, bytes, count);
}

void SendFileTrailer() {
    if (TestFlags.stopRequested) return;
    uint8_t frame[TRAILER_FRAME_SIZE];
    std::memset(frame, 0, sizeof frame);
    frame[0] = FRAME_ETX;
    Crc32Update(&txCrc, frame, 1);
    PutLe32(frame + 1, txCrc);
    if (!WriteWithStagedHeader(frame, TRAILER_FRAME_SIZE)) WriteAll(frame, TRAILER_FRAME_SIZE);
    if (LastWriteWhole()) NoteFileHandedOver(sendingName, sendingLineBytes);
}

const uint8_t* SentNameField() { return sendingName; }

void SendSync(uint8_t value1, uint8_t value2) {
    uint8_t frame[SYNC_FRAME_SIZE];
    frame[0] = FRAME_SYN;
    frame[1] = FRAME_SYNC_MARK;
    frame[SYNC_VALUE1] = value1;
    frame[SYNC_VALUE2] = value2;
    // The peer learns the clock offset from this stamp: taken last, at the
    // start of a millisecond, right before the first byte goes to the port.
    PutLe32(frame + SYNC_TIME, ClockMsAtTick());
    uint32_t crc;
    Crc32Init(&crc);
    Crc32Update(&crc, frame, SYNC_CRC);
    PutLe32(frame + SYNC_CRC, crc);
    WriteAll(frame, SYNC_FRAME_SIZE);
}
