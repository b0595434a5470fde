// Line-rate pacing (see comm_pacing.h).
#include "platform/comm/comm_pacing.h"

int64_t ByteTimeNs(uint32_t speed, uint64_t bytes) { return static_cast<int64_t>(bytes * 10000000000ull / speed); }

// How far ahead of the line the driver may hand bytes to a pseudo-terminal:
// 64 byte times, at least 50 ms. Like the kernel's buffer in front of a UART,
// it keeps the line busy while the program is briefly not scheduled; the bytes
// still count as queued until their line time has passed.
int64_t PacingWindowNs(uint32_t speed) {
    int64_t window = ByteTimeNs(speed, 64);
    return window < 50000000 ? 50000000 : window;
}

bool Paced(const Port& p) { return p.isPty && p.speed > 0; }

void PacingReset(Port& p, int64_t now) { p.lineBusyUntil = now; }

UINT LineBacklog(const Port& p, int64_t now) {
    if (!Paced(p) || p.lineBusyUntil <= now) return 0;
    uint64_t ns = static_cast<uint64_t>(p.lineBusyUntil - now);
    uint64_t bytes = (ns * p.speed + 9999999999ull) / 10000000000ull;
    return bytes > MAX_QUEUE ? MAX_QUEUE : static_cast<UINT>(bytes);
}

bool PacedAllowance(Port& p, int64_t now, UINT* allowed) {
    if (p.lineBusyUntil < now) p.lineBusyUntil = now;
    int64_t ahead = p.lineBusyUntil - now;
    int64_t window = PacingWindowNs(p.speed);
    // Top the line up in large pieces: once half the window has gone out,
    // fill it again, rather than a few bytes on every service.
    if (ahead > window / 2) return false;
    uint64_t bytes = static_cast<uint64_t>(window - ahead) * p.speed / 10000000000ull;
    if (bytes == 0) return false;
    if (bytes < *allowed) *allowed = static_cast<UINT>(bytes);
    return true;
}

void PacingNoteSent(Port& p, UINT moved) { p.lineBusyUntil += ByteTimeNs(p.speed, moved); }

bool PacedLineIdle(const Port& p, int64_t now) { return now >= p.lineBusyUntil; }

bool PacedWantsMore(const Port& p, int64_t now) { return p.lineBusyUntil - now <= PacingWindowNs(p.speed) / 2; }

int64_t PacedRefillInNs(const Port& p, int64_t now) { return p.lineBusyUntil - PacingWindowNs(p.speed) / 2 - now; }

int64_t PacedIdleInNs(const Port& p, int64_t now) { return p.lineBusyUntil - now; }
