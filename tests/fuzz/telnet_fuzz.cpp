// Fuzz target for the network receive path: arbitrary bytes from a COM port
// server, cut into reads of sizes taken from the input and decoded into an
// output of varying room. The data must match a decode of the whole input in
// one piece, and the record's buffers must stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/comm/net/telnet_codec.h"

namespace {

constexpr size_t MAX_INPUT = 8192;

size_t DecodeWhole(const uint8_t* data, size_t size, uint8_t* out, TelnetCodec& c) {
    size_t used = 0;
    int n = TelnetDecode(c, data, size, out, MAX_INPUT, &used);
    if (used != size || n < 0 || static_cast<size_t>(n) > size) std::abort();
    return static_cast<size_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > MAX_INPUT) return 0;
    // The first byte chooses the read sizes and the output room.
    uint8_t shape = data[0];
    data += 1;
    size -= 1;

    static uint8_t expected[MAX_INPUT];
    static uint8_t got[MAX_INPUT];
    TelnetCodec whole;
    TelnetReset(whole);
    TelnetStartNegotiation(whole);
    size_t expectedLength = DecodeWhole(data, size, expected, whole);

    TelnetCodec c;
    TelnetReset(c);
    TelnetStartNegotiation(c);
    size_t readSize = (shape & 0x0F) + 1;
    size_t room = (shape >> 4) + 1;
    size_t at = 0;
    size_t gotLength = 0;
    while (at < size) {
        size_t piece = size - at < readSize ? size - at : readSize;
        size_t done = 0;
        while (done < piece) {
            size_t used = 0;
            uint8_t out[16];
            int n = TelnetDecode(c, data + at + done, piece - done, out, room, &used);
            if (n < 0 || static_cast<size_t>(n) > room) std::abort();
            if (n == 0 && used == 0) std::abort();  // no progress
            std::memcpy(got + gotLength, out, static_cast<size_t>(n));
            gotLength += static_cast<size_t>(n);
            done += used;
        }
        at += piece;
        // The caller sends the answers now and then.
        if (c.replyLength > TELNET_REPLY_SIZE / 2) TelnetDropReply(c, c.replyLength);
        if (c.replyLength < 0 || c.replyLength > TELNET_REPLY_SIZE) std::abort();
    }
    if (gotLength != expectedLength || std::memcmp(got, expected, gotLength) != 0) std::abort();
    if (c.subLength < 0 || c.subLength > TELNET_SUB_SIZE) std::abort();
    if (c.modemState != whole.modemState || c.lineErrors != whole.lineErrors) std::abort();
    if (std::memcmp(&c.lineErrorCounts, &whole.lineErrorCounts, sizeof c.lineErrorCounts) != 0) std::abort();
    return 0;
}
