// The line of kovlan-linksim: the two ends, the paced relay between them
// and the line faults (noise, the cut, stalls, the delay).
#include "tools/linksim/line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace linksim {

End ends[2];

namespace {

// Line faults and statistics.
uint64_t carried = 0;  // line bytes delivered, both directions
bool lineCut = false;  // direct mode: the line is cut for good
bool cutDone = false;  // the one cut has happened
uint64_t nextStallAt = 0;
int64_t stallUntilNs = 0;
uint64_t rng = 0;
uint64_t bitsUntilError = 0;

// ---------------------------------------------------------------- noise

uint64_t NextRandom() { return SplitMix64(rng); }

// Good bits before the next error: geometric with the bit error rate.
uint64_t DrawGap() {
    if (options.noise >= 1.0) return 0;
    double u = (static_cast<double>(NextRandom() >> 11) + 1.0) * (1.0 / 9007199254740992.0);
    double gap = std::floor(std::log(u) / std::log1p(-options.noise));
    if (!(gap < 1e18)) return UINT64_C(1000000000000000000);
    return static_cast<uint64_t>(gap);
}

void ApplyNoise(uint8_t* bytes, size_t n) {
    if (options.noise <= 0.0) return;
    uint64_t total = static_cast<uint64_t>(n) * 8;
    uint64_t pos = 0;
    while (bitsUntilError < total - pos) {
        pos += bitsUntilError;
        bytes[pos / 8] ^= static_cast<uint8_t>(1u << (pos % 8));
        ++pos;
        bitsUntilError = DrawGap();
    }
    bitsUntilError -= total - pos;
}

// ---------------------------------------------------------------- pacing

double BytesPerNs() { return options.baud / 10.0 / 1e9; }

// How far apart a paced line hands its bytes to the far end: about as many
// as a UART's receive FIFO gathers before the driver takes them, so a frame's
// end that comes amid later bytes (a loopback's result frame behind a file)
// is not held back for a millisecond; at least 100 us apart, so the link
// process does not spin at high rates, and at most 1 ms at low ones.
int64_t DeliveryStepNs() {
    constexpr double FIFO_BYTES = 16.0;
    constexpr int64_t SHORTEST_NS = 100000;
    constexpr int64_t LONGEST_NS = 1000000;
    if (options.baud == 0) return LONGEST_NS;
    int64_t step = static_cast<int64_t>(FIFO_BYTES / BytesPerNs());
    if (step < SHORTEST_NS) return SHORTEST_NS;
    return step > LONGEST_NS ? LONGEST_NS : step;
}

// The bytes of one such step at the line rate.
double StepBytes() { return static_cast<double>(DeliveryStepNs()) * BytesPerNs(); }

// The line time owed to end e up to now, in bytes it may deliver at once. A
// busy line keeps the time it was owed while this process was not running
// (up to a second), so a loaded machine does not slow it down. A stall owes
// nothing: the line carries nothing while it lasts and goes on at its rate
// after it, from no more than a byte early, as after an idle spell, never
// with a burst for the stall's length.
void EarnCredit(End& e, int64_t now) {
    if (options.baud > 0) {
        int64_t from = e.creditNs;
        if (from < stallUntilNs) {
            from = stallUntilNs;
            if (e.credit > 1.0) e.credit = 1.0;
        }
        if (now > from) e.credit += static_cast<double>(now - from) * BytesPerNs();
        double cap = options.baud / 10.0;
        if (e.credit > cap) e.credit = cap;
    }
    e.creditNs = now;
}

void CutTheLine() {
    cutDone = true;
    ClearLines();
    if (options.modem) {
        ModemLineCut();
    } else {
        lineCut = true;
    }
}

// When the last of n bytes that the line releases now left it at the line
// rate. This process may wake late (a busy machine) and then release at once
// what the line had owed it for a while; on the line those bytes went one
// byte time apart, the last of them no later than now, and none before the
// bytes ahead of them or before a stall ended. With --delay that moment,
// not the late wake-up, starts their travel time, so the delay absorbs the
// lateness rather than adding it.
int64_t LeftLineAt(const End& e, size_t n, int64_t now) {
    if (options.baud == 0) return now;
    double byteNs = 1.0 / BytesPerNs();
    int64_t at = now - static_cast<int64_t>((e.credit - static_cast<double>(n)) * byteNs);
    int64_t after = e.lastLeftNs > stallUntilNs ? e.lastLeftNs : stallUntilNs;
    int64_t earliest = after + static_cast<int64_t>(static_cast<double>(n) * byteNs);
    if (at < earliest) at = earliest;
    return at < now ? at : now;
}

// Bytes that left the line, due at the far end at dueNs.
void AddDelayPiece(End& e, size_t count, int64_t dueNs) {
    if (e.pieceCount == DELAY_PIECES) {
        // No room for another piece: the bytes join the newest one.
        DelayPiece& last = e.pieces[(e.pieceHead + e.pieceCount - 1) % DELAY_PIECES];
        last.count += count;
        last.dueNs = dueNs;
    } else {
        e.pieces[(e.pieceHead + e.pieceCount) % DELAY_PIECES] = DelayPiece{count, dueNs};
        ++e.pieceCount;
    }
}

// Bytes leave the line: at once, or with --delay onto the delayed ring, due
// delayMs after they left the line. Bytes released together after a late
// wake-up left over a longer time: they travel in pieces of about a
// millisecond of line time, each due after its own last byte left. Returns
// how many were taken (0 when the end would block).
ssize_t LeaveLine(End& e, const uint8_t* p, size_t n, int64_t now) {
    if (options.delayMs == 0) return write(e.master, p, n);
    size_t taken = RingPush(e.delayed, p, n);
    if (taken == 0) {
        errno = EAGAIN;
        return -1;
    }
    e.lastLeftNs = LeftLineAt(e, taken, now);
    const int64_t delayNs = static_cast<int64_t>(options.delayMs) * 1000000;
    const size_t perPiece = options.baud >= 20000 ? options.baud / 10000 : 1;
    const double byteNs = options.baud > 0 ? 1.0 / BytesPerNs() : 0.0;
    for (size_t done = 0; done < taken;) {
        size_t count = taken - done < perPiece ? taken - done : perPiece;
        done += count;
        int64_t left = e.lastLeftNs - static_cast<int64_t>(static_cast<double>(taken - done) * byteNs);
        AddDelayPiece(e, count, left + delayNs);
    }
    return static_cast<ssize_t>(taken);
}

// Writes the delayed bytes whose time has come. False when the end blocked.
bool DeliverDelayed(End& e, int64_t now) {
    while (e.pieceCount > 0) {
        DelayPiece& piece = e.pieces[e.pieceHead];
        if (piece.dueNs > now) return true;
        size_t n = 0;
        const uint8_t* p = RingFront(e.delayed, &n);
        if (n > piece.count) n = piece.count;
        ssize_t w = write(e.master, p, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return false;
        }
        RingDrop(e.delayed, static_cast<size_t>(w));
        piece.count -= static_cast<size_t>(w);
        if (piece.count == 0) {
            e.pieceHead = (e.pieceHead + 1) % DELAY_PIECES;
            --e.pieceCount;
        }
    }
    return true;
}

}  // namespace

