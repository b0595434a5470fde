// The status band at the top of the main window: a banner and the TX and RX
// rows, each with a label, a lamp cell (line state colour and kilobytes
// moved), a name cell (file or state word) and a throughput bar with the bits
// per second written over it. The panel draws what StatusCells holds; it
// recomputes the live figures from the link statistics at a fixed period and
// draws the cells that are marked dirty, one by one, without repainting the
// band.
#include "display/status_panel.h"

#include <cstdio>
#include <cstring>

#include "display/display_hooks.h"
#include "display/drawing.h"
#include "display/log_files.h"
#include "display/log_view.h"
#include "display/status_cells.h"
#include "link/kovcom.h"
#include "platform/base/win.h"
#include "settings/settings.h"

namespace {

constexpr uint32_t FAST_PERIOD_MS = 100;
constexpr uint32_t SLOW_PERIOD_MS = 500;
constexpr int BPS_FIELD = 10;    // "%10s bps": 14 characters
constexpr int KBYTES_FIELD = 6;  // "%6sK"
constexpr int BAR_TEXT_CHARS = 14;

// Interiors of the six cells, [row][cell]; set by every full paint.
RECT cellRect[2][3]{};
// Clock reading after which the figures are recomputed next.
uint32_t nextRefresh = 0;
// The lamp figure's font and the bar font it was chosen for.
HFONT lampFont = nullptr;
HFONT lampFontFor = nullptr;
constexpr const char* WIDEST_KBYTES = "99,999K";

// The room for text in a lamp cell: the interior, 7 average characters and
// 6 pixels, less 4 pixels at each side, and a pixel at each side for the
// glyphs' overhang past their advance.
int LampTextRoom() { return 7 * barMetrics.tmAveCharWidth - 2 - 2; }

int WidthIn(HDC dc, HFONT font, const char* text) {
    SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint(dc, text, -1, &size);
    return size.cx;
}

int RowTop(int row) { return row == ROW_TX ? statusRect.top + 22 : statusRect.top + barMetrics.tmHeight + 31; }

void DrawSunkenFrame(HDC dc, const RECT& r) {
    MoveTo(dc, r.left, r.bottom);
    SelectObject(dc, shadowPen);
    LineTo(dc, r.left, r.top);
    LineTo(dc, r.right, r.top);
    SelectObject(dc, lightPen);
    LineTo(dc, r.right, r.bottom);
    LineTo(dc, r.left, r.bottom);
}

void DrawStatusRow(HDC dc, int row, const char* label) {
    const int h = barMetrics.tmHeight;
    const int a = barMetrics.tmAveCharWidth;
    const int m = barMetrics.tmMaxCharWidth;
    const int top = RowTop(row);
    const int bottom = top + h + 6;

    RECT labelRect{statusRect.left + 8, top, statusRect.left + 8 + 2 * m, bottom};
    DrawText(dc, label, -1, &labelRect, DT_CENTER | DT_VCENTER);

    RECT& lamp = cellRect[row][CELL_LAMP];
    lamp = RECT{labelRect.right + 8, top, labelRect.right + 8 + 7 * a + 8, bottom};
    DrawSunkenFrame(dc, lamp);

    RECT& name = cellRect[row][CELL_NAME];
    name.left = lamp.right + 8;
    name.right = name.left + 16 * a + 8;
    if (name.right < name.left) name.right = name.left;
    name.top = top;
    name.bottom = bottom;
    if (name.right > name.left) DrawSunkenFrame(dc, name);

    RECT& bar = cellRect[row][CELL_BAR];
    bar = RECT{name.right + 8, top, statusRect.right - 8, bottom};
    // A window too narrow for the bar leaves it out, frame and all.
    if (bar.right > bar.left) DrawSunkenFrame(dc, bar);

    for (RECT& r : cellRect[row]) {
        r.left += 1;
        r.top += 1;
        r.right -= 1;
        r.bottom -= 1;
    }
}

void DrawStatusCell(HDC dc, int row, int cell) {
    int oldMode = SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, barFont);
    SetTextColor(dc, panelTextColor);
    const RECT interior = cellRect[row][cell];
    RECT textRect{interior.left + 4, interior.top + 3, interior.right - 4, interior.bottom - 1};

