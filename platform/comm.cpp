// The communications driver over termios (see comm.h).
//
// Each open port owns a receive and a transmit ring of the sizes given at
// open. "Servicing" a port moves bytes between the rings and the non-blocking
// device, samples the modem lines and the kernel's error counters, and records
// events; it runs at the start of every call into the driver and from the
// message queue's idle wait (the hooks at the end of this file).
//
// Pseudo-terminals get two things a real port has and they lack: a line rate
// (bytes leave no faster than speed / 10 per second, as from a UART's shift
// register; the kernel would otherwise swallow many kilobytes unseen) and
// "CTS on", since they have no modem lines.
#include "platform/comm.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/comm_net.h"
#include "platform/comm_tty.h"
#include "platform/idle_hooks.h"

namespace {

constexpr int MAX_PORTS = 8;
constexpr int TEXT_SIZE = 256;
constexpr UINT MAX_QUEUE = 0xFFFF;
// Bytes read per service while the receive ring is full are lost; a flood can
// not keep one service busy for longer than this many reads.
constexpr int MAX_READS_PER_SERVICE = 64;

constexpr int ARRIVAL_BATCHES = 256;

struct Arrival {
    uint64_t us;  // the clock (TimerCountMicroseconds) when the read brought them
    UINT count;
};

struct Port {
    bool used;
    int fd;
    unsigned comNumber;
    char path[TEXT_SIZE];
    dev_t rdev;
    bool isPty;      // a pseudo-terminal, or a network port: both are paced
    bool isNet;      // a network port (comm_net.h), by its slot there
    int netSlot;
    bool hungUp;
    char hangUpReason[TEXT_SIZE];  // what the system said when the device went away

    uint8_t* rx;
    UINT rxSize;
    UINT rxHead;   // oldest byte
    UINT rxCount;
    uint8_t* tx;
    UINT txSize;
    UINT txHead;
    UINT txCount;

    // When the queued bytes came from the device, oldest first: each batch
    // is one read of the device, its clock reading and how many of its bytes
    // are still queued. The batches' counts add up to rxCount.
    Arrival arrivals[ARRIVAL_BATCHES];
    int arrivalHead;
    int arrivalCount;
    uint64_t lastReadArrivalUs;  // of the last byte the latest ReadComm delivered
    // Bytes came from the device, or a read left some behind, since the idle
    // wait last looked: the program has input to take before it sleeps.
    bool rxFresh;

    UINT errors;     // accumulated CE_* bits
    UINT eventMask;  // EV_* bits that are recorded
    UINT events;     // recorded EV_* bits
    DCB dcb;
    uint32_t speed;  // bit/s the line runs at (pacing on pseudo-terminals)

    bool waitTxEmpty;        // bytes were queued since EV_TXEMPTY was last recorded
    bool kernelFull;         // the device took no more: no write until it reports room (POLLOUT)
    int64_t kernelFullNs;    // when the device last refused bytes
    int64_t lastInputNs;     // when bytes last came from the device
    int64_t lastEmptyReadNs; // when a read of the device last found nothing
    int64_t inputDeferredUntil;  // the program needs no look at input before this
    int64_t lineBusyUntil;   // pseudo-terminal: when the bytes handed over have left

