// The communications driver (see comm.h): the Win-style calls over the
// table of open ports.
//
// Each open port owns a receive and a transmit ring of the sizes given at
// open. "Servicing" a port moves bytes between the rings and its transport
// (comm_service.cpp); it runs at the start of every call into the driver and
// from the message queue's idle wait (comm_idle.cpp). The transports, behind
// the seam of comm_port.h: terminal devices (comm_tty.cpp) and network ports
// (comm_net_port.cpp).
//
// Pseudo-terminals get two things a real port has and they lack: a line rate
// (bytes leave no faster than speed / 10 per second, as from a UART's shift
// register; the kernel would otherwise swallow many kilobytes unseen;
// comm_pacing.cpp) and "CTS on", since they have no modem lines.
#include "platform/comm/comm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/comm/comm_adapter.h"
#include "platform/comm/comm_pacing.h"
#include "platform/comm/comm_port.h"
#include "platform/comm/comm_tty.h"
#include "platform/comm/net/comm_net.h"

Port g_ports[MAX_PORTS];

namespace {

bool g_lastOpenFailed = false;
char g_lastOpenPath[TEXT_SIZE];
char g_lastOpenReason[TEXT_SIZE];

int g_fakeEnhanced = -1;

}  // namespace

int64_t CommNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void CopyBounded(char* dest, const char* src, int size) {
    if (dest == nullptr || size <= 0) return;
    std::snprintf(dest, static_cast<size_t>(size), "%s", src != nullptr ? src : "");
}

Port* FindPort(int handle) {
    if (handle < 0 || handle >= MAX_PORTS || !g_ports[handle].used) return nullptr;
    return &g_ports[handle];
}

void RecordEvent(Port& p, UINT event) {
    if (p.eventMask & event) p.events |= event;
}

namespace {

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

}  // namespace

// ---------------------------------------------------------------- opening

void NoteOpenFailure(const char* path, const char* reason) {
    g_lastOpenFailed = true;
    CopyBounded(g_lastOpenPath, path, TEXT_SIZE);
    CopyBounded(g_lastOpenReason, reason, TEXT_SIZE);
}

namespace {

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

// Sets the port's line as dcb asks, at speed: 0, or the IE_* error of the
// refusal. A port whose device went away keeps the settings unapplied.
int ApplyLine(Port& p, const DCB& dcb, uint32_t speed) {
    if (p.hungUp) return 0;
    int result = p.transport->setLine(p, LineOfDcb(dcb, speed));
    if (result == -2) return IE_BAUDRATE;
    if (result != 0) return IE_DEFAULT;
    return 0;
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

}  // namespace

Port& StartPort(int handle, const PortTransport* transport, int fd, unsigned com, const char* path, uint8_t* rx,
                UINT rxSize, uint8_t* tx, UINT txSize) {
    Port& p = g_ports[handle];
    std::memset(&p, 0, sizeof p);
    p.used = true;
    p.transport = transport;
    p.fd = fd;
    p.comNumber = com;
    CopyBounded(p.path, path, TEXT_SIZE);
    p.rx = rx;
    p.rxSize = rxSize;
    p.tx = tx;
    p.txSize = txSize;
    return p;
}

int PortOpened(Port& p, int handle) {
    InitialDcb(p, handle);
    g_lastOpenFailed = false;
    g_lastOpenPath[0] = '\0';
    g_lastOpenReason[0] = '\0';
    return handle;
}

// ---------------------------------------------------------------- the calls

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

    if (NetIsAddress(path)) return NetOpenPort(handle, com, path, rxQueueSize, txQueueSize);
    return TtyOpenPort(handle, com, path, rxQueueSize, txQueueSize);
}

int CloseComm(int handle) {
    Port* p = FindPort(handle);
    if (p == nullptr) return IE_NOPEN;
    // What a run's --low-latency changed goes back while the device is open.
    CommRestoreLowLatency(handle);
    p->transport->close(*p);
    std::free(p->rx);
    std::free(p->tx);
    std::memset(p, 0, sizeof *p);
    return 0;
}

int ReadComm(int handle, void* buffer, int count) {
    Port* p = FindPort(handle);
    if (p == nullptr || buffer == nullptr) return IE_NOPEN;
    ServicePort(*p);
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
    Port* p = FindPort(handle);
    if (p == nullptr || buffer == nullptr) return IE_NOPEN;
    ServicePort(*p);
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
    ServicePort(*p);
    return static_cast<int>(take);
}

