// Running other programs from tests: started in a directory of their choice
// with their output in files, and waited for with a bound.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

pid_t StartProgram(const std::vector<std::string>& argv, const std::string& dir, const std::string& outPath,
                   const std::string& errPath, const std::vector<std::string>& env) {
    if (argv.empty()) return -1;
    // Copied and laid out before fork, since allocating in the child could deadlock on a lock
    // another thread held; cargs points into args, which must not change afterwards.
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe work from here on, apart from putenv
    // on strings that live until exec.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    // Opened after chdir, so relative paths fall inside dir. These descriptors close at exec,
    // while their dup2 copies on 1 and 2 stay open.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(cargs[0], cargs.data());
    // Reached only when execv fails; the caller already has a pid and learns of it as exit code
    // 127 from WaitProgram.
    _exit(127);
}

int WaitProgram(pid_t pid, int timeoutMs) {
    if (pid <= 0) return -1;
    const int64_t deadline = NowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so even a timeout of 0 collects a program that has
        // already ended.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (NowMs() >= deadline) break;
        timespec pause{0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie stays behind.
    waitpid(pid, &status, 0);
    return -1;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err, int timeoutMs,
               const std::vector<std::string>& env, const std::string& dir) {
    static int runs = 0;
    // Process id and counter keep the names apart, as in program-4321-1.out and
    // program-4321-2.out.
    const std::string base = TestDir() + "/program-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    pid_t pid = StartProgram(argv, dir, base + ".out", base + ".err", env);
    int code = WaitProgram(pid, timeoutMs);
    // Read only after the wait; when StartProgram gave -1 before making the files, both texts come
    // out empty.
    if (out != nullptr) *out = ReadFileText(base + ".out");
    if (err != nullptr) *err = ReadFileText(base + ".err");
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return code;
}
