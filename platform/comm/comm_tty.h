// Line settings of a terminal device through the kernel's termios2 interface,
// which takes any speed in bit/s. Only the terminal transport (comm_tty.cpp)
// includes the kernel's termios structures, which clash with the C library's.
#pragma once

#include <cstdint>

struct TtyLine {
    uint32_t speed;  // bit/s; 0 leaves the speed as it is
    int byteSize;    // 5..8
    int parity;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits;    // 0 one, 1 one and a half (as two), 2 two
    bool ctsFlow;    // hardware flow control (CRTSCTS; both directions on Linux)
    bool outX;       // XON/XOFF on output
    bool inX;        // XON/XOFF on input
    char xonChar;
    char xoffChar;
};

// Raw mode: no echo, no line editing, no character translation, receiver on,
// modem status lines ignored for the open/hang-up logic; 8-N-1 with CTS flow
// control. Returns 0, or -1 when the device refuses (not a terminal).
int TtyMakeRaw(int fd);
// The device's current output speed in bit/s; 0 when it cannot be read.
uint32_t TtyGetSpeed(int fd);
// Applies the line settings; returns 0, -1 when the device refuses them, -2 when
// the speed read back differs from the one asked for by more than 3 % (the
// previous settings are then restored).
int TtySetLine(int fd, const TtyLine& line);
// 1 when the device accepts the speed (set, read back within 3 %, then the
// previous settings restored), else 0.
int TtyAcceptsSpeed(int fd, uint32_t speed);