    bool hasLines;   // the device reports modem lines
    bool fakeLines;  // a test stands in for the modem lines
    bool fakeCts;
    bool ctsOn;
    bool hasCounters;
    serial_icounter_struct counters;
    bool hasLsr;
    CommLineCounts lineCounts;  // since the open, for the test summary
    bool fakeCounts;            // a test feeds the line error counters
    int64_t heldSinceNs;        // transmission held by CTS with bytes waiting since then; 0 while not
};

Port g_ports[MAX_PORTS];

bool g_lastOpenFailed = false;
char g_lastOpenPath[TEXT_SIZE];
char g_lastOpenReason[TEXT_SIZE];
// The device one port maps to for this run, past its [Ports] key.
unsigned g_devicePort = 0;
char g_devicePath[TEXT_SIZE];

int g_fakeEnhanced = -1;

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Notes n bytes that one read of the device has just put into the receive
// queue. When every batch is in use the newest takes them too, with its own
// (later) reading: a reader that falls that far behind is not timing frames.
void NoteArrival(Port& p, uint64_t us, UINT n) {
    if (p.arrivalCount > 0) {
        Arrival& newest = p.arrivals[(p.arrivalHead + p.arrivalCount - 1) % ARRIVAL_BATCHES];
        if (newest.us == us || p.arrivalCount == ARRIVAL_BATCHES) {
            newest.us = us;
            newest.count += n;
            return;
        }
    }
    p.arrivals[(p.arrivalHead + p.arrivalCount) % ARRIVAL_BATCHES] = Arrival{us, n};
    ++p.arrivalCount;
}

// The first n queued bytes were read: their batches go, and the reading of
// the last of them is kept for CommLastReadArrival.
void TakeArrivals(Port& p, UINT n) {
    while (n > 0 && p.arrivalCount > 0) {
        Arrival& oldest = p.arrivals[p.arrivalHead];
        UINT take = n < oldest.count ? n : oldest.count;
        oldest.count -= take;
        n -= take;
        p.lastReadArrivalUs = oldest.us;
        if (oldest.count == 0) {
            p.arrivalHead = (p.arrivalHead + 1) % ARRIVAL_BATCHES;
            --p.arrivalCount;
        }
    }
}

void ForgetArrivals(Port& p) {
    p.arrivalHead = 0;
    p.arrivalCount = 0;
}

void CopyBounded(char* dest, const char* src, int size) {
    if (dest == nullptr || size <= 0) return;
    std::snprintf(dest, static_cast<size_t>(size), "%s", src != nullptr ? src : "");
}

Port* Find(int handle) {
    if (handle < 0 || handle >= MAX_PORTS || !g_ports[handle].used) return nullptr;
    return &g_ports[handle];
}

void Record(Port& p, UINT event) {
    if (p.eventMask & event) p.events |= event;
}

bool IsPtyMajor(unsigned maj) { return maj >= 136 && maj <= 143; }

// ---------------------------------------------------------------- speeds

uint32_t SpeedFromCode(WORD code) {
    switch (code) {
        case CBR_921600_CODE: return 921600;
        case CBR_460800_CODE: return 460800;
        case CBR_230400_CODE: return 230400;
        case CBR_115200_CODE: return 115200;
        case CBR_110: return 110;
        case CBR_300: return 300;
        case CBR_600: return 600;
        case CBR_1200: return 1200;
        case CBR_2400: return 2400;
        case CBR_4800: return 4800;
        case CBR_9600: return 9600;
        case CBR_14400: return 14400;
        case CBR_19200: return 19200;
        case CBR_38400: return 38400;
        case CBR_56000: return 56000;
        default: break;
    }
    if (code >= CBR_115200_CODE) return 0;  // an unknown code
    return code;
}

WORD CodeFromSpeed(uint32_t speed) {
    switch (speed) {
        case 921600: return CBR_921600_CODE;
        case 460800: return CBR_460800_CODE;
        case 230400: return CBR_230400_CODE;
        case 115200: return CBR_115200_CODE;
        default: break;
    }
    if (speed < CBR_115200_CODE) return static_cast<WORD>(speed);
    return CBR_115200_CODE;
}

// ---------------------------------------------------------------- pacing

int64_t ByteTimeNs(uint32_t speed, uint64_t bytes) {
    return static_cast<int64_t>(bytes * 10000000000ull / speed);
}

// How far ahead of the line the driver may hand bytes to a pseudo-terminal:
// 64 byte times, at least 50 ms. Like the kernel's buffer in front of a UART,
// it keeps the line busy while the program is briefly not scheduled; the bytes
// still count as queued until their line time has passed.
int64_t PacingWindowNs(uint32_t speed) {
    int64_t window = ByteTimeNs(speed, 64);
    return window < 50000000 ? 50000000 : window;
}

bool Paced(const Port& p) { return p.isPty && p.speed > 0; }

// Bytes handed to a paced device that are still "on the line".
UINT LineBacklog(const Port& p, int64_t now) {
    if (!Paced(p) || p.lineBusyUntil <= now) return 0;
    uint64_t ns = static_cast<uint64_t>(p.lineBusyUntil - now);
    uint64_t bytes = (ns * p.speed + 9999999999ull) / 10000000000ull;
    return bytes > MAX_QUEUE ? MAX_QUEUE : static_cast<UINT>(bytes);
}

bool TxHeld(const Port& p) {
    if (p.hungUp) return true;
    bool ctsFlow = (p.dcb.Flags & (DCB_fOutxCtsFlow | DCB_fRtsflow)) != 0;
    return ctsFlow && !p.ctsOn;
}

// ---------------------------------------------------------------- servicing

// The reason given when a read finds the end of the device's data.
constexpr char DEVICE_HUNG_UP[] = "Device hung up";

// The device went away (the far end of a pseudo-terminal closed, an adapter
// was unplugged): reason is what the system reported.
void HangUp(Port& p, const char* reason) {
    if (p.hungUp) return;
    p.hungUp = true;
    CopyBounded(p.hangUpReason, reason, TEXT_SIZE);
    // Nothing can be sent any more: report the transmitter as held.
    if (p.ctsOn) {
        p.ctsOn = false;
        Record(p, EV_CTS);
    }
    // An error the system reported is named after the words "hung up".
    bool plain = std::strcmp(reason, DEVICE_HUNG_UP) == 0;
    std::fprintf(stderr, "kovlan: COM%u (%s) hung up%s%s%s; no more data moves on this port until it is closed\n",
                 p.comNumber, p.path, plain ? "" : " (", plain ? "" : reason, plain ? "" : ")");
}

// Every driver call services its device, and one pass of the program makes
// several calls; a read that found nothing is not tried again for this long,
// so those calls do not each cost a system call that finds nothing.
constexpr int64_t EMPTY_READ_RETRY_NS = 250000;

void ServiceReceive(Port& p) {
    int64_t now = NowNs();
    if (now - p.lastEmptyReadNs < EMPTY_READ_RETRY_NS) return;
    uint8_t scratch[4096];
    for (int i = 0; i < MAX_READS_PER_SERVICE; ++i) {
        uint8_t* dest;
        size_t room;
        bool overflow = false;
        if (p.rxCount < p.rxSize) {
            UINT tail = (p.rxHead + p.rxCount) % p.rxSize;
            UINT free = p.rxSize - p.rxCount;
            UINT untilWrap = p.rxSize - tail;
            dest = p.rx + tail;
            room = free < untilWrap ? free : untilWrap;
        } else {
            // The ring is full: what arrives now is lost, as in a UART whose
            // receive queue nobody empties.
            dest = scratch;
            room = sizeof scratch;
            overflow = true;
        }
        ssize_t n = p.isNet ? NetRead(p.netSlot, dest, room) : ::read(p.fd, dest, room);
        if (n > 0) {
            int64_t arrived = NowNs();
            if (overflow) {
                if ((p.errors & CE_RXOVER) == 0) ++p.lineCounts.rxOverflow;
                p.errors |= CE_RXOVER;
            } else {
                p.rxCount += static_cast<UINT>(n);
                NoteArrival(p, static_cast<uint64_t>(arrived) / 1000u, static_cast<UINT>(n));
                p.rxFresh = true;
            }
            p.lastInputNs = arrived;
            Record(p, EV_RXCHAR);
            // Less than there was room for: the device has no more just now.
            if (static_cast<size_t>(n) < room) {
                p.lastEmptyReadNs = arrived;
                return;
            }
            continue;
        }
        if (n == 0) {
            HangUp(p, DEVICE_HUNG_UP);
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            p.lastEmptyReadNs = now;
            return;
        }
        HangUp(p, std::strerror(errno));
        return;
    }
}

// One count for each kind of line error a network port's notification names.
void CountLineErrors(Port& p, UINT found) {
    if (found & CE_OVERRUN) ++p.lineCounts.overrun;
    if (found & CE_FRAME) ++p.lineCounts.framing;
    if (found & CE_RXPARITY) ++p.lineCounts.parity;
    if (found & CE_BREAK) ++p.lineCounts.brk;
    if (found & CE_RXOVER) ++p.lineCounts.rxOverflow;
}

// Adds up how long the transmitter waits on CTS while it has bytes to send.
void TimeCtsHold(Port& p) {
    bool held = !p.hungUp && TxHeld(p) && p.txCount > 0;
    int64_t now = NowNs();
    if (held && p.heldSinceNs == 0) p.heldSinceNs = now;
    if (!held && p.heldSinceNs != 0) {
        p.lineCounts.ctsHoldMs += static_cast<uint32_t>((now - p.heldSinceNs) / 1000000);
        p.heldSinceNs = 0;
    }
}

void ServiceLines(Port& p) {
    bool cts = true;
    if (p.fakeLines) {
        cts = p.fakeCts;
    } else if (p.isNet) {
        cts = p.ctsOn;
        UINT found = 0;
        p.events |= NetServiceLines(p.netSlot, &cts, &found) & p.eventMask;
        CountLineErrors(p, found);
        p.errors |= found;
    } else if (p.hasLines) {
        int bits = 0;
        if (ioctl(p.fd, TIOCMGET, &bits) == 0) {
            cts = (bits & TIOCM_CTS) != 0;
        } else {
            if (errno == EIO) {
                HangUp(p, std::strerror(errno));
                return;
            }
            cts = p.ctsOn;
        }
    }
    if (cts != p.ctsOn) {
        p.ctsOn = cts;
        Record(p, EV_CTS);
    }
    TimeCtsHold(p);
    if (p.hasCounters && !p.fakeCounts) {
        serial_icounter_struct now{};
        if (ioctl(p.fd, TIOCGICOUNT, &now) == 0) {
            const serial_icounter_struct& was = p.counters;
            p.lineCounts.framing += static_cast<uint32_t>(now.frame - was.frame);
            p.lineCounts.parity += static_cast<uint32_t>(now.parity - was.parity);
            p.lineCounts.overrun += static_cast<uint32_t>(now.overrun - was.overrun);
            p.lineCounts.overflow += static_cast<uint32_t>(now.buf_overrun - was.buf_overrun);
            p.lineCounts.brk += static_cast<uint32_t>(now.brk - was.brk);
            if (now.overrun != was.overrun || now.buf_overrun != was.buf_overrun) {
                p.errors |= CE_OVERRUN;
                Record(p, EV_ERR);
            }
            if (now.frame != was.frame) {
                p.errors |= CE_FRAME;
                Record(p, EV_ERR);
            }
            if (now.parity != was.parity) {
                p.errors |= CE_RXPARITY;
                Record(p, EV_ERR);
            }
            if (now.brk != was.brk) {
                p.errors |= CE_BREAK;
                Record(p, EV_BREAK);
            }
            // A CTS pulse shorter than the sampling interval still counts.
            if (now.cts != was.cts) Record(p, EV_CTS);
            p.counters = now;
        }
    }
}

UINT KernelOutQueue(const Port& p) {
    if (p.isPty) return 0;  // invisible on a pseudo-terminal; the pacing stands in
    int outq = 0;
    if (ioctl(p.fd, TIOCOUTQ, &outq) != 0 || outq < 0) return 0;
    return static_cast<UINT>(outq);
}

// A device that refused bytes is written to again once the idle wait has seen
// it report room (POLLOUT), or after this long in case it never does; until
// then every pass would otherwise retry the write and be refused again.
constexpr int64_t FULL_RECHECK_NS = 100000000;

bool AwaitingRoom(const Port& p, int64_t now) { return p.kernelFull && now - p.kernelFullNs < FULL_RECHECK_NS; }

void NoteDeviceFull(Port& p, int64_t now) {
    p.kernelFull = true;
    p.kernelFullNs = now;
}

void ServiceTransmit(Port& p) {
    if (p.txCount == 0 || TxHeld(p)) return;
    int64_t now = NowNs();
    if (AwaitingRoom(p, now)) return;
    UINT allowed = p.txCount;
    if (Paced(p)) {
        if (p.lineBusyUntil < now) p.lineBusyUntil = now;
        int64_t ahead = p.lineBusyUntil - now;
        int64_t window = PacingWindowNs(p.speed);
        // Top the line up in large pieces: once half the window has gone out,
        // fill it again, rather than a few bytes on every service.
        if (ahead > window / 2) return;
        uint64_t bytes = static_cast<uint64_t>(window - ahead) * p.speed / 10000000000ull;
        if (bytes == 0) return;
        if (bytes < allowed) allowed = static_cast<UINT>(bytes);
    }
    p.kernelFull = false;
    while (allowed > 0) {
        UINT untilWrap = p.txSize - p.txHead;
        UINT chunk = allowed < untilWrap ? allowed : untilWrap;
        ssize_t n = p.isNet ? NetWrite(p.netSlot, p.tx + p.txHead, chunk) : ::write(p.fd, p.tx + p.txHead, chunk);
        if (n > 0) {
            UINT moved = static_cast<UINT>(n);
            p.txHead = (p.txHead + moved) % p.txSize;
            p.txCount -= moved;
            allowed -= moved;
            if (Paced(p)) p.lineBusyUntil += ByteTimeNs(p.speed, moved);
            if (moved < chunk) {
                NoteDeviceFull(p, now);
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            NoteDeviceFull(p, now);
            return;
        }
        HangUp(p, n < 0 ? std::strerror(errno) : DEVICE_HUNG_UP);
        return;
    }
}

void CheckTxEmpty(Port& p) {
    if (!p.waitTxEmpty || p.txCount != 0) return;
    if (Paced(p)) {
        if (NowNs() < p.lineBusyUntil) return;
    } else if (!p.isPty) {
        if (KernelOutQueue(p) != 0) return;
        if (p.hasLsr) {
            unsigned int lsr = 0;
            if (ioctl(p.fd, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT)) return;
        }
    }
    p.waitTxEmpty = false;
    Record(p, EV_TXEMPTY);
}

void Service(Port& p) {
    if (!p.used || p.hungUp) return;
    ServiceReceive(p);
    if (p.hungUp) return;
    ServiceLines(p);
    if (p.hungUp) return;
    ServiceTransmit(p);
    if (p.hungUp) return;
    CheckTxEmpty(p);
}

// ---------------------------------------------------------------- opening

void NoteOpenFailure(const char* path, const char* reason) {
    g_lastOpenFailed = true;
    CopyBounded(g_lastOpenPath, path, TEXT_SIZE);
    CopyBounded(g_lastOpenReason, reason, TEXT_SIZE);
}

// "comN" (any case) to N; 0 when the name is not a port name.
unsigned ParseComName(LPCSTR name) {
    if (name == nullptr) return 0;
    if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return 0;
    unsigned n = 0;
    const char* s = name + 3;
    if (*s < '0' || *s > '9') return 0;
    while (*s >= '0' && *s <= '9') {
        n = n * 10 + static_cast<unsigned>(*s - '0');
        if (n > 255) return 0;
        ++s;
    }
    if (*s == ':') ++s;
    return *s == '\0' ? n : 0;
}

// The line settings a DCB asks for, at a speed in bit/s.
TtyLine LineOfDcb(const DCB& dcb, uint32_t speed) {
    TtyLine line{};
    line.speed = speed;
    line.byteSize = dcb.ByteSize;
    line.parity = dcb.Parity;
    line.stopBits = dcb.StopBits;
    line.ctsFlow = (dcb.Flags & (DCB_fOutxCtsFlow | DCB_fRtsflow)) != 0;
    line.outX = (dcb.Flags & DCB_fOutX) != 0;
    line.inX = (dcb.Flags & DCB_fInX) != 0;
    line.xonChar = dcb.XonChar;
    line.xoffChar = dcb.XoffChar;
    return line;
}

void InitialDcb(Port& p, int handle) {
    DCB& d = p.dcb;
    std::memset(&d, 0, sizeof d);
    d.Id = static_cast<BYTE>(handle);
    d.BaudRate = CodeFromSpeed(p.speed);
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    // Raw 8-N-1 with CRTSCTS, which on Linux holds output by CTS and drives
    // RTS for input as well.
    d.Flags = DCB_fBinary | DCB_fOutxCtsFlow | DCB_fRtsflow;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.XonLim = static_cast<WORD>(p.rxSize / 4);
    d.XoffLim = static_cast<WORD>(p.rxSize / 4);
}

// A [Ports] value that names a server (comm_net.h): connected within the open
// limit, then a port like any other, paced as a pseudo-terminal is, since the
// far device's queue cannot be seen through the connection.
int OpenNetworkPort(int handle, unsigned com, const char* path, UINT rxQueueSize, UINT txQueueSize) {
    uint8_t* rx = static_cast<uint8_t*>(std::calloc(rxQueueSize, 1));
    uint8_t* tx = static_cast<uint8_t*>(std::calloc(txQueueSize, 1));
    char reason[TEXT_SIZE];
    int fd = -1;
    int slot = rx != nullptr && tx != nullptr ? NetOpen(path, &fd, reason, sizeof reason) : -1;
    if (slot < 0) {
        if (rx == nullptr || tx == nullptr) CopyBounded(reason, "out of memory for the queues", TEXT_SIZE);
        std::free(rx);
        std::free(tx);
        NoteOpenFailure(path, reason);
        return rx == nullptr || tx == nullptr ? IE_MEMORY : IE_HARDWARE;
    }
    Port& p = g_ports[handle];
    std::memset(&p, 0, sizeof p);
    p.used = true;
    p.fd = fd;
    p.isNet = true;
    p.netSlot = slot;
    p.isPty = true;
    p.comNumber = com;
    CopyBounded(p.path, path, TEXT_SIZE);
    p.rx = rx;
    p.rxSize = rxQueueSize;
    p.tx = tx;
    p.txSize = txQueueSize;
    p.speed = NetLineSpeed(slot);
    p.lineBusyUntil = NowNs();
    p.ctsOn = true;
    InitialDcb(p, handle);
    g_lastOpenFailed = false;
    g_lastOpenPath[0] = '\0';
    g_lastOpenReason[0] = '\0';
    return handle;
}

}  // namespace

// ---------------------------------------------------------------- the calls

void CommSetDevicePath(unsigned port, const char* path) {
    g_devicePort = port;
    CopyBounded(g_devicePath, path, TEXT_SIZE);
}

int CommDevicePath(unsigned port, char* path, int pathSize) {
    if (path == nullptr || pathSize <= 0) return 0;
    path[0] = '\0';
    if (port == 0) return 0;
    if (port == g_devicePort && g_devicePath[0] != '\0') {
        CopyBounded(path, g_devicePath, pathSize);
        return 1;
    }
    char key[16];
    char fallback[32];
    std::snprintf(key, sizeof key, "COM%u", port);
    std::snprintf(fallback, sizeof fallback, "/dev/ttyS%u", port - 1);
    char dir[TEXT_SIZE];
    char ini[TEXT_SIZE + 16];
    if (GetCurrentDir(dir, sizeof dir) != nullptr) {
        std::snprintf(ini, sizeof ini, "%s/KOVLAN.INI", dir);
    } else {
        std::snprintf(ini, sizeof ini, "KOVLAN.INI");
    }
    GetPrivateProfileString("Ports", key, fallback, path, pathSize, ini);
    return 1;
}

int OpenComm(LPCSTR name, UINT rxQueueSize, UINT txQueueSize) {
    unsigned com = ParseComName(name);
    if (com == 0) {
        NoteOpenFailure(name != nullptr ? name : "", "not a serial port name");
        return IE_BADID;
    }
    char path[TEXT_SIZE];
    CommDevicePath(com, path, sizeof path);
    if (rxQueueSize == 0 || txQueueSize == 0 || rxQueueSize > MAX_QUEUE || txQueueSize > MAX_QUEUE) {
        NoteOpenFailure(path, "queue size out of range");
        return IE_MEMORY;
    }
    int handle = -1;
    for (int i = 0; i < MAX_PORTS; ++i) {
        if (!g_ports[i].used) {
            handle = i;
            break;
        }
    }
    if (handle < 0) {
        NoteOpenFailure(path, "too many ports open");
        return IE_MEMORY;
    }

    if (NetIsAddress(path)) return OpenNetworkPort(handle, com, path, rxQueueSize, txQueueSize);
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        NoteOpenFailure(path, std::strerror(err));
        return err == EBUSY ? IE_OPEN : IE_HARDWARE;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        ::close(fd);
        NoteOpenFailure(path, "not a terminal");
        return IE_HARDWARE;
    }
    for (int i = 0; i < MAX_PORTS; ++i) {
        if (g_ports[i].used && g_ports[i].rdev == st.st_rdev) {
            ::close(fd);
            NoteOpenFailure(path, "already open in this program");
            return IE_OPEN;
        }
    }
    // Another copy of the program (or any program that locks it) holds it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        NoteOpenFailure(path, err == EWOULDBLOCK ? "in use by another program" : std::strerror(err));
        return err == EWOULDBLOCK ? IE_OPEN : IE_HARDWARE;
    }
    // Nobody else may open it while we hold it (root excepted, by the kernel's rule).
    ioctl(fd, TIOCEXCL);
    if (TtyMakeRaw(fd) != 0) {
        int err = errno;
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        NoteOpenFailure(path, std::strerror(err));
        return IE_HARDWARE;
    }
    // A fresh port starts with empty queues, whatever arrived before.
    ioctl(fd, TCFLSH, 2);

    uint8_t* rx = static_cast<uint8_t*>(std::calloc(rxQueueSize, 1));
    uint8_t* tx = static_cast<uint8_t*>(std::calloc(txQueueSize, 1));
    if (rx == nullptr || tx == nullptr) {
        std::free(rx);
        std::free(tx);
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        NoteOpenFailure(path, "out of memory for the queues");
        return IE_MEMORY;
    }

    Port& p = g_ports[handle];
    std::memset(&p, 0, sizeof p);
    p.used = true;
    p.fd = fd;
    p.comNumber = com;
    CopyBounded(p.path, path, TEXT_SIZE);
    p.rdev = st.st_rdev;
    p.isPty = IsPtyMajor(major(st.st_rdev));
    p.rx = rx;
    p.rxSize = rxQueueSize;
    p.tx = tx;
    p.txSize = txQueueSize;
    p.speed = TtyGetSpeed(fd);
    p.lineBusyUntil = NowNs();

    int bits = 0;
    p.hasLines = !p.isPty && ioctl(fd, TIOCMGET, &bits) == 0;
    p.ctsOn = p.hasLines ? (bits & TIOCM_CTS) != 0 : true;
    p.hasCounters = ioctl(fd, TIOCGICOUNT, &p.counters) == 0;
    unsigned int lsr = 0;
    p.hasLsr = !p.isPty && ioctl(fd, TIOCSERGETLSR, &lsr) == 0;
    InitialDcb(p, handle);

    g_lastOpenFailed = false;
    g_lastOpenPath[0] = '\0';
    g_lastOpenReason[0] = '\0';
    return handle;
}

