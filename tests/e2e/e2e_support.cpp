/*
 * Starts the program, the link simulator, an X server and a window manager as child processes, and
 * watches them through files, exit statuses and /proc. A pid above 0 marks a child that has not
 * been reaped; the functions that take it by non-const reference set it to -1 after reaping, so
 * stopping twice does nothing. A test writes its input files and settings, starts the link, then
 * the copies, waits by polling, closes the copies and stops the link last. The settings tie these
 * together: they map COM1 and COM2 to dir/a and dir/b, the two link ends.
 */
#include "tests/e2e/e2e_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace {

// What a child writes to the pipe fd until piece has appeared, the pipe ends
// or timeoutMs have passed.
std::string ReadUntilSeen(int fd, const std::string& piece, int timeoutMs) {
    std::string seen;
    pollfd p{fd, POLLIN, 0};
    // The search covers all text so far, so a piece split over two reads is still found.
    for (int waited = 0; waited < timeoutMs && seen.find(piece) == std::string::npos; waited += 50) {
        if (poll(&p, 1, 50) > 0) {
            char buf[256];
            ssize_t n = read(fd, buf, sizeof buf);
            // 0 means the writers are gone, for example a child that exited early. The partial
            // text is returned, so the caller has to look for the piece itself.
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    return seen;
}

}  // namespace

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int CountOf(const std::string& text, const std::string& piece) {
    // An empty piece would match everywhere and the loop below would never move on.
    if (piece.empty()) return 0;
    int n = 0;
    // Matches do not overlap: "aa" is counted once in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

bool WaitForCount(const std::string& path, const std::string& piece, int count, int timeoutMs) {
    // With <= a timeout of 0 still looks once; 100 gives three looks, at 0, 50 and 100 ms.
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        if (CountOf(ReadFileText(path), piece) >= count) return true;
        SleepMs(50);
    }
    return false;
}

LinkSim StartLinkSim(const std::string& dir, const std::vector<std::string>& options, const std::string& outputPath) {
    LinkSim link;
    link.a = dir + "/a";
    link.b = dir + "/b";
    int out[2];
    if (outputPath.empty()) {
        if (pipe(out) != 0) return link;
    } else {
        // -1 marks that there is no pipe to read; the checks on out[0] below choose the way of
        // waiting by it.
        out[0] = -1;
        // O_TRUNC matters for the wait below: a ready line left from an earlier run would
        // otherwise count. The descriptor made by dup2 does not inherit O_CLOEXEC, so standard
        // output survives the exec.
        out[1] = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out[1] < 0) return link;
    }
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that was cut short
        dup2(out[1], 1);
        if (out[0] >= 0) close(out[0]);
        close(out[1]);
        // A loopback link has end a only.
        bool loopback = std::find(options.begin(), options.end(), "--loopback") != options.end();
        std::vector<std::string> args = {KOVLAN_BUILD_DIR "/kovlan-linksim", "--a", link.a};
        if (!loopback) args.insert(args.end(), {"--b", link.b});
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // argv points into the strings of args, so args must be complete before this loop and must
        // not change after it.
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and the buffered output
        // the child inherited from the test process.
        _exit(99);
    }
    // While the parent kept this write end open, a simulator that died early would not end the
    // pipe, and the read would last the full 10 s.
    close(out[1]);
    bool ready = false;
    if (out[0] >= 0) {
        ready = ReadUntilSeen(out[0], "ready", 10000).find("ready") != std::string::npos;
        close(out[0]);
    } else {
        ready = WaitForCount(outputPath, "linksim: ready", 1, 10000);
    }
    if (!ready) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return link;
    }
    // Set only now, so a pid above 0 also tells the caller that the ready line was seen.
    link.pid = pid;
    return link;
}

void StopLinkSim(LinkSim& link) {
    if (link.pid <= 0) return;
    kill(link.pid, SIGTERM);
    for (int waited = 0; waited < 5000; waited += 20) {
        if (waitpid(link.pid, nullptr, WNOHANG) == link.pid) {
            link.pid = -1;
            return;
        }
        SleepMs(20);
    }
    // SIGKILL cannot be caught, so the blocking waitpid after it has an end to wait for.
    kill(link.pid, SIGKILL);
    waitpid(link.pid, nullptr, 0);
    link.pid = -1;
}

// Returns right after the fork without waiting for the program to come up. A start that fails in
// the child shows later as exit status 98 or 99; a failed fork leaves pid at -1, which the other
// functions treat as no copy.
Copy StartCopy(const std::string& dir, const std::vector<std::string>& args, const std::string& name) {
    Copy copy;
    copy.errPath = dir + "/" + name + ".err";
    copy.outPath = dir + "/" + name + ".out";
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that was cut short
        // The output paths are opened after this, so dir has to be absolute: with "work" the child
        // would look for work/work/slave.err.
        if (chdir(dir.c_str()) != 0) _exit(98);
        int fd = open(copy.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
        fd = open(copy.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            close(fd);
        }
        std::vector<std::string> all = {KOVLAN_BUILD_DIR "/kovlan"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : all) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(99);
    }
    copy.pid = pid;
    return copy;
}

