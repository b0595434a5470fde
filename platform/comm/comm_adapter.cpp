// The facts of the device behind an open terminal port (CommAdapterInfo):
// from the kernel's device tree (the USB device above the tty, its driver,
// the usb-serial latency timer), from /dev/serial/by-id, and from the
// device itself (the speed it runs at, TIOCGSERIAL, TIOCMGET).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/comm/comm_adapter.h"
#include "platform/comm/comm_port.h"
#include "platform/comm/net/comm_net.h"

namespace {

char g_byIdDir[TEXT_SIZE] = "/dev/serial/by-id";
const bool g_byIdFromEnvironment = [] {
    const char* dir = std::getenv("KOVLAN_SERIAL_BY_ID");
    if (dir == nullptr || dir[0] == '\0') return false;
    CopyBounded(g_byIdDir, dir, TEXT_SIZE);
    return true;
}();

// The first line of a small file, without its line end; false when it
// cannot be read or is empty.
bool ReadFirstLine(const char* path, char* out, int size) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char line[TEXT_SIZE];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') return false;
    CopyBounded(out, line, size);
    return true;
}

void ReadAttribute(const char* dir, const char* name, char* out, int size) {
    char path[PATH_MAX + 32];
    std::snprintf(path, sizeof path, "%s/%s", dir, name);
    if (!ReadFirstLine(path, out, size)) CopyBounded(out, "", size);
}

// The USB device above the tty's directory: the nearest directory up the
// tree that holds idVendor. False for a device on no USB bus.
bool UsbDeviceDir(const char* ttyDir, char* out, int size) {
    char dir[PATH_MAX];
    CopyBounded(dir, ttyDir, sizeof dir);
    const size_t rootLength = std::strlen(SysfsRoot());
    for (int depth = 0; depth < 10; ++depth) {
        char probe[PATH_MAX + 16];
        std::snprintf(probe, sizeof probe, "%s/idVendor", dir);
        if (access(probe, R_OK) == 0) {
            CopyBounded(out, dir, size);
            return true;
        }
        char* slash = std::strrchr(dir, '/');
        if (slash == nullptr || static_cast<size_t>(slash - dir) <= rootLength) return false;
        *slash = '\0';
    }
    return false;
}

// The link in the by-id directory that resolves to the same device as path.
void ByIdName(const char* path, char* out, int size) {
    CopyBounded(out, "", size);
    char device[PATH_MAX];
    if (realpath(path, device) == nullptr) return;
    DIR* d = opendir(g_byIdDir);
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char entry[PATH_MAX + 2];
        std::snprintf(entry, sizeof entry, "%s/%s", g_byIdDir, e->d_name);
        char target[PATH_MAX];
        if (realpath(entry, target) != nullptr && std::strcmp(target, device) == 0) {
            CopyBounded(out, entry, size);
            break;
        }
    }
    closedir(d);
}

void ReadUsbFacts(const char* path, const char* ttyDir, CommAdapterFacts* f) {
    char usb[PATH_MAX];
    if (!UsbDeviceDir(ttyDir, usb, sizeof usb)) {
        f->usb = 0;
        return;
    }
    f->usb = 1;
    ReadAttribute(usb, "idVendor", f->vendorId, sizeof f->vendorId);
    ReadAttribute(usb, "idProduct", f->productId, sizeof f->productId);
    ReadAttribute(usb, "product", f->product, sizeof f->product);
    ReadAttribute(usb, "manufacturer", f->manufacturer, sizeof f->manufacturer);
    ReadAttribute(usb, "serial", f->serial, sizeof f->serial);
    ByIdName(path, f->byId, sizeof f->byId);
    char timerPath[TEXT_SIZE];
    char value[32];
    if (LatencyTimerPath(ttyDir, timerPath, sizeof timerPath) && ReadFirstLine(timerPath, value, sizeof value)) {
        char* end = nullptr;
        long ms = std::strtol(value, &end, 10);
        if (end != value && ms >= 0 && ms <= 255) f->latencyTimerMs = static_cast<int>(ms);
    }
}

void ReadDeviceFacts(const Port& p, CommAdapterFacts* f) {
    f->rateApplied = p.transport->lineSpeed(p);
    serial_struct serial{};
    if (ioctl(p.fd, TIOCGSERIAL, &serial) == 0) f->lowLatency = (serial.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0;
    int bits = 0;
    if (ioctl(p.fd, TIOCMGET, &bits) == 0) {
        f->cts = (bits & TIOCM_CTS) != 0 ? 1 : 0;
        f->dsr = (bits & TIOCM_DSR) != 0 ? 1 : 0;
        f->dcd = (bits & TIOCM_CAR) != 0 ? 1 : 0;
        f->ri = (bits & TIOCM_RNG) != 0 ? 1 : 0;
    }
}

}  // namespace

bool LatencyTimerPath(const char* ttyDir, char* out, int size) {
    const char* name = std::strrchr(ttyDir, '/');
    name = name != nullptr ? name + 1 : ttyDir;
    char path[TEXT_SIZE + 64];
    std::snprintf(path, sizeof path, "%s/bus/usb-serial/devices/%s/latency_timer", SysfsRoot(), name);
    if (access(path, F_OK) != 0) return false;
    CopyBounded(out, path, size);
    return true;
}

Port* FindTtyPortOf(unsigned com) {
    for (Port& p : g_ports)
        if (p.used && p.comNumber == com && p.fd >= 0 && !NetIsAddress(p.path)) return &p;
    return nullptr;
}

void CommSetSerialByIdDir(const char* dir) {
    CopyBounded(g_byIdDir, dir != nullptr ? dir : "/dev/serial/by-id", TEXT_SIZE);
}

int CommAdapterInfo(unsigned port, uint32_t rateAsked, CommAdapterFacts* facts) {
    CommAdapterFacts& f = *facts;
    f = CommAdapterFacts{};
    f.rateAsked = rateAsked;
    f.usb = -1;
    f.latencyTimerMs = f.lowLatency = f.cts = f.dsr = f.dcd = f.ri = -1;
    Port* p = FindTtyPortOf(port);
    if (p == nullptr || p->hungUp) return 0;
    char ttyDir[TEXT_SIZE];
    if (TtyClassDir(p->path, ttyDir, sizeof ttyDir)) {
        ReadUsbFacts(p->path, ttyDir, &f);
        TtySysfsDriver(p->path, f.driver, sizeof f.driver);
    } else {
        // A pseudo-terminal is no adapter; another device missing from the
        // tree cannot be told.
        f.usb = p->isPty ? 0 : -1;
    }
    ReadDeviceFacts(*p, &f);
    return 1;
}
