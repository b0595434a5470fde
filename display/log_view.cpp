// The log view: the main window's client area split into the status band at
// the top and the log area below it, which shows the line store's lines in the
// log font, one per row, aligned to the bottom of the area. While the view
// stands at the bottom it follows new lines; once the user scrolls up it stays
// where it is. New lines and short scrolls move pixels and paint only what
// they uncover.
//
// A new line only changes the view's state; its pixels follow at the next
// refresh, at most once per display period, however many lines came
// meanwhile: one scroll by all of them, one paint of the rows they
// uncovered. So a flood of records costs a few paints a second, not one per
// line inside the receiver. Without a window to show (an unattended run
// without --show) nothing is painted at all.
#include "display/log_view.h"

#include "display/display_hooks.h"
#include "display/drawing.h"
#include "display/line_store.h"
#include "display/status_panel.h"
#include "link/kovcom.h"
#include "platform/base/win.h"

RECT statusRect{};
RECT logRect{};
int16_t visibleLines = 0;
int16_t topLine = 1;
int16_t scrollMax = 1;
int16_t followBottom = 1;

namespace {

// The longest a new line waits to be painted: the fast period of the status
// panel's refresh.
constexpr uint32_t VIEW_PERIOD_MS = 100;

// What the pixels still lack of the view's state: rows to move up by (the
// lines that came while following), the whole log area to repaint, the
// scroll bar to set.
struct PendingPaint {
    int rows;
    bool whole;
    bool scrollBar;
};

PendingPaint pending{};
int16_t painting = 1;
uint32_t nextPaint = 0;

bool PaintPending() { return pending.rows != 0 || pending.whole || pending.scrollBar; }

void ForgetPendingPaint() { pending = PendingPaint{}; }

int RowHeight() { return logMetrics.tmHeight > 0 ? logMetrics.tmHeight : 1; }

// The largest top line that still fills the rows: 1 while every line fits.
int16_t ComputeScrollMax() {
    int value = static_cast<int>(LineStore.lineCount) - visibleLines + 1;
    return static_cast<int16_t>(value < 1 ? 1 : value);
}

// Range without redrawing, then the position with redrawing: one redraw.
void UpdateScrollBar() {
    SetScrollRange(mainWindow, SB_VERT, 1, scrollMax, FALSE);
    SetScrollPos(mainWindow, SB_VERT, topLine, TRUE);
}

// Rows are aligned to the bottom of the log area; above the first row lies a
// strip of less than one row that no line is drawn into.
int FirstRowTop() { return logRect.bottom - visibleLines * RowHeight(); }

// After the rows have moved up, the strip above the first row holds the
// lower part of the row that left the view; it is erased again so the strip
// stays as blank as a fresh paint leaves it.
void EraseStripAboveRows() {
    RECT strip{logRect.left, logRect.top, logRect.right, FirstRowTop()};
    if (strip.bottom > strip.top) InvalidateRect(mainWindow, &strip, TRUE);
}

bool RectsMeet(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Brings the pixels up to the view's state: the rows move up by all the
// lines that came since the last refresh (a move past the whole area
// repaints it), exactly as one move per line would have left them; the
// uncovered rows are invalidated for the next paint.
void ApplyPendingPaint() {
    if (pending.whole || pending.rows >= visibleLines) {
        if (pending.whole || pending.rows != 0) InvalidateRect(mainWindow, &logRect, TRUE);
    } else if (pending.rows > 0) {
        ScrollWindow(mainWindow, 0, -pending.rows * RowHeight(), &logRect, &logRect);
        EraseStripAboveRows();
    }
    if (pending.scrollBar) UpdateScrollBar();
    ForgetPendingPaint();
}

}  // namespace

void LayoutWindow() {
    RECT client;
    GetClientRect(mainWindow, &client);

    statusRect = client;
    statusRect.bottom = client.top + StatusBandHeight();

    logRect = client;
    logRect.top = statusRect.bottom;
    if (logRect.bottom < logRect.top) logRect.bottom = logRect.top;

    visibleLines = static_cast<int16_t>((logRect.bottom - logRect.top) / RowHeight());
    scrollMax = ComputeScrollMax();
    if (followBottom) topLine = scrollMax;
    if (topLine > scrollMax) topLine = scrollMax;

    // The whole area is painted anew: what new lines left to paint is in it.
    ForgetPendingPaint();
    UpdateScrollBar();
    InvalidateRect(mainWindow, nullptr, TRUE);
    DisplayWindowPlaced();
}

void ScrollLog(uint16_t code, int16_t position) {
    int next = topLine;
    switch (code) {
        case SB_LINEUP: next = topLine - 1; break;
        case SB_LINEDOWN: next = topLine + 1; break;
        case SB_PAGEUP: next = topLine - visibleLines + 1; break;
        case SB_PAGEDOWN: next = topLine + visibleLines - 1; break;
        case SB_THUMBPOSITION: next = position; break;
        case SB_TOP: next = 1; break;
        case SB_BOTTOM: next = scrollMax; break;
        default: break;  // SB_THUMBTRACK and the rest: the view does not move
    }
    if (next < 1) next = 1;
    if (next > scrollMax) next = scrollMax;
    if (next == topLine) return;

    // The pixels must show the view's state before they are moved from it.
    ApplyPendingPaint();
    int delta = next - topLine;
    topLine = static_cast<int16_t>(next);
    followBottom = topLine == scrollMax ? 1 : 0;

    const int h = RowHeight();
    if (delta < visibleLines) {
        ScrollWindow(mainWindow, 0, -delta * h, &logRect, &logRect);
        if (delta < 0) {
            // Scrolling down carries the strip above the first row into the
            // rows: repaint the row it lands in.
            RECT row{logRect.left, logRect.top - delta * h, logRect.right, logRect.top - delta * h + h};
            InvalidateRect(mainWindow, &row, TRUE);
        } else {
            EraseStripAboveRows();
        }
    } else {
        InvalidateRect(mainWindow, nullptr, TRUE);
    }
    SetScrollPos(mainWindow, SB_VERT, topLine, TRUE);
    UpdateWindow(mainWindow);
}

void PaintWindow() {
    // A paint for any reason brings the rows up to date first, so it never
    // paints rows that a later move would carry to the wrong place.
    ApplyPendingPaint();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(mainWindow, &ps);
    if (dc != nullptr && !IsIconic(mainWindow)) {
        // The band is painted whole whenever the paint touches it, through a
        // context of its own: the panel marks every cell as drawn, so a cell
        // drawn into a paint clipped to some log rows would lose its change.
        if (RectsMeet(ps.rcPaint, statusRect)) {
            HDC bandDc = GetDC(mainWindow);
            if (bandDc != nullptr) {
                PaintStatusPanel(bandDc);
                ReleaseDC(mainWindow, bandDc);
            }
        }
        if (visibleLines > 0) PaintLogLines(dc);
    }
    EndPaint(mainWindow, &ps);
}

void PaintLogLines(HDC dc) {
    SetBkColor(dc, logBackColor);
    SetTextColor(dc, logTextColor);
    SelectObject(dc, logFont);

    const int h = RowHeight();
    int y = FirstRowTop();
    int first = topLine;
    if (topLine <= 1 && static_cast<int>(LineStore.lineCount) < visibleLines)
        first = static_cast<int>(LineStore.lineCount) - visibleLines + 1;

    for (int row = 0; row < visibleLines; ++row, y += h) {
        int index = first + row;
        if (index < 1) continue;  // rows above the first line stay as erased
        const char* text = nullptr;
        uint16_t length = 0;
        LineStoreGet(static_cast<uint16_t>(index), &text, &length);
        RECT rowRect{logRect.left, y, logRect.right, y + h};
        FillRect(dc, &rowRect, logLineBrush);
        TextOut(dc, logRect.left + 8, y, text, length);
    }
}

void ViewLineAdded(uint16_t dropped) {
    int top = topLine - static_cast<int>(dropped);
    if (top < 1) {
        top = 1;
        pending.whole = true;
    }
    topLine = static_cast<int16_t>(top);
    scrollMax = ComputeScrollMax();
    if (followBottom) topLine = scrollMax;
    if (topLine > scrollMax) topLine = scrollMax;

    // Following, all rows move up by one; more than a page of moves is one
    // repaint, so the count stops there.
    if (followBottom && pending.rows <= visibleLines) ++pending.rows;
    pending.scrollBar = true;
    // The pump may be about to sleep: it wakes when the refresh is due.
    if (painting) {
        uint32_t now = ClockMs();
        SetIdleWakeUp(RefreshDue(now, nextPaint) ? now : nextPaint);
    }
}

void RefreshLogView(int16_t force) {
    if (!painting || !PaintPending() || mainWindow == nullptr) return;
    uint32_t now = ClockMs();
    if (force != 1 && !RefreshDue(now, nextPaint)) {
        SetIdleWakeUp(nextPaint);
        return;
    }
    nextPaint = now + VIEW_PERIOD_MS;
    ApplyPendingPaint();
    UpdateWindow(mainWindow);
}

int16_t ViewRefreshPending() { return PaintPending() ? 1 : 0; }

void ViewSetPainting(int16_t on) { painting = on != 0 ? 1 : 0; }

void ViewResetPainting() {
    ForgetPendingPaint();
    painting = 1;
    nextPaint = 0;
}

void ViewErased() {
    ForgetPendingPaint();
    topLine = 1;
    scrollMax = 1;
    followBottom = 1;
    InvalidateRect(mainWindow, nullptr, TRUE);
    UpdateScrollBar();
    UpdateWindow(mainWindow);
}
