// The telnet protocol as a COM port client needs it: option negotiation
// (BINARY both ways, SUPPRESS-GO-AHEAD, COM-PORT-OPTION), the COM port
// subnegotiations (set the line, purge, modem and line state notifications)
// and the data stream with its doubled IAC bytes.
//
// Pure code, no I/O: bytes from the network go through TelnetDecode, which
// returns the data bytes and keeps what the server said in the TelnetCodec
// record; whatever the client has to send back (answers to the server's
// option requests) collects in the record's reply buffer for the caller to
// send. Everything is bounded: the record holds fixed buffers only.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- telnet commands
constexpr uint8_t TELNET_SE = 240;
constexpr uint8_t TELNET_NOP = 241;
constexpr uint8_t TELNET_GA = 249;
constexpr uint8_t TELNET_SB = 250;
constexpr uint8_t TELNET_WILL = 251;
constexpr uint8_t TELNET_WONT = 252;
constexpr uint8_t TELNET_DO = 253;
constexpr uint8_t TELNET_DONT = 254;
constexpr uint8_t TELNET_IAC = 255;

// ---------------------------------------------------------------- options
constexpr uint8_t TELOPT_BINARY = 0;
constexpr uint8_t TELOPT_SGA = 3;
constexpr uint8_t TELOPT_COM_PORT = 44;

// ---------------------------------------------------------------- COM port commands
// Client to server; the server answers with the same command plus 100.
constexpr uint8_t CPO_SIGNATURE = 0;
constexpr uint8_t CPO_SET_BAUDRATE = 1;
constexpr uint8_t CPO_SET_DATASIZE = 2;
constexpr uint8_t CPO_SET_PARITY = 3;
constexpr uint8_t CPO_SET_STOPSIZE = 4;
constexpr uint8_t CPO_SET_CONTROL = 5;
constexpr uint8_t CPO_NOTIFY_LINESTATE = 6;
constexpr uint8_t CPO_NOTIFY_MODEMSTATE = 7;
constexpr uint8_t CPO_FLOWCONTROL_SUSPEND = 8;
constexpr uint8_t CPO_FLOWCONTROL_RESUME = 9;
constexpr uint8_t CPO_SET_LINESTATE_MASK = 10;
constexpr uint8_t CPO_SET_MODEMSTATE_MASK = 11;
constexpr uint8_t CPO_PURGE_DATA = 12;
constexpr uint8_t CPO_SERVER_OFFSET = 100;
constexpr int CPO_COMMANDS = 13;

// SET-CONTROL values.
constexpr uint8_t CPO_CONTROL_NO_FLOW = 1;
constexpr uint8_t CPO_CONTROL_XONXOFF = 2;
constexpr uint8_t CPO_CONTROL_HARDWARE = 3;
constexpr uint8_t CPO_CONTROL_DTR_ON = 8;
constexpr uint8_t CPO_CONTROL_DTR_OFF = 9;
constexpr uint8_t CPO_CONTROL_RTS_ON = 11;
constexpr uint8_t CPO_CONTROL_RTS_OFF = 12;
// SET-PARITY, SET-STOPSIZE values.
constexpr uint8_t CPO_PARITY_NONE = 1;
constexpr uint8_t CPO_STOPSIZE_1 = 1;
// PURGE-DATA values.
constexpr uint8_t CPO_PURGE_RX = 1;
constexpr uint8_t CPO_PURGE_TX = 2;
constexpr uint8_t CPO_PURGE_BOTH = 3;

// NOTIFY-MODEMSTATE bits.
constexpr uint8_t CPO_MODEM_CD = 0x80;
constexpr uint8_t CPO_MODEM_RI = 0x40;
constexpr uint8_t CPO_MODEM_DSR = 0x20;
constexpr uint8_t CPO_MODEM_CTS = 0x10;
constexpr uint8_t CPO_MODEM_DELTA_CD = 0x08;
constexpr uint8_t CPO_MODEM_DELTA_CTS = 0x01;
// NOTIFY-LINESTATE bits.
constexpr uint8_t CPO_LINE_BREAK = 0x10;
constexpr uint8_t CPO_LINE_FRAME = 0x08;
constexpr uint8_t CPO_LINE_PARITY = 0x04;
constexpr uint8_t CPO_LINE_OVERRUN = 0x02;

// ---------------------------------------------------------------- the record

