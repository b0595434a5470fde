// The driver's terminal transport: line settings over termios2 (see
// comm_tty.h), and the device as a port of the driver (comm_port.h): opening
// it, its modem lines, the kernel's error counters and line status, its
// output queue and flushes. This file must not include <termios.h>: the
// kernel's structures below take its place.
#include "platform/comm/comm_tty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <string>
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/comm/comm_pacing.h"
#include "platform/comm/comm_port.h"
#include "platform/comm/idle_hooks.h"

namespace {

bool GetLine(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }
bool PutLine(int fd, const termios2* t) { return ioctl(fd, TCSETS2, t) == 0; }

void SetSpeed(termios2* t, uint32_t speed) {
    t->c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t->c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t->c_ospeed = speed;
    t->c_ispeed = speed;
}

// How far the rate a terminal device reads back is made to lie off the one
// set, in parts per million: tests make a pseudo-terminal (which applies
// every rate exactly) answer as an adapter whose divisor misses the rate
// does, through CommSkewAppliedRate or, for a whole program they start,
// KOVLAN_APPLIED_RATE_PPM. 0 reads back what the device says.
int32_t g_appliedRatePpm = [] {
    const char* ppm = std::getenv("KOVLAN_APPLIED_RATE_PPM");
    return ppm != nullptr ? static_cast<int32_t>(std::strtol(ppm, nullptr, 10)) : 0;
}();

// The rate the device reports it runs at.
uint32_t AppliedSpeed(const termios2& t) {
    if (g_appliedRatePpm == 0) return t.c_ospeed;
    int64_t skewed = static_cast<int64_t>(t.c_ospeed) * (1000000 + g_appliedRatePpm) / 1000000;
    return skewed > 0 ? static_cast<uint32_t>(skewed) : 0;
}

bool CloseEnough(uint32_t got, uint32_t wanted) {
    uint64_t diff = got > wanted ? got - wanted : wanted - got;
    return diff * 100 <= static_cast<uint64_t>(wanted) * 3;
}

}  // namespace

void CommSkewAppliedRate(int32_t partsPerMillion) { g_appliedRatePpm = partsPerMillion; }

int TtyMakeRaw(int fd) {
    termios2 t{};
    if (!GetLine(fd, &t)) return -1;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC |
                   IMAXBEL);
    t.c_iflag |= IGNPAR;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    // A read with nothing waiting reports "would block" (non-blocking open);
    // a read that returns 0 then means the device hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return PutLine(fd, &t) ? 0 : -1;
}

uint32_t TtyGetSpeed(int fd) {
    termios2 t{};
    if (!GetLine(fd, &t)) return 0;
    return AppliedSpeed(t);
}

