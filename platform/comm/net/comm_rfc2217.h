// The telnet COM port option client of one network port (see comm_net.h):
// negotiation at open, the line settings and their answers, modem control,
// purges, and the data stream through the telnet codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "platform/comm/net/telnet_codec.h"

struct TtyLine;

constexpr int RFC2217_PENDING_SIZE = 16384;  // encoded bytes the socket has not taken yet
constexpr int RFC2217_HELD_SIZE = 16384;     // data that arrived while an answer was awaited

struct Rfc2217Link {
    int fd;
    TelnetCodec codec;
    uint8_t pending[RFC2217_PENDING_SIZE];
    int pendingLength;
    uint8_t held[RFC2217_HELD_SIZE];
    int heldHead;
    int heldLength;
    bool heldOverflow;  // data was lost while waiting for an answer
    uint32_t speed;     // the rate the server answered
    uint8_t lastModemState;
    bool linesSeen;  // some modem state report showed a line on
    // What the server's talk (commands without data) may still take of the
    // reader, in bytes, as of talkCreditNs; reading stops until
    // talkPausedUntilNs once it is spent (see Rfc2217Read).
    int64_t talkCredit;
    int64_t talkCreditNs;
    int64_t talkPausedUntilNs;
    uint64_t talkSeen;  // the codec's command bytes when the credit was last charged
};

// Negotiates on a connected socket until the server accepts the COM port
// option or deadlineNs (monotonic) passes. Returns 0, or -1 with the reason.
int Rfc2217Start(Rfc2217Link& l, int fd, int64_t deadlineNs, char* reason, int reasonSize);
// Data bytes as from a non-blocking device. One call decodes a bounded
// amount of what the server sent, and a server whose commands (with no data
// among them) come faster than the reader allows them is read no further
// for a while: -1 with EAGAIN when no data came, so the caller's loop goes
// on however the server floods the connection.
ssize_t Rfc2217Read(Rfc2217Link& l, void* buffer, size_t size);
// The monotonic time (NetNowNs) before which Rfc2217Read takes nothing from
// the socket, or 0: the caller need not wait for the socket till then.
int64_t Rfc2217InputPausedUntil(const Rfc2217Link& l);
ssize_t Rfc2217Write(Rfc2217Link& l, const void* buffer, size_t size);
// 0, -1 (no answer, or the connection failed), -2 (the rate answered
// differs); the reason of a -1 or -2 goes to reason.
int Rfc2217SetLine(Rfc2217Link& l, const TtyLine& line, char* reason, int reasonSize);
void Rfc2217Control(Rfc2217Link& l, uint8_t value);
void Rfc2217Purge(Rfc2217Link& l, uint8_t which);
// Empties both of the server's buffers (PURGE-DATA 3), so what a run before
// left in them reaches nobody, and drops what came from them before the
// server's answer (waited for at most a second).
void Rfc2217PurgeServer(Rfc2217Link& l);
// Sends what is still pending, waiting at most limitMs for the socket.
void Rfc2217Flush(Rfc2217Link& l, int limitMs);

int64_t NetNowNs();
// A non-blocking read of the server's socket (recv), after which the next
// segment the server sends is acknowledged at once (see the definition).
ssize_t NetReceive(int fd, void* buffer, size_t size);
