// The description of a terminal device for the test summary
// (CommDriverInfo): the kernel driver behind it, and the kernel's release.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/comm/comm_port.h"

namespace {

// Where the kernel's device tree is mounted; tests point it at a tree of
// their own, through CommSetSysfsRoot or, for a whole program they start,
// KOVLAN_SYSFS_ROOT.
char g_sysfsRoot[TEXT_SIZE] = "/sys";
const bool g_sysfsRootFromEnvironment = [] {
    const char* root = std::getenv("KOVLAN_SYSFS_ROOT");
    if (root == nullptr || root[0] == '\0') return false;
    CopyBounded(g_sysfsRoot, root, TEXT_SIZE);
    return true;
}();

// The last part of the path a symbolic link points at, into out; false when
// path is no link.
bool LinkBaseName(const char* path, char* out, int size) {
    char target[TEXT_SIZE];
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* base = std::strrchr(target, '/');
    CopyBounded(out, base != nullptr ? base + 1 : target, size);
    return true;
}

// The driver of the character device maj:min from sysfs. On kernels with the
// serial core's own bus ("serial-base"), a UART's device is a port device
// under a controller device, both bound to that bus's generic drivers ("port"
// and "ctrl"); the name that tells the hardware is the driver of the device
// the controller hangs off (serial8250, a PCI or PnP serial driver), so the
// walk goes up past every serial-base device. USB serial devices (ftdi_sio,
// cp210x, cdc_acm) name their driver on the first step.
bool SysfsDriverName(unsigned maj, unsigned min, char* out, int size) {
    // Room for the longest root (TEXT_SIZE - 1 bytes) and the rest whole.
    char link[TEXT_SIZE + 48];
    std::snprintf(link, sizeof link, "%s/dev/char/%u:%u/device", g_sysfsRoot, maj, min);
    char dir[PATH_MAX];
    if (realpath(link, dir) == nullptr) return false;
    const size_t rootLength = std::strlen(g_sysfsRoot);
    for (int depth = 0; depth < 8; ++depth) {
        char entry[PATH_MAX + 16];
        char subsystem[TEXT_SIZE] = "";
        std::snprintf(entry, sizeof entry, "%s/subsystem", dir);
        LinkBaseName(entry, subsystem, sizeof subsystem);
        if (std::strcmp(subsystem, "serial-base") != 0) {
            std::snprintf(entry, sizeof entry, "%s/driver", dir);
            return LinkBaseName(entry, out, size);
        }
        char* slash = std::strrchr(dir, '/');
        if (slash == nullptr || static_cast<size_t>(slash - dir) <= rootLength) return false;
        *slash = '\0';
    }
    return false;
}

}  // namespace

const char* SysfsRoot() { return g_sysfsRoot; }

bool TtyClassDir(const char* path, char* dir, int size) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    char link[TEXT_SIZE + 48];  // the longest root and the rest whole
    std::snprintf(link, sizeof link, "%s/dev/char/%u:%u", g_sysfsRoot, major(st.st_rdev), minor(st.st_rdev));
    char resolved[PATH_MAX];
    if (realpath(link, resolved) == nullptr) return false;
    CopyBounded(dir, resolved, size);
    return true;
}

bool TtySysfsDriver(const char* path, char* name, int size) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return SysfsDriverName(major(st.st_rdev), minor(st.st_rdev), name, size);
}

void CommSetSysfsRoot(const char* root) { CopyBounded(g_sysfsRoot, root != nullptr ? root : "/sys", TEXT_SIZE); }

int TtyDriverInfo(const char* path, char* name, int nameSize, char* version, int versionSize) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    unsigned maj = major(st.st_rdev);
    unsigned min = minor(st.st_rdev);
    char driver[TEXT_SIZE] = "";
    if (IsPtyMajor(maj)) {
        CopyBounded(driver, "pseudo-terminal", sizeof driver);
    } else if (!SysfsDriverName(maj, min, driver, sizeof driver)) {
        if (FILE* f = std::fopen("/proc/tty/drivers", "r")) {
            // Devices without a bus driver (virtual consoles, some platform
            // UARTs): the tty driver's own name, by its major and minor range.
            char line[TEXT_SIZE];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                char drv[64];
                char node[96];
                unsigned m = 0;
                unsigned lo = 0;
                unsigned hi = 0;
                int fields = std::sscanf(line, "%63s %95s %u %u-%u", drv, node, &m, &lo, &hi);
                if (fields < 4 || m != maj) continue;
                if (fields == 4) hi = lo;
                if (min >= lo && min <= hi) {
                    CopyBounded(driver, drv, sizeof driver);
                    break;
                }
            }
            std::fclose(f);
        }
    }
    if (driver[0] == '\0') return 0;
    CopyBounded(name, driver, nameSize);
    utsname u{};
    if (uname(&u) == 0) CopyBounded(version, u.release, versionSize);
    return 1;
}