int GetCommError(int handle, COMSTAT* stat) {
    Port* p = FindPort(handle);
    if (p == nullptr) {
        if (stat != nullptr) std::memset(stat, 0, sizeof *stat);
        return static_cast<int>(CE_MODE);
    }
    ServicePort(*p);
    if (stat != nullptr) {
        stat->status = TxHeld(*p) ? CSTF_CTSHOLD : 0;
        stat->cbInQue = p->rxCount;
        UINT out = p->txSize;
        if (!p->hungUp) {
            uint64_t pending = static_cast<uint64_t>(p->txCount) +
                               (p->isPty ? LineBacklog(*p, CommNowNs()) : p->transport->outQueue(*p));
            if (pending < out) out = static_cast<UINT>(pending);
        }
        stat->cbOutQue = out;
    }
    int errors = static_cast<int>(p->errors);
    p->errors = 0;
    return errors;
}

int GetCommState(int handle, DCB* dcb) {
    Port* p = FindPort(handle);
    if (p == nullptr || dcb == nullptr) return IE_NOPEN;
    *dcb = p->dcb;
    return 0;
}

int SetCommLineSpeed(int handle, DWORD speed) {
    Port* p = FindPort(handle);
    if (p == nullptr) return IE_NOPEN;
    if (speed == 0) return IE_BAUDRATE;
    int result = ApplyLine(*p, p->dcb, speed);
    if (result != 0) return result;
    p->speed = speed;
    return 0;
}

int SetCommState(const DCB* dcb) {
    if (dcb == nullptr) return IE_DEFAULT;
    Port* p = FindPort(dcb->Id);
    if (p == nullptr) return IE_NOPEN;
    if (dcb->ByteSize < 5 || dcb->ByteSize > 8) return IE_BYTESIZE;
    uint32_t speed = SpeedFromCode(dcb->BaudRate);
    if (speed == 0) return IE_BAUDRATE;
    int result = ApplyLine(*p, *dcb, speed);
    if (result != 0) return result;
    BYTE id = p->dcb.Id;
    p->dcb = *dcb;
    p->dcb.Id = id;
    p->speed = speed;
    return 0;
}

UINT* SetCommEventMask(int handle, UINT mask) {
    Port* p = FindPort(handle);
    if (p == nullptr) return nullptr;
    ServicePort(*p);
    p->eventMask = mask;
    p->events &= mask;
    return &p->events;
}

UINT GetCommEventMask(int handle, int clearMask) {
    Port* p = FindPort(handle);
    if (p == nullptr) return 0;
    ServicePort(*p);
    UINT events = p->events;
    p->events &= ~static_cast<UINT>(clearMask);
    return events;
}

LONG EscapeCommFunction(int handle, int function) {
    Port* p = FindPort(handle);
    if (p == nullptr) return IE_NOPEN;
    ServicePort(*p);
    switch (function) {
        case SETXOFF:
        case SETXON:
        case RESETDEV:
            // No software flow control is kept, so there is no XOFF state to set or release.
            return 0;
        case SETRTS:
        case CLRRTS:
        case SETDTR:
        case CLRDTR: break;
        case QUERY_ENHANCED_PORT:
            if (g_fakeEnhanced >= 0) return g_fakeEnhanced;
            if (p->hungUp) return 0;
            return p->transport->acceptsHighRates(*p);
        default: return -1;
    }
    if (!p->hungUp) p->transport->modemControl(*p, function);
    return 0;
}

int FlushComm(int handle, int queue) {
    Port* p = FindPort(handle);
    if (p == nullptr) return IE_NOPEN;
    if (queue == COMM_TX_QUEUE) {
        p->txHead = 0;
        p->txCount = 0;
        p->waitTxEmpty = false;
        p->kernelFull = false;
        PacingReset(*p, CommNowNs());
        if (!p->hungUp) p->transport->flush(*p, queue);
        return 0;
    }
    if (queue == COMM_RX_QUEUE) {
        p->rxHead = 0;
        p->rxCount = 0;
        ForgetArrivals(*p);
        if (!p->hungUp) p->transport->flush(*p, queue);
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

// ---------------------------------------------------------------- test stand-ins

void CommFakeEnhancedPort(int answer) { g_fakeEnhanced = answer < 0 ? -1 : (answer != 0 ? 1 : 0); }
