// The drawing objects made once at start-up and deleted at shutdown.
#include "display/drawing.h"

#include <cstdint>

#include "resources/ids.h"
#include "settings/dialogs.h"
#include "settings/settings.h"

HINSTANCE instanceHandle = nullptr;
HWND mainWindow = nullptr;

HFONT logFont = nullptr;
TEXTMETRIC logMetrics{};
HFONT barFont = nullptr;
TEXTMETRIC barMetrics{};
COLORREF logTextColor = 0;
COLORREF logBackColor = 0;
HBRUSH logLineBrush = nullptr;
COLORREF panelTextColor = 0;
COLORREF panelBackColor = 0;
HBRUSH panelBrush = nullptr;
HPEN rulePen = nullptr;
HPEN shadowPen = nullptr;
HPEN lightPen = nullptr;
HBITMAP bannerBitmap = nullptr;
// Entry i of the colours belongs to entry i of the brushes.
COLORREF lampColors[4] = {};
HBRUSH lampBrushes[4] = {};

namespace {

// Font height in logical units for a size in points: unsigned 16-bit product,
// divided by 72 with the remainder dropped.
int FontHeight(int pixelsPerInch, uint16_t points) {
    // The product wraps at 65536. 96 pixels per inch at 10 points give 960 / 72 = 13; at 683
    // points 65568 wraps to 32 and the height becomes 0, which CreateFont takes as its default
    // height.
    uint16_t product = static_cast<uint16_t>(static_cast<uint16_t>(pixelsPerInch) * points);
    return product / 72;
}

}  // namespace

// Needs the settings and the main window in place: the window's device context gives the
// resolution for both sizes.
void CreateFonts() {
    HDC dc = GetDC(mainWindow);
    int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    logFont = CreateFont(FontHeight(pixelsPerInch, Settings.LogFontSize), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         FIXED_PITCH | FF_MODERN, Settings.LogFont);
    // GetTextMetrics measures the font selected into the context, so each font is selected before
    // its metrics are read.
    SelectObject(dc, logFont);
    GetTextMetrics(dc, &logMetrics);
    barFont = CreateFont(FontHeight(pixelsPerInch, Settings.BarFontSize), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         Settings.BarFont);
    SelectObject(dc, barFont);
    GetTextMetrics(dc, &barMetrics);
    ReleaseDC(mainWindow, dc);
}

void CreateDrawingObjects() {
    logTextColor = RGB(0, 0, 0);
    logBackColor = RGB(255, 255, 255);
    panelTextColor = RGB(0, 0, 0);
    panelBackColor = RGB(192, 192, 192);
    rulePen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    shadowPen = CreatePen(PS_SOLID, 1, RGB(64, 64, 64));
    lightPen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    // LoadBitmap looks in the module of instanceHandle, which must be set before this call.
    bannerBitmap = LoadBitmap(instanceHandle, MAKEINTRESOURCE(BANNER_BITMAP_ID));
    noticeBitmap = LoadBitmap(instanceHandle, MAKEINTRESOURCE(NOTICE_BITMAP_ID));
    // A brush takes the colour's value when it is made: assign the colour first, and make the
    // brush anew if the colour changes later.
    logLineBrush = CreateSolidBrush(logBackColor);
    panelBrush = CreateSolidBrush(panelBackColor);
    lampColors[0] = RGB(255, 0, 0);
    lampColors[1] = RGB(255, 255, 0);
    lampColors[2] = RGB(0, 255, 0);
    lampColors[3] = RGB(192, 192, 192);
    for (int i = 0; i < 4; ++i) lampBrushes[i] = CreateSolidBrush(lampColors[i]);
}

// Frees what CreateFonts and CreateDrawingObjects made. The variables keep their old handle
// values, so nothing may draw with them until both have run again.
void DeleteDrawingObjects() {
    DeleteObject(logFont);
    DeleteObject(barFont);
    DeleteObject(logLineBrush);
    DeleteObject(panelBrush);
    DeleteObject(rulePen);
    DeleteObject(shadowPen);
    DeleteObject(lightPen);
    DeleteObject(bannerBitmap);
    DeleteObject(noticeBitmap);
    for (HBRUSH& brush : lampBrushes) DeleteObject(brush);
}
