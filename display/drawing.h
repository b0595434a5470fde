// The program's instance, its main window and the drawing objects made once
// at start-up: fonts, colours, brushes, pens and the banner picture.
#pragma once

#include "platform/base/win.h"

extern HINSTANCE instanceHandle;
extern HWND mainWindow;

extern HFONT logFont;
extern TEXTMETRIC logMetrics;
extern HFONT barFont;
extern TEXTMETRIC barMetrics;
extern COLORREF logTextColor;
extern COLORREF logBackColor;
extern HBRUSH logLineBrush;
extern COLORREF panelTextColor;
extern COLORREF panelBackColor;
extern HBRUSH panelBrush;
extern HPEN rulePen;
extern HPEN shadowPen;
extern HPEN lightPen;
extern HBITMAP bannerBitmap;
extern COLORREF lampColors[4];
extern HBRUSH lampBrushes[4];

// The log and bar fonts at the sizes of the settings, for the main window.
void CreateFonts();
// Colours, pens, brushes and the two pictures.
void CreateDrawingObjects();
void DeleteDrawingObjects();
