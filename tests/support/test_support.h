// Helpers shared by the unit tests.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <sys/types.h>

// The private directory of this test process; its "work" folder is the
// current directory when the test starts.
const std::string& TestDir();

// Whole contents of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
// Writes text to a file, replacing it.
void WriteFileText(const std::string& path, const std::string& text);

// The shared sections of a settings file saved with every default, in the
// saving order, up to and including the blank line before the copy's section.
extern const char* const DEFAULT_SHARED_SECTIONS;

// Opens a pseudo-terminal pair for a test to play the far end: the slave side
// (the end the program opens, through its path) in raw mode, the master side
// non-blocking. Both stay open so the program never sees a hang-up.
bool OpenRawPty(int* master, int* slave, std::string* path);

// A socket listening on 127.0.0.1 at a port the system picks, its number in
// *port; -1 when none could be had.
int ListenOnLoopback(int backlog, int* port);
// A port on 127.0.0.1 that nothing held a moment ago (0 when none could be had).
int FreeLoopbackPort();

// A FIFO made at path for a test that opens one. While the guard lives, a
// thread opens the FIFO from the other side every 200 ms once afterMs have
// passed, so code that blocked in opening it gets free again and the test
// fails on its checks instead of hanging.
class FifoGuard {
public:
    FifoGuard(const std::string& path, int afterMs);
    ~FifoGuard();
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// While it lives, files of this process may grow to `bytes` only, as on a
// disk that is full beyond them: a write that crosses the limit is cut short
// and the next one fails with EFBIG (SIGXFSZ is ignored meanwhile). Unlike
// permissions, this stops root as well.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Ends the limit early.
    void Lift();

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool lifted_ = false;
};

// Starts a program (argv[0] is its path) in directory dir ("" for the current
// one) with its standard output and error going to the files outPath and
// errPath, after setting the variables of env ("NAME=VALUE") in the child.
// Returns its process id, -1 when it could not be started.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& dir, const std::string& outPath,
                   const std::string& errPath, const std::vector<std::string>& env = {});
// Waits at most timeoutMs for the program to end and returns its exit code;
// -1 when it died of a signal or had to be killed at the end of the wait.
int WaitProgram(pid_t pid, int timeoutMs);
// Runs a program to its end as StartProgram does, collecting what it writes
// on its standard output and error; gives up (killing it) after timeoutMs.
int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err, int timeoutMs,
               const std::vector<std::string>& env = {}, const std::string& dir = "");
