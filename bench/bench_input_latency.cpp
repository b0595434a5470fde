// Input latency of an idle copy: how long a key event and a posted message
// wait before the event pump dispatches them, while nothing else is going on
// (the pump asleep in its idle wait). The program's real start-up and pump run
// in this process; a window of this benchmark, made through the program's
// own window calls, takes the messages and notes when each is dispatched.
//
// - Key events: with Xvfb installed, on a private X display, each key press
//   is sent to the X server (XTest, through libXtst) by another thread, and
//   timed from that moment; without it, on the offscreen platform, the key
//   event is posted to the window's Qt widget by another thread.
// - Posted messages: another thread posts a message to the window.
//
// 200 of each, some 20 ms apart; median and worst, goal within 2 ms.
//
// Usage: bench_input_latency BUILD_DIR
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <dlfcn.h>

#include "app/shell.h"
#include "bench/bench_in_process.h"
#include "bench/bench_support.h"
#include "link/kovcom.h"
#include "platform/ui/qt_window.h"

namespace {

constexpr int EVENTS = 200;
constexpr double GOAL_MS = 2.0;
constexpr UINT WM_BENCH = WM_USER + 17;

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> sentAt[EVENTS];
int64_t dispatchedAt[EVENTS];
std::atomic<int> keysSeen{0};
std::atomic<int> postsSeen{0};

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

LRESULT BenchWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN) {
        int i = keysSeen.load();
        if (i < EVENTS) dispatchedAt[i] = NowUs();
        keysSeen.store(i + 1);
        return 0;
    }
    if (message == WM_BENCH) {
        int i = static_cast<int>(wParam);
        if (i >= 0 && i < EVENTS) dispatchedAt[i] = NowUs();
        postsSeen.fetch_add(1);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// XTest through the libraries themselves, so nothing but the X server is
// needed at build time.
struct XTest {
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    int (*flush)(void*) = nullptr;
    unsigned char (*keysymToKeycode)(void*, unsigned long) = nullptr;
    int (*fakeKey)(void*, unsigned int, int, unsigned long) = nullptr;
    bool Load() {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (x11 == nullptr || xtst == nullptr) return false;
        openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
        flush = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush"));
        keysymToKeycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
        fakeKey = reinterpret_cast<int (*)(void*, unsigned int, int, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
        return openDisplay && closeDisplay && flush && keysymToKeycode && fakeKey;
    }
};

// EVENTS times, some 20 ms apart: notes the moment, sends one event, and
// waits (at most 2 s) until it has been dispatched before the next.
template <typename Send>
void SendTimed(const std::atomic<int>& seen, Send send) {
    for (int i = 0; i < EVENTS; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + i % 11));
        sentAt[i].store(NowUs());
        send(i);
        for (int w = 0; w < 2000 && seen.load() <= i; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the real pump until the count reaches n or the time is up.
bool PumpUntilSeen(const std::atomic<int>& count, int n, double seconds) {
    Clock::time_point start = Clock::now();
    while (count.load() < n) {
        if (bench::Since(start) > seconds) return false;
        SetIdleWakeUp(ClockMs() + 1000);  // so a lost event ends the run instead of hanging it
        PumpEvents();
    }
    return true;
}

void Report(const char* what, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double worst = ms.back();
    std::printf(
        "input latency while idle, %s: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms of %zu"
        "   (goal: within %.0f ms)%s\n",
        what, ms[ms.size() / 2], ms[ms.size() * 99 / 100], worst, ms.size(), GOAL_MS,
        worst <= GOAL_MS ? "" : "   MISSED");
    std::fflush(stdout);
}

void Measure(bool onX, const std::string& display) {
    if (!bench::StartProgramHere()) {
        std::printf("input latency: could not be measured (start-up failed)\n");
        return;
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = BenchWndProc;
    wc.hInstance = instanceHandle;
    wc.lpszClassName = "KovlanBenchInput";
    RegisterClass(&wc);
    HWND window = CreateWindow("KovlanBenchInput", "input", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                               instanceHandle, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    QWidget* client = PlatformClientWidget(window);
    if (client != nullptr) {
        client->window()->activateWindow();
        client->setFocus();
    }
    for (auto until = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < until;) {
        SetIdleWakeUp(ClockMs() + 20);
        PumpEvents();
    }

    // Key presses.
    std::vector<double> keys;
    XTest x;
    std::string keyWhat;
    if (onX && x.Load()) {
        keyWhat = "key presses through the X server (Xvfb, XTest)";
        std::thread sender([&] {
            void* dpy = x.openDisplay(display.c_str());
            if (dpy == nullptr) return;
            unsigned int code = x.keysymToKeycode(dpy, 0x61);  // 'a'
            SendTimed(keysSeen, [&](int) {
                x.fakeKey(dpy, code, 1, 0);
                x.flush(dpy);
                x.fakeKey(dpy, code, 0, 0);
                x.flush(dpy);
            });
            x.closeDisplay(dpy);
        });
        bool all = PumpUntilSeen(keysSeen, EVENTS, 60);
        sender.join();
        if (!all) std::printf("    (only %d of %d key presses reached the window)\n", keysSeen.load(), EVENTS);
    } else if (client != nullptr) {
        keyWhat = onX ? "key events posted to the window's widget (no libXtst)"
                      : "key events posted to the window's widget (offscreen, no Xvfb)";
        std::thread sender([&] {
            SendTimed(keysSeen, [&](int) {
                QCoreApplication::postEvent(client, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
            });
        });
        PumpUntilSeen(keysSeen, EVENTS, 60);
        sender.join();
    }
    for (int i = 0; i < keysSeen.load() && i < EVENTS; ++i)
        keys.push_back(static_cast<double>(dispatchedAt[i] - sentAt[i].load()) / 1000.0);
    if (keys.empty()) {
        std::printf("input latency while idle, key presses: not measured (none reached the window)\n");
    } else {
        Report(keyWhat.c_str(), keys);
    }

    // Posted messages.
    std::vector<double> posts;
    std::thread poster(
        [&] { SendTimed(postsSeen, [&](int i) { PostMessage(window, WM_BENCH, static_cast<WPARAM>(i), 0); }); });
    PumpUntilSeen(postsSeen, EVENTS, 60);
    poster.join();
    for (int i = 0; i < postsSeen.load() && i < EVENTS; ++i)
        posts.push_back(static_cast<double>(dispatchedAt[i] - sentAt[i].load()) / 1000.0);
    Report("messages posted by another thread", posts);
}

}  // namespace

int main(int argc, char** argv) {
    bench::InstallCleanup();
    char scratch[] = "/tmp/kovlan-bench-input-XXXXXX";
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) return 0;
    setenv("XDG_RUNTIME_DIR", scratch, 1);
    bool onX = false;
    pid_t server = -1;
    std::string display;
    if (std::system("command -v Xvfb >/dev/null 2>&1") == 0) {
        int number = -1;
        server = bench::StartXvfb(scratch, &number);
        if (server > 0) {
            onX = true;
            display = ":" + std::to_string(number);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
    if (!onX) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    {
        QApplication app(argc, argv);
        Measure(onX, display);
    }
    bench::Stop(server);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