    if (cell == CELL_NAME) {
        FillRect(dc, &interior, panelBrush);
        DrawText(dc, StatusCells.name[row], -1, &textRect, DT_CENTER | DT_VCENTER);
    } else if (cell == CELL_BAR) {
        const int w = interior.right - interior.left;
        // A bar of no width, or of negative width in a narrow window, draws nothing.
        if (w > 0) {
            char figure[BPS_FIELD + 1];
            FormatNumber(figure, StatusCells.bps[row], BPS_FIELD);
            char text[BAR_TEXT_CHARS + 1];
            std::snprintf(text, sizeof text, "%s bps", figure);

            const uint32_t lineBps = DisplayLineRate();
            uint32_t v = StatusCells.bps[row];
            if (v > lineBps) v = lineBps;
            // With no line speed configured the bar stays empty.
            uint32_t fill = lineBps == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(w) * v / lineBps);
            RECT filled{interior.left, interior.top, interior.left + static_cast<int>(fill), interior.bottom};
            RECT rest{filled.right, interior.top, interior.right, interior.bottom};
            FillRect(dc, &filled, lampBrushes[LAMP_GREEN]);
            FillRect(dc, &rest, panelBrush);
            if (BAR_TEXT_CHARS * barMetrics.tmAveCharWidth < w) DrawText(dc, text, -1, &textRect, DT_VCENTER);
        }
    } else {
        int16_t lamp = StatusCells.lamp[row];
        if (lamp < LAMP_RED || lamp > LAMP_GREY) lamp = LAMP_GREY;
        FillRect(dc, &interior, lampBrushes[lamp]);
        if (StatusCells.kbytes[row] != 0) {
            char figure[KBYTES_FIELD + 1];
            FormatNumber(figure, StatusCells.kbytes[row], KBYTES_FIELD);
            char text[KBYTES_FIELD + 2];
            std::snprintf(text, sizeof text, "%sK", figure);
            SelectObject(dc, LampFont());
            DrawText(dc, text, -1, &textRect, DT_CENTER | DT_VCENTER);
        }
    }

    SetBkMode(dc, oldMode);
    CellDirty(row, cell) = 0;
}

// The live figures of one row: bits per second since the start of the
// current measurement, and the total kilobytes moved, rounded.
void Recompute(int row, uint32_t now, uint32_t startMs, uint32_t bytes, uint32_t total) {
    uint32_t v = startMs == 0 ? 0 : ComputeBps(bytes, now - startMs);
    if (v != StatusCells.bps[row]) CellDirty(row, CELL_BAR) = 0xFFFF;
    StatusCells.bps[row] = v;
    uint32_t k = (total + 500) / 1000;
    if (k != StatusCells.kbytes[row]) CellDirty(row, CELL_LAMP) = 0xFFFF;
    StatusCells.kbytes[row] = k;
}

bool AnyCellDirty() {
    for (uint16_t flag : StatusCells.dirty)
        if (flag != 0) return true;
    return false;
}

}  // namespace

int StatusBandHeight() { return 2 * barMetrics.tmHeight + 43; }

int StatusBandMinimumWidth() {
    // Margin, label, lamp cell, name cell, each with the 8 pixels before it,
    // and the margin after the name cell.
    const int a = barMetrics.tmAveCharWidth;
    return 8 + 2 * barMetrics.tmMaxCharWidth + 8 + (7 * a + 8) + 8 + (16 * a + 8) + 8;
}