int CloseComm(int handle) {
    Port* p = Find(handle);
    if (p == nullptr) return IE_NOPEN;
    if (p->isNet) {
        NetClose(p->netSlot);
    } else {
        // The exclusive mark stays on the terminal while any other descriptor of it
        // is open (the virtual link keeps one), so it is taken off explicitly.
        ioctl(p->fd, TIOCNXCL);
        IdleWaitForget(p->fd);
        ::close(p->fd);
    }
    std::free(p->rx);
    std::free(p->tx);
    std::memset(p, 0, sizeof *p);
    return 0;
}

int ReadComm(int handle, void* buffer, int count) {
    Port* p = Find(handle);
    if (p == nullptr || buffer == nullptr) return IE_NOPEN;
    Service(*p);
    if (count <= 0) return 0;
    UINT want = static_cast<UINT>(count) < p->rxCount ? static_cast<UINT>(count) : p->rxCount;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    UINT done = 0;
    while (done < want) {
        UINT untilWrap = p->rxSize - p->rxHead;
        UINT chunk = want - done < untilWrap ? want - done : untilWrap;
        std::memcpy(out + done, p->rx + p->rxHead, chunk);
        p->rxHead = (p->rxHead + chunk) % p->rxSize;
        p->rxCount -= chunk;
        done += chunk;
    }
    if (p->rxCount == 0) p->rxHead = 0;
    TakeArrivals(*p, done);
    // A reader that took part of what waits comes back for the rest.
    if (done > 0 && p->rxCount > 0) p->rxFresh = true;
    return static_cast<int>(done);
}