int TtySetLine(int fd, const TtyLine& line) {
    termios2 saved{};
    if (!GetLine(fd, &saved)) return -1;
    termios2 t = saved;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (line.byteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    switch (line.parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (line.parity != 0) {
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~INPCK;
    }
    if (line.stopBits != 0) t.c_cflag |= CSTOPB;
    if (line.ctsFlow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF);
    if (line.outX) t.c_iflag |= IXON;
    if (line.inX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(line.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(line.xoffChar);
    if (line.speed != 0) SetSpeed(&t, line.speed);
    if (!PutLine(fd, &t)) return -1;
    if (line.speed != 0) {
        termios2 back{};
        if (!GetLine(fd, &back) || !CloseEnough(AppliedSpeed(back), line.speed)) {
            // The device cannot run at that speed: keep the line as it was.
            PutLine(fd, &saved);
            return -2;
        }
    }
    return 0;
}

int TtyAcceptsSpeed(int fd, uint32_t speed) {
    termios2 saved{};
    if (!GetLine(fd, &saved)) return 0;
    termios2 t = saved;
    SetSpeed(&t, speed);
    int accepted = 0;
    if (PutLine(fd, &t)) {
        termios2 back{};
        accepted = GetLine(fd, &back) && CloseEnough(AppliedSpeed(back), speed) ? 1 : 0;
    }
    PutLine(fd, &saved);
    return accepted;
}

// ---------------------------------------------------------------- the transport

bool IsPtyMajor(unsigned maj) { return maj >= 136 && maj <= 143; }

namespace {

ssize_t TtyRead(Port& p, void* buffer, size_t size) { return ::read(p.fd, buffer, size); }

ssize_t TtyWrite(Port& p, const void* buffer, size_t size) { return ::write(p.fd, buffer, size); }

bool TtySampleLines(Port& p, bool* cts) {
    if (!p.hasLines) return true;
    int bits = 0;
    if (ioctl(p.fd, TIOCMGET, &bits) == 0) {
        *cts = (bits & TIOCM_CTS) != 0;
        bool carrier = (bits & TIOCM_CD) != 0;
        if (carrier != p.carrierOn) {
            p.carrierOn = carrier;
            RecordEvent(p, EV_RLSD);
        }
    } else {
        if (errno == EIO) {
            HangUp(p, std::strerror(errno));
            return false;
        }
        *cts = p.ctsOn;
    }
    return true;
}

void TtyReadErrorCounters(Port& p) {
    if (!p.hasCounters) return;
    serial_icounter_struct now{};
    if (ioctl(p.fd, TIOCGICOUNT, &now) != 0) return;
    const serial_icounter_struct& was = p.counters;
    p.lineCounts.framing += static_cast<uint32_t>(now.frame - was.frame);
    p.lineCounts.parity += static_cast<uint32_t>(now.parity - was.parity);
    p.lineCounts.overrun += static_cast<uint32_t>(now.overrun - was.overrun);
    p.lineCounts.overflow += static_cast<uint32_t>(now.buf_overrun - was.buf_overrun);
    p.lineCounts.brk += static_cast<uint32_t>(now.brk - was.brk);
    if (now.overrun != was.overrun || now.buf_overrun != was.buf_overrun) {
        p.errors |= CE_OVERRUN;
        RecordEvent(p, EV_ERR);
    }
    if (now.frame != was.frame) {
        p.errors |= CE_FRAME;
        RecordEvent(p, EV_ERR);
    }
    if (now.parity != was.parity) {
        p.errors |= CE_RXPARITY;
        RecordEvent(p, EV_ERR);
    }
    if (now.brk != was.brk) {
        p.errors |= CE_BREAK;
        RecordEvent(p, EV_BREAK);
    }
    // A CTS pulse shorter than the sampling interval still counts.
    if (now.cts != was.cts) RecordEvent(p, EV_CTS);
    p.counters = now;
}

UINT TtyOutQueue(const Port& p) {
    if (p.isPty) return 0;  // invisible on a pseudo-terminal; the pacing stands in
    int outq = 0;
    if (ioctl(p.fd, TIOCOUTQ, &outq) != 0 || outq < 0) return 0;
    return static_cast<UINT>(outq);
}

bool TtyTransmitterEmpty(const Port& p) {
    if (!p.hasLsr) return true;
    unsigned int lsr = 0;
    if (ioctl(p.fd, TIOCSERGETLSR, &lsr) != 0) return true;
    return (lsr & TIOCSER_TEMT) != 0;
}

int TtyPortSetLine(Port& p, const TtyLine& line) { return TtySetLine(p.fd, line); }

uint32_t TtyPortLineSpeed(const Port& p) { return TtyGetSpeed(p.fd); }

// Devices without modem lines (pseudo-terminals) refuse; that is no error.
void TtyModemControl(Port& p, int function) {
    int bit = function == SETRTS || function == CLRRTS ? TIOCM_RTS : TIOCM_DTR;
    bool set = function == SETRTS || function == SETDTR;
    ioctl(p.fd, set ? TIOCMBIS : TIOCMBIC, &bit);
}

int TtyAcceptsHighRates(Port& p) { return TtyAcceptsSpeed(p.fd, 921600); }

void TtyFlush(Port& p, int queue) {
    if (queue == COMM_TX_QUEUE) {
        // A pseudo-terminal has no transmitter: what it took is on the line
        // (the pacing counted it so), and flushing it would discard bytes the
        // far end has simply not been scheduled to take yet.
        if (!p.isPty) ioctl(p.fd, TCFLSH, 1);
    } else {
        ioctl(p.fd, TCFLSH, 0);
    }
}

int TtyReportsLineCounts(const Port& p) { return p.hasCounters ? 1 : 0; }

void TtyClose(Port& p) {
    // The exclusive mark stays on the terminal while any other descriptor of it
    // is open (the virtual link keeps one), so it is taken off explicitly.
    ioctl(p.fd, TIOCNXCL);
    IdleWaitForget(p.fd);
    ::close(p.fd);
}

const PortTransport TTY_TRANSPORT = {
    .read = TtyRead,
    .write = TtyWrite,
    .sampleLines = TtySampleLines,
    .readErrorCounters = TtyReadErrorCounters,
    .outQueue = TtyOutQueue,
    .transmitterEmpty = TtyTransmitterEmpty,
    .setLine = TtyPortSetLine,
    .lineSpeed = TtyPortLineSpeed,
    .modemControl = TtyModemControl,
    .acceptsHighRates = TtyAcceptsHighRates,
    .flush = TtyFlush,
    .reportsLineCounts = TtyReportsLineCounts,
    .close = TtyClose,
};

}  // namespace

namespace {

// The group that may open the device: its own group's name, else the one
// serial devices have on Debian and most other distributions.
std::string DeviceGroup(const char* path) {
    struct stat st {};
    if (::stat(path, &st) == 0 && st.st_gid != 0) {
        group entry{};
        group* found = nullptr;
        char buffer[1024];
        if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
            return found->gr_name;
    }
    return "dialout";
}

// The reason an open of the device failed, with what to do for the usual
// causes: a missing group membership, and a device another program holds
// exclusively (TIOCEXCL; Linux refuses every other opener but root with
// EBUSY). A holder that did not ask for exclusive use cannot be told here:
// its open and ours both succeed.
void NoteTtyOpenFailure(const char* path, int err) {
    std::string reason = std::strerror(err);
    if (err == EACCES || err == EPERM) {
        std::string group = DeviceGroup(path);
        reason += " (the device belongs to the group " + group + ": sudo usermod -aG " + group +
                  " $USER, then log in again)";
    } else if (err == EBUSY) {
        reason += " (another program holds the device for itself)";
    }
    NoteOpenFailure(path, reason.c_str());
}

}  // namespace

int TtyOpenPort(int handle, unsigned com, const char* path, UINT rxQueueSize, UINT txQueueSize) {
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        NoteTtyOpenFailure(path, err);
        return err == EBUSY ? IE_OPEN : IE_HARDWARE;
    }
    struct stat st {};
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

    Port& p = StartPort(handle, &TTY_TRANSPORT, fd, com, path, rx, rxQueueSize, tx, txQueueSize);
    p.rdev = st.st_rdev;
    p.isPty = IsPtyMajor(major(st.st_rdev));
    p.speed = TtyGetSpeed(fd);
    PacingReset(p, CommNowNs());

    int bits = 0;
    p.hasLines = !p.isPty && ioctl(fd, TIOCMGET, &bits) == 0;
    p.ctsOn = p.hasLines ? (bits & TIOCM_CTS) != 0 : true;
    p.carrierKnown = p.hasLines;
    p.carrierOn = p.hasLines && (bits & TIOCM_CD) != 0;
    p.hasCounters = ioctl(fd, TIOCGICOUNT, &p.counters) == 0;
    unsigned int lsr = 0;
    p.hasLsr = !p.isPty && ioctl(fd, TIOCSERGETLSR, &lsr) == 0;
    return PortOpened(p, handle);
}