HFONT LampFont() {
    if (lampFontFor == barFont && lampFont != nullptr) return lampFont;
    if (lampFont != nullptr && lampFont != lampFontFor) DeleteObject(lampFont);
    lampFont = barFont;
    lampFontFor = barFont;
    HDC dc = GetDC(mainWindow);
    if (dc == nullptr) return lampFont;
    // Made once, at the first paint: one cell height smaller at a time.
    for (int height = barMetrics.tmHeight - 1; height > 4 && WidthIn(dc, lampFont, WIDEST_KBYTES) > LampTextRoom();
         --height) {
        if (lampFont != barFont) DeleteObject(lampFont);
        lampFont = CreateFont(height, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Settings.BarFont);
    }
    ReleaseDC(mainWindow, dc);
    return lampFont;
}

int16_t RefreshDue(uint32_t now, uint32_t next) {
    // The clock wraps, so the two readings are compared by their difference.
    // A due time further ahead than the longest period is stale (it is so at
    // start, with 0 against a clock that may stand anywhere), and is due too.
    if (ClockAfter(now, next)) return 1;
    return next - now > SLOW_PERIOD_MS ? 1 : 0;
}

void PaintStatusPanel(HDC dc) {
    const int m = barMetrics.tmMaxCharWidth;
    FillRect(dc, &statusRect, panelBrush);

    if (bannerBitmap != nullptr) {
        HDC memory = CreateCompatibleDC(dc);
        SelectObject(memory, bannerBitmap);
        SetMapMode(memory, GetMapMode(dc));
        BITMAP bm{};
        GetObject(bannerBitmap, sizeof bm, &bm);
        POINT size{bm.bmWidth, bm.bmHeight};
        DPtoLP(dc, &size, 1);
        POINT origin{0, 0};
        DPtoLP(memory, &origin, 1);
        BitBlt(dc, 2 * m + 16, 0, size.x, size.y, memory, origin.x, origin.y, SRCCOPY);
        DeleteDC(memory);
    }

    SetBkColor(dc, panelBackColor);
    SetTextColor(dc, panelTextColor);
    SelectObject(dc, barFont);
    DrawStatusRow(dc, ROW_TX, "TX");
    DrawStatusRow(dc, ROW_RX, "RX");

    SelectObject(dc, rulePen);
    MoveTo(dc, statusRect.left, statusRect.bottom - 1);
    LineTo(dc, statusRect.right, statusRect.bottom - 1);

    for (uint16_t& flag : StatusCells.dirty) flag = 0xFFFF;
    RefreshStatus(dc, 1);
}

void RefreshStatus(HDC dc, int16_t force) {
    uint32_t now = ClockMs();
    if (RefreshDue(now, nextRefresh)) {
        nextRefresh = now + (Settings.FastUpdate ? FAST_PERIOD_MS : SLOW_PERIOD_MS);
        force = 1;
        if (DisplaySendingFile()) Recompute(ROW_TX, now, LinkStats.txStartMs, LinkStats.txBytes, LinkStats.txTotal);
        if (DisplayReceiverInFrame()) Recompute(ROW_RX, now, LinkStats.rxStartMs, LinkStats.rxBytes, LinkStats.rxTotal);
    }
    // The pump sleeps until something happens; the next recomputation is
    // due at a time while figures are live, and without FastUpdate a marked
    // cell waits for it.
    bool live = DisplaySendingFile() || DisplayReceiverInFrame();
    if (live || (!Settings.FastUpdate && AnyCellDirty())) SetIdleWakeUp(nextRefresh + 1);
    if (!Settings.FastUpdate && force != 1) return;

    HDC own = nullptr;
    for (int i = 0; i < 6; ++i) {
        if (StatusCells.dirty[i] == 0) continue;
        if (dc == nullptr) {
            own = GetDC(mainWindow);
            if (own == nullptr) return;  // no window to draw in: the marks stay
            dc = own;
        }
        DrawStatusCell(dc, i / 3, i % 3);
    }
    if (own != nullptr) ReleaseDC(mainWindow, own);
}
