// Test helpers around the virtual link: start kovlan-linksim as a child
// process, talk to its ends through plain descriptors. Every wait is bounded.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/test_support.h"

inline int64_t TestNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void SleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

struct LinksimChild {
    pid_t pid = -1;
    int out = -1;       // its standard output
    int err = -1;       // its standard error
    std::string a;      // path of end a
    std::string b;      // path of end b
    std::string ready;  // the ready line
};

// Runs the program with args, collecting its output; gives up after timeoutMs.
// Returns the exit code, or -1 when it had to be killed.
inline int RunLinksimToEnd(const std::vector<std::string>& args, std::string* out, std::string* err,
                           int timeoutMs = 5000) {
    std::vector<std::string> all{KOVLAN_BUILD_DIR "/kovlan-linksim"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, out, err, timeoutMs);
}

// Starts the program with these arguments and waits (at most 5 s) for its
// ready line.
inline bool SpawnLinksim(LinksimChild* c, std::vector<std::string> all) {
    all.insert(all.begin(), KOVLAN_BUILD_DIR "/kovlan-linksim");
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    int po[2];
    int pe[2];
    if (pipe(po) != 0 || pipe(pe) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(po[1], 1);
        dup2(pe[1], 2);
        close(po[0]);
        close(pe[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(po[1]);
    close(pe[1]);
    c->pid = pid;
    c->out = po[0];
    c->err = pe[0];
    fcntl(c->err, F_SETFL, O_NONBLOCK);
    int64_t deadline = TestNowMs() + 5000;
    std::string text;
    while (TestNowMs() < deadline) {
        pollfd p{c->out, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        ssize_t n = read(c->out, buf, sizeof buf);
        if (n <= 0) return false;
        text.append(buf, static_cast<size_t>(n));
        size_t nl = text.find('\n');
        if (nl != std::string::npos) {
            c->ready = text.substr(0, nl);
            return c->ready.rfind("linksim: ready", 0) == 0;
        }
    }
    return false;
}

// Starts the link with its ends at TestDir()/name_a and name_b.
inline bool StartLinksim(LinksimChild* c, const std::vector<std::string>& extra, const std::string& name = "link") {
    c->a = TestDir() + "/" + name + "_a";
    c->b = TestDir() + "/" + name + "_b";
    std::vector<std::string> all{"--a", c->a, "--b", c->b};
    all.insert(all.end(), extra.begin(), extra.end());
    return SpawnLinksim(c, all);
}

// Starts a loopback link with its one end at TestDir()/name_a.
inline bool StartLoopbackLinksim(LinksimChild* c, const std::vector<std::string>& extra,
                                 const std::string& name = "loop") {
    c->a = TestDir() + "/" + name + "_a";
    c->b.clear();
    std::vector<std::string> all{"--loopback", "--a", c->a};
    all.insert(all.end(), extra.begin(), extra.end());
    return SpawnLinksim(c, all);
}

// SIGTERM, then waits at most 3 s (SIGKILL after that). Returns the exit code,
// or -1 when it did not end by itself.
inline int StopLinksim(LinksimChild* c, int sig = SIGTERM) {
    if (c->pid <= 0) return -1;
    kill(c->pid, sig);
    int status = 0;
    int result = -1;
    int64_t deadline = TestNowMs() + 3000;
    bool done = false;
    while (TestNowMs() < deadline) {
        if (waitpid(c->pid, &status, WNOHANG) == c->pid) {
            done = true;
            break;
        }
        SleepMs(10);
    }
    if (!done) {
        kill(c->pid, SIGKILL);
        waitpid(c->pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    }
    if (c->out >= 0) close(c->out);
    if (c->err >= 0) close(c->err);
    c->pid = -1;
    c->out = -1;
    c->err = -1;
    return result;
}

// Opens an end (or any terminal) raw and non-blocking.
inline int OpenRaw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Writes everything (waiting at most timeoutMs for room).
inline bool WriteAllTo(int fd, const void* data, size_t n, int timeoutMs = 5000) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int64_t deadline = TestNowMs() + timeoutMs;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (TestNowMs() >= deadline) return false;
        pollfd pf{fd, POLLOUT, 0};
        poll(&pf, 1, 10);
    }
    return true;
}

inline bool WriteText(int fd, const std::string& s) { return WriteAllTo(fd, s.data(), s.size()); }

// Reads whatever arrives for ms milliseconds.
inline std::string ReadFor(int fd, int ms) {
    std::string got;
    int64_t deadline = TestNowMs() + ms;
    while (TestNowMs() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

// Reads until the text holds `wanted` (true) or timeoutMs passes (false).
inline bool ReadUntil(int fd, const std::string& wanted, std::string* got, int timeoutMs = 5000) {
    int64_t deadline = TestNowMs() + timeoutMs;
    while (got->find(wanted) == std::string::npos) {
        if (TestNowMs() >= deadline) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            got->append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    return true;
}

// Reads until `count` bytes have come (true) or timeoutMs passes (false).
inline bool ReadBytes(int fd, size_t count, std::string* got, int timeoutMs = 5000) {
    int64_t deadline = TestNowMs() + timeoutMs;
    while (got->size() < count) {
        if (TestNowMs() >= deadline) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[65536];
        size_t want = count - got->size() < sizeof buf ? count - got->size() : sizeof buf;
        ssize_t n = read(fd, buf, want);
        if (n > 0)
            got->append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    return true;
}

// Appends what one read finds within waitMs (nothing when nothing came).
inline void ReadAvailable(int fd, std::string* got, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got->append(buf, static_cast<size_t>(n));
}

// Writes `sent` to writeFd and reads readFd in turn (so that no buffer on the
// way fills up) until `expected` bytes came or timeoutMs passed.
inline std::string SendAndCollect(int writeFd, int readFd, const std::string& sent, size_t expected,
                                  int timeoutMs = 10000) {
    std::string got;
    size_t done = 0;
    int64_t deadline = TestNowMs() + timeoutMs;
    while ((done < sent.size() || got.size() < expected) && TestNowMs() < deadline) {
        if (done < sent.size()) {
            ssize_t w = write(writeFd, sent.data() + done, sent.size() - done);
            if (w > 0) done += static_cast<size_t>(w);
        }
        ReadAvailable(readFd, &got, 5);
    }
    return got;
}

// How many bits are set in s: the flips the line's noise made in zeros.
inline long SetBits(const std::string& s) {
    long bits = 0;
    for (unsigned char c : s) bits += __builtin_popcount(c);
    return bits;
}
