// Helpers for the benchmarks that run whole copies of the program: child
// processes (the virtual link, copies of Kovlan, other tools) that never
// outlive the benchmark, bounded waits, processor time from /proc, and the
// result rows of a copy's TXT log.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "bench/bench_processors.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every child started here, so that an early exit or a signal can end them.
inline std::vector<pid_t>& Children() {
    static std::vector<pid_t> children;
    return children;
}

inline void KillAllChildren() {
    for (pid_t pid : Children())
        if (pid > 0) kill(pid, SIGKILL);
    for (pid_t pid : Children())
        if (pid > 0) waitpid(pid, nullptr, 0);
    Children().clear();
}

inline void Forget(pid_t pid) {
    for (pid_t& p : Children())
        if (p == pid) p = -1;
}

inline void OnSignal(int) {
    for (pid_t pid : Children())
        if (pid > 0) kill(pid, SIGKILL);
    _exit(1);
}

// Installs the clean-up: children are killed on exit and on SIGINT/SIGTERM,
// and (set in each child) when this process dies.
inline void InstallCleanup() {
    std::atexit(KillAllChildren);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
}

struct Spawn {
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;  // set; an empty value unsets
    std::string stdinPath;                                 // opened read-write when not empty
    std::string stdoutPath;                                // opened read-write when it names a device, else created
    std::string stderrPath;                                // created
    bool rawTerminal = false;                              // stdin and stdout: raw 8-N-1 at terminalSpeed
    speed_t terminalSpeed = B38400;
    int processor = -1;  // runs only there (bench_processors.h); -1: anywhere
};

// Puts a terminal into raw 8-N-1 mode at a speed (a pseudo-terminal only
// records the speed; programs that read it size their blocks by it).
inline void MakeRaw(int fd, speed_t speed) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
}

// Starts a child; returns its pid or -1. Everything the child needs is
// prepared before the fork.
inline pid_t Start(const Spawn& s) {
    std::vector<char*> argv;
    std::vector<std::string> args = s.argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        RunOnProcessor(s.processor);
        signal(SIGPIPE, SIG_DFL);
        if (!s.cwd.empty() && chdir(s.cwd.c_str()) != 0) _exit(98);
        for (const auto& [key, value] : s.env) {
            if (value.empty()) {
                unsetenv(key.c_str());
            } else {
                setenv(key.c_str(), value.c_str(), 1);
            }
        }
        if (!s.stdinPath.empty()) {
            int fd = open(s.stdinPath.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) _exit(97);
            if (s.rawTerminal) MakeRaw(fd, s.terminalSpeed);
            dup2(fd, 0);
            if (s.stdoutPath == s.stdinPath) dup2(fd, 1);
            if (fd > 2) close(fd);
        }
        if (!s.stdoutPath.empty() && s.stdoutPath != s.stdinPath) {
            int fd = open(s.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                if (fd > 2) close(fd);
            }
        }
        if (!s.stderrPath.empty()) {
            int fd = open(s.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 2);
                if (fd > 2) close(fd);
            }
        }
        execvp(argv[0], argv.data());
        _exit(99);
    }
    Children().push_back(pid);
    return pid;
}

// True while the child runs; once it has ended, its exit status is stored
// (when status is given) and it is reaped.
inline bool Running(pid_t pid, int* status = nullptr) {
    if (pid <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0) return true;
    if (r == pid) {
        Forget(pid);
        if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return false;
}

// Asks a child to end with SIGTERM, repeated each second (a copy of Kovlan
// stops its test at the first and closes at the next), then kills it.
inline void Stop(pid_t& pid, int timeoutMs = 8000) {
    if (pid <= 0) return;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (!Running(pid)) {
            pid = -1;
            return;
        }
        if (waited % 1000 == 0) kill(pid, SIGTERM);
        SleepMs(20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    Forget(pid);
    pid = -1;
}

// utime + stime of a process (all its threads), in seconds; -1 when gone.
inline double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::atol(f.c_str());
        if (i == 15) stime = std::atol(f.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

inline void WriteRandomFile(const std::string& path, size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(n, '\0');
    for (auto& c : data) c = static_cast<char>(gen() & 0xFF);
    WriteText(path, data);
}

// A scratch directory under /tmp with a private runtime directory for the
// first-copy lock; removed by RemoveTree.
inline std::string MakeScratch(const char* what) {
    std::string pattern = std::string("/tmp/kovlan-bench-") + what + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return "";
    std::string dir = buf.data();
    mkdir((dir + "/run").c_str(), 0700);
    return dir;
}

inline void RemoveTree(const std::string& dir) {
    if (dir.rfind("/tmp/kovlan-bench-", 0) != 0) return;
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
    }
}

// The tab-separated fields of the TXT rows of one event ("Received", "Sent").
inline std::vector<std::vector<std::string>> Rows(const std::string& path, const std::string& event) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(event + "\t", 0) != 0) continue;
        std::vector<std::string> fields;
        size_t pos = 0;
        for (;;) {
            size_t tab = line.find('\t', pos);
            fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        rows.push_back(fields);
    }
    return rows;
}

