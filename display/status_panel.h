// The status band: banner, TX and RX rows with lamps, names and throughput bars.
#pragma once

#include <cstdint>

#include "platform/win.h"

void PaintStatusPanel(HDC dc);
void RefreshStatus(HDC dc, int16_t force);
