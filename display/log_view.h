// The scrolling log view below the status band.
#pragma once

#include <cstdint>

#include "platform/base/win.h"

extern RECT statusRect;
extern RECT logRect;
extern int16_t visibleLines;
extern int16_t topLine;
extern int16_t scrollMax;
extern int16_t followBottom;

void LayoutWindow();
void ScrollLog(uint16_t code, int16_t position);
void PaintWindow();
void PaintLogLines(HDC dc);
// A new line changes the view's state at once; the pixels follow at the
// next refresh.
void ViewLineAdded(uint16_t dropped);
void ViewErased();
// The pump's offer: paints what new lines changed since the last refresh,
// at most once per display period (force 1: now).
void RefreshLogView(int16_t force);
// 1 while new lines wait for their refresh.
int16_t ViewRefreshPending();
// 0 for a run without a window to show: new lines are never painted (a
// paint the platform asks for still shows them).
void ViewSetPainting(int16_t on);
// Painting on, nothing waiting: as at start-up.
void ViewResetPainting();
