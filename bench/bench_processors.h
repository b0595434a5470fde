// Processors of their own for the processes a benchmark times.
//
// A benchmark on one machine stands in for two copies on two machines with a
// serial line between them: three processes (the link and two copies) that
// hand bytes to one another. Left to the scheduler, each wake-up may land on
// a processor other than the one the process slept on, and on a virtual
// machine such a wake-up is now and then milliseconds late (a processor
// that slept is woken by the host). A benchmark whose processes fit gives
// each a processor of its own, as on separate machines, so that its figures
// are the program's and not where the scheduler put them. The first usable
// processor is left to the benchmark itself and to everything else.
//
// BENCH_PIN=0 leaves every process to the scheduler.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

// The processors this process may run on, in order.
inline std::vector<int> UsableProcessors() {
    std::vector<int> usable;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) usable.push_back(cpu);
    return usable;
}

inline bool PinningWanted() {
    const char* pin = std::getenv("BENCH_PIN");
    return pin == nullptr || std::strcmp(pin, "0") != 0;
}

// Hands out a processor of its own to each of `processes` processes; hands
// out none (Take gives -1) when the machine has not that many to spare
// beside the first, or when BENCH_PIN=0.
class ProcessorPool {
public:
    explicit ProcessorPool(int processes) {
        if (!PinningWanted()) return;
        std::vector<int> usable = UsableProcessors();
        if (static_cast<int>(usable.size()) < processes + 1) return;
        free_.assign(usable.begin() + 1, usable.begin() + 1 + processes);
        pinning_ = true;
    }
    bool Pinning() const { return pinning_; }
    int Take() {
        if (free_.empty()) return -1;
        int cpu = free_.front();
        free_.erase(free_.begin());
        return cpu;
    }

private:
    std::vector<int> free_;
    bool pinning_ = false;
};

// The calling process (and the threads it starts from now on) runs only on
// processor; nothing for -1. Used in a child before it becomes the program.
inline void RunOnProcessor(int processor) {
    if (processor < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    sched_setaffinity(0, sizeof set, &set);
}

}  // namespace bench
