// The telnet / COM port codec (see telnet_codec.h).
#include "platform/comm/net/telnet_codec.h"

#include <cstring>

namespace {

// Where the receive parser stands.
enum : uint8_t {
    IN_DATA,     // plain data
    IN_IAC,      // after an IAC
    IN_OPTION,   // after IAC WILL/WONT/DO/DONT: the option byte comes next
    IN_SUB,      // inside IAC SB ... before IAC SE
    IN_SUB_IAC,  // inside a subnegotiation, after an IAC
};

void PutReply(TelnetCodec& c, const uint8_t* bytes, int length) {
    if (c.replyLength + length > TELNET_REPLY_SIZE) {
        c.replyOverflow = true;
        return;
    }
    std::memcpy(c.reply + c.replyLength, bytes, static_cast<size_t>(length));
    c.replyLength += length;
}

void PutCommand(TelnetCodec& c, uint8_t verb, uint8_t option) {
    const uint8_t bytes[3] = {TELNET_IAC, verb, option};
    PutReply(c, bytes, 3);
}

// The client's side of an option it offers (WILL) and the server's side of an
// option the client wants (DO), or null for options the client refuses.
TelnetOption* LocalOption(TelnetCodec& c, uint8_t option) {
    switch (option) {
        case TELOPT_BINARY: return &c.binaryLocal;
        case TELOPT_SGA: return &c.sgaLocal;
        case TELOPT_COM_PORT: return &c.comPort;
        default: return nullptr;
    }
}

TelnetOption* RemoteOption(TelnetCodec& c, uint8_t option) {
    switch (option) {
        case TELOPT_BINARY: return &c.binaryRemote;
        case TELOPT_SGA: return &c.sgaRemote;
        default: return nullptr;
    }
}

// The server asks the client to do (yes) or not do an option. An answer is
// only sent when the state changes, so two peers never loop.
void OnDo(TelnetCodec& c, uint8_t option, bool yes) {
    TelnetOption* o = LocalOption(c, option);
    if (o == nullptr) {
        if (yes) PutCommand(c, TELNET_WONT, option);
        return;
    }
    if (yes) {
        if (*o == TelnetOption::Off) PutCommand(c, TELNET_WILL, option);
        *o = TelnetOption::On;
    } else {
        if (*o == TelnetOption::On) PutCommand(c, TELNET_WONT, option);
        *o = TelnetOption::Off;
    }
}

// The server offers (yes) or refuses to do an option itself.
void OnWill(TelnetCodec& c, uint8_t option, bool yes) {
    TelnetOption* o = RemoteOption(c, option);
    if (o == nullptr) {
        if (yes) PutCommand(c, TELNET_DONT, option);
        return;
    }
    if (yes) {
        if (*o == TelnetOption::Off) PutCommand(c, TELNET_DO, option);
        *o = TelnetOption::On;
    } else {
        if (*o == TelnetOption::On) PutCommand(c, TELNET_DONT, option);
        *o = TelnetOption::Off;
    }
}

void OnOption(TelnetCodec& c, uint8_t option) {
    switch (c.verb) {
        case TELNET_DO: OnDo(c, option, true); break;
        case TELNET_DONT: OnDo(c, option, false); break;
        case TELNET_WILL: OnWill(c, option, true); break;
        case TELNET_WONT: OnWill(c, option, false); break;
        default: break;
    }
}

// One NOTIFY-LINESTATE: its error bits, and one count for each kind it names.
void NoteLineState(TelnetCodec& c, uint8_t state) {
    c.lineErrors |= state & (CPO_LINE_BREAK | CPO_LINE_FRAME | CPO_LINE_PARITY | CPO_LINE_OVERRUN);
    TelnetLineErrorCounts& n = c.lineErrorCounts;
    if (state & CPO_LINE_BREAK) ++n.breaks;
    if (state & CPO_LINE_FRAME) ++n.framing;
    if (state & CPO_LINE_PARITY) ++n.parity;
    if (state & CPO_LINE_OVERRUN) ++n.overrun;
}

// A complete subnegotiation (without IAC SB and IAC SE, IAC undoubled).
void OnSubnegotiation(TelnetCodec& c) {
    if (c.subTooLong || c.subLength < 2 || c.sub[0] != TELOPT_COM_PORT) return;
    uint8_t command = c.sub[1];
    if (command < CPO_SERVER_OFFSET || command >= CPO_SERVER_OFFSET + CPO_COMMANDS) return;
    int index = command - CPO_SERVER_OFFSET;
    const uint8_t* value = c.sub + 2;
    int length = c.subLength - 2;
    uint32_t number = 0;
    for (int i = 0; i < length && i < 4; ++i) number = number << 8 | value[i];
    switch (index) {
        case CPO_NOTIFY_MODEMSTATE:
            if (length < 1) return;
            c.modemState = value[0];
            c.modemStateKnown = true;
            break;
        case CPO_NOTIFY_LINESTATE:
            if (length < 1) return;
            NoteLineState(c, value[0]);
            break;
        case CPO_FLOWCONTROL_SUSPEND: c.flowSuspended = true; break;
        case CPO_FLOWCONTROL_RESUME: c.flowSuspended = false; break;
        default: break;
    }
    c.answerValue[index] = number;
    ++c.answerCount[index];
}

void AddSubByte(TelnetCodec& c, uint8_t b) {
    if (c.subLength < TELNET_SUB_SIZE) {
        c.sub[c.subLength++] = b;
    } else {
        c.subTooLong = true;
    }
}

}  // namespace

