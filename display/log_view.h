// The scrolling log view below the status band.
#pragma once

#include <cstdint>

#include "platform/win.h"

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
void ViewLineAdded(uint16_t dropped);
void ViewErased();
