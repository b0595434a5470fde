// --report: one line on standard output whenever the line settings a program
// gave one end change, "linksim: line a=115200 8N1 crtscts", so a test can
// check the speed a copy (or a serial device server in front of it) asked for.
// With --modem, what each end's modem was told goes there too. Kept apart
// because the kernel's termios2 clashes with the C library's termios.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

#include "tools/linksim/linksim.h"

namespace linksim {

namespace {
char lastA[96];
char lastB[96];
}  // namespace

void ReportLineSettings(End& e) {
    termios2 t{};
    if (ioctl(e.slave, TCGETS2, &t) != 0) return;
    static const char sizes[] = {'5', '6', '7', '8'};
    char text[96];
    std::snprintf(text, sizeof text, "%u %c%c%c%s", t.c_ospeed, sizes[(t.c_cflag & CSIZE) >> 4],
                  !(t.c_cflag & PARENB)  ? 'N'
                  : (t.c_cflag & PARODD) ? 'O'
                                         : 'E',
                  (t.c_cflag & CSTOPB) ? '2' : '1', (t.c_cflag & CRTSCTS) ? " crtscts" : "");
    char(&last)[96] = e.label == 'a' ? lastA : lastB;
    if (std::strcmp(last, text) == 0) return;
    std::snprintf(last, sizeof last, "%s", text);
    std::printf("linksim: line %c=%s\n", e.label, text);
    std::fflush(stdout);
}

uint32_t EndSpeed(const End& e) {
    termios2 t{};
    if (ioctl(e.slave, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

void ReportModem(const End& e, const char* what) {
    if (!options.report) return;
    std::printf("linksim: modem %c %s\n", e.label, what);
    std::fflush(stdout);
}

}  // namespace linksim
