// The latency timer and low-latency flag of a port for one run
// (CommSetLowLatency): set, with what they were kept, and put back when the
// port is closed. A port still open when the process ends (an exit past the
// close) is put back by a handler at the exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/comm/comm_adapter.h"
#include "platform/comm/comm_port.h"

namespace {

struct Saved {
    bool timer;  // the latency timer was changed
    char timerPath[TEXT_SIZE];
    char timerValue[16];  // as it read before
    bool flag;            // ASYNC_LOW_LATENCY was set by us
    int fd;
};

Saved g_saved[MAX_PORTS];
bool g_exitHandlerInstalled = false;

bool WriteText(const char* path, const char* text, int* error) {
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    size_t n = std::strlen(text);
    bool ok = write(fd, text, n) == static_cast<ssize_t>(n);
    *error = ok ? 0 : errno;
    close(fd);
    return ok;
}

bool ReadText(const char* path, char* out, int size) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    bool got = std::fgets(out, size, f) != nullptr;
    std::fclose(f);
    if (got) out[std::strcspn(out, "\r\n")] = '\0';
    return got && out[0] != '\0';
}

void RestoreAll() {
    for (int i = 0; i < MAX_PORTS; ++i) CommRestoreLowLatency(i);
}

void NoteExitHandler() {
    if (g_exitHandlerInstalled) return;
    g_exitHandlerInstalled = true;
    std::atexit(RestoreAll);
}

// The latency timer to 1 ms; true when there is none or it was set.
bool SetTimer(const Port& p, Saved& s, char* denied, int deniedSize, char* timerPath, int timerPathSize, bool* had) {
    char ttyDir[TEXT_SIZE];
    char path[TEXT_SIZE];
    char before[16];
    if (!TtyClassDir(p.path, ttyDir, sizeof ttyDir) || !LatencyTimerPath(ttyDir, path, sizeof path) ||
        !ReadText(path, before, sizeof before))
        return true;
    *had = true;
    CopyBounded(timerPath, path, timerPathSize);
    if (std::strcmp(before, "1") == 0) return true;
    int error = 0;
    if (!WriteText(path, "1", &error)) {
        std::snprintf(denied, static_cast<size_t>(deniedSize), "latency timer not set (%s)", std::strerror(error));
        return false;
    }
    s.timer = true;
    CopyBounded(s.timerPath, path, sizeof s.timerPath);
    CopyBounded(s.timerValue, before, sizeof s.timerValue);
    return true;
}

// The low-latency flag on; true when the device has none or it was set.
bool SetFlag(const Port& p, Saved& s, char* denied, int deniedSize, bool* had) {
    serial_struct serial{};
    if (ioctl(p.fd, TIOCGSERIAL, &serial) != 0) return true;
    *had = true;
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(p.fd, TIOCSSERIAL, &serial) != 0) {
        std::snprintf(denied, static_cast<size_t>(deniedSize), "low-latency flag of %s not set (%s)", p.path,
                      std::strerror(errno));
        return false;
    }
    s.flag = true;
    s.fd = p.fd;
    return true;
}

}  // namespace

int CommSetLowLatency(unsigned port, char* denied, int deniedSize, char* timerPath, int timerPathSize) {
    CopyBounded(denied, "", deniedSize);
    CopyBounded(timerPath, "", timerPathSize);
    Port* p = FindTtyPortOf(port);
    if (p == nullptr) return LOW_LATENCY_NOTHING;
    Saved& s = g_saved[p - g_ports];
    CommRestoreLowLatency(static_cast<int>(p - g_ports));
    NoteExitHandler();
    bool hadTimer = false;
    bool hadFlag = false;
    bool timerSet = SetTimer(*p, s, denied, deniedSize, timerPath, timerPathSize, &hadTimer);
    char flagDenied[TEXT_SIZE + 64] = "";
    bool flagSet = SetFlag(*p, s, flagDenied, sizeof flagDenied, &hadFlag);
    if (timerSet && !flagSet) CopyBounded(denied, flagDenied, deniedSize);
    if (!timerSet || !flagSet) return LOW_LATENCY_REFUSED;
    return hadTimer || hadFlag ? LOW_LATENCY_SET : LOW_LATENCY_NOTHING;
}

void CommRestoreLowLatency(int handle) {
    if (handle < 0 || handle >= MAX_PORTS) return;
    Saved& s = g_saved[handle];
    if (s.timer) {
        int error = 0;
        WriteText(s.timerPath, s.timerValue, &error);
    }
    if (s.flag) {
        serial_struct serial{};
        if (ioctl(s.fd, TIOCGSERIAL, &serial) == 0) {
            serial.flags &= ~ASYNC_LOW_LATENCY;
            ioctl(s.fd, TIOCSSERIAL, &serial);
        }
    }
    s = Saved{};
}
