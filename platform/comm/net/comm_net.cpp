// Network ports (see comm_net.h): addresses, connecting within the open
// limit, the raw TCP transport, and the dispatch to the COM port client.
#include "platform/comm/net/comm_net.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/copy_text.h"
#include "platform/comm/comm.h"
#include "platform/comm/comm_tty.h"
#include "platform/comm/net/comm_rfc2217.h"

namespace {

constexpr int MAX_NET_PORTS = 8;

struct NetPort {
    bool used;
    NetKind kind;
    int fd;
    uint32_t speed;     // tcp://: the speed last set (for the pacing)
    bool purged;        // rfc2217://: the server's buffers were purged after the first line setting
    Rfc2217Link* link;  // rfc2217:// only
};

// Static storage starts zeroed, so every slot is free until NetOpen sets used.
NetPort g_net[MAX_NET_PORTS];

constexpr char RAW_SCHEME[] = "tcp://";
constexpr char RFC2217_SCHEME[] = "rfc2217://";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Gives null for a slot out of range or not open, so each caller can turn a stale slot into its
// own harmless result (EBADF, 0, -1 or nothing done).
NetPort* Slot(int slot) {
    if (slot < 0 || slot >= MAX_NET_PORTS || !g_net[slot].used) return nullptr;
    return &g_net[slot];
}

// Connects to one address, waiting until deadline. Returns the socket or -1
// with errno set (ETIMEDOUT when the server did not answer in time).
int ConnectOne(const addrinfo* ai, int64_t deadlineNs) {
    // Non-blocking from the start, so that connect returns at once and the wait for it can be
    // bounded by the deadline.
    int s = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0) return s;
    if (errno != EINPROGRESS) {
        // close may change errno, which is the caller's only word on why the connect failed.
        int err = errno;
        ::close(s);
        errno = err;
        return -1;
    }
    for (;;) {
        int64_t left = deadlineNs - NetNowNs();
        if (left <= 0) {
            ::close(s);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd fd{s, POLLOUT, 0};
        // Rounded up to whole milliseconds: 1,500,000 ns left gives 2 ms. Rounding down would make
        // the last fraction of a millisecond a busy loop of zero timeouts.
        int r = ::poll(&fd, 1, static_cast<int>((left + 999999) / 1000000));
        if (r < 0 && errno == EINTR) continue;
        // A timeout goes back to the top, where the deadline test closes the socket and reports
        // ETIMEDOUT.
        if (r <= 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        // Room to write only says that the attempt is over; SO_ERROR tells whether it connected or
        // why it did not.
        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) return s;
        ::close(s);
        errno = err;
        return -1;
    }
}

// A name lookup that may still run in the resolver after its caller gave up
// waiting: its record stays here until the resolver is done with it.
struct Lookup {
    gaicb request;
    addrinfo hints;
    // The request points at this copy, at service and at hints. They sit in the record and not on
    // the caller's stack because the resolver may still read them after ResolveWithin has
    // returned.
    char host[NET_HOST_SIZE];
    char service[8];
    bool started;
};

constexpr int MAX_LOOKUPS = 4;
Lookup g_lookups[MAX_LOOKUPS];

// Finds a record the resolver no longer uses and returns it zeroed, or null when all are still
// running. Finished lookups are cleaned up only here, when a later open needs a record.
Lookup* FreeLookup() {
    for (Lookup& l : g_lookups) {
        if (l.started && gai_error(&l.request) == EAI_INPROGRESS) continue;
        // A lookup that finished after its caller gave up still owns its addresses. One that was
        // handed over has a null ar_result, so nothing is freed twice.
        if (l.started && l.request.ar_result != nullptr) freeaddrinfo(l.request.ar_result);
        std::memset(&l, 0, sizeof l);
        return &l;
    }
    return nullptr;
}

// Resolves a.host within deadline. Returns the addresses (for freeaddrinfo),
// or null with the reason.
addrinfo* ResolveWithin(const NetAddress& a, int64_t deadlineNs, char* reason, int reasonSize) {
    Lookup* l = FreeLookup();
    if (l == nullptr) {
        CopyText(reason, "too many name lookups under way", reasonSize);
        return nullptr;
    }
    l->hints.ai_family = AF_UNSPEC;
    l->hints.ai_socktype = SOCK_STREAM;
    // The service is a port number in digits, so no service name is looked up.
    l->hints.ai_flags = AI_NUMERICSERV;
    CopyText(l->host, a.host, sizeof l->host);
    std::snprintf(l->service, sizeof l->service, "%u", a.port);
    l->request.ar_name = l->host;
    l->request.ar_service = l->service;
    l->request.ar_request = &l->hints;
    gaicb* list[1] = {&l->request};
    // Returns at once; the loop below does the waiting, so that the deadline holds even when the
    // resolver is slow. On failure started stays false and the record can be taken again.
    int e = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (e != 0) {
        CopyText(reason, gai_strerror(e), reasonSize);
        return nullptr;
    }
    l->started = true;
    for (;;) {
        e = gai_error(&l->request);
        if (e != EAI_INPROGRESS) break;
        int64_t left = deadlineNs - NetNowNs();
        if (left <= 0) {
            // Given up: the record is reused once the resolver has finished.
            gai_cancel(&l->request);
            CopyText(reason, "the name did not resolve within 5 s", reasonSize);
            return nullptr;
        }
        timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        // The result is not looked at: whether it woke for an answer, a signal or the timeout, the
        // loop asks gai_error and the clock again.
        gai_suspend(list, 1, &wait);
    }
    if (e != 0) {
        CopyText(reason, e == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(e), reasonSize);
        return nullptr;
    }
    addrinfo* result = l->request.ar_result;
    // The caller now owns the list; clearing the pointer keeps FreeLookup from freeing it a second
    // time.
    l->request.ar_result = nullptr;
    return result;
}

// Tries the resolved addresses in order until one connects. The reason reported on failure is that
// of the last address tried.
int ConnectWithin(const NetAddress& a, int64_t deadlineNs, char* reason, int reasonSize) {
    addrinfo* list = ResolveWithin(a, deadlineNs, reason, reasonSize);
    if (list == nullptr) return -1;
    int s = -1;
    int err = ECONNREFUSED;
    for (const addrinfo* ai = list; ai != nullptr && s < 0; ai = ai->ai_next) {
        s = ConnectOne(ai, deadlineNs);
        if (s < 0) err = errno;
        // The addresses share one deadline, so once it has run out the remaining ones would have
        // no time either.
        if (err == ETIMEDOUT) break;
    }
    freeaddrinfo(list);
    if (s < 0) {
        CopyText(reason, err == ETIMEDOUT ? "no answer within 5 s" : std::strerror(err), reasonSize);
        return -1;
    }
    // Paced pieces go out at once rather than waiting to be gathered.
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

}  // namespace

int NetIsAddress(const char* path) {
    if (path == nullptr) return 0;
    return StartsWith(path, RAW_SCHEME) || StartsWith(path, RFC2217_SCHEME) ? 1 : 0;
}

// Fills *address only when the whole text is valid, so a failed parse leaves the caller's copy
// untouched. A null address just checks the text.
int NetParseAddress(const char* path, NetAddress* address, char* reason, int reasonSize) {
    NetAddress a{};
    const char* rest = nullptr;
    if (path != nullptr && StartsWith(path, RAW_SCHEME)) {
        a.kind = NetKind::RawTcp;
        rest = path + std::strlen(RAW_SCHEME);
    } else if (path != nullptr && StartsWith(path, RFC2217_SCHEME)) {
        a.kind = NetKind::Rfc2217;
        rest = path + std::strlen(RFC2217_SCHEME);
    } else {
        CopyText(reason, "not a network address", reasonSize);
        return 0;
    }
    const char* hostStart = rest;
    const char* hostEnd = nullptr;
    const char* colon = nullptr;
    // For "[::1]:4001" the host becomes "::1" and colon points just behind the bracket, so the
    // colons inside the address are not taken for the port's.
    if (*rest == '[') {
        hostStart = rest + 1;
        hostEnd = std::strchr(hostStart, ']');
        if (hostEnd == nullptr || hostEnd[1] != ':') {
            CopyText(reason, "an IPv6 address must be in brackets, followed by :PORT", reasonSize);
            return 0;
        }
        colon = hostEnd + 1;
    } else {
        colon = std::strrchr(rest, ':');
        if (colon == nullptr) {
            CopyText(reason, "no :PORT after the host", reasonSize);
            return 0;
        }
        hostEnd = colon;
        // A second colon means an unbracketed IPv6 address: in "::1:4001" it could not be told
        // where the host ends.
        if (std::memchr(rest, ':', static_cast<size_t>(colon - rest)) != nullptr) {
            CopyText(reason, "an IPv6 address must be in brackets", reasonSize);
            return 0;
        }
    }
    size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
    // At most 255 characters, which leaves room for the terminating zero.
    if (hostLength == 0 || hostLength >= NET_HOST_SIZE) {
        CopyText(reason, hostLength == 0 ? "no host name" : "host name too long", reasonSize);
        return 0;
    }
    std::memcpy(a.host, hostStart, hostLength);
    a.host[hostLength] = '\0';
    for (size_t i = 0; i < hostLength; ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and fail the test for control
        // characters and spaces.
        unsigned char ch = static_cast<unsigned char>(a.host[i]);
        if (ch <= ' ' || ch == '/' || ch == '[' || ch == ']') {
            CopyText(reason, "bad character in the host name", reasonSize);
            return 0;
        }
    }
    const char* digits = colon + 1;
    unsigned long port = 0;
    int count = 0;
    // Stops after six digits, so port stays at or below 999999 and cannot overflow. A seventh
    // digit is then caught below as a missing end of text; "65536" fails on its value.
    for (; digits[count] >= '0' && digits[count] <= '9' && count < 6; ++count)
        port = port * 10 + static_cast<unsigned long>(digits[count] - '0');
    if (count == 0 || digits[count] != '\0' || port == 0 || port > 65535) {
        CopyText(reason, "the port must be a number from 1 to 65535", reasonSize);
        return 0;
    }
    a.port = static_cast<uint16_t>(port);
    if (address != nullptr) *address = a;
    return 1;
}

int NetOpen(const char* path, int* fd, char* reason, int reasonSize) {
    NetAddress a{};
    if (!NetParseAddress(path, &a, reason, reasonSize)) return -1;
    int slot = -1;
    // The slot is picked before connecting, so a full table fails at once without contacting the
    // server.
    for (int i = 0; i < MAX_NET_PORTS && slot < 0; ++i)
        if (!g_net[i].used) slot = i;
    if (slot < 0) {
        CopyText(reason, "too many ports open", reasonSize);
        return -1;
    }
    // One limit for the name lookup, the connection and the COM port negotiation together, not for
    // each.
    int64_t deadline = NetNowNs() + static_cast<int64_t>(NET_OPEN_LIMIT_MS) * 1000000;
    int s = ConnectWithin(a, deadline, reason, reasonSize);
    if (s < 0) return -1;
    NetPort& p = g_net[slot];
    std::memset(&p, 0, sizeof p);
    p.kind = a.kind;
    p.fd = s;
    // A starting value for the pacing, which reads the speed right after the open and before a
    // line has been set.
    p.speed = 9600;
    if (a.kind == NetKind::Rfc2217) {
        // The zeroes matter: a zero talkCreditNs makes the first read start with a full credit,
        // and a zero speed means there is no earlier speed to go back to.
        p.link = static_cast<Rfc2217Link*>(std::calloc(1, sizeof(Rfc2217Link)));
        if (p.link == nullptr) {
            ::close(s);
            CopyText(reason, "out of memory for the connection", reasonSize);
            return -1;
        }
        if (Rfc2217Start(*p.link, s, deadline, reason, reasonSize) != 0) {
            std::free(p.link);
            ::close(s);
            std::memset(&p, 0, sizeof p);
            return -1;
        }
    }
    // Set last, so that every failure above leaves the slot free.
    p.used = true;
    if (fd != nullptr) *fd = s;
    return slot;
}

void NetClose(int slot) {
    NetPort* p = Slot(slot);
    if (p == nullptr) return;
    // Gives commands still queued, such as a DTR change, up to 200 ms to leave; closing straight
    // away would drop them with the link.
    if (p->link != nullptr) Rfc2217Flush(*p->link, 200);
    ::close(p->fd);
    std::free(p->link);
    std::memset(p, 0, sizeof *p);
}

ssize_t NetRead(int slot, void* buffer, size_t size) {
    NetPort* p = Slot(slot);
    if (p == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (p->link != nullptr) return Rfc2217Read(*p->link, buffer, size);
    return NetReceive(p->fd, buffer, size);
}

ssize_t NetWrite(int slot, const void* buffer, size_t size) {
    NetPort* p = Slot(slot);
    if (p == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (p->link != nullptr) return Rfc2217Write(*p->link, buffer, size);
    // MSG_NOSIGNAL turns a connection the server has closed into an EPIPE error instead of a
    // signal that would end the program. The send may take only part of the bytes.
    return ::send(p->fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int NetSetLine(int slot, const TtyLine& line, char* reason, int reasonSize) {
    NetPort* p = Slot(slot);
    if (p == nullptr) {
        CopyText(reason, "not open", reasonSize);
        return -1;
    }
    if (p->link != nullptr) {
        int result = Rfc2217SetLine(*p->link, line, reason, reasonSize);
        // Paces by the speed the server answered, which may differ by up to 3 percent: 115200
        // asked and 115384 answered gives 115384. A refused setting leaves the old speed.
        if (result == 0 && line.speed != 0) p->speed = p->link->speed;
        // Once the opening port's line is set, bytes an earlier run left in
        // the server's buffers (its own line's, or ours not yet sent) go.
        if (result == 0 && !p->purged) {
            Rfc2217PurgeServer(*p->link);
            // Set even when the server did not answer the purge, so its wait of up to a second
            // happens once per open.
            p->purged = true;
        }
        return result;
    }
    // A raw stream has no line to set; the speed paces what is sent.
    if (line.speed != 0) p->speed = line.speed;
    return 0;
}

uint32_t NetLineSpeed(int slot) {
    NetPort* p = Slot(slot);
    return p != nullptr ? p->speed : 0;
}

// Queues the command and sends what the socket takes, without waiting for the server's answer.
// Does nothing for raw TCP, which has no modem lines.
void NetModemControl(int slot, int function) {
    NetPort* p = Slot(slot);
    if (p == nullptr || p->link == nullptr) return;
    switch (function) {
        case SETDTR: Rfc2217Control(*p->link, CPO_CONTROL_DTR_ON); break;
        case CLRDTR: Rfc2217Control(*p->link, CPO_CONTROL_DTR_OFF); break;
        case SETRTS: Rfc2217Control(*p->link, CPO_CONTROL_RTS_ON); break;
        case CLRRTS: Rfc2217Control(*p->link, CPO_CONTROL_RTS_OFF); break;
        default: break;
    }
}

void NetPurge(int slot, int queue) {
    NetPort* p = Slot(slot);
    if (p == nullptr || p->link == nullptr) return;
    // The server's buffers are named after its serial line: what we send
    // waits in its transmit buffer, what its line brought us in its receive
    // buffer.
    Rfc2217Purge(*p->link, queue == COMM_TX_QUEUE ? CPO_PURGE_TX : CPO_PURGE_RX);
}

int NetFlowSuspended(int slot) {
    NetPort* p = Slot(slot);
    return p != nullptr && p->link != nullptr && p->link->codec.flowSuspended ? 1 : 0;
}

int64_t NetInputPausedUntil(int slot) {
    NetPort* p = Slot(slot);
    return p != nullptr && p->link != nullptr ? Rfc2217InputPausedUntil(*p->link) : 0;
}

int NetReportsLineState(int slot) {
    NetPort* p = Slot(slot);
    return p != nullptr && p->link != nullptr ? 1 : 0;
}

// Turns what the codec gathered since the last call into the driver's terms and uses it up, so
// that one change or error is reported once. Raw TCP gives no events and leaves all outputs alone.
UINT NetServiceLines(int slot, bool* cts, UINT* errors, CommLineCounts* counts) {
    NetPort* p = Slot(slot);
    if (p == nullptr || p->link == nullptr) return 0;
    Rfc2217Link& l = *p->link;
    UINT events = 0;
    if (l.codec.modemStateKnown) {
        uint8_t now = l.codec.modemState;
        // A device without modem lines (ser2net serving a pseudo-terminal)
        // is reported with every line off; like a local pseudo-terminal it
        // counts as CTS on until some report shows a line on.
        if (now &
            (CPO_MODEM_CD | CPO_MODEM_RI | CPO_MODEM_DSR | CPO_MODEM_CTS | CPO_MODEM_DELTA_CTS | CPO_MODEM_DELTA_CD))
            l.linesSeen = true;
        if (cts != nullptr && l.linesSeen) *cts = (now & CPO_MODEM_CTS) != 0;
        // Compares the level with the last one and also looks at the delta bit, so that a carrier
        // that went and came back between two calls still raises the event.
        if ((now ^ l.lastModemState) & CPO_MODEM_CD || (now & CPO_MODEM_DELTA_CD)) events |= EV_RLSD;
        // A CTS pulse between two reports still counts as a change.
        if (now & CPO_MODEM_DELTA_CTS) events |= EV_CTS;
        l.lastModemState = now & static_cast<uint8_t>(~(CPO_MODEM_DELTA_CD | CPO_MODEM_DELTA_CTS));
        // Stored back without the delta bits; otherwise the next call would raise the same events
        // again from an old report.
        l.codec.modemState = l.lastModemState;
    }
    TelnetLineErrorCounts notified{};
    uint8_t line = TelnetTakeLineErrors(l.codec, &notified);
    if (counts != nullptr) {
        CommCountUp(counts->framing, notified.framing);
        CommCountUp(counts->parity, notified.parity);
        CommCountUp(counts->overrun, notified.overrun);
        CommCountUp(counts->brk, notified.breaks);
        // Must come before heldOverflow is cleared further down, or the overflow would show in the
        // error bits but not in the counts.
        if (l.heldOverflow) CommCountUp(counts->rxOverflow, 1);
    }
    UINT found = 0;
    if (line & CPO_LINE_OVERRUN) found |= CE_OVERRUN;
    if (line & CPO_LINE_FRAME) found |= CE_FRAME;
    if (line & CPO_LINE_PARITY) found |= CE_RXPARITY;
    if (line & CPO_LINE_BREAK) found |= CE_BREAK;
    if (l.heldOverflow) {
        found |= CE_RXOVER;
        l.heldOverflow = false;
    }
    // A break raises its own event and not EV_ERR; an overflow of the held data sets CE_RXOVER but
    // raises no event here.
    if (found & (CE_OVERRUN | CE_FRAME | CE_RXPARITY)) events |= EV_ERR;
    if (found & CE_BREAK) events |= EV_BREAK;
    if (errors != nullptr) *errors |= found;
    return events;
}

// Reads the state that NetServiceLines last stored, so that call has to come first for the answer
// to be current.
int NetCarrierDetect(int slot) {
    NetPort* p = Slot(slot);
    if (p == nullptr || p->link == nullptr || !p->link->linesSeen) return -1;
    return (p->link->lastModemState & CPO_MODEM_CD) != 0 ? 1 : 0;
}

// Works from the address text alone, so the port need not be open. Both outputs are emptied first
// and stay so when the address does not parse.
int NetDriverInfo(const char* path, char* name, int nameSize, char* version, int versionSize) {
    CopyText(name, "", nameSize);
    CopyText(version, "", versionSize);
    NetAddress a{};
    if (!NetParseAddress(path, &a, nullptr, 0)) return 0;
    CopyText(name, a.kind == NetKind::Rfc2217 ? "rfc2217" : "tcp", nameSize);
    char where[NET_HOST_SIZE + 16];
    // Only an IPv6 host can hold a colon after parsing, so its brackets are put back: "::1" and
    // 4001 give "[::1]:4001".
    const char* format = std::strchr(a.host, ':') != nullptr ? "[%s]:%u" : "%s:%u";
    std::snprintf(where, sizeof where, format, a.host, a.port);
    CopyText(version, where, versionSize);
    return 1;
}
