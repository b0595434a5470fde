// The driver's network transport (comm_port.h): a network port (comm_net.h)
// opened into the port table and its calls behind the transport seam. The
// far device's queue cannot be seen through the connection, so the port is
// paced as a pseudo-terminal is (comm_pacing.h).
#include <cerrno>
#include <cstdlib>

#include "platform/comm/comm_pacing.h"
#include "platform/comm/comm_port.h"
#include "platform/comm/idle_hooks.h"
#include "platform/comm/net/comm_net.h"

namespace {

// A server whose talk comes faster than it is read is read no further for a
// while: meanwhile the idle wait does not wait for its socket, which stays
// readable.
ssize_t NetPortRead(Port& p, void* buffer, size_t size) {
    ssize_t n = NetRead(p.netSlot, buffer, size);
    int saved = errno;
    p.inputPausedUntil = NetInputPausedUntil(p.netSlot);
    errno = saved;
    return n;
}

ssize_t NetPortWrite(Port& p, const void* buffer, size_t size) { return NetWrite(p.netSlot, buffer, size); }

// The modem and line state the server notified: CTS as last reported, the
// changes as events, and the line errors into the error word and the counts.
bool NetPortSampleLines(Port& p, bool* cts) {
    *cts = p.ctsOn;
    // A pause the server asked for holds the transmitter as CTS off would.
    p.flowHeld = NetFlowSuspended(p.netSlot) != 0;
    UINT found = 0;
    p.events |= NetServiceLines(p.netSlot, cts, &found, &p.lineCounts) & p.eventMask;
    p.errors |= found;
    int carrier = NetCarrierDetect(p.netSlot);
    p.carrierKnown = carrier >= 0;
    p.carrierOn = carrier == 1;
    return true;
}

// The server's notifications carry the line errors (NetPortSampleLines).
void NetPortReadErrorCounters(Port&) {}

// Paced instead: the queue of the far device cannot be seen.
UINT NetPortOutQueue(const Port&) { return 0; }

bool NetPortTransmitterEmpty(const Port&) { return true; }

// A setting the server did not take leaves its reason for the port error
// box (CommLastOpenError).
int NetPortSetLine(Port& p, const TtyLine& line) {
    char reason[TEXT_SIZE] = "";
    int result = NetSetLine(p.netSlot, line, reason, sizeof reason);
    if (result != 0) NoteOpenFailure(p.path, reason);
    return result;
}

uint32_t NetPortLineSpeed(const Port& p) { return NetLineSpeed(p.netSlot); }

void NetPortModemControl(Port& p, int function) { NetModemControl(p.netSlot, function); }

// A network port's rate is set by its server, which answers with the rate
// it took: any may be asked for.
int NetPortAcceptsHighRates(Port&) { return 1; }

void NetPortFlush(Port& p, int queue) { NetPurge(p.netSlot, queue); }

int NetPortReportsLineCounts(const Port& p) { return NetReportsLineState(p.netSlot); }

// The idle wait's notifiers on the socket go before the socket does: a
// notifier left on a closed descriptor is an error to Qt's dispatcher.
void NetPortClose(Port& p) {
    IdleWaitForget(p.fd);
    NetClose(p.netSlot);
}

const PortTransport NET_TRANSPORT = {
    .read = NetPortRead,
    .write = NetPortWrite,
    .sampleLines = NetPortSampleLines,
    .readErrorCounters = NetPortReadErrorCounters,
    .outQueue = NetPortOutQueue,
    .transmitterEmpty = NetPortTransmitterEmpty,
    .setLine = NetPortSetLine,
    .lineSpeed = NetPortLineSpeed,
    .modemControl = NetPortModemControl,
    .acceptsHighRates = NetPortAcceptsHighRates,
    .flush = NetPortFlush,
    .reportsLineCounts = NetPortReportsLineCounts,
    .close = NetPortClose,
};

}  // namespace

// A [Ports] value that names a server (comm_net.h): connected within the open
// limit, then a port like any other, paced as a pseudo-terminal is, since the
// far device's queue cannot be seen through the connection.
int NetOpenPort(int handle, unsigned com, const char* path, UINT rxQueueSize, UINT txQueueSize) {
    uint8_t* rx = static_cast<uint8_t*>(std::calloc(rxQueueSize, 1));
    uint8_t* tx = static_cast<uint8_t*>(std::calloc(txQueueSize, 1));
    char reason[TEXT_SIZE] = "";
    int fd = -1;
    int slot = rx != nullptr && tx != nullptr ? NetOpen(path, &fd, reason, sizeof reason) : -1;
    if (slot < 0) {
        if (rx == nullptr || tx == nullptr) CopyBounded(reason, "out of memory for the queues", TEXT_SIZE);
        std::free(rx);
        std::free(tx);
        NoteOpenFailure(path, reason);
        return rx == nullptr || tx == nullptr ? IE_MEMORY : IE_HARDWARE;
    }
    Port& p = StartPort(handle, &NET_TRANSPORT, fd, com, path, rx, rxQueueSize, tx, txQueueSize);
    p.netSlot = slot;
    p.isPty = true;
    p.speed = NetLineSpeed(slot);
    PacingReset(p, CommNowNs());
    p.ctsOn = true;
    return PortOpened(p, handle);
}