int WriteComm(int handle, const void* buffer, int count) {
    Port* p = Find(handle);
    if (p == nullptr || buffer == nullptr) return IE_NOPEN;
    Service(*p);
    if (count <= 0 || p->hungUp) return 0;
    UINT free = p->txSize - p->txCount;
    UINT take = static_cast<UINT>(count) < free ? static_cast<UINT>(count) : free;
    if (take == 0) {
        p->errors |= CE_TXFULL;
        return 0;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    UINT done = 0;
    while (done < take) {
        UINT tail = (p->txHead + p->txCount) % p->txSize;
        UINT untilWrap = p->txSize - tail;
        UINT chunk = take - done < untilWrap ? take - done : untilWrap;
        std::memcpy(p->tx + tail, in + done, chunk);
        p->txCount += chunk;
        done += chunk;
    }
    p->waitTxEmpty = true;
    Service(*p);
    return static_cast<int>(take);
}

int GetCommError(int handle, COMSTAT* stat) {
    Port* p = Find(handle);
    if (p == nullptr) {
        if (stat != nullptr) std::memset(stat, 0, sizeof *stat);
        return static_cast<int>(CE_MODE);
    }
    Service(*p);
    if (stat != nullptr) {
        stat->status = TxHeld(*p) ? CSTF_CTSHOLD : 0;
        stat->cbInQue = p->rxCount;
        UINT out = p->txSize;
        if (!p->hungUp) {
            uint64_t pending = static_cast<uint64_t>(p->txCount) +
                               (p->isPty ? LineBacklog(*p, NowNs()) : KernelOutQueue(*p));
            if (pending < out) out = static_cast<UINT>(pending);
        }
        stat->cbOutQue = out;
    }
    int errors = static_cast<int>(p->errors);
    p->errors = 0;
    return errors;
}

int GetCommState(int handle, DCB* dcb) {
    Port* p = Find(handle);
    if (p == nullptr || dcb == nullptr) return IE_NOPEN;
    *dcb = p->dcb;
    return 0;
}

int SetCommLineSpeed(int handle, DWORD speed) {
    Port* p = Find(handle);
    if (p == nullptr) return IE_NOPEN;
    if (speed == 0) return IE_BAUDRATE;
    if (!p->hungUp) {
        TtyLine line = LineOfDcb(p->dcb, speed);
        int result = p->isNet ? NetSetLine(p->netSlot, line) : TtySetLine(p->fd, line);
        if (result == -2) return IE_BAUDRATE;
        if (result != 0) return IE_DEFAULT;
    }
    p->speed = speed;
    return 0;
}

int SetCommState(const DCB* dcb) {
    if (dcb == nullptr) return IE_DEFAULT;
    Port* p = Find(dcb->Id);
    if (p == nullptr) return IE_NOPEN;
    if (dcb->ByteSize < 5 || dcb->ByteSize > 8) return IE_BYTESIZE;
    uint32_t speed = SpeedFromCode(dcb->BaudRate);
    if (speed == 0) return IE_BAUDRATE;
    if (!p->hungUp) {
        TtyLine line = LineOfDcb(*dcb, speed);
        int result = p->isNet ? NetSetLine(p->netSlot, line) : TtySetLine(p->fd, line);
        if (result == -2) return IE_BAUDRATE;
        if (result != 0) return IE_DEFAULT;
    }
    BYTE id = p->dcb.Id;
    p->dcb = *dcb;
    p->dcb.Id = id;
    p->speed = speed;
    return 0;
}

UINT* SetCommEventMask(int handle, UINT mask) {
    Port* p = Find(handle);
    if (p == nullptr) return nullptr;
    Service(*p);
    p->eventMask = mask;
    p->events &= mask;
    return &p->events;
}

UINT GetCommEventMask(int handle, int clearMask) {
    Port* p = Find(handle);
    if (p == nullptr) return 0;
    Service(*p);
    UINT events = p->events;
    p->events &= ~static_cast<UINT>(clearMask);
    return events;
}

LONG EscapeCommFunction(int handle, int function) {
    Port* p = Find(handle);
    if (p == nullptr) return IE_NOPEN;
    Service(*p);
    int bit = 0;
    switch (function) {
        case SETXOFF:
        case SETXON:
        case RESETDEV:
            // No software flow control is kept, so there is no XOFF state to set or release.
            return 0;
        case SETRTS:
        case CLRRTS:
            bit = TIOCM_RTS;
            break;
        case SETDTR:
        case CLRDTR:
            bit = TIOCM_DTR;
            break;
        case QUERY_ENHANCED_PORT:
            if (g_fakeEnhanced >= 0) return g_fakeEnhanced;
            if (p->hungUp) return 0;
            // A network port's rate is set by its server, which answers with
            // the rate it took: any may be asked for.
            if (p->isNet) return 1;
            return TtyAcceptsSpeed(p->fd, 921600);
        default:
            return -1;
    }
    // Devices without modem lines (pseudo-terminals) refuse; that is no error.
    if (p->isNet && !p->hungUp) {
        NetModemControl(p->netSlot, function);
    } else if (!p->hungUp) {
        bool set = function == SETRTS || function == SETDTR;
        ioctl(p->fd, set ? TIOCMBIS : TIOCMBIC, &bit);
    }
    return 0;
}

int FlushComm(int handle, int queue) {
    Port* p = Find(handle);
    if (p == nullptr) return IE_NOPEN;
    if (queue == COMM_TX_QUEUE) {
        p->txHead = 0;
        p->txCount = 0;
        p->waitTxEmpty = false;
        p->kernelFull = false;
        p->lineBusyUntil = NowNs();
        if (p->isNet && !p->hungUp) NetPurge(p->netSlot, queue);
        // A pseudo-terminal has no transmitter: what it took is on the line
        // (the pacing counted it so), and flushing it would discard bytes the
        // far end has simply not been scheduled to take yet.
        if (!p->isNet && !p->isPty && !p->hungUp) ioctl(p->fd, TCFLSH, 1);
        return 0;
    }
    if (queue == COMM_RX_QUEUE) {
        p->rxHead = 0;
        p->rxCount = 0;
        ForgetArrivals(*p);
        if (p->isNet && !p->hungUp) NetPurge(p->netSlot, queue);
        if (!p->isNet && !p->hungUp) ioctl(p->fd, TCFLSH, 0);
        return 0;
    }
    return -1;
}

// ---------------------------------------------------------------- extras

int CommLastOpenError(char* path, int pathSize, char* reason, int reasonSize) {
    CopyBounded(path, g_lastOpenFailed ? g_lastOpenPath : "", pathSize);
    CopyBounded(reason, g_lastOpenFailed ? g_lastOpenReason : "", reasonSize);
    return g_lastOpenFailed ? 1 : 0;
}

namespace {

// Where the kernel's device tree is mounted; tests point it at a tree of their own.
char g_sysfsRoot[TEXT_SIZE] = "/sys";

// The last part of the path a symbolic link points at, into out; false when
// path is no link.
bool LinkBaseName(const char* path, char* out, int size) {
    char target[TEXT_SIZE];
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* base = std::strrchr(target, '/');
    CopyBounded(out, base != nullptr ? base + 1 : target, size);
    return true;
}

// The driver of the character device maj:min from sysfs. On kernels with the
// serial core's own bus ("serial-base"), a UART's device is a port device
// under a controller device, both bound to that bus's generic drivers ("port"
// and "ctrl"); the name that tells the hardware is the driver of the device
// the controller hangs off (serial8250, a PCI or PnP serial driver), so the
// walk goes up past every serial-base device. USB serial devices (ftdi_sio,
// cp210x, cdc_acm) name their driver on the first step.
bool SysfsDriverName(unsigned maj, unsigned min, char* out, int size) {
    char link[TEXT_SIZE];
    std::snprintf(link, sizeof link, "%s/dev/char/%u:%u/device", g_sysfsRoot, maj, min);
    char dir[PATH_MAX];
    if (realpath(link, dir) == nullptr) return false;
    const size_t rootLength = std::strlen(g_sysfsRoot);
    for (int depth = 0; depth < 8; ++depth) {
        char entry[PATH_MAX + 16];
        char subsystem[TEXT_SIZE] = "";
        std::snprintf(entry, sizeof entry, "%s/subsystem", dir);
        LinkBaseName(entry, subsystem, sizeof subsystem);
        if (std::strcmp(subsystem, "serial-base") != 0) {
            std::snprintf(entry, sizeof entry, "%s/driver", dir);
            return LinkBaseName(entry, out, size);
        }
        char* slash = std::strrchr(dir, '/');
        if (slash == nullptr || static_cast<size_t>(slash - dir) <= rootLength) return false;
        *slash = '\0';
    }
    return false;
}

}  // namespace

void CommSetSysfsRoot(const char* root) { CopyBounded(g_sysfsRoot, root != nullptr ? root : "/sys", TEXT_SIZE); }

int CommDriverInfo(unsigned port, char* name, int nameSize, char* version, int versionSize) {
    CopyBounded(name, "", nameSize);
    CopyBounded(version, "", versionSize);
    char path[TEXT_SIZE];
    if (!CommDevicePath(port, path, sizeof path)) return 0;
    if (NetIsAddress(path)) return NetDriverInfo(path, name, nameSize, version, versionSize);
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    unsigned maj = major(st.st_rdev);
    unsigned min = minor(st.st_rdev);
    char driver[TEXT_SIZE] = "";
    if (IsPtyMajor(maj)) {
        CopyBounded(driver, "pseudo-terminal", sizeof driver);
    } else if (!SysfsDriverName(maj, min, driver, sizeof driver)) {
        if (FILE* f = std::fopen("/proc/tty/drivers", "r")) {
            // Devices without a bus driver (virtual consoles, some platform
            // UARTs): the tty driver's own name, by its major and minor range.
            char line[TEXT_SIZE];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                char drv[64];
                char node[96];
                unsigned m = 0;
                unsigned lo = 0;
                unsigned hi = 0;
                int fields = std::sscanf(line, "%63s %95s %u %u-%u", drv, node, &m, &lo, &hi);
                if (fields < 4 || m != maj) continue;
                if (fields == 4) hi = lo;
                if (min >= lo && min <= hi) {
                    CopyBounded(driver, drv, sizeof driver);
                    break;
                }
            }
            std::fclose(f);
        }
    }
    if (driver[0] == '\0') return 0;
    CopyBounded(name, driver, nameSize);
    utsname u{};
    if (uname(&u) == 0) CopyBounded(version, u.release, versionSize);
    return 1;
}

