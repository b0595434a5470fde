// Process-level services: close requests from signals, and first-copy
// detection through a lock file in the working directory, beside the
// settings file, held for the whole run.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/ui/process.h"
#include "platform/ui/window_internal.h"

namespace {
volatile sig_atomic_t g_closeRequested = 0;

void OnCloseSignal(int) {
    int saved = errno;
    g_closeRequested = 1;
    WakeMessageWait();  // a copy asleep in its idle wait takes the request at once
    errno = saved;
}
}  // namespace

void NoteCloseRequestSignal() { g_closeRequested = 1; }

bool TakeCloseRequestSignal() {
    if (!g_closeRequested) return false;
    g_closeRequested = 0;
    return true;
}

// SIGTERM, SIGINT and SIGHUP ask the main window to close.
void PlatformInstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Returns true when another copy of the program is running in the current
// directory: one that holds the lock of lockFileName there. Every copy tries the lock; the first keeps it until it exits, and
// the kernel lets go of it when a copy ends in any way, so a crashed copy
// leaves no stale lock. A directory where the lock file cannot be made makes
// every copy a first one.
bool PlatformAnotherCopyRunning(const char* lockFileName) {
    int fd = ::open(lockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;  // held until exit
    ::close(fd);
    return true;
}

bool PlatformStandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
