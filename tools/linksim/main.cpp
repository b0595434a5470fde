// kovlan-linksim: options, the two pseudo-terminals, the paced relay and the
// line faults. The modem lives in modem.cpp.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tools/linksim/linksim.h"

namespace linksim {

Options options;
End ends[2];

namespace {

volatile sig_atomic_t stopSignal = 0;

// Line faults and statistics.
uint64_t carried = 0;          // line bytes delivered, both directions
bool lineCut = false;          // direct mode: the line is cut for good
bool cutDone = false;          // the one cut has happened
uint64_t nextStallAt = 0;
int64_t stallUntilNs = 0;
uint64_t rng = 0;
uint64_t bitsUntilError = 0;

const char USAGE[] =
    "usage: kovlan-linksim --a PATH --b PATH [--baud N] [--modem] [--noise BER]\n"
    "                      [--cut-after BYTES] [--stall MS --stall-every BYTES] [--delay MS]\n"
    "                      [--seed N] [--report] [--strict-rates] [--spin MS]\n"
    "       kovlan-linksim --help\n";

const char HELP[] =
    "kovlan-linksim joins two serial ends like a null-modem cable or, with --modem,\n"
    "like two modems on a telephone line, so that two copies of Kovlan can test\n"
    "each other on one machine without hardware.\n"
    "\n"
    "Each end is a pseudo-terminal that appears as a symbolic link at the path you\n"
    "give; name the paths in the [Ports] section of each copy's KOVLAN.INI, e.g.\n"
    "COM1=/tmp/kovlan-a in one working directory and COM1=/tmp/kovlan-b in the other.\n"
    "When both ends are ready it prints one line:\n"
    "  linksim: ready a=PATH b=PATH baud=N\n"
    "It runs until SIGTERM or SIGINT (Ctrl-C) and then removes its links. A copy may\n"
    "close its end and open it again at any time.\n"
    "\n"
    "Options:\n"
    "  --a PATH, --b PATH   where the two ends appear (an existing symbolic link there\n"
    "                       is replaced; any other file is left alone and is an error)\n"
    "  --baud N             line rate in bit/s; each direction carries N / 10 bytes per\n"
    "                       second (8-N-1); 0 relays as fast as possible (default 19200)\n"
    "  --modem              a Hayes-style modem at each end: echo, verbose results\n"
    "                       (CR LF word CR LF), AT commands &F W S<n>=<v> S<n>? E V Q Z\n"
    "                       H A O D/DT<number>; RING and auto-answer after S0 rings;\n"
    "                       CONNECT <baud> at both ends; NO CARRIER at the far end when\n"
    "                       one hangs up; BUSY when the far modem is off hook; NO ANSWER\n"
    "                       when it does not answer within S7 seconds (default 30); the\n"
    "                       +++ escape with guard times of S12 fiftieths (default 1 s)\n"
    "  --noise BER          flip each data bit on the line with probability BER\n"
    "  --cut-after BYTES    cut the line once after BYTES have crossed it (both\n"
    "                       directions together): without --modem nothing passes any\n"
    "                       more; with --modem the call drops with NO CARRIER at both\n"
    "                       ends, and later calls work again\n"
    "  --stall MS           stop the line for MS milliseconds ...\n"
    "  --stall-every BYTES  ... each time another BYTES have crossed it\n"
    "  --delay MS           each direction delivers its bytes MS milliseconds after\n"
    "                       the line rate let them go, as a long line or a satellite\n"
    "                       hop would: a round trip takes twice MS more\n"
    "  --seed N             seed of the noise and of the --strict-rates garbage\n"
    "                       (default: the noise from the clock, the garbage fixed)\n"
    "  --report             print \"linksim: line a=115200 8N1 crtscts\" whenever the\n"
    "                       line settings a program gave an end change, and\n"
    "                       \"linksim: rates differ a=57600 b=115200\" whenever the\n"
    "                       two ends' speeds come to differ; with --modem also\n"
    "                       \"linksim: modem a AT H S0=0\" for each command and\n"
    "                       \"linksim: modem a +++\" for each escape\n"
    "  --strict-rates       behave like a real line when the two ends' speeds (as\n"
    "                       their programs set them) differ by more than 2 %:\n"
    "                       every byte arrives as another one, so nothing gets\n"
    "                       through (with --modem each modem takes its own end's\n"
    "                       speed, as real ones do); without it the line relays\n"
    "                       whatever the ends' settings\n"
    "  --spin MS            keep looking at both ends without sleeping until MS\n"
    "                       milliseconds after the line last carried a byte, so the\n"
    "                       link's own wake-ups add nothing to when bytes arrive (for\n"
    "                       measurements; it keeps a processor busy while it looks)\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 after a signal, 1 when the ends cannot be made, 2 for bad options.\n";

[[noreturn]] void BadOptions(const char* why, const char* what) {
    std::fprintf(stderr, "kovlan-linksim: %s%s%s\n%s", why, what != nullptr ? ": " : "",
                 what != nullptr ? what : "", USAGE);
    std::exit(2);
}

bool ParseUnsigned(const char* text, uint64_t max, uint64_t* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

void ParseOptions(int argc, char** argv) {
    std::memset(&options, 0, sizeof options);
    options.baud = 19200;
    bool stallGiven = false;
    bool stallEveryGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            std::fputs("\n", stdout);
            std::fputs(HELP, stdout);
            std::exit(0);
        }
        if (std::strcmp(arg, "--modem") == 0) {
            options.modem = true;
            continue;
        }
        if (std::strcmp(arg, "--report") == 0) {
            options.report = true;
            continue;
        }
        if (std::strcmp(arg, "--strict-rates") == 0) {
            options.strictRates = true;
            continue;
        }
        // Every other option takes a value, as "--name VALUE" or "--name=VALUE".
        char name[32];
        const char* value = nullptr;
        const char* eq = std::strchr(arg, '=');
        if (eq != nullptr) {
            size_t len = static_cast<size_t>(eq - arg);
            if (len >= sizeof name) BadOptions("unknown option", arg);
            std::memcpy(name, arg, len);
            name[len] = '\0';
            value = eq + 1;
        } else {
            std::snprintf(name, sizeof name, "%s", arg);
        }
        bool known = std::strcmp(name, "--a") == 0 || std::strcmp(name, "--b") == 0 ||
                     std::strcmp(name, "--baud") == 0 || std::strcmp(name, "--noise") == 0 ||
                     std::strcmp(name, "--cut-after") == 0 || std::strcmp(name, "--stall") == 0 ||
                     std::strcmp(name, "--stall-every") == 0 || std::strcmp(name, "--seed") == 0 ||
                     std::strcmp(name, "--delay") == 0 || std::strcmp(name, "--spin") == 0;
        if (!known) BadOptions("unknown option", arg);
        if (value == nullptr) {
            if (i + 1 >= argc) BadOptions("missing value for", name);
            value = argv[++i];
        }
        uint64_t n = 0;
        if (std::strcmp(name, "--a") == 0 || std::strcmp(name, "--b") == 0) {
            if (*value == '\0') BadOptions("empty path for", name);
            (name[2] == 'a' ? options.pathA : options.pathB) = value;
        } else if (std::strcmp(name, "--baud") == 0) {
            if (!ParseUnsigned(value, 100000000, &n)) BadOptions("bad --baud", value);
            options.baud = static_cast<uint32_t>(n);
        } else if (std::strcmp(name, "--noise") == 0) {
            char* end = nullptr;
            errno = 0;
            double ber = std::strtod(value, &end);
            if (errno != 0 || end == value || *end != '\0' || !(ber >= 0.0 && ber <= 1.0)) {
                BadOptions("bad --noise (a bit error rate from 0 to 1)", value);
            }
            options.noise = ber;
        } else if (std::strcmp(name, "--cut-after") == 0) {
            if (!ParseUnsigned(value, UINT64_MAX, &n) || n == 0) BadOptions("bad --cut-after", value);
            options.cutAfter = n;
        } else if (std::strcmp(name, "--stall") == 0) {
            if (!ParseUnsigned(value, 3600000, &n) || n == 0) BadOptions("bad --stall", value);
            options.stallMs = static_cast<uint32_t>(n);
            stallGiven = true;
        } else if (std::strcmp(name, "--stall-every") == 0) {
            if (!ParseUnsigned(value, UINT64_MAX, &n) || n == 0) BadOptions("bad --stall-every", value);
            options.stallEvery = n;
            stallEveryGiven = true;
        } else if (std::strcmp(name, "--delay") == 0) {
            if (!ParseUnsigned(value, 60000, &n)) BadOptions("bad --delay", value);
            options.delayMs = static_cast<uint32_t>(n);
        } else if (std::strcmp(name, "--spin") == 0) {
            if (!ParseUnsigned(value, 60000, &n)) BadOptions("bad --spin", value);
            options.spinMs = static_cast<uint32_t>(n);
        } else {
            if (!ParseUnsigned(value, UINT64_MAX, &n)) BadOptions("bad --seed", value);
            options.seed = n;
            options.seedGiven = true;
        }
    }
    if (options.pathA == nullptr || options.pathB == nullptr) BadOptions("--a and --b are required", nullptr);
    if (std::strcmp(options.pathA, options.pathB) == 0) BadOptions("--a and --b must differ", nullptr);
    if (stallGiven != stallEveryGiven) BadOptions("--stall and --stall-every go together", nullptr);
}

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

// ---------------------------------------------------------------- ends

void OnSignal(int) { stopSignal = 1; }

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
    struct stat st{};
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

double BytesPerNs() { return options.baud / 10.0 / 1e9; }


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

// Writes what may go to the end now: its modem's output first, then line data
// as the line rate, stalls and the cut allow.
void Deliver(End& e, int64_t now) {
    if (options.baud > 0) {
        // A busy line keeps the time it was owed while this process was not
        // running (up to a second), so a loaded machine does not slow it down.
        e.credit += static_cast<double>(now - e.creditNs) * BytesPerNs();
        double cap = options.baud / 10.0;
        if (e.credit > cap) e.credit = cap;
    }
    e.creditNs = now;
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

// With --spin: when an end last brought bytes, or either end last had bytes
// to deliver.
int64_t lastActivityNs = 0;

// The wait does not sleep while --spin says the line is still busy: a
// sleeping process is woken up to a few milliseconds late on a loaded or
// virtual machine, and that lateness would arrive with the bytes.
bool Spinning(int64_t now) {
    if (options.spinMs == 0) return false;
    if (Pending(ends[0]) || Pending(ends[1])) lastActivityNs = now;
    return now - lastActivityNs < static_cast<int64_t>(options.spinMs) * 1000000;
}

int Run() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    rng = options.seedGiven ? options.seed
                            : static_cast<uint64_t>(NowNs()) ^ (static_cast<uint64_t>(getpid()) << 32);
    bitsUntilError = options.noise > 0.0 ? DrawGap() : 0;
    nextStallAt = options.stallEvery;
    RatesStart();

    bool made = MakeEnd(ends[0], 'a', options.pathA) && MakeEnd(ends[1], 'b', options.pathB);
    if (made) {
        std::printf("linksim: ready a=%s b=%s baud=%u\n", options.pathA, options.pathB, options.baud);
        std::fflush(stdout);
    }
    while (made && !stopSignal) {
        int64_t now = NowNs();
        if (options.modem) ModemTick(now);
        if (options.report) {
            ReportLineSettings(ends[0]);
            ReportLineSettings(ends[1]);
            ReportRates();
        }
        Deliver(ends[0], now);
        Deliver(ends[1], now);

        pollfd fds[2];
        int64_t wakeNs = -1;
        for (int i = 0; i < 2; ++i) {
            End& e = ends[i];
            fds[i].fd = e.master;
            fds[i].events = 0;
            fds[i].revents = 0;
            if (ReadRoom(e) > 0) fds[i].events |= POLLIN;
            if (!Pending(e)) continue;
            if (e.blocked) {
                fds[i].events |= POLLOUT;
            } else if (e.local.count == 0 && e.line.count == 0) {
                // Only delayed bytes: come back when the first of them is due.
                int64_t t = e.pieces[e.pieceHead].dueNs;
                if (wakeNs < 0 || t < wakeNs) wakeNs = t;
            } else if (now < stallUntilNs && e.local.count == 0) {
                int64_t t = stallUntilNs;
                if (e.pieceCount > 0 && e.pieces[e.pieceHead].dueNs < t) t = e.pieces[e.pieceHead].dueNs;
                if (wakeNs < 0 || t < wakeNs) wakeNs = t;
            } else {
                // Paced output: come back when about a millisecond of it is
                // due, or when the last byte on the line is due if that is
                // sooner, so that what was sent in one piece (a frame) ends
                // on the line when its time is up, as from a UART, not at the
                // next millisecond.
                int64_t t = now + 1000000;
                if (options.baud > 0 && e.line.count > 0) {
                    double owed = static_cast<double>(e.line.count) - e.credit;
                    int64_t last = now + 1000 + (owed > 0 ? static_cast<int64_t>(owed / BytesPerNs()) : 0);
                    if (last < t) t = last;
                }
                if (wakeNs < 0 || t < wakeNs) wakeNs = t;
            }
        }
        // Settings changes wake nothing: look at them every 20 ms.
        if (options.report && (wakeNs < 0 || wakeNs > now + 20000000)) wakeNs = now + 20000000;
        if (options.modem) {
            int64_t t = ModemNextTimerNs();
            if (t >= 0 && (wakeNs < 0 || t < wakeNs)) wakeNs = t;
        }
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (wakeNs >= 0) {
            int64_t wait = wakeNs - now;
            if (wait < 0) wait = 0;
            timeout.tv_sec = wait / 1000000000;
            timeout.tv_nsec = wait % 1000000000;
            timeoutPtr = &timeout;
        }
        if (Spinning(now)) {
            timeout = timespec{};
            timeoutPtr = &timeout;
        }
        int ready = ppoll(fds, 2, timeoutPtr, &waitMask);
        if (ready > 0) lastActivityNs = NowNs();
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "kovlan-linksim: poll: %s\n", std::strerror(errno));
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(ends[i]);
        }
        // A master whose slave side nobody holds reports a hang-up; we hold the
        // slave, so that does not happen, but never spin on it if it does.
        if (ready > 0 && ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR | POLLNVAL))) {
            timespec pause{0, 10000000};
            nanosleep(&pause, nullptr);
        }
    }
    RemoveLink(ends[0]);
    RemoveLink(ends[1]);
    return made ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

