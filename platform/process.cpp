// Process-level services: close requests from signals, and first-copy
// detection through a per-user lock file held for the whole run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/window_internal.h"

namespace {
volatile sig_atomic_t g_closeRequested = 0;

void OnCloseSignal(int) {
    int saved = errno;
    g_closeRequested = 1;
    WakeMessageWait();  // a copy asleep in its idle wait takes the request at once
    errno = saved;
}

std::string LockDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return runtime;
    std::string dir = "/tmp/kovlan-" + std::to_string(static_cast<unsigned long>(getuid()));
    ::mkdir(dir.c_str(), 0700);
    return dir;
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

// Returns true when another copy of the program is running for this user. The
// first copy keeps the lock until it exits.
bool PlatformAnotherCopyRunning() {
    std::string path = LockDirectory() + "/kovlan.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;  // held until exit
    ::close(fd);
    return true;
}
