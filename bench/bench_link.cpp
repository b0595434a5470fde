// Benchmark of the virtual link: how exactly kovlan-linksim keeps the line
// rate (bytes per second delivered over 5 s, as a ratio to baud / 10, up to
// 4 Mbit/s), and how
// fast it relays when unpaced.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Monotonic time, so a change of the wall clock during a run cannot stretch or shrink the
// measuring window.
int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string buildDir;  // from the command line; else found from this program's path

// Without a build directory the program is looked for one level above this one:
// /x/bench/bench_link gives /x/bench/../kovlan-linksim.
std::string LinksimPath() {
    if (!buildDir.empty()) return buildDir + "/kovlan-linksim";
    char self[4096];
    // readlink writes no terminator, so one byte is kept back for the one added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kovlan-linksim";
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../kovlan-linksim";
}

// A value of -1 means no process or no descriptor, which is what lets Stop run on a Child that was
// only partly started.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Returns true once the child has printed its ready line. On false the child may still be running;
// pid and out are already stored by then, so the caller must call Stop either way.
bool Start(Child* c, const std::string& dir, uint32_t baud) {
    std::string program = LinksimPath();
    std::string a = dir + "/a";
    std::string b = dir + "/b";
    std::string rate = std::to_string(baud);
    int p[2];
    if (pipe(p) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        execl(program.c_str(), program.c_str(), "--a", a.c_str(), "--b", b.c_str(), "--baud", rate.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves the parent's copied stdio buffers unflushed,
        // so no output appears twice.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early ends the pipe: poll wakes at
    // once and read gives 0, instead of the full 5 s passing.
    close(p[1]);
    c->pid = pid;
    c->out = p[0];
    pollfd pf{c->out, POLLIN, 0};
    if (poll(&pf, 1, 5000) <= 0) return false;
    char line[256];
    ssize_t n = read(c->out, line, sizeof line - 1);
    return n > 0 && std::strncmp(line, "linksim: ready", 14) == 0;
}

void Stop(Child* c) {
    // The test matters: kill with a pid of -1 would signal every process this user may signal.
    if (c->pid > 0) {
        kill(c->pid, SIGTERM);
        int status = 0;
        // Waits for the exit, since the next run hands the same two paths to a new child.
        waitpid(c->pid, &status, 0);
    }
    if (c->out >= 0) close(c->out);
    c->pid = -1;
    c->out = -1;
}

int OpenEnd(const std::string& path) {
    // Non-blocking, so a 64 KB write takes what fits and returns, and the writer thread can notice
    // the end of the run.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode stops the terminal layer from echoing, translating or holding bytes back until a
    // newline; the test pattern contains none.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Keeps end a's line full and counts what reaches end b between warmUp and
// warmUp + window seconds. Returns bytes per second, or -1 on failure.
double Measure(const std::string& dir, uint32_t baud, double warmUp, double window) {
    Child child;
    double rate = -1;
    if (Start(&child, dir, baud)) {
        int a = OpenEnd(dir + "/a");
        int b = OpenEnd(dir + "/b");
        if (a >= 0 && b >= 0) {
            int64_t start = NowNs();
            // With warmUp 0.5 and window 5, bytes count from 0.5 s to 5.5 s after the start.
            int64_t from = start + static_cast<int64_t>(warmUp * 1e9);
            int64_t to = from + static_cast<int64_t>(window * 1e9);
            // The writer has a thread of its own, so that the harness is never
            // what limits the relay.
            std::atomic<bool> done{false};
            std::thread writer([a, &done] {
                static char out[65536];
                std::memset(out, 0x55, sizeof out);
                while (!done.load()) {
                    pollfd pf{a, POLLOUT, 0};
                    // The 5 ms limit bounds how long a full line can keep the thread from seeing
                    // done.
                    if (poll(&pf, 1, 5) > 0) {
                        ssize_t w = write(a, out, sizeof out);
                        (void)w;
                    }
                }
            });
            static char in[65536];
            uint64_t counted = 0;
            while (NowNs() < to) {
                pollfd pf{b, POLLIN, 0};
                if (poll(&pf, 1, 1) <= 0) continue;
                ssize_t n = read(b, in, sizeof in);
                int64_t now = NowNs();
                // Bytes are read during the warm-up too, to keep the line moving, but a chunk
                // counts only if its read finished inside the window.
                if (n > 0 && now >= from && now < to) counted += static_cast<uint64_t>(n);
            }
            done.store(true);
            // Joined before a is closed below, as the thread still polls and writes that
            // descriptor.
            writer.join();
            rate = static_cast<double>(counted) / window;
        }
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
    Stop(&child);
    return rate;
}

}  // namespace

// Usage: bench_link [BUILD_DIR]   (the directory holding kovlan-linksim)
int main(int argc, char** argv) {
    if (argc > 1) buildDir = argv[1];
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/kovlan-bench-link-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) {
        std::printf("bench_link: cannot make a temporary directory\n");
        return 1;
    }
    // Counts runs that gave no figure; a missed goal is printed but does not change the exit
    // status.
    int failures = 0;
    // The adapters' high rates (3 Mbit/s: FT232R, CP2102N) are held to 0.1 %.
    struct Pacing {
        uint32_t baud;
        // Allowed deviation of the ratio from 1, as a fraction.
        double within;
        const char* goal;
    };
    const Pacing pacings[] = {
        {19200, 0.01, "0.99 .. 1.01"},    {115200, 0.01, "0.99 .. 1.01"},   {921600, 0.01, "0.99 .. 1.01"},
        {3000000, 0.001, "within 0.1 %"}, {4000000, 0.001, "within 0.1 %"},
    };
    for (const Pacing& p : pacings) {
        double rate = Measure(dir, p.baud, 0.5, 5.0);
        if (rate < 0) {
            std::printf("link pacing at %u bit/s: failed to run kovlan-linksim\n", p.baud);
            ++failures;
            continue;
        }
        // Ten bits on the line per byte: 19200 bit/s is 1920 bytes/s, so 0.01 accepts 1900.8 to
        // 1939.2.
        double ratio = rate / (p.baud / 10.0);
        bool met = ratio >= 1.0 - p.within && ratio <= 1.0 + p.within;
        std::printf("link pacing at %7u bit/s: %.4f of baud/10 (%.0f bytes/s over 5 s)   goal %s%s\n", p.baud, ratio,
                    rate, p.goal, met ? "" : "   MISSED");
        std::fflush(stdout);
    }
    // A rate of 0 asks for the relay without pacing, so the result is plain throughput and has no
    // line rate to compare with.
    double unpaced = Measure(dir, 0, 0.3, 3.0);
    if (unpaced < 0) {
        std::printf("link relay unpaced: failed to run kovlan-linksim\n");
        ++failures;
    } else {
        double mbs = unpaced / 1e6;
        std::printf("link relay unpaced: %.1f MB/s   goal >= 50 MB/s%s\n", mbs, mbs >= 50.0 ? "" : "   MISSED");
    }
    // rmdir removes the directory only if it is empty, so both ends must be gone by now.
    rmdir(dir);
    return failures == 0 ? 0 : 1;
}