DWORD CommLineSpeed(int handle) {
    Port* p = Find(handle);
    if (p == nullptr || p->hungUp) return 0;
    return p->isNet ? NetLineSpeed(p->netSlot) : TtyGetSpeed(p->fd);
}

void CommDeferInput(int handle, int ms) {
    Port* p = Find(handle);
    if (p == nullptr) return;
    p->inputDeferredUntil = ms > 0 ? NowNs() + static_cast<int64_t>(ms) * 1000000 : 0;
}

uint64_t CommLastReadArrival(int handle) {
    Port* p = Find(handle);
    return p != nullptr ? p->lastReadArrivalUs : 0;
}

int CommHungUp(int handle) {
    Port* p = Find(handle);
    if (p == nullptr) return 0;
    Service(*p);
    return p->hungUp ? 1 : 0;
}

int CommHangUpReason(int handle, char* reason, int reasonSize) {
    Port* p = Find(handle);
    bool hungUp = p != nullptr && p->hungUp;
    CopyBounded(reason, hungUp ? p->hangUpReason : "", reasonSize);
    return hungUp ? 1 : 0;
}

void CommFakeModemLines(int handle, int enabled, int ctsOn) {
    Port* p = Find(handle);
    if (p == nullptr) return;
    p->fakeLines = enabled != 0;
    p->fakeCts = ctsOn != 0;
}