void LineStart() {
    rng = options.seedGiven ? options.seed : static_cast<uint64_t>(NowNs()) ^ (static_cast<uint64_t>(getpid()) << 32);
    bitsUntilError = options.noise > 0.0 ? DrawGap() : 0;
    nextStallAt = options.stallEvery;
    RatesStart();
}

bool MakeEnd(End& e, char label, const char* path) {
    e.label = label;
    e.linkPath = path;
    if (openpty(&e.master, &e.slave, e.slaveName, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "kovlan-linksim: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
    fcntl(e.master, F_SETFD, FD_CLOEXEC);
    fcntl(e.slave, F_SETFD, FD_CLOEXEC);
    // Raw from the start: nothing the other end sends may be echoed back or
    // translated before a program opens this end.
    termios t{};
    if (tcgetattr(e.slave, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL;
        tcsetattr(e.slave, TCSANOW, &t);
    }
    struct stat st {};
    if (lstat(path, &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "kovlan-linksim: %s exists and is not a symbolic link\n", path);
            return false;
        }
        unlink(path);
    }
    if (symlink(e.slaveName, path) != 0) {
        std::fprintf(stderr, "kovlan-linksim: cannot make the link %s: %s\n", path, std::strerror(errno));
        return false;
    }
    size_t lineSize = 262144;
    if (options.baud > 0) {
        // About 100 ms of line time: the line holds little more than a real one.
        size_t tenth = options.baud / 100;
        lineSize = tenth < 1024 ? 1024 : (tenth > 65536 ? 65536 : tenth);
    }
    // In flight on a delayed line: the bytes of the delay at the line rate,
    // with room to spare.
    uint64_t flight = options.baud > 0 ? static_cast<uint64_t>(options.baud) / 10 * options.delayMs / 1000 : 1048576;
    size_t delayedSize = options.delayMs > 0 ? static_cast<size_t>(flight) + 65536 : 1;
    if (!RingInit(e.local, 4096) || !RingInit(e.line, lineSize) || !RingInit(e.delayed, delayedSize)) {
        std::fprintf(stderr, "kovlan-linksim: out of memory\n");
        return false;
    }
    e.creditNs = NowNs();
    ModemReset(e.modem);
    return true;
}

void RemoveLink(const End& e) {
    if (e.linkPath == nullptr || e.slaveName[0] == '\0') return;
    char target[sizeof e.slaveName];
    ssize_t n = readlink(e.linkPath, target, sizeof target - 1);
    if (n <= 0) return;
    target[n] = '\0';
    // Only our own link: another run may have taken the path over since.
    if (std::strcmp(target, e.slaveName) == 0) unlink(e.linkPath);
}

// Writes what may go to the end now: its modem's output first, then line data
// as the line rate, stalls and the cut allow.
void Deliver(End& e, int64_t now) {
    EarnCredit(e, now);
    e.blocked = false;
    while (e.local.count > 0) {
        size_t n = 0;
        const uint8_t* p = RingFront(e.local, &n);
        ssize_t w = write(e.master, p, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            e.blocked = true;
            return;
        }
        RingDrop(e.local, static_cast<size_t>(w));
    }
    if (!DeliverDelayed(e, now)) {
        e.blocked = true;
        return;
    }
    while (e.line.count > 0 && now >= stallUntilNs) {
        size_t n = 0;
        const uint8_t* p = RingFront(e.line, &n);
        if (options.baud > 0) {
            size_t allowed = static_cast<size_t>(e.credit);
            if (allowed == 0) return;
            // A few bytes at a time, as a UART's driver takes them (half a
            // step's worth at least, or all that is left): a link that does
            // not sleep (--spin) would otherwise hand them over one by one,
            // and the end reading them would wake for every byte.
            if (allowed < e.line.count && static_cast<double>(allowed) * 2.0 < StepBytes()) return;
            if (n > allowed) n = allowed;
        }
        if (options.cutAfter > 0 && !cutDone && n > options.cutAfter - carried) {
            n = static_cast<size_t>(options.cutAfter - carried);
        }
        if (options.stallEvery > 0 && n > nextStallAt - carried) {
            n = static_cast<size_t>(nextStallAt - carried);
        }
        ssize_t w = LeaveLine(e, p, n, now);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            e.blocked = true;
            return;
        }
        RingDrop(e.line, static_cast<size_t>(w));
        if (options.baud > 0) e.credit -= static_cast<double>(w);
        carried += static_cast<uint64_t>(w);
        if (options.cutAfter > 0 && !cutDone && carried >= options.cutAfter) {
            CutTheLine();
            return;
        }
        if (options.stallEvery > 0 && carried >= nextStallAt) {
            stallUntilNs = now + static_cast<int64_t>(options.stallMs) * 1000000;
            nextStallAt += options.stallEvery;
        }
    }
    // An idle line owes nothing: the next byte starts at most one byte time early.
    if (e.line.count == 0 && e.credit > 1.0) e.credit = 1.0;
}

// How many bytes may be read from e's terminal now.
size_t ReadRoom(End& e) {
    End& far = Other(e);
    if (!options.modem) {
        if (lineCut) return 65536;  // read and thrown away
        return RingFree(far.line);
    }
    if (e.modem.state == ModemOnline) {
        // Data: as much as the line takes (or all of it when it goes nowhere).
        return ModemPassesData(e) ? RingFree(far.line) : 65536;
    }
    // Commands: only while the echo and results have room.
    return RingFree(e.local) >= 1024 ? 256 : 0;
}

void ReadFrom(End& e) {
    static uint8_t buffer[65536];
    // A terminal hands over a few kilobytes per read; take what is there.
    for (int i = 0; i < 16; ++i) {
        size_t room = ReadRoom(e);
        if (room == 0) return;
        if (room > sizeof buffer) room = sizeof buffer;
        ssize_t n = read(e.master, buffer, room);
        if (n <= 0) return;  // nothing, or no terminal open on the slave side
        size_t len = static_cast<size_t>(n);
        if (!options.modem) {
            if (!lineCut) SendOverLine(e, buffer, len);
        } else {
            ModemInput(e, buffer, len);
        }
        // Modem commands are taken one read at a time so that results keep
        // their order with what follows.
        if (options.modem && e.modem.state != ModemOnline) return;
    }
}

bool Pending(const End& e) { return e.local.count > 0 || e.line.count > 0 || e.pieceCount > 0; }

int64_t EndWakeNs(const End& e, int64_t now) {
    if (e.local.count == 0 && e.line.count == 0) {
        // Only delayed bytes: come back when the first of them is due.
        return e.pieces[e.pieceHead].dueNs;
    }
    if (now < stallUntilNs && e.local.count == 0) {
        int64_t t = stallUntilNs;
        if (e.pieceCount > 0 && e.pieces[e.pieceHead].dueNs < t) t = e.pieces[e.pieceHead].dueNs;
        return t;
    }
    // Paced output: come back when the next few bytes are due (see
    // DeliveryStepNs), or when the last byte on the line is due if that is
    // sooner, so that what was sent in one piece (a frame) ends on the line
    // when its time is up, as from a UART, not at the next step.
    int64_t t = now + DeliveryStepNs();
    if (options.baud > 0 && e.line.count > 0) {
        double owed = static_cast<double>(e.line.count) - e.credit;
        int64_t last = now + 1000 + (owed > 0 ? static_cast<int64_t>(owed / BytesPerNs()) : 0);
        if (last < t) t = last;
    }
    return t;
}

// ---------------------------------------------------------------- shared helpers

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

size_t EndCount() { return options.loopback ? 1 : 2; }

End& Other(End& e) {
    if (options.loopback) return e;
    return &e == &ends[0] ? ends[1] : ends[0];
}

uint64_t SplitMix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void SendLocal(End& e, const char* text) {
    RingPush(e.local, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void SendOverLine(End& from, const uint8_t* bytes, size_t n) {
    End& to = Other(from);
    if (options.baud > 0) {
        // Bytes join the line when this process takes them. Time owed beyond
        // the bytes already waiting is time the line stood idle (unseen when
        // this process woke late): the new bytes get none of it, and never
        // leave the line ahead of their line time from now. After an idle
        // line their first byte goes out now, not in a burst for the idle time.
        EarnCredit(to, NowNs());
        double most = static_cast<double>(to.line.count) + 1.0;
        if (to.credit > most) to.credit = most;
    }
    static uint8_t noisy[65536];
    while (n > 0) {
        size_t chunk = n < sizeof noisy ? n : sizeof noisy;
        std::memcpy(noisy, bytes, chunk);
        ApplyNoise(noisy, chunk);
        if (options.strictRates) GarbleOnMismatch(to, noisy, chunk);
        RingPush(to.line, noisy, chunk);
        bytes += chunk;
        n -= chunk;
    }
}

void ClearLines() {
    for (size_t i = 0; i < EndCount(); ++i) {
        End& e = ends[i];
        RingClear(e.line);
        RingClear(e.delayed);
        e.pieceHead = 0;
        e.pieceCount = 0;
    }
}

}  // namespace linksim