inline int Count(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// A one-way direct test in dir: a file of random bytes that the master
// (the second copy, on COM2 = dir/b) sends to the slave (COM1 = dir/a), and
// the settings of both copies; extraGeneral adds lines to [General].
inline void WriteOneWayTest(const std::string& dir, const std::string& file, size_t bytes, unsigned seed, uint32_t baud,
                            const std::string& extraGeneral = "") {
    WriteRandomFile(dir + "/" + file, bytes, seed);
    WriteText(dir + "/master.txt", file + "\n");
    WriteText(dir + "/KOVLAN.INI", "[General]\nBaud=" + std::to_string(baud) +
                                       "\nPassCount=1\nConnectmode=0\nBidirectional=0\n" + extraGeneral +
                                       "[FirstCopy]\nPort=1\n[SecondCopy]\nPort=2\nFileList=master.txt\n"
                                       "[Ports]\nCOM1=" +
                                       dir + "/a\nCOM2=" + dir + "/b\n");
}

// The virtual link with ends dir/a and dir/b (and any further options, such
// as --modem; with --loopback, end dir/a only); waits (bounded) for its
// ready line. Returns the pid, or -1 when it did not come up.
inline pid_t StartLink(const std::string& program, const std::string& dir, uint32_t baud,
                       const std::vector<std::string>& extra = {}, int processor = -1) {
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<std::string> args = {program, "--a", dir + "/a", "--baud", std::to_string(baud)};
    bool loopback = false;
    for (const std::string& option : extra) loopback = loopback || option == "--loopback";
    if (!loopback) args.insert(args.begin() + 3, {"--b", dir + "/b"});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        RunOnProcessor(processor);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(99);
    }
    Children().push_back(pid);
    close(out[1]);
    std::string seen;
    Clock::time_point start = Clock::now();
    while (seen.find("ready") == std::string::npos && Since(start) < 10.0) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    if (seen.find("ready") == std::string::npos) {
        Stop(pid);
        return -1;
    }
    return pid;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

inline Environment Offscreen() { return {{"QT_QPA_PLATFORM", "offscreen"}}; }

// Runs the program under test offscreen (or on the display given in env),
// on the processor given (-1: anywhere).
inline pid_t StartCopy(const std::string& kovlan, const std::string& dir, const std::vector<std::string>& args,
                       const std::string& name, Environment env = Offscreen(), int processor = -1) {
    Spawn s;
    s.processor = processor;
    s.argv = {kovlan};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.cwd = dir;
    s.env = std::move(env);
    s.env.push_back({"XDG_RUNTIME_DIR", dir + "/run"});
    s.stdoutPath = dir + "/" + name + ".out";
    s.stderrPath = dir + "/" + name + ".err";
    return Start(s);
}

// True while the process has the device that the link end at path stands
// for open (a copy holds its port for the whole of its test).
inline bool HoldsPort(pid_t pid, const std::string& path) {
    char target[256];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0 || pid <= 0) return false;
    target[n] = '\0';
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 256; ++fd) {
        char seen[256];
        ssize_t m = readlink((fdDir + std::to_string(fd)).c_str(), seen, sizeof seen - 1);
        if (m <= 0) continue;
        seen[m] = '\0';
        if (std::strcmp(seen, target) == 0) return true;
    }
    return false;
}

// The test of a copy started with -S (or -V) as seen from outside: it has
// begun once the copy holds its port and is over once it has let it go.
struct TestWatch {
    bool begun = false;
    bool over = false;
    void Look(pid_t pid, const std::string& port) {
        bool holds = HoldsPort(pid, port);
        if (holds) begun = true;
        if (begun && !holds) over = true;
    }
};

// A master (-S) and a slave (-V) in dir on a link of their own, watched from
// outside until the master's test is over.
struct PairRun {
    std::string dir;
    pid_t link = -1, slave = -1, master = -1;
    TestWatch watch;
    Clock::time_point start;
    double timeout = 120;
    // When set, the link and both copies each get a processor of their own
    // from it.
    ProcessorPool* processors = nullptr;
    bool finished = false;
    std::string why;  // empty when the test ended by itself

