// Servicing a port (see comm_port.h): moving bytes between its queues and its
// transport, sampling the modem lines and the device's error counters, and
// recording events. It runs at the start of every call into the driver and
// from the message queue's idle wait (comm_idle.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/comm/comm_pacing.h"
#include "platform/comm/comm_port.h"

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

bool TxHeld(const Port& p) {
    if (p.hungUp || p.flowHeld) return true;
    bool ctsFlow = (p.dcb.Flags & (DCB_fOutxCtsFlow | DCB_fRtsflow)) != 0;
    return ctsFlow && !p.ctsOn;
}

// The device went away (the far end of a pseudo-terminal closed, an adapter
// was unplugged): reason is what the system reported.
void HangUp(Port& p, const char* reason) {
    if (p.hungUp) return;
    p.hungUp = true;
    CopyBounded(p.hangUpReason, reason, TEXT_SIZE);
    // Nothing can be sent any more: report the transmitter as held.
    if (p.ctsOn) {
        p.ctsOn = false;
        RecordEvent(p, EV_CTS);
    }
    // An error the system reported is named after the words "hung up".
    bool plain = std::strcmp(reason, DEVICE_HUNG_UP) == 0;
    std::fprintf(stderr, "kovlan: COM%u (%s) hung up%s%s%s; no more data moves on this port until it is closed\n",
                 p.comNumber, p.path, plain ? "" : " (", plain ? "" : reason, plain ? "" : ")");
}

bool AwaitingRoom(const Port& p, int64_t now) { return p.kernelFull && now - p.kernelFullNs < FULL_RECHECK_NS; }

namespace {

// Bytes read per service while the receive ring is full are lost; a flood can
// not keep one service busy for longer than this many reads.
constexpr int MAX_READS_PER_SERVICE = 64;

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

// Every driver call services its device, and one pass of the program makes
// several calls; a read that found nothing is not tried again for this long,
// so those calls do not each cost a system call that finds nothing.
constexpr int64_t EMPTY_READ_RETRY_NS = 250000;

void ServiceReceive(Port& p) {
    int64_t now = CommNowNs();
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
        ssize_t n = p.transport->read(p, dest, room);
        if (n > 0) {
            int64_t arrived = CommNowNs();
            if (overflow) {
                if ((p.errors & CE_RXOVER) == 0) CommCountUp(p.lineCounts.rxOverflow, 1);
                p.errors |= CE_RXOVER;
            } else {
                p.rxCount += static_cast<UINT>(n);
                // Stamped by the program's clock, the one its frames are timed by.
                NoteArrival(p, TimerCountMicroseconds(), static_cast<UINT>(n));
                p.rxFresh = true;
            }
            p.lastInputNs = arrived;
            RecordEvent(p, EV_RXCHAR);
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

// Adds up how long the transmitter is held (by CTS, or by the far end's
// request for a pause) while it has bytes to send.
void TimeCtsHold(Port& p) {
    bool held = !p.hungUp && TxHeld(p) && p.txCount > 0;
    int64_t now = CommNowNs();
    if (held && p.heldSinceNs == 0) p.heldSinceNs = now;
    if (!held && p.heldSinceNs != 0) {
        CommCountUp(p.lineCounts.ctsHoldMs, static_cast<uint64_t>((now - p.heldSinceNs) / 1000000));
        p.heldSinceNs = 0;
    }
}

void ServiceLines(Port& p) {
    bool cts = true;
    if (p.fakeLines) {
        cts = p.fakeCts;
    } else if (!p.transport->sampleLines(p, &cts)) {
        return;
    }
    if (cts != p.ctsOn) {
        p.ctsOn = cts;
        RecordEvent(p, EV_CTS);
    }
    TimeCtsHold(p);
    if (!p.fakeCounts) p.transport->readErrorCounters(p);
}

void NoteDeviceFull(Port& p, int64_t now) {
    p.kernelFull = true;
    p.kernelFullNs = now;
}

void ServiceTransmit(Port& p) {
    if (p.txCount == 0 || TxHeld(p)) return;
    int64_t now = CommNowNs();
    if (AwaitingRoom(p, now)) return;
    UINT allowed = p.txCount;
    if (Paced(p) && !PacedAllowance(p, now, &allowed)) return;
    p.kernelFull = false;
    while (allowed > 0) {
        UINT untilWrap = p.txSize - p.txHead;
        UINT chunk = allowed < untilWrap ? allowed : untilWrap;
        ssize_t n = p.transport->write(p, p.tx + p.txHead, chunk);
        if (n > 0) {
            UINT moved = static_cast<UINT>(n);
            p.txHead = (p.txHead + moved) % p.txSize;
            p.txCount -= moved;
            allowed -= moved;
            if (Paced(p)) PacingNoteSent(p, moved);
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
        if (!PacedLineIdle(p, CommNowNs())) return;
    } else if (!p.isPty) {
        if (p.transport->outQueue(p) != 0 || !p.transport->transmitterEmpty(p)) return;
    }
    p.waitTxEmpty = false;
    RecordEvent(p, EV_TXEMPTY);
}

}  // namespace

void ServicePort(Port& p) {
    if (!p.used || p.hungUp) return;
    ServiceReceive(p);
    if (p.hungUp) return;
    ServiceLines(p);
    if (p.hungUp) return;
    ServiceTransmit(p);
    if (p.hungUp) return;
    CheckTxEmpty(p);
}