End& Other(End& e) { return &e == &ends[0] ? ends[1] : ends[0]; }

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
    if (to.line.count == 0 && options.baud > 0) {
        // The line was idle until now: its first byte goes out now, not in a
        // burst for all the idle time.
        int64_t now = NowNs();
        to.credit += static_cast<double>(now - to.creditNs) * options.baud / 10.0 / 1e9;
        if (to.credit > 1.0) to.credit = 1.0;
        to.creditNs = now;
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
    for (End& e : ends) {
        RingClear(e.line);
        RingClear(e.delayed);
        e.pieceHead = 0;
        e.pieceCount = 0;
    }
}

bool RingInit(Ring& r, size_t capacity) {
    r.data = static_cast<uint8_t*>(std::malloc(capacity));
    r.capacity = r.data != nullptr ? capacity : 0;
    r.head = 0;
    r.count = 0;
    return r.data != nullptr;
}

size_t RingFree(const Ring& r) { return r.capacity - r.count; }

size_t RingPush(Ring& r, const uint8_t* bytes, size_t n) {
    size_t done = 0;
    while (done < n && r.count < r.capacity) {
        size_t tail = (r.head + r.count) % r.capacity;
        size_t room = r.capacity - r.count;
        size_t untilWrap = r.capacity - tail;
        size_t chunk = n - done;
        if (chunk > room) chunk = room;
        if (chunk > untilWrap) chunk = untilWrap;
        std::memcpy(r.data + tail, bytes + done, chunk);
        r.count += chunk;
        done += chunk;
    }
    return done;
}

const uint8_t* RingFront(const Ring& r, size_t* n) {
    size_t untilWrap = r.capacity - r.head;
    *n = r.count < untilWrap ? r.count : untilWrap;
    return r.data + r.head;
}

void RingDrop(Ring& r, size_t n) {
    if (n > r.count) n = r.count;
    r.head = (r.head + n) % (r.capacity == 0 ? 1 : r.capacity);
    r.count -= n;
    if (r.count == 0) r.head = 0;
}

void RingClear(Ring& r) {
    r.head = 0;
    r.count = 0;
}

}  // namespace linksim

int main(int argc, char** argv) {
    linksim::ParseOptions(argc, argv);
    // Wake-ups as close to when a byte is due as the system allows (the
    // default slack of 50 us is several byte times at 921600 bit/s).
    prctl(PR_SET_TIMERSLACK, 10000UL);
    return linksim::Run();
}
