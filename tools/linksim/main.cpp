// kovlan-linksim: the main loop. It waits on both ends and on the line's
// and the modems' timers, and stops on a signal. The options are in
// options.cpp, the line in line.cpp, the modem in modem.cpp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/prctl.h>

#include "tools/linksim/line.h"
#include "tools/linksim/linksim.h"

namespace linksim {

namespace {

volatile sig_atomic_t stopSignal = 0;

void OnSignal(int) { stopSignal = 1; }

// With --spin: when an end last brought bytes, or either end last had bytes
// to deliver.
int64_t lastActivityNs = 0;

// The wait does not sleep while --spin says the line is still busy: a
// sleeping process is woken up to a few milliseconds late on a loaded or
// virtual machine, and that lateness would arrive with the bytes.
bool Spinning(int64_t now) {
    if (options.spinMs == 0) return false;
    for (size_t i = 0; i < EndCount(); ++i) {
        if (Pending(ends[i])) lastActivityNs = now;
    }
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
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    LineStart();

    const size_t endCount = EndCount();
    bool made = MakeEnd(ends[0], 'a', options.pathA) && (options.loopback || MakeEnd(ends[1], 'b', options.pathB));
    if (made) {
        if (options.loopback) {
            std::printf("linksim: ready a=%s loopback baud=%u\n", options.pathA, options.baud);
        } else {
            std::printf("linksim: ready a=%s b=%s baud=%u\n", options.pathA, options.pathB, options.baud);
        }
        std::fflush(stdout);
    }
    while (made && !stopSignal) {
        int64_t now = NowNs();
        if (options.modem) ModemTick(now);
        if (options.report) {
            for (size_t i = 0; i < endCount; ++i) ReportLineSettings(ends[i]);
            ReportRates();
        }
        for (size_t i = 0; i < endCount; ++i) Deliver(ends[i], now);

        pollfd fds[2];
        int64_t wakeNs = -1;
        for (size_t i = 0; i < endCount; ++i) {
            End& e = ends[i];
            fds[i].fd = e.master;
            fds[i].events = 0;
            fds[i].revents = 0;
            if (ReadRoom(e) > 0) fds[i].events |= POLLIN;
            if (!Pending(e)) continue;
            if (e.blocked) {
                fds[i].events |= POLLOUT;
                continue;
            }
            int64_t t = EndWakeNs(e, now);
            if (wakeNs < 0 || t < wakeNs) wakeNs = t;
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
        int ready = ppoll(fds, endCount, timeoutPtr, &waitMask);
        if (ready > 0) lastActivityNs = NowNs();
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "kovlan-linksim: poll: %s\n", std::strerror(errno));
            break;
        }
        short seen = 0;
        for (size_t i = 0; i < endCount; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadFrom(ends[i]);
            seen = static_cast<short>(seen | fds[i].revents);
        }
        // A master whose slave side nobody holds reports a hang-up; we hold the
        // slave, so that does not happen, but never spin on it if it does.
        if (ready > 0 && (seen & (POLLHUP | POLLERR | POLLNVAL))) {
            timespec pause{0, 10000000};
            nanosleep(&pause, nullptr);
        }
    }
    for (size_t i = 0; i < endCount; ++i) RemoveLink(ends[i]);
    return made ? 0 : 1;
}

}  // namespace

}  // namespace linksim

int main(int argc, char** argv) {
    linksim::ParseOptions(argc, argv);
    // Wake-ups as close to when a byte is due as the system allows (the
    // default slack of 50 us is several byte times at 921600 bit/s).
    prctl(PR_SET_TIMERSLACK, 10000UL);
    return linksim::Run();
}