Copy StartCopyWithoutDisplay(const std::string& dir, const std::vector<std::string>& args, const std::string& name) {
    // The child takes the environment as it is at the fork.
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // The flag tells a variable that was set but empty from one that was not set; only the former
    // is put back.
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* n : names) {
        const char* value = std::getenv(n);
        saved.emplace_back(value != nullptr ? value : "", value != nullptr);
        unsetenv(n);
    }
    Copy copy = StartCopy(dir, args, name);
    for (size_t i = 0; i < saved.size(); ++i)
        if (saved[i].second) setenv(names[i], saved[i].first.c_str(), 1);
    return copy;
}

bool CopyRunning(const Copy& copy) {
    if (copy.pid <= 0) return false;
    int status;
    // 0 means the child has not ended. Its pid (just ended) and -1 (already reaped) both count as
    // not running.
    return waitpid(copy.pid, &status, WNOHANG) == 0;
}

int CloseCopy(Copy& copy, int timeoutMs) {
    if (copy.pid <= 0) return -1;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (waitpid(copy.pid, &status, WNOHANG) == copy.pid) {
            copy.pid = -1;
            // 200 stands for a copy ended by a signal, including one that dies of the SIGTERM sent
            // here.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
        }
        // The step of 20 divides 1000, so SIGTERM goes out at 0, 1000, 2000 ms and so on, at most
        // 15 times with the default timeout.
        if (waited % 1000 == 0) kill(copy.pid, SIGTERM);
        SleepMs(20);
    }
    kill(copy.pid, SIGKILL);
    waitpid(copy.pid, nullptr, 0);
    copy.pid = -1;
    return -1;
}

void WriteRandomFile(const std::string& path, size_t n, unsigned seed) {
    // The sequence of mt19937 is fixed by the C++ standard, so the same seed and size give the
    // same file again.
    std::mt19937 gen(seed);
    std::string data(n, '\0');
    for (auto& c : data) c = static_cast<char>(gen() & 0xFF);
    WriteFileText(path, data);
}

std::vector<std::string> LinesStartingWith(const std::string& path, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFileText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // rfind from position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

int WaitCopyExit(Copy& copy, int timeoutMs) {
    if (copy.pid <= 0) return -1;
    // The status is asked before the time is checked, so a timeout of 0 asks exactly once. After a
    // timeout pid stays set and the copy still has to be closed.
    for (int waited = 0;; waited += 20) {
        int status = 0;
        if (waitpid(copy.pid, &status, WNOHANG) == copy.pid) {
            copy.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
        }
        if (waited >= timeoutMs) return -1;
        SleepMs(20);
    }
}

void SignalCopy(const Copy& copy, int signal) {
    // Without the guard, kill would take 0 as the test's own process group and -1 as all processes
    // it may signal.
    if (copy.pid > 0) kill(copy.pid, signal);
}

bool PortInUse(const std::string& path) {
    // Opened as a copy opens its port, but without becoming our terminal. A
    // terminal marked exclusive refuses a second open (except to root); the
    // lock is what every copy takes on its port.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Other errors, such as a path that does not exist, count as not in use.
    if (fd < 0) return errno == EBUSY;
    // If the lock was free, the probe now has it itself; closing the descriptor gives it back.
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

bool CopyHoldsPort(const Copy& copy, const std::string& path) {
    if (copy.pid <= 0) return false;
    std::error_code error;
    // The links under /proc name the resolved file, so a path that is itself a symbolic link must
    // be resolved before comparing.
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    if (error) return false;
    const std::string fds = "/proc/" + std::to_string(copy.pid) + "/fd";
    // The copy may end while we look: every step reports through error codes.
    std::filesystem::directory_iterator it(fds, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        // A descriptor closed meanwhile gives an empty path, which cannot equal the resolved
        // device.
        if (std::filesystem::read_symlink(it->path(), ignored) == device) return true;
    }
    return false;
}

bool WaitCopyHoldsPort(const Copy& copy, const std::string& path, bool holds, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        // With holds false, a copy that has ended also counts as having let go of the port.
        if (CopyHoldsPort(copy, path) == holds) return true;
        SleepMs(50);
    }
    return false;
}

// Empty lines are kept, but a final line end adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // On a last line without a line end this is size + 1, which ends the loop.
        start = end + 1;
    }
    return lines;
}

// The tab belongs to the match, so an event word that merely begins with the given one is left
// out. "Sent\tf1.dat\t6034" gives "f1.dat\t6034".
std::vector<std::string> RowsOf(const std::string& txtText, const std::string& event) {
    std::vector<std::string> rows;
    for (const std::string& line : Lines(txtText))
        if (line.rfind(event + "\t", 0) == 0) rows.push_back(line.substr(event.size() + 1));
    return rows;
}