// How many NOTIFY-LINESTATE notifications named each kind of line error. A
// server may send them without end, so they are counted in 64 bits.
struct TelnetLineErrorCounts {
    uint64_t breaks;
    uint64_t framing;
    uint64_t parity;
    uint64_t overrun;
};

// One side of an option, after RFC 1143 without the queue bit: off, asked for
// and not yet answered, or on.
enum class TelnetOption : uint8_t { Off, Asked, On };

constexpr int TELNET_SUB_SIZE = 64;     // longest subnegotiation kept (a signature text)
constexpr int TELNET_REPLY_SIZE = 256;  // answers waiting to be sent

struct TelnetCodec {
    // Receive parser.
    uint8_t state;  // where the parser is in a command (see telnet_codec.cpp)
    uint8_t verb;   // WILL / WONT / DO / DONT being read
    uint8_t sub[TELNET_SUB_SIZE];
    int subLength;
    bool subTooLong;  // the subnegotiation did not fit and is ignored

    // Options: "local" is the client doing it (WILL/WONT from us), "remote"
    // the server doing it (DO/DONT from us).
    TelnetOption binaryLocal;
    TelnetOption binaryRemote;
    TelnetOption sgaLocal;
    TelnetOption sgaRemote;
    TelnetOption comPort;  // the client's COM-PORT-OPTION (the server says DO)

    // The server's latest answer to each COM port command (value bytes
    // without the command), with a count of answers so a caller can wait for
    // a new one.
    uint32_t answerValue[CPO_COMMANDS];  // numeric answers, big-endian as sent
    uint64_t answerCount[CPO_COMMANDS];

    uint8_t modemState;                     // the latest NOTIFY-MODEMSTATE
    bool modemStateKnown;                   // one has arrived
    uint8_t lineErrors;                     // NOTIFY-LINESTATE error bits since last taken
    TelnetLineErrorCounts lineErrorCounts;  // and how many notifications named each
    bool flowSuspended;                     // the server asked us to stop sending (FLOWCONTROL-SUSPEND)
    // Every received byte that was part of a command, negotiation or
    // subnegotiation rather than data: what a reader spent on the server's
    // talk, which carries no data.
    uint64_t commandBytes;

    // Bytes the client owes the server (option answers).
    uint8_t reply[TELNET_REPLY_SIZE];
    int replyLength;
    bool replyOverflow;  // an answer did not fit (never with a sane server)
};

// Sets the record to a fresh connection.
void TelnetReset(TelnetCodec& c);

// Puts the client's opening requests into the reply buffer: WILL and DO
// BINARY, WILL and DO SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION.
void TelnetStartNegotiation(TelnetCodec& c);

// Decodes received bytes. Data bytes (with IAC IAC as one 255) go to out, at
// most outSize of them; commands update the record. Returns the number of
// data bytes written; *consumed is the number of input bytes used (all of
// them unless out filled up).
int TelnetDecode(TelnetCodec& c, const uint8_t* in, size_t inLength, uint8_t* out, size_t outSize, size_t* consumed);

// Encodes data for sending: every 255 is doubled. Returns the bytes written to
// out (at most outSize); *consumed is the number of input bytes encoded (an
// IAC is only taken when both of its bytes fit).
int TelnetEncodeData(const uint8_t* in, size_t inLength, uint8_t* out, size_t outSize, size_t* consumed);

// Encodes IAC SB COM-PORT-OPTION command value... IAC SE with IAC doubled
// inside the value. Returns the length, or 0 when it does not fit in outSize.
int TelnetEncodeComPort(uint8_t command, const uint8_t* value, int valueLength, uint8_t* out, int outSize);
// The same with a 4-byte big-endian value (SET-BAUDRATE) or a 1-byte value.
int TelnetEncodeComPort32(uint8_t command, uint32_t value, uint8_t* out, int outSize);
int TelnetEncodeComPort8(uint8_t command, uint8_t value, uint8_t* out, int outSize);

// Takes the NOTIFY-LINESTATE error bits collected since the last call, and
// into *counts (when given) how many notifications named each kind: several
// may come in one read.
uint8_t TelnetTakeLineErrors(TelnetCodec& c, TelnetLineErrorCounts* counts = nullptr);

// Removes the first count bytes of the reply buffer (they were sent).
void TelnetDropReply(TelnetCodec& c, int count);
