// The status band: banner, TX and RX rows with lamps, names and throughput bars.
#pragma once

#include <cstdint>

#include "platform/base/win.h"

// The band's height, and the narrowest width that still shows the labels,
// lamps and name cells of its rows (the bars may be left out).
int StatusBandHeight();
int StatusBandMinimumWidth();
void PaintStatusPanel(HDC dc);
// The font of the lamp cells' kilobyte figure: the bar font, or the same
// face a little smaller where the widest figure, "99,999K", would not fit
// the cell in the bar font (a proportional face whose digits are wider than
// its average character).
HFONT LampFont();
void RefreshStatus(HDC dc, int16_t force);

// 1 when the figures are due for recomputation at clock reading now, given the
// reading nextRefresh after which they are due; works across the clock's wrap.
int16_t RefreshDue(uint32_t now, uint32_t nextRefresh);
