// The message queue's idle-wait hooks of the communications driver (see
// idle_hooks.h): which devices to wait on, how long until a transmit side
// wants service, and the servicing after the wait.
#include <ctime>
#include <poll.h>

#include "platform/comm/comm_pacing.h"
#include "platform/comm/comm_port.h"
#include "platform/comm/idle_hooks.h"

namespace {

void (*g_forgetter)(int fd) = nullptr;

// A delay of at least a millisecond, so a due service never spins the wait.
int64_t AtLeastOneMs(int64_t ns) { return ns > 1000000 ? ns : 1000000; }

// How soon the transmit side of a port wants service; -1 when it does not.
int64_t TransmitServiceInNs(const Port& p, int64_t now) {
    if (p.txCount > 0) {
        if (TxHeld(p)) return 20000000;  // the modem lines are sampled this often
        // A full device wakes the wait itself when it has room; the recheck
        // is for a device that never says so.
        if (AwaitingRoom(p, now)) return AtLeastOneMs(p.kernelFullNs + FULL_RECHECK_NS - now);
        if (Paced(p)) return AtLeastOneMs(PacedRefillInNs(p, now));
        return 0;
    }
    if (Paced(p)) {
        // The bytes still on the paced line count in the program's queue: at
        // a high rate they may fill it all (at 4 Mbit/s the line's window is
        // the whole of a 20000-byte queue), so the program may write again
        // only when the line wants more. Waking at the line's idle time
        // instead would leave the line empty for a moment.
        int64_t refill = PacedRefillInNs(p, now);
        if (refill > 0 && !PacedLineIdle(p, now)) return AtLeastOneMs(refill);
        if (p.waitTxEmpty) return AtLeastOneMs(PacedIdleInNs(p, now));
        return -1;
    }
    if (p.waitTxEmpty) return 2000000;  // the device's output count has no event of its own
    return -1;
}

// Until when input needs no wait on the device: the program deferred it, or
// the transport takes none for a while.
int64_t InputResumesAt(const Port& p) {
    return p.inputDeferredUntil > p.inputPausedUntil ? p.inputDeferredUntil : p.inputPausedUntil;
}

bool InputDeferred(const Port& p, int64_t now) { return now < InputResumesAt(p); }

// The open devices to wait on, with the port of each: every one for input
// (unless the program deferred it), and for room to send every one that
// refused bytes.
int CollectPollFds(pollfd* fds, Port** owners, int max) {
    int n = 0;
    int64_t now = CommNowNs();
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
    int64_t now = CommNowNs();
    for (Port& p : g_ports) {
        if (!p.used || p.hungUp) continue;
        if (p.rxFresh) return true;
        if (p.txCount == 0 || TxHeld(p) || AwaitingRoom(p, now)) continue;
        // A paced line is fed again once half the pacing window has gone out.
        if (!Paced(p) || PacedWantsMore(p, now)) return true;
    }
    return false;
}

void CommInputSeen() {
    for (Port& p : g_ports) p.rxFresh = false;
}

int CommCollectPollFds(pollfd* fds, int max) { return CollectPollFds(fds, nullptr, max); }

int CommNextServiceMs() {
    int64_t now = CommNowNs();
    int64_t tx = TransmitLimitNs(now);
    for (const Port& p : g_ports) {
        if (!p.used || p.hungUp || !InputDeferred(p, now)) continue;
        int64_t input = InputResumesAt(p) - now;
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
    for (Port& p : g_ports) ServicePort(p);
}

void SetIdleWaitForgetter(void (*forget)(int fd)) { g_forgetter = forget; }

void IdleWaitForget(int fd) {
    if (g_forgetter != nullptr) g_forgetter(fd);
}
