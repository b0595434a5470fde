// The telnet COM port option client (see comm_rfc2217.h).
#include "platform/comm/net/comm_rfc2217.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/copy_text.h"
#include "platform/comm/comm_tty.h"

namespace {

// How long a change of the line waits for the server's answers.
constexpr int64_t ANSWER_LIMIT_NS = 5000000000;
// How long the purge of an opening port waits for the server's answer.
constexpr int64_t PURGE_ANSWER_LIMIT_NS = 1000000000;
// A server's answer to the speed within this share of the speed asked is
// taken as that speed (as for a local device).
constexpr uint64_t SPEED_TOLERANCE_PERCENT = 3;
// Part of the send queue that data never takes.
constexpr int COMMAND_ROOM = 1024;
// The server's talk (commands, notifications, negotiation) is taken at up to
// TALK_RATE bytes a second beyond a burst of TALK_BURST. Past that the
// socket is left alone until the burst's credit is back, and TCP holds the
// server back meanwhile. A server that follows the protocol sends a few
// bytes of talk for each change of its lines; this is far beyond it. Each
// pause is one look at what the talk reported, so the pauses are long
// enough for that look to stay rare (some 16 a second).
constexpr int64_t TALK_RATE = 1 << 20;
constexpr int64_t TALK_BURST = 65536;
constexpr int64_t TALK_RESUME = TALK_BURST;
// The most one read takes from the socket while it brings no data: a server
// can keep the socket full of commands for ever, and the reader must get
// back to its caller.
constexpr size_t READ_BUDGET = TALK_BURST;
constexpr int64_t NS_PER_S = 1000000000;

// Sends as much of the pending bytes as the socket takes now. Returns 0, or
// -1 (errno kept) when the connection failed.
int TrySend(Rfc2217Link& l) {
    while (l.pendingLength > 0) {
        ssize_t n = ::send(l.fd, l.pending, static_cast<size_t>(l.pendingLength), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            std::memmove(l.pending, l.pending + n, static_cast<size_t>(l.pendingLength - n));
            l.pendingLength -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
    return 0;
}

// Queues bytes for the server (commands are short; the queue only fills when
// the server stops reading, and then the connection is as good as lost).
void Queue(Rfc2217Link& l, const uint8_t* bytes, int length) {
    if (length <= 0 || l.pendingLength + length > RFC2217_PENDING_SIZE) return;
    std::memcpy(l.pending + l.pendingLength, bytes, static_cast<size_t>(length));
    l.pendingLength += length;
}

// Moves the codec's answers to the send queue.
void QueueReplies(Rfc2217Link& l) {
    Queue(l, l.codec.reply, l.codec.replyLength);
    TelnetDropReply(l.codec, l.codec.replyLength);
}

void SendComPort8(Rfc2217Link& l, uint8_t command, uint8_t value) {
    uint8_t bytes[16];
    Queue(l, bytes, TelnetEncodeComPort8(command, value, bytes, sizeof bytes));
}

void SendComPort32(Rfc2217Link& l, uint8_t command, uint32_t value) {
    uint8_t bytes[16];
    Queue(l, bytes, TelnetEncodeComPort32(command, value, bytes, sizeof bytes));
}

// Decodes bytes that arrived while the caller waits for an answer; their data
// is held for the next read.
void DecodeIntoHeld(Rfc2217Link& l, const uint8_t* raw, size_t length) {
    if (l.heldHead > 0) {
        std::memmove(l.held, l.held + l.heldHead, static_cast<size_t>(l.heldLength));
        l.heldHead = 0;
    }
    while (length > 0) {
        size_t used = 0;
        size_t room = static_cast<size_t>(RFC2217_HELD_SIZE - l.heldLength);
        uint8_t scratch[256];
        uint8_t* out = room > 0 ? l.held + l.heldLength : scratch;
        int n = TelnetDecode(l.codec, raw, length, out, room > 0 ? room : sizeof scratch, &used);
        if (room > 0) {
            l.heldLength += n;
        } else if (n > 0) {
            l.heldOverflow = true;
        }
        raw += used;
        length -= used;
    }
    QueueReplies(l);
}

// Waits for bytes from the server until deadline; returns 1 when some came,
// 0 at the deadline, -1 when the connection ended.
int ReceiveUntil(Rfc2217Link& l, int64_t deadlineNs) {
    for (;;) {
        if (TrySend(l) != 0) return -1;
        int64_t left = deadlineNs - NetNowNs();
        if (left <= 0) return 0;
        pollfd fd{l.fd, static_cast<short>(POLLIN | (l.pendingLength > 0 ? POLLOUT : 0)), 0};
        int ms = static_cast<int>((left + 999999) / 1000000);
        int r = ::poll(&fd, 1, ms);
        if (r < 0 && errno != EINTR) return -1;
        if (r <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        uint8_t raw[4096];
        ssize_t n = NetReceive(l.fd, raw, sizeof raw);
        if (n > 0) {
            DecodeIntoHeld(l, raw, static_cast<size_t>(n));
            return 1;
        }
        if (n == 0) {
            errno = 0;  // the server closed the connection
            return -1;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

// The credit of the server's talk grows with the time since it was last
// reckoned, up to the burst.
void RefillTalk(Rfc2217Link& l, int64_t now) {
    if (l.talkCreditNs == 0) {
        l.talkCredit = TALK_BURST;
        l.talkCreditNs = now;
        return;
    }
    int64_t elapsed = now - l.talkCreditNs;
    if (elapsed > NS_PER_S) elapsed = NS_PER_S;
    int64_t gained = elapsed * TALK_RATE / NS_PER_S;
    if (gained <= 0) return;
    l.talkCredit = l.talkCredit + gained < TALK_BURST ? l.talkCredit + gained : TALK_BURST;
    l.talkCreditNs = now;
}

// Charges the talk decoded since the last charge. Returns true when the
// credit is spent: reading then pauses until enough of it is back.
bool ChargeTalk(Rfc2217Link& l, int64_t now) {
    uint64_t spent = l.codec.commandBytes - l.talkSeen;
    l.talkSeen = l.codec.commandBytes;
    l.talkCredit -= spent < static_cast<uint64_t>(TALK_BURST) ? static_cast<int64_t>(spent) : TALK_BURST;
    if (l.talkCredit > 0) return false;
    l.talkPausedUntilNs = now + (TALK_RESUME - l.talkCredit) * NS_PER_S / TALK_RATE;
    return true;
}

// The COM port command a line setting waits for, by name, for a reason text.
const char* CommandName(uint8_t command) {
    switch (command) {
        case CPO_SET_BAUDRATE: return "SET-BAUDRATE";
        case CPO_SET_DATASIZE: return "SET-DATASIZE";
        case CPO_SET_PARITY: return "SET-PARITY";
        case CPO_SET_STOPSIZE: return "SET-STOPSIZE";
        case CPO_SET_CONTROL: return "SET-CONTROL";
        default: return "a COM port command";
    }
}

bool CloseEnough(uint32_t got, uint32_t wanted) {
    uint64_t diff = got > wanted ? got - wanted : wanted - got;
    return diff * 100 <= static_cast<uint64_t>(wanted) * SPEED_TOLERANCE_PERCENT;
}

uint8_t StopSizeValue(int stopBits) {
    switch (stopBits) {
        case 1: return 3;  // one and a half
        case 2: return 2;
        default: return CPO_STOPSIZE_1;
    }
}

uint8_t FlowValue(const TtyLine& line) {
    if (line.ctsFlow) return CPO_CONTROL_HARDWARE;
    if (line.outX || line.inX) return CPO_CONTROL_XONXOFF;
    return CPO_CONTROL_NO_FLOW;
}

}  // namespace

int64_t NetNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A server that gathers its small segments while one is unacknowledged (the
// Nagle algorithm, ser2net's default) sends the last bytes of a burst only
// when our acknowledgement comes. While data also flows the other way the
// kernel holds that back to send it with our own next data (or for 40 ms and
// more): with a file going out at the same time, the end of what the far
// device sent arrived that much late and was timed so. Acknowledging at once after every read keeps the bytes
// arriving as they come off the line. The kernel drops the setting by
// itself, so it is set again each time.
ssize_t NetReceive(int fd, void* buffer, size_t size) {
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n > 0) {
        int saved = errno;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        errno = saved;
    }
    return n;
}

int Rfc2217Start(Rfc2217Link& l, int fd, int64_t deadlineNs, char* reason, int reasonSize) {
    l.fd = fd;
    TelnetReset(l.codec);
    TelnetStartNegotiation(l.codec);
    QueueReplies(l);
    while (l.codec.comPort == TelnetOption::Asked) {
        int r = ReceiveUntil(l, deadlineNs);
        if (r == 0) {
            CopyText(reason, "no answer to the COM port option within 5 s", reasonSize);
            return -1;
        }
        if (r < 0) {
            CopyText(reason, errno != 0 ? std::strerror(errno) : "the server closed the connection", reasonSize);
            return -1;
        }
    }
    if (l.codec.comPort != TelnetOption::On) {
        CopyText(reason, "the server refuses the COM port option", reasonSize);
        return -1;
    }
    // Line errors and breaks are wanted; every modem line change is reported
    // by default, which is what the driver needs.
    SendComPort8(l, CPO_SET_LINESTATE_MASK, CPO_LINE_BREAK | CPO_LINE_FRAME | CPO_LINE_PARITY | CPO_LINE_OVERRUN);
    SendComPort8(l, CPO_SET_MODEMSTATE_MASK, 0xFF);
    TrySend(l);
    // What the server's line brought before the port was open is no part of
    // what the program reads, and data lost from it is no receive error.
    l.heldHead = 0;
    l.heldLength = 0;
    l.heldOverflow = false;
    l.talkSeen = l.codec.commandBytes;
    return 0;
}

ssize_t Rfc2217Read(Rfc2217Link& l, void* buffer, size_t size) {
    if (TrySend(l) != 0) return -1;
    if (size == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (l.heldLength > 0) {
        size_t n = size < static_cast<size_t>(l.heldLength) ? size : static_cast<size_t>(l.heldLength);
        std::memcpy(out, l.held + l.heldHead, n);
        l.heldHead += static_cast<int>(n);
        l.heldLength -= static_cast<int>(n);
        if (l.heldLength == 0) l.heldHead = 0;
        return static_cast<ssize_t>(n);
    }
    int64_t now = NetNowNs();
    if (now < l.talkPausedUntilNs) {
        errno = EAGAIN;
        return -1;
    }
    l.talkPausedUntilNs = 0;
    RefillTalk(l, now);
    // A read that brought only commands is followed by another, so "nothing
    // now" is reported when the socket is empty, when the budget of one call
    // is spent, or when the talk's credit is.
    size_t taken = 0;
    while (taken < READ_BUDGET) {
        uint8_t raw[4096];
        size_t want = size < sizeof raw ? size : sizeof raw;
        ssize_t n = NetReceive(l.fd, raw, want);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
        taken += static_cast<size_t>(n);
        size_t used = 0;
        // The data never outgrows its encoded form, so all of it fits.
        int got = TelnetDecode(l.codec, raw, static_cast<size_t>(n), out, size, &used);
        if (l.codec.replyLength > 0) {
            int saved = errno;
            QueueReplies(l);
            TrySend(l);
            errno = saved;
        }
        bool spent = ChargeTalk(l, now);
        if (got > 0) return got;
        if (spent) break;
    }
    errno = EAGAIN;
    return -1;
}

int64_t Rfc2217InputPausedUntil(const Rfc2217Link& l) { return l.talkPausedUntilNs; }

ssize_t Rfc2217Write(Rfc2217Link& l, const void* buffer, size_t size) {
    if (TrySend(l) != 0) return -1;
    if (l.pendingLength > 0 || l.codec.flowSuspended) {
        errno = EAGAIN;
        return -1;
    }
    size_t used = 0;
    // Room is kept for commands queued behind the data.
    int n = TelnetEncodeData(static_cast<const uint8_t*>(buffer), size, l.pending, RFC2217_PENDING_SIZE - COMMAND_ROOM,
                             &used);
    l.pendingLength = n;
    if (TrySend(l) != 0) return -1;
    return static_cast<ssize_t>(used);
}

int Rfc2217SetLine(Rfc2217Link& l, const TtyLine& line, char* reason, int reasonSize) {
    uint64_t asked[CPO_COMMANDS];
    std::memcpy(asked, l.codec.answerCount, sizeof asked);
    const uint8_t waitFor[] = {CPO_SET_BAUDRATE, CPO_SET_DATASIZE, CPO_SET_PARITY, CPO_SET_STOPSIZE, CPO_SET_CONTROL};
    if (line.speed != 0) SendComPort32(l, CPO_SET_BAUDRATE, line.speed);
    SendComPort8(l, CPO_SET_DATASIZE, static_cast<uint8_t>(line.byteSize));
    SendComPort8(l, CPO_SET_PARITY, static_cast<uint8_t>(line.parity + 1));
    SendComPort8(l, CPO_SET_STOPSIZE, StopSizeValue(line.stopBits));
    SendComPort8(l, CPO_SET_CONTROL, FlowValue(line));
    int64_t deadline = NetNowNs() + ANSWER_LIMIT_NS;
    for (uint8_t command : waitFor) {
        if (command == CPO_SET_BAUDRATE && line.speed == 0) continue;
        while (l.codec.answerCount[command] == asked[command]) {
            int r = ReceiveUntil(l, deadline);
            if (r > 0) continue;
            char text[96];
            if (r == 0) {
                std::snprintf(text, sizeof text, "the server did not answer %s within %d s", CommandName(command),
                              static_cast<int>(ANSWER_LIMIT_NS / NS_PER_S));
            } else {
                std::snprintf(text, sizeof text, "%s",
                              errno != 0 ? std::strerror(errno) : "the server closed the connection");
            }
            CopyText(reason, text, reasonSize);
            return -1;
        }
    }
    if (line.speed != 0) {
        uint32_t answered = l.codec.answerValue[CPO_SET_BAUDRATE];
        if (!CloseEnough(answered, line.speed)) {
            char text[96];
            std::snprintf(text, sizeof text, "the server set %lu bit/s when %lu were asked",
                          static_cast<unsigned long>(answered), static_cast<unsigned long>(line.speed));
            CopyText(reason, text, reasonSize);
            // The server's device cannot run at that speed: keep it as it was.
            if (l.speed != 0) SendComPort32(l, CPO_SET_BAUDRATE, l.speed);
            TrySend(l);
            return -2;
        }
        l.speed = answered;
    }
    return 0;
}

void Rfc2217Control(Rfc2217Link& l, uint8_t value) {
    SendComPort8(l, CPO_SET_CONTROL, value);
    TrySend(l);
}

void Rfc2217Purge(Rfc2217Link& l, uint8_t which) {
    if (which == CPO_PURGE_RX || which == CPO_PURGE_BOTH) {
        // The data goes, and with it the loss of data that would not fit.
        l.heldHead = 0;
        l.heldLength = 0;
        l.heldOverflow = false;
    }
    SendComPort8(l, CPO_PURGE_DATA, which);
    TrySend(l);
}

void Rfc2217PurgeServer(Rfc2217Link& l) {
    uint64_t asked = l.codec.answerCount[CPO_PURGE_DATA];
    SendComPort8(l, CPO_PURGE_DATA, CPO_PURGE_BOTH);
    // What arrives before the server's answer left its buffers before the
    // purge: it goes too. A server that does not answer is not waited for
    // long, nor is the open failed for it.
    int64_t deadline = NetNowNs() + PURGE_ANSWER_LIMIT_NS;
    while (l.codec.answerCount[CPO_PURGE_DATA] == asked && ReceiveUntil(l, deadline) > 0) {
    }
    l.heldHead = 0;
    l.heldLength = 0;
    l.heldOverflow = false;
}

void Rfc2217Flush(Rfc2217Link& l, int limitMs) {
    int64_t deadline = NetNowNs() + static_cast<int64_t>(limitMs) * 1000000;
    while (l.pendingLength > 0 && TrySend(l) == 0 && l.pendingLength > 0) {
        int64_t left = deadline - NetNowNs();
        if (left <= 0) return;
        pollfd fd{l.fd, POLLOUT, 0};
        ::poll(&fd, 1, static_cast<int>((left + 999999) / 1000000));
    }
}
