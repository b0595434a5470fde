// Kept apart because the kernel's termios2 clashes with the C library's termios.
#include "tests/linksim/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetLineSpeed(int fd, uint32_t bps) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = bps;
    t.c_ospeed = bps;
    return ioctl(fd, TCSETS2, &t) == 0;
}
