// Our own message queue. PeekMessage first lets Qt deliver native events
// (which the widgets turn into posted messages) and services the serial
// devices, then hands out one message; WM_PAINT comes when nothing else is
// queued and a window has an invalid region. When nothing at all is pending
// it waits, in one wait of Qt's event dispatcher, for whatever can make work:
// the window system, Qt's own timers and posted events, input on every open
// serial device, room on a device that refused bytes, the driver's next
// pacing or transmit-empty time, the earliest wake-up a timed wait of the
// program asked for, a close request by signal and a message posted by
// another thread. Nothing wakes it on a fixed tick, so an idle copy sleeps
// until something happens and a key press or a serial byte is served at once.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/base/clock.h"
#include "platform/comm/idle_hooks.h"
#include "platform/ui/window_internal.h"

namespace {

std::mutex& QueueLock() {
    static std::mutex lock;
    return lock;
}

std::deque<MSG>& Queue() {
    static std::deque<MSG> queue;
    return queue;
}

// The thread that runs the program (and the queue's waits); it makes the
// static objects of this file before main runs.
const std::thread::id g_mainThread = std::this_thread::get_id();

// A pipe that ends the idle wait from where nothing else can: a signal
// handler (a close request) and other threads (a posted message). Writing a
// byte to it is safe in a signal handler.
struct WakePipe {
    int readFd = -1;
    int writeFd = -1;
    WakePipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            readFd = fds[0];
            writeFd = fds[1];
        }
    }
};
WakePipe g_wakePipe;
// Set after each byte written to the pipe (so a byte never waits there
// unnoticed), cleared before the pipe is drained.
std::atomic<bool> g_wakeWritten{false};

void DrainWakePipe() {
    if (g_wakePipe.readFd < 0 || !g_wakeWritten.exchange(false)) return;
    char bytes[64];
    while (::read(g_wakePipe.readFd, bytes, sizeof bytes) > 0) {
    }
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
}

bool Matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (hwnd != nullptr && m.hwnd != hwnd) return false;
    return InRange(m.message, filterMin, filterMax);
}

void DeliverNativeEvents() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents);
    CommServiceAll();
    if (TakeCloseRequestSignal()) {
        if (HWND main = FirstTopLevelWindow()) PostMessage(main, WM_CLOSE, CLOSE_BY_SIGNAL, 0);
    }
}

HWND WindowNeedingPaint(HWND filter) {
    for (HWND w : AllWindows()) {
        if (w->destroyed || w->invalid.isEmpty()) continue;
        if (filter == nullptr || filter == w) return w;
    }
    return nullptr;
}

// The earliest wake-up asked for by a timed wait of the program.
bool g_wakeUpSet = false;
DWORD g_wakeUpAt = 0;
int g_longestWaitMs = 0;

// Milliseconds until the asked wake-up (0 when it is due, and it is then
// forgotten); -1 when none was asked for.
int WakeUpInMs() {
    if (!g_wakeUpSet) return -1;
    int32_t left = ClockUntil(ClockMs(), g_wakeUpAt);
    if (left > 0) return left;
    g_wakeUpSet = false;
    return 0;
}