void TelnetReset(TelnetCodec& c) { std::memset(&c, 0, sizeof c); }

void TelnetStartNegotiation(TelnetCodec& c) {
    PutCommand(c, TELNET_WILL, TELOPT_BINARY);
    PutCommand(c, TELNET_DO, TELOPT_BINARY);
    PutCommand(c, TELNET_WILL, TELOPT_SGA);
    PutCommand(c, TELNET_DO, TELOPT_SGA);
    PutCommand(c, TELNET_WILL, TELOPT_COM_PORT);
    c.binaryLocal = TelnetOption::Asked;
    c.binaryRemote = TelnetOption::Asked;
    c.sgaLocal = TelnetOption::Asked;
    c.sgaRemote = TelnetOption::Asked;
    c.comPort = TelnetOption::Asked;
}

int TelnetDecode(TelnetCodec& c, const uint8_t* in, size_t inLength, uint8_t* out, size_t outSize, size_t* consumed) {
    size_t used = 0;
    size_t written = 0;
    while (used < inLength) {
        uint8_t b = in[used];
        switch (c.state) {
            case IN_DATA:
                if (b == TELNET_IAC) {
                    c.state = IN_IAC;
                    break;
                }
                if (written == outSize) goto full;
                out[written++] = b;
                break;
            case IN_IAC:
                if (b == TELNET_IAC) {
                    // A doubled IAC is one data byte of value 255.
                    if (written == outSize) goto full;
                    out[written++] = b;
                    c.state = IN_DATA;
                } else if (b >= TELNET_WILL && b <= TELNET_DONT) {
                    c.commandBytes += 2;
                    c.verb = b;
                    c.state = IN_OPTION;
                } else if (b == TELNET_SB) {
                    c.commandBytes += 2;
                    c.subLength = 0;
                    c.subTooLong = false;
                    c.state = IN_SUB;
                } else {
                    // NOP, GA, a stray SE and the other one-byte commands
                    // carry nothing a COM port client needs.
                    c.commandBytes += 2;
                    c.state = IN_DATA;
                }
                break;
            case IN_OPTION:
                ++c.commandBytes;
                OnOption(c, b);
                c.state = IN_DATA;
                break;
            case IN_SUB:
                ++c.commandBytes;
                if (b == TELNET_IAC) {
                    c.state = IN_SUB_IAC;
                } else {
                    AddSubByte(c, b);
                }
                break;
            case IN_SUB_IAC:
                ++c.commandBytes;
                if (b == TELNET_SE) {
                    OnSubnegotiation(c);
                    c.state = IN_DATA;
                } else if (b == TELNET_IAC) {
                    AddSubByte(c, b);
                    c.state = IN_SUB;
                } else {
                    // IAC and anything but SE or IAC inside a subnegotiation
                    // breaks the rules; keep the byte and go on, as most
                    // telnet peers do, until IAC SE ends it.
                    AddSubByte(c, b);
                    c.state = IN_SUB;
                }
                break;
            default: c.state = IN_DATA; break;
        }
        ++used;
    }
full:
    if (consumed != nullptr) *consumed = used;
    return static_cast<int>(written);
}

int TelnetEncodeData(const uint8_t* in, size_t inLength, uint8_t* out, size_t outSize, size_t* consumed) {
    size_t used = 0;
    size_t written = 0;
    while (used < inLength) {
        uint8_t b = in[used];
        size_t need = b == TELNET_IAC ? 2 : 1;
        if (written + need > outSize) break;
        out[written++] = b;
        if (b == TELNET_IAC) out[written++] = b;
        ++used;
    }
    if (consumed != nullptr) *consumed = used;
    return static_cast<int>(written);
}

int TelnetEncodeComPort(uint8_t command, const uint8_t* value, int valueLength, uint8_t* out, int outSize) {
    int n = 0;
    auto put = [&](uint8_t b) {
        if (n < outSize) out[n] = b;
        ++n;
    };
    put(TELNET_IAC);
    put(TELNET_SB);
    put(TELOPT_COM_PORT);
    put(command);
    for (int i = 0; i < valueLength; ++i) {
        put(value[i]);
        if (value[i] == TELNET_IAC) put(TELNET_IAC);
    }
    put(TELNET_IAC);
    put(TELNET_SE);
    return n <= outSize ? n : 0;
}

int TelnetEncodeComPort32(uint8_t command, uint32_t value, uint8_t* out, int outSize) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return TelnetEncodeComPort(command, bytes, 4, out, outSize);
}

int TelnetEncodeComPort8(uint8_t command, uint8_t value, uint8_t* out, int outSize) {
    return TelnetEncodeComPort(command, &value, 1, out, outSize);
}

uint8_t TelnetTakeLineErrors(TelnetCodec& c, TelnetLineErrorCounts* counts) {
    uint8_t bits = c.lineErrors;
    c.lineErrors = 0;
    if (counts != nullptr) *counts = c.lineErrorCounts;
    c.lineErrorCounts = TelnetLineErrorCounts{};
    return bits;
}

void TelnetDropReply(TelnetCodec& c, int count) {
    if (count <= 0) return;
    if (count >= c.replyLength) {
        c.replyLength = 0;
        return;
    }
    std::memmove(c.reply, c.reply + count, static_cast<size_t>(c.replyLength - count));
    c.replyLength -= count;
}