void CommFakeEnhancedPort(int answer) { g_fakeEnhanced = answer < 0 ? -1 : (answer != 0 ? 1 : 0); }

int CommGetLineCounts(int handle, CommLineCounts* counts) {
    Port* p = Find(handle);
    if (p == nullptr || counts == nullptr) return 0;
    *counts = p->lineCounts;
    if (p->heldSinceNs != 0) counts->ctsHoldMs += static_cast<uint32_t>((NowNs() - p->heldSinceNs) / 1000000);
    if (p->fakeCounts || p->hasCounters) return 1;
    return p->isNet && NetReportsLineState(p->netSlot) ? 1 : 0;
}

void CommFakeLineErrors(int handle, UINT framing, UINT parity, UINT overrun, UINT breaks) {
    Port* p = Find(handle);
    if (p == nullptr) return;
    p->fakeCounts = true;
    p->lineCounts.framing += framing;
    p->lineCounts.parity += parity;
    p->lineCounts.overrun += overrun;
    p->lineCounts.brk += breaks;
    UINT bits = (framing ? CE_FRAME : 0) | (parity ? CE_RXPARITY : 0) | (overrun ? CE_OVERRUN : 0);
    if (bits != 0) {
        p->errors |= bits;
        Record(*p, EV_ERR);
    }
    if (breaks != 0) {
        p->errors |= CE_BREAK;
        Record(*p, EV_BREAK);
    }
}