    // The link (with any further options) and the slave; false, with why,
    // when the link did not come up.
    bool StartLinkAndSlave(const std::string& kovlan, const std::string& linksim, uint32_t baud,
                           const std::vector<std::string>& options = {}) {
        link = StartLink(linksim, dir, baud, options, TakeProcessor());
        if (link < 0) {
            finished = true;
            why = "kovlan-linksim did not start";
            return false;
        }
        slave = StartCopy(kovlan, dir, {"-V"}, "slave", Offscreen(), TakeProcessor());
        return true;
    }
    int TakeProcessor() { return processors != nullptr ? processors->Take() : -1; }
    void StartMaster(const std::string& kovlan) {
        if (finished) return;
        master = StartCopy(kovlan, dir, {"-S"}, "master", Offscreen(), TakeProcessor());
        start = Clock::now();
    }
    // One look; sets finished (and why, unless the test simply ended).
    void Poll() {
        if (finished) return;
        watch.Look(master, dir + "/b");
        if (watch.over) {
            finished = true;
        } else if (!Running(master) || !Running(slave)) {
            finished = true;
            why = "a copy ended during its test";
        } else if (Since(start) > timeout) {
            finished = true;
            why = "the test did not end within " + std::to_string(static_cast<int>(timeout)) + " s";
        }
    }
    void StopAll() {
        Stop(master);
        Stop(slave);
        Stop(link);
    }
};

// Looks at every run until all are finished; each look also calls
// onFinished for a run that has just finished.
template <typename Run, typename Fn>
void PollUntilFinished(std::vector<Run>& runs, int everyMs, Fn onFinished) {
    for (;;) {
        bool all = true;
        for (Run& r : runs) {
            bool was = r.pair.finished;
            r.pair.Poll();
            if (!was && r.pair.finished) onFinished(r);
            all = all && r.pair.finished;
        }
        if (all) return;
        SleepMs(everyMs);
    }
}

// The speeds to measure: BENCH_SPEEDS (for example "115200,921600") when it
// is set, else the defaults.
inline std::vector<uint32_t> Speeds(std::vector<uint32_t> defaults) {
    const char* only = std::getenv("BENCH_SPEEDS");
    if (only == nullptr) return defaults;
    std::vector<uint32_t> speeds;
    for (const char* p = only; *p != '\0';) {
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) break;
        if (v > 0) speeds.push_back(static_cast<uint32_t>(v));
        p = *end == ',' ? end + 1 : end;
    }
    return speeds;
}

// A free display number, as the X server would take it.
inline int FreeDisplay() {
    for (int n = 90; n < 200; ++n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) != 0 && access(socket.c_str(), F_OK) != 0) return n;
    }
    return -1;
}

// Starts Xvfb on a free display; waits (bounded) for its socket.
inline pid_t StartXvfb(const std::string& dir, int* display) {
    *display = FreeDisplay();
    if (*display < 0) return -1;
    Spawn s;
    s.argv = {"Xvfb", ":" + std::to_string(*display), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    s.stdoutPath = dir + "/xvfb.out";
    s.stderrPath = dir + "/xvfb.err";
    pid_t pid = Start(s);
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(*display);
    Clock::time_point start = Clock::now();
    while (Since(start) < 10.0) {
        if (access(socket.c_str(), F_OK) == 0) {
            SleepMs(300);  // let it finish setting up after making the socket
            return pid;
        }
        if (!Running(pid)) return -1;
        SleepMs(50);
    }
    Stop(pid);
    return -1;
}

// "19200" as "19,200".
inline std::string Grouped(double value) {
    long long v = static_cast<long long>(value + 0.5);
    std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out += digits[static_cast<size_t>(i)];
        if ((n - i - 1) % 3 == 0 && i != n - 1) out += ',';
    }
    return v < 0 ? "-" + out : out;
}

// The build directory from the command line (or the default), made absolute.
inline std::string BuildDir(int argc, char** argv) {
    const char* given = argc > 1 ? argv[1] : "build";
    char resolved[4096];
    if (realpath(given, resolved) == nullptr) return given;
    return resolved;
}

// Finds the program and the virtual link in the build directory named on the
// command line; prints why and returns false when one is missing.
inline bool FindPrograms(int argc, char** argv, const char* benchmark, std::string* kovlan, std::string* linksim) {
    std::string build = BuildDir(argc, argv);
    *kovlan = build + "/kovlan";
    *linksim = build + "/kovlan-linksim";
    if (access(kovlan->c_str(), X_OK) == 0 && access(linksim->c_str(), X_OK) == 0) return true;
    std::printf("%s: %s or %s missing\n", benchmark, kovlan->c_str(), linksim->c_str());
    return false;
}

}  // namespace bench
