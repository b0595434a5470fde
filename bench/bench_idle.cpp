// Processor use of an idle copy: starts the program offscreen in an empty
// directory, lets it settle, and reads its processor time from /proc over the
// seconds given (scripts/bench gives 60). Nothing wakes an idle copy, so the
// goal is under 0.05 % of one processor.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_support.h"

int main(int argc, char** argv) {
    char resolved[4096];
    if (realpath(argc > 1 ? argv[1] : "build/kovlan", resolved) == nullptr) {
        std::printf("idle copy processor use: program not found\n");
        return 1;
    }
    std::string program = resolved;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    char dir[] = "/tmp/kovlan-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(98);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_RUNTIME_DIR", dir, 1);
        execl(program.c_str(), "kovlan", static_cast<char*>(nullptr));
        _exit(99);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        std::printf("idle copy processor use: the program did not start (status %d)\n", status);
        return 1;
    }
    double before = bench::CpuSeconds(pid);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double after = bench::CpuSeconds(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) {
    }
    if (before < 0 || after < 0) {
        std::printf("idle copy processor use: could not be measured\n");
        return 1;
    }
    double percent = 100.0 * (after - before) / wall;
    std::printf("idle copy processor use over %d s: %.3f %% of one processor   (goal: under 0.05 %%)%s\n", seconds,
                percent, percent < 0.05 ? "" : "   MISSED");
    return 0;
}