// A row without a tab comes back whole, as find then gives npos.
std::string FileOf(const std::string& row) { return row.substr(0, row.find('\t')); }

void WritePrintableFile(const std::string& path, size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string data(n, ' ');
    // The remainder is 0 to 94, so the characters run from 0x20 (space) to 0x7E (~).
    for (auto& c : data) c = static_cast<char>(0x20 + gen() % 95);
    WriteFileText(path, data);
}

void WritePairSettings(const std::string& dir, const std::string& general, const std::string& modem) {
    // The added text must be empty or end in a line end; otherwise the next section header would
    // join its last line.
    WriteFileText(dir + "/KOVLAN.INI", "[General]\nPassCount=1\nShowModem=1\n" + general + "[Modem]\n" + modem +
                                           "[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                                           "[SecondCopy]\nPort=2\nFileList=master.txt\n[Ports]\nCOM1=" +
                                           dir + "/a\nCOM2=" + dir + "/b\n");
}

std::string DumpRun(const std::string& dir) {
    std::string all;
    // The .err names must match those given to StartCopy; a copy started under another name is
    // missing from the dump.
    for (const char* name : {"KOV_COM1.LOG", "KOV_COM2.LOG", "slave.err", "master.err", "again.err"}) {
        all += std::string("--- ") + name + "\n" + ReadFileText(dir + "/" + name);
    }
    return all;
}

// Only standard output is collected and the exit status is dropped, so a command that fails
// silently looks like one with nothing to say.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool).size() > 0; }

XServer StartXServer() {
    XServer server;
    // Xvfb picks a free display itself and writes its number to the pipe
    // once it takes connections, so tests running side by side never meet.
    int out[2];
    if (pipe(out) != 0) return server;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(out[0]);
        if (freopen("/dev/null", "w", stderr) == nullptr) _exit(98);
        // The pipe was made without close-on-exec, so this descriptor number is still valid in
        // Xvfb.
        std::string fd = std::to_string(out[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(99);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return server;
    }
    // Set before the wait, so that StopXServer can end and reap a server that never reports its
    // display.
    server.pid = pid;
    // Waiting for the line end, not just a digit, keeps "1" from being taken for the display when
    // "12" is on its way.
    std::string number = ReadUntilSeen(out[0], "\n", 10000);
    close(out[0]);
    if (number.find('\n') == std::string::npos) {
        StopXServer(server);
        return server;
    }
    number.erase(number.find('\n'));
    server.display = ":" + number;
    return server;
}

void StopXServer(XServer& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

namespace {

pid_t ForkWindowManager(const XServer& server) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(98);
        if (freopen("/dev/null", "w", stderr) == nullptr) _exit(98);
        // Set in the child only; the test process keeps its own DISPLAY.
        setenv("DISPLAY", server.display.c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(99);
    }
    return pid;
}

}  // namespace

pid_t StartWindowManager(const XServer& server) {
    // On a loaded machine openbox now and then gives up on a display that has
    // only just come up; it is started again (at most three times in all).
    pid_t pid = ForkWindowManager(server);
    if (pid < 0) return -1;
    int starts = 1;
    // A window manager owns the screen's manager selection once it runs.
    const std::string ask = "DISPLAY=" + server.display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    // All starts share this one budget, and only the sleeps are counted, not the time xprop takes.
    for (int waited = 0; waited < 15000; waited += 50) {
        if (Shell(ask).find("window id") != std::string::npos) return pid;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            // The third process has already been reaped here, so nothing is left to stop.
            if (starts == 3) return -1;
            ++starts;
            pid = ForkWindowManager(server);
            if (pid < 0) return -1;
        }
        SleepMs(50);
    }
    StopProcess(pid);
    return -1;
}

// Allows 5 s after SIGTERM before SIGKILL. The caller's variable becomes -1, so a pid the system
// has reused is not signalled later.
void StopProcess(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 5000; waited += 20) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        SleepMs(20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

Copy StartCopyOnDisplay(const std::string& dir, const std::vector<std::string>& args, const std::string& name,
                        const XServer& server) {
    // The child takes the environment as it is at the fork.
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    Copy copy = StartCopy(dir, args, name);
    // Later StartCopy calls run offscreen because of this value; DISPLAY goes on naming the X
    // server.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return copy;
}

// The variable is set in the test process and inherited at the fork, so copies already running
// keep their waits.
ShortWaits::ShortWaits(int divisor) { setenv("KOVLAN_TEST_WAIT_DIVISOR", std::to_string(divisor).c_str(), 1); }

// The variable is removed, not restored: the end of an inner object also ends the effect of an
// outer one.
ShortWaits::~ShortWaits() { unsetenv("KOVLAN_TEST_WAIT_DIVISOR"); }
