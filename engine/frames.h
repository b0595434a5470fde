// The wire protocol between the two copies: CRC-32, the five frame layouts,
// the senders of the file header, data, trailer and sync frames, and the paced
// writer that hands bytes to the serial port layer while the pump keeps running.
#pragma once

#include <cstdint>

// Frame start and end bytes.
constexpr uint8_t FRAME_SOH = 0x01;
constexpr uint8_t FRAME_STX = 0x02;
constexpr uint8_t FRAME_ETX = 0x03;
constexpr uint8_t FRAME_ACK = 0x06;
constexpr uint8_t FRAME_SYN = 0x16;
constexpr uint8_t FRAME_SYNC_MARK = '^';
constexpr uint8_t FRAME_RESULT_MARK = '<';

// Frame sizes in bytes.
constexpr uint16_t HEADER_FRAME_SIZE = 29;
constexpr uint16_t TRAILER_FRAME_SIZE = 5;
// The most of a file read (and framed) at once.
constexpr uint16_t FILE_BUFFER_SIZE = 30000;
constexpr uint16_t SYNC_FRAME_SIZE = 12;
constexpr uint16_t RESULT_FRAME_SIZE = 66;
constexpr uint16_t FRAME_NAME_SIZE = 16;  // name, event and remarks fields

// File header: offsets.
constexpr int HEADER_TIME = 4;
constexpr int HEADER_SIZE = 8;
constexpr int HEADER_NAME = 12;
constexpr int HEADER_STX = 28;
constexpr uint16_t HEADER_CRC_START = 4;   // the file CRC starts at the time field
constexpr uint16_t HEADER_CRC_COUNT = 25;  // time, size, name and STX

// Sync frame: offsets.
constexpr int SYNC_TIME = 2;
constexpr int SYNC_VALUE1 = 6;
constexpr int SYNC_VALUE2 = 7;
constexpr int SYNC_CRC = 8;

// Result frame: offsets.
constexpr int RESULT_BYTES = 2;
constexpr int RESULT_MS = 6;
constexpr int RESULT_BPS = 10;
constexpr int RESULT_NAME = 14;
constexpr int RESULT_EVENT = 30;
constexpr int RESULT_REMARKS = 46;
constexpr int RESULT_CRC = 62;

// The running CRC of the file being sent: started by the header sender, read by
// the trailer sender.
extern uint32_t txCrc;

void Crc32Init(uint32_t* reg);
void Crc32Update(uint32_t* reg, const uint8_t* bytes, uint16_t count);

// A file's frames. The header is stamped when SendFileHeader is called and
// goes to the port in one write with the first SendFileData (or, for an empty
// file, with the trailer), so call that right after it.
void SendFileHeader(uint32_t size, const char* name);
void SendFileData(const uint8_t* bytes, uint16_t count);
void SendFileTrailer();
void SendSync(uint8_t value1, uint8_t value2);
// The 16-byte name field of the file header last sent, as it went out.
const uint8_t* SentNameField();
// Hands all bytes to the serial port layer, running the event pump between
// pieces; returns early once stopRequested is set.
void WriteAll(const uint8_t* data, uint16_t count);
// True when the last WriteAll handed over its whole buffer, so the transmit
// queue holds only whole frames; false when a stop cut it short.
bool LastWriteWhole();

// Little-endian 32-bit fields of the frames.
inline void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