void CommInjectError(int handle, UINT errorBits) {
    Port* p = Find(handle);
    if (p == nullptr) return;
    p->errors |= errorBits;
}

// ---------------------------------------------------------------- idle wait hooks

namespace {

// A delay of at least a millisecond, so a due service never spins the wait.
int64_t AtLeastOneMs(int64_t ns) { return ns > 1000000 ? ns : 1000000; }

// How soon the transmit side of a port wants service; -1 when it does not.
int64_t TransmitServiceInNs(const Port& p, int64_t now) {
    if (p.txCount > 0) {
        if (TxHeld(p)) return 20000000;  // the modem lines are sampled this often
        // A full device wakes the wait itself when it has room; the recheck
        // is for a device that never says so.
        if (AwaitingRoom(p, now)) return AtLeastOneMs(p.kernelFullNs + FULL_RECHECK_NS - now);
        if (Paced(p)) return AtLeastOneMs(p.lineBusyUntil - PacingWindowNs(p.speed) / 2 - now);
        return 0;
    }
    if (p.waitTxEmpty) {
        if (Paced(p)) return AtLeastOneMs(p.lineBusyUntil - now);
        return 2000000;  // the device's output count has no event of its own
    }
    return -1;
}

bool InputDeferred(const Port& p, int64_t now) { return now < p.inputDeferredUntil; }

// The open devices to wait on, with the port of each: every one for input
// (unless the program deferred it), and for room to send every one that
// refused bytes.
int CollectPollFds(pollfd* fds, Port** owners, int max) {
    int n = 0;
    int64_t now = NowNs();
    for (Port& p : g_ports) {
        if (n >= max || fds == nullptr) break;
        if (!p.used || p.hungUp) continue;
        short events = InputDeferred(p, now) ? 0 : POLLIN;
        if (p.txCount > 0 && p.kernelFull && !TxHeld(p)) events |= POLLOUT;
        if (events == 0) continue;
        fds[n].fd = p.fd;
        fds[n].events = events;
        fds[n].revents = 0;
        if (owners != nullptr) owners[n] = &p;
        ++n;
    }
    return n;
}

Port* OwnerOf(int fd) {
    for (Port& p : g_ports)
        if (p.used && !p.hungUp && p.fd == fd) return &p;
    return nullptr;
}

// The soonest any transmit side wants service, in nanoseconds from now; -1
// when none does.
int64_t TransmitLimitNs(int64_t now) {
    int64_t limit = -1;
    for (const Port& p : g_ports) {
        if (!p.used || p.hungUp) continue;
        int64_t tx = TransmitServiceInNs(p, now);
        if (tx >= 0 && (limit < 0 || tx < limit)) limit = tx;
    }
    return limit;
}

}  // namespace

