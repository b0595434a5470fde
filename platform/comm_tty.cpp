// Line settings over termios2 (see comm_tty.h). This file must not include
// <termios.h>: the kernel's structures below take its place.
#include "platform/comm_tty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

bool GetLine(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }
bool PutLine(int fd, const termios2* t) { return ioctl(fd, TCSETS2, t) == 0; }

// The rate bits occur twice in c_cflag, for output and, shifted by IBSHIFT, for input. With BOTHER
// in both places the kernel takes the plain numbers in c_ospeed and c_ispeed instead of a coded
// rate.
void SetSpeed(termios2* t, uint32_t speed) {
    t->c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t->c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t->c_ospeed = speed;
    t->c_ispeed = speed;
}

bool CloseEnough(uint32_t got, uint32_t wanted) {
    // The smaller value is taken from the larger because both are unsigned, and the products need
    // 64 bits. The margin is 3%: for a wanted 115200, 117647 passes (244700 <= 345600) and 111111
    // fails (408900).
    uint64_t diff = got > wanted ? got - wanted : wanted - got;
    return diff * 100 <= static_cast<uint64_t>(wanted) * 3;
}

}  // namespace

int TtyMakeRaw(int fd) {
    termios2 t{};
    if (!GetLine(fd, &t)) return -1;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_iflag |= IGNPAR;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    // A read with nothing waiting reports "would block" (non-blocking open);
    // a read that returns 0 then means the device hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return PutLine(fd, &t) ? 0 : -1;
}

uint32_t TtyGetSpeed(int fd) {
    termios2 t{};
    if (!GetLine(fd, &t)) return 0;
    return t.c_ospeed;
}

int TtySetLine(int fd, const TtyLine& line) {
    termios2 saved{};
    if (!GetLine(fd, &saved)) return -1;
    // Changes go into a copy, so saved can be put back whole if the speed does not take.
    termios2 t = saved;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (line.byteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    // PARODD picks odd over even; CMSPAR makes the parity bit constant instead, so 3 is mark and 4
    // is space.
    switch (line.parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (line.parity != 0) {
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~INPCK;
    }
    if (line.stopBits != 0) t.c_cflag |= CSTOPB;
    if (line.ctsFlow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF);
    if (line.outX) t.c_iflag |= IXON;
    if (line.inX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(line.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(line.xoffChar);
    if (line.speed != 0) SetSpeed(&t, line.speed);
    if (!PutLine(fd, &t)) return -1;
    // The driver may accept the call yet settle on another rate, so the rate is read back; -2
    // tells that case from a failed call.
    if (line.speed != 0) {
        termios2 back{};
        if (!GetLine(fd, &back) || !CloseEnough(back.c_ospeed, line.speed)) {
            // The device cannot run at that speed: keep the line as it was.
            PutLine(fd, &saved);
            return -2;
        }
    }
    return 0;
}

// Tries the speed on the device itself and then restores the saved settings, whether or not it
// took. Until then the line really runs at the trial speed.
int TtyAcceptsSpeed(int fd, uint32_t speed) {
    termios2 saved{};
    if (!GetLine(fd, &saved)) return 0;
    termios2 t = saved;
    SetSpeed(&t, speed);
    int accepted = 0;
    if (PutLine(fd, &t)) {
        termios2 back{};
        accepted = GetLine(fd, &back) && CloseEnough(back.c_ospeed, speed) ? 1 : 0;
    }
    PutLine(fd, &saved);
    return accepted;
}
