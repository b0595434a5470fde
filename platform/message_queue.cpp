// Our own message queue. PeekMessage first lets Qt deliver native events
// (which the widgets turn into posted messages) and services the serial
// devices, then hands out one message; WM_PAINT comes when nothing else is
// queued and a window has an invalid region. When nothing at all is pending it
// waits up to about a millisecond for serial input, which is what keeps an idle
// copy near zero processor use.
#include <QCoreApplication>
#include <algorithm>
#include <deque>

#include "platform/idle_hooks.h"
#include "platform/window_internal.h"

namespace {

std::deque<MSG>& Queue() {
    static std::deque<MSG> queue;
    return queue;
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
        if (HWND main = FirstTopLevelWindow()) PostMessage(main, WM_CLOSE, 0, 0);
    }
}

HWND WindowNeedingPaint(HWND filter) {
    for (HWND w : AllWindows()) {
        if (w->destroyed || w->invalid.isEmpty()) continue;
        if (filter == nullptr || filter == w) return w;
    }
    return nullptr;
}

// Nothing but native events and the serial devices can make work; a window
// is served well enough at 50 passes a second, and the driver wakes the wait
// as soon as a device needs it.
constexpr int kLongestWaitMs = 20;

void IdleWait() {
    if (CommHasPendingWork()) return;
    CommIdleWait(kLongestWaitMs);
}

}  // namespace

void PostNativeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    PostMessage(hwnd, message, wParam, lParam);
}

void DiscardMessagesFor(HWND hwnd) {
    auto& q = Queue();
    q.erase(std::remove_if(q.begin(), q.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
            q.end());
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    DeliverNativeEvents();
    auto& q = Queue();
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
        *msg = *it;
        if (removeFlags & PM_REMOVE) q.erase(it);
        return TRUE;
    }
    if (InRange(WM_PAINT, filterMin, filterMax)) {
        if (HWND w = WindowNeedingPaint(hwnd)) {
            *msg = MSG{w, WM_PAINT, 0, 0, 0, {0, 0}};
            return TRUE;
        }
    }
    IdleWait();
    return FALSE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd != nullptr && hwnd->destroyed) return FALSE;
    Queue().push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
    return TRUE;
}

void PostQuitMessage(int exitCode) {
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
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        default:
            return 0;
    }
}

int PlatformQueuedMessageCount() { return static_cast<int>(Queue().size()); }
