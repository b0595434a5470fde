// The millisecond clock (which tests may hold at a reading) and the current directory.
#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/base/clock.h"
#include "platform/base/win.h"

namespace {

// The reading the clock is held at; 0 while it runs.
std::atomic<uint64_t> heldReading{0};

}  // namespace

BOOL TimerCount(TIMERINFO* info) {
    if (info == nullptr || info->dwSize < sizeof(TIMERINFO)) return FALSE;
    uint64_t held = heldReading.load(std::memory_order_relaxed);
    uint64_t ms = held / 1000u;
    if (held == 0) {
        timespec ts{};
        if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return FALSE;
        ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    }
    info->dwmsSinceStart = static_cast<DWORD>(ms);
    info->dwmsThisVM = static_cast<DWORD>(ms);
    return TRUE;
}

uint32_t ClockMs() {
    TIMERINFO info{};
    info.dwSize = 12;
    if (!TimerCount(&info)) return 0xFFFFFFFFu;
    return info.dwmsThisVM;
}

uint64_t TimerCountMicroseconds() {
    uint64_t held = heldReading.load(std::memory_order_relaxed);
    if (held != 0) return held;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void PlatformHoldClock(uint64_t reading) { heldReading.store(reading, std::memory_order_relaxed); }

void SleepUntilMicroseconds(uint64_t reading) {
    // These sleeps time frame stamps: the thread wakes as close to the
    // reading as the system allows, not up to the default 50 us later.
    static thread_local bool precise = false;
    if (!precise) {
        prctl(PR_SET_TIMERSLACK, 1000UL);
        precise = true;
    }
    timespec until{static_cast<time_t>(reading / 1000000u), static_cast<long>(reading % 1000000u) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

LPSTR GetCurrentDir(LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return nullptr;
    return ::getcwd(buffer, static_cast<size_t>(size));
}
