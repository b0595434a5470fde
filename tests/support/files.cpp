/*
 * Builds the surroundings tests need: whole files as bytes, a raw pseudo-terminal pair, a FIFO
 * whose blocked openers get freed, and a cap on file size. The last two work from construction to
 * destruction, FifoGuard through a thread that its destructor stops by way of done_. The size cap
 * binds the whole process.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/test_support.h"

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

const char* const DEFAULT_SHARED_SECTIONS =
    "[General]\n"
    "Baud=19200\n"
    "PassCount=1\n"
    "Connectmode=3\n"
    "Bidirectional=0\n"
    "Notepad=NOTEPAD\n"
    "TxBuffer=20000\n"
    "RxBuffer=20000\n"
    "ShowModem=1\n"
    "FastUpdate=0\n"
    "\n"
    "[Fonts]\n"
    "LogFont=Courrier\n"
    "LogFontSize=10\n"
    "BarFont=Helv\n"
    "BarFontSize=9\n"
    "\n"
    "[Modem]\n"
    "ATSetup=&F W1 S37=15\n"
    "ATDial=DT 555-1212\n"
    "ATAnswer=S0=1\n"
    "ATHangup=H S0=0\n"
    "\n";

bool OpenRawPty(int* master, int* slave, std::string* path) {
    char name[128] = {};
    if (openpty(master, slave, name, nullptr, nullptr) != 0) return false;
    termios tio{};
    tcgetattr(*slave, &tio);
    // Without raw mode the terminal would echo the test's bytes back and translate line ends.
    cfmakeraw(&tio);
    tcsetattr(*slave, TCSANOW, &tio);
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    *path = name;
    return true;
}

FifoGuard::FifoGuard(const std::string& path, int afterMs) {
    ::mkfifo(path.c_str(), 0600);
    thread_ = std::thread([this, path, afterMs] {
        auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(afterMs);
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (std::chrono::steady_clock::now() < next) continue;
            // Read and write at once: never blocks, and counts as the writer
            // a blocked reader waits for.
            int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            // Counted from the planned time, not from now: with afterMs 500 the opens fall near
            // 500, 700 and 900 ms.
            next += std::chrono::milliseconds(200);
        }
    });
}

FifoGuard::~FifoGuard() {
    done_ = true;
    thread_.join();
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Ignored before the cap applies, since the signal's default action ends the process.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit drops; the untouched hard limit lets Lift raise it again without
    // privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

void FileSizeLimit::Lift() {
    if (lifted_) return;
    lifted_ = true;
    // Limit first, so no write meets the cap with the old handler back.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
}
