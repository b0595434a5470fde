// Serial port layer: placeholder until the driver lands.
#include "link/kovcom.h"

#include <cstring>

#include "platform/win.h"

LinkStatsRecord LinkStats{};

static LinkCallback g_callback = nullptr;
static uint32_t g_user = 0;
static LinkStatsRecord* g_stats = nullptr;

void LinkSetCallback(LinkCallback callback, uint32_t user) {
    g_callback = callback;
    g_user = user;
}
void LinkSetStats(LinkStatsRecord* stats) {
    g_stats = stats;
    if (g_stats) std::memset(g_stats, 0, sizeof *g_stats);
}
int16_t LinkOpen(uint16_t, uint32_t, uint16_t, uint16_t, int16_t*) { return OpenNoDevice; }
void LinkClose() {}
uint16_t LinkWrite(const uint8_t*, uint16_t) { return 0; }
uint16_t LinkRead(uint8_t*, uint16_t) { return 0; }
void LinkPurge() {}
void LinkResetRxStats() {}
void LinkResetTxStats() {}
uint32_t ClockMs() {
    TIMERINFO info{sizeof(TIMERINFO), 0, 0};
    if (!TimerCount(&info)) {
        MessageBeep(0);
        return 0xFFFFFFFFu;
    }
    return info.dwmsThisVM;
}