// The sooner of two limits, -1 meaning none.
int Sooner(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

// ---------------------------------------------------------------- the wait in Qt's dispatcher

constexpr int MAX_WATCHES = 16;

// Notifiers for the descriptors the wait watches; made on first use and kept
// while their descriptor is watched. Each turns itself off when it fires and
// the next wait turns it on again: so a wait ended by a timer changes nothing
// in the dispatcher, and a modal box (which runs Qt's own loop, in which
// nobody reads a device that has input) is woken once, not without end.
struct Watch {
    int fd = -1;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    bool wanted = false;
};
Watch g_watches[MAX_WATCHES];
QTimer* g_timer = nullptr;

Watch* WatchFor(int fd) {
    Watch* free = nullptr;
    for (Watch& w : g_watches) {
        if (w.fd == fd) return &w;
        if (w.fd < 0 && free == nullptr) free = &w;
    }
    if (free != nullptr) free->fd = fd;
    return free;
}

void Enable(QSocketNotifier*& notifier, int fd, QSocketNotifier::Type type, bool on) {
    if (on && notifier == nullptr) {
        QSocketNotifier* made = new QSocketNotifier(fd, type);
        QObject::connect(made, &QSocketNotifier::activated, [made] { made->setEnabled(false); });
        notifier = made;
    }
    if (notifier != nullptr) notifier->setEnabled(on);
}

void Forget(Watch& w) {
    delete w.read;
    delete w.write;
    w = Watch{};
}

void ForgetWatchesOf(int fd) {
    for (Watch& w : g_watches)
        if (w.fd == fd) Forget(w);
}

void WaitInDispatcher(pollfd* fds, int n, int limitMs) {
    SetIdleWaitForgetter(ForgetWatchesOf);  // the driver closes what is watched here
    for (Watch& w : g_watches) w.wanted = false;
    for (int i = 0; i < n; ++i) {
        Watch* w = WatchFor(fds[i].fd);
        if (w == nullptr) continue;
        w->wanted = true;
        Enable(w->read, fds[i].fd, QSocketNotifier::Read, (fds[i].events & POLLIN) != 0);
        Enable(w->write, fds[i].fd, QSocketNotifier::Write, (fds[i].events & POLLOUT) != 0);
    }
    // A descriptor no longer watched may be closed and its number reused.
    for (Watch& w : g_watches)
        if (w.fd >= 0 && !w.wanted) Forget(w);
    bool askedForRoom = false;
    for (int i = 0; i < n; ++i) askedForRoom = askedForRoom || (fds[i].events & POLLOUT) != 0;
    if (limitMs >= 0) {
        if (g_timer == nullptr) {
            g_timer = new QTimer;
            g_timer->setSingleShot(true);
            g_timer->setTimerType(Qt::PreciseTimer);
        }
        g_timer->start(limitMs);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (g_timer != nullptr) g_timer->stop();
    // Which devices have room now, for the driver to act on (input is read
    // from every device after any wait).
    if (askedForRoom) ::poll(fds, static_cast<nfds_t>(n), 0);
}

// Sleeps until something can make work (see the top of this file).
void IdleWait() {
    if (CommHasPendingWork()) {
        CommInputSeen();
        return;
    }
    int limit = Sooner(CommNextServiceMs(), WakeUpInMs());
    if (g_longestWaitMs > 0) limit = Sooner(limit, g_longestWaitMs);
    if (limit == 0) return;
    if (QCoreApplication::instance() != nullptr && QAbstractEventDispatcher::instance() != nullptr) {
        pollfd fds[MAX_WATCHES];
        int n = CommCollectPollFds(fds, MAX_WATCHES - 1);
        if (g_wakePipe.readFd >= 0) {
            fds[n] = pollfd{g_wakePipe.readFd, POLLIN, 0};
            ++n;
        }
        WaitInDispatcher(fds, n, limit);
        CommAfterWait(fds, n);
    } else {
        CommIdleWait(limit, g_wakePipe.readFd);
    }
    DrainWakePipe();
    WakeUpInMs();  // a wake-up that ended this wait is done with
}

bool QueueEmpty() {
    std::lock_guard<std::mutex> hold(QueueLock());
    return Queue().empty();
}

}  // namespace

void WakeMessageWait() {
    if (g_wakePipe.writeFd < 0) return;
    char byte = 1;
    ssize_t ignored = ::write(g_wakePipe.writeFd, &byte, 1);
    (void)ignored;
    g_wakeWritten.store(true);
}

void SetIdleWakeUp(DWORD clockMs) {
    if (g_wakeUpSet && ClockReached(clockMs, g_wakeUpAt)) return;
    g_wakeUpSet = true;
    g_wakeUpAt = clockMs;
}

void SetLongestIdleWait(int ms) { g_longestWaitMs = ms > 0 ? ms : 0; }

void PostNativeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    PostMessage(hwnd, message, wParam, lParam);
}

void DiscardMessagesFor(HWND hwnd) {
    std::lock_guard<std::mutex> hold(QueueLock());
    auto& q = Queue();
    q.erase(std::remove_if(q.begin(), q.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }), q.end());
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    DeliverNativeEvents();
    {
        std::lock_guard<std::mutex> hold(QueueLock());
        auto& q = Queue();
        for (auto it = q.begin(); it != q.end(); ++it) {
            if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
            *msg = *it;
            if (removeFlags & PM_REMOVE) q.erase(it);
            return TRUE;
        }
    }
    HWND needsPaint = WindowNeedingPaint(nullptr);
    if (InRange(WM_PAINT, filterMin, filterMax)) {
        if (HWND w = WindowNeedingPaint(hwnd)) {
            *msg = MSG{w, WM_PAINT, 0, 0, 0, {0, 0}};
            return TRUE;
        }
    }
    // Only when nothing at all is pending: a message or a paint that this
    // call's filter passed over is still work for the program.
    if (needsPaint == nullptr && QueueEmpty()) IdleWait();
    return FALSE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd != nullptr && hwnd->destroyed) return FALSE;
    {
        std::lock_guard<std::mutex> hold(QueueLock());
        Queue().push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
    }
    if (std::this_thread::get_id() != g_mainThread) WakeMessageWait();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> hold(QueueLock());
    Queue().push_back(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, 0, {0, 0}});
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr || hwnd->destroyed || hwnd->proc == nullptr) return 0;
    return hwnd->proc(hwnd, message, wParam, lParam);
}

BOOL TranslateMessage(const MSG*) {
    // Text entry is handled by the Qt controls themselves; key messages are
    // passed on as they are.
    return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        default: return 0;
    }
}

int PlatformQueuedMessageCount() {
    std::lock_guard<std::mutex> hold(QueueLock());
    return static_cast<int>(Queue().size());
}
