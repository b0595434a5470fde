// Log view: placeholder handlers until the view is drawn; the layout already
// records the window placement as every resize must.
#include "display/log_view.h"

#include "app/main_window.h"
#include "app/shell.h"

RECT statusRect{};
RECT logRect{};
int16_t visibleLines = 0;
int16_t topLine = 1;
int16_t scrollMax = 1;
int16_t followBottom = 1;

void LayoutWindow() {
    InvalidateRect(mainWindow, nullptr, TRUE);
    RecordPlacement();
}

void ScrollLog(uint16_t, int16_t) {}

void PaintWindow() {
    PAINTSTRUCT ps;
    BeginPaint(mainWindow, &ps);
    EndPaint(mainWindow, &ps);
}

void PaintLogLines(HDC) {}
void ViewLineAdded(uint16_t) {}
void ViewErased() {}