bool CommHasPendingWork() {
    int64_t now = NowNs();
    for (Port& p : g_ports) {
        if (!p.used || p.hungUp) continue;
        if (p.rxFresh) return true;
        if (p.txCount == 0 || TxHeld(p) || AwaitingRoom(p, now)) continue;
        // A paced line is fed again once half the pacing window has gone out.
        if (!Paced(p) || p.lineBusyUntil - now <= PacingWindowNs(p.speed) / 2) return true;
    }
    return false;
}

void CommInputSeen() {
    for (Port& p : g_ports) p.rxFresh = false;
}

int CommCollectPollFds(pollfd* fds, int max) { return CollectPollFds(fds, nullptr, max); }

int CommNextServiceMs() {
    int64_t now = NowNs();
    int64_t tx = TransmitLimitNs(now);
    for (const Port& p : g_ports) {
        if (!p.used || p.hungUp || !InputDeferred(p, now)) continue;
        int64_t input = p.inputDeferredUntil - now;
        if (tx < 0 || input < tx) tx = input;
    }
    if (tx < 0) return -1;
    int ms = static_cast<int>((tx + 999999) / 1000000);
    return ms < 1 ? 1 : ms;
}

void CommAfterWait(const pollfd* fds, int n) {
    // Whatever ended the wait, every device is read at once, so bytes that
    // came are stamped with the time they came.
    for (Port& p : g_ports) p.lastEmptyReadNs = 0;
    // A device that reported room (or an error, which the next write then
    // meets) is written to at once.
    for (int i = 0; fds != nullptr && i < n; ++i) {
        Port* p = OwnerOf(fds[i].fd);
        if (p != nullptr && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) p->kernelFull = false;
    }
    CommServiceAll();
}

void CommIdleWait(int longestMs, int extraFd) {
    pollfd fds[MAX_PORTS + 1];
    int n = CollectPollFds(fds, nullptr, MAX_PORTS);
    if (extraFd >= 0) {
        fds[n].fd = extraFd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        ++n;
    }
    int limit = CommNextServiceMs();
    if (longestMs >= 0 && (limit < 0 || longestMs < limit)) limit = longestMs;
    if (limit < 0 && n == 0) return;  // nothing could ever end the wait
    timespec timeout{limit / 1000, static_cast<long>(limit % 1000) * 1000000};
    ::ppoll(fds, static_cast<nfds_t>(n), limit >= 0 ? &timeout : nullptr, nullptr);
    CommAfterWait(fds, n);
}

void CommServiceAll() {
    for (Port& p : g_ports) Service(p);
}
