// Device contexts and drawing objects. Every window's client area is a backing
// image; each drawing call paints into it at once through a short-lived
// QPainter, so nested contexts never fight over one painter, and what is drawn
// outside a paint appears at the next screen update.
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/ui/qt_window.h"
#include "platform/ui/resources.h"
#include "platform/ui/window_internal.h"

namespace {

// Every object made here carries the stock flag, so DeleteObject refuses it. With empty set,
// FillRect and LineTo draw nothing, whatever the colour.
GdiObject* MakeStock(GdiObject::Kind kind, QColor color, bool empty = false) {
    auto* o = new GdiObject;
    o->kind = kind;
    o->stock = true;
    o->color = color;
    o->empty = empty;
    return o;
}

// Each object is made on its first request and then kept, so an index yields the same pointer
// every time and callers may compare or reselect it. An index outside 0 to 15, or one the switch
// does not list, gives null. The system font is the application font as it was at the first
// request; a later change does not reach it.
GdiObject* StockObject(int index) {
    static GdiObject* stock[16] = {};
    if (index < 0 || index >= 16) return nullptr;
    if (stock[index] != nullptr) return stock[index];
    switch (index) {
        case WHITE_BRUSH: stock[index] = MakeStock(GdiObject::Brush, Qt::white); break;
        case LTGRAY_BRUSH: stock[index] = MakeStock(GdiObject::Brush, QColor(192, 192, 192)); break;
        case GRAY_BRUSH: stock[index] = MakeStock(GdiObject::Brush, QColor(128, 128, 128)); break;
        case DKGRAY_BRUSH: stock[index] = MakeStock(GdiObject::Brush, QColor(64, 64, 64)); break;
        case BLACK_BRUSH: stock[index] = MakeStock(GdiObject::Brush, Qt::black); break;
        case NULL_BRUSH: stock[index] = MakeStock(GdiObject::Brush, Qt::black, true); break;
        case WHITE_PEN: stock[index] = MakeStock(GdiObject::Pen, Qt::white); break;
        case BLACK_PEN: stock[index] = MakeStock(GdiObject::Pen, Qt::black); break;
        case NULL_PEN: stock[index] = MakeStock(GdiObject::Pen, Qt::black, true); break;
        case SYSTEM_FONT: {
            auto* f = MakeStock(GdiObject::Font, Qt::black);
            f->font = QGuiApplication::font();
            stock[index] = f;
            break;
        }
        default: return nullptr;
    }
    return stock[index];
}

// One shared pixel that takes the drawing of contexts with neither window nor usable bitmap, so
// that a QPainter can still be opened on them.
QImage& DummyImage() {
    static QImage dummy(1, 1, QImage::Format_RGB32);
    return dummy;
}

// Yields the live image, not a copy: painting on it changes the window or bitmap itself. A window
// takes precedence over a selected bitmap.
QImage& Target(HDC dc) {
    if (dc->hwnd != nullptr) return dc->hwnd->image;
    if (dc->bitmap != nullptr && !dc->bitmap->image.isNull()) return dc->bitmap->image;
    return DummyImage();
}

// An empty font slot stands for the system font, the same default that SelectObject reports as the
// previous font.
const QFont& CurrentFont(HDC dc) { return dc->font ? dc->font->font : StockObject(SYSTEM_FONT)->font; }

// A painter on the context's target with its clip applied.
struct Painter {
    // The clipped flag is separate from the region because an empty region has a meaning of its
    // own: BeginPaint sets it to suppress all drawing, whereas an unset flag means no clip at all.
    explicit Painter(HDC dc) : dc_(dc), p_(&Target(dc)) {
        if (dc->clipped) p_.setClipRegion(dc->clip);
    }
    ~Painter() { p_.end(); }
    QPainter* operator->() { return &p_; }
    QPainter& get() { return p_; }
    // To be called after drawing with the rectangle that changed, so the widget shows it. The
    // window passed on is null when the context draws into a bitmap.
    void Touched(const QRect& r) { MarkWidgetDirty(dc_->hwnd, r); }

private:
    HDC dc_;
    QPainter p_;
};

// The right and bottom edges of a RECT are exclusive: {10, 10, 20, 15} becomes 10 wide and 5 high.
// A reversed RECT gives a negative size, which callers have to test for.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// Compares whole family names, ignoring case; a partial name does not match.
bool FaceExists(const QString& face) {
    const QStringList families = QFontDatabase::families();
    for (const QString& f : families)
        if (f.compare(face, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The character cell of a font, as the classic text metrics describe it: the
// ascent and descent rounded up, so that every glyph's ink (accents above,
// descenders and the underscore below) lies inside the cell. Qt's rounded
// metrics can leave a pixel row of ink outside, which a clipped text or the
// next log row would cut off.
struct Cell {
    int ascent;
    int descent;
    int height;
};

// Subtracting 0.01 before rounding up keeps a tiny fractional excess from costing a whole pixel:
// 12.004 stays 12, while 12.3 becomes 13. Leading is not part of the height.
Cell CellOf(const QFont& font) {
    QFontMetricsF m(font);
    int ascent = static_cast<int>(std::ceil(m.ascent() - 0.01));
    int descent = static_cast<int>(std::ceil(m.descent() - 0.01));
    return Cell{ascent, descent, ascent + descent};
}

// Picks the largest pixel size whose cell is no higher than the requested
// cell height.
void FitCellHeight(QFont& font, int cellHeight) {
    // The search only goes down, starting with a pixel size equal to the cell height. If a
    // 16-pixel cell is wanted and size 16 measures 19, the size drops until the cell measures 16
    // or less. It stops at 1 even if that cell is still too high.
    int size = std::max(1, cellHeight);
    font.setPixelSize(size);
    while (size > 1 && CellOf(font).height > cellHeight) {
        --size;
        font.setPixelSize(size);
    }
}

}  // namespace

// ---------------------------------------------------------------- contexts

HDC GetDC(HWND hwnd) {
    // Unlike BeginPaint, this sets no clip and leaves the invalid region alone. The backing image
    // must be ensured first, since drawing goes straight to it. The caller hands the context back
    // through ReleaseDC, which deletes it.
    if (hwnd == nullptr || hwnd->destroyed) return nullptr;
    EnsureBackingImage(hwnd);
    auto* dc = new DeviceContext;
    dc->hwnd = hwnd;
    return dc;
}

// Nothing has to be flushed here, because each drawing call has already painted into the image and
// marked the widget. The window argument is ignored.
int ReleaseDC(HWND, HDC dc) {
    delete dc;
    return 1;
}

// Turns the window's invalid region into the clip of a new context and erases the background if
// that was asked for. The structure is reset first, so after a null return EndPaint finds no
// context to delete.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    *ps = PAINTSTRUCT{nullptr, FALSE, {0, 0, 0, 0}};
    if (hwnd == nullptr || hwnd->destroyed) return nullptr;
    EnsureBackingImage(hwnd);
    auto* dc = new DeviceContext;
    dc->hwnd = hwnd;
    QRegion region = hwnd->invalid;
    bool erase = hwnd->eraseInvalid;
    // Cleared before any message is sent or anything is painted, so an invalidation made during
    // painting stays recorded for the next WM_PAINT instead of being wiped out.
    hwnd->invalid = QRegion();
    hwnd->eraseInvalid = false;
    if (!region.isEmpty()) {
        dc->clipped = true;
        dc->clip = region;
        // A nonzero answer has the region filled here with the window's background colour, or
        // white without one; zero leaves the pixels as they are. The message carries no context,
        // as its wParam is 0.
        if (erase && SendMessage(hwnd, WM_ERASEBKGND, 0, 0) != 0) {
            QColor bg = hwnd->background ? hwnd->background->color : QColor(Qt::white);
            QPainter p(&hwnd->image);
            p.setClipRegion(region);
            p.fillRect(region.boundingRect(), bg);
            p.end();
            MarkWidgetDirty(hwnd, region.boundingRect());
        }
    } else {
        dc->clipped = true;  // nothing was invalid: drawing changes nothing
        dc->clip = QRegion();
    }
    // The edges are computed from the width and height because QRect::right() is left + width - 1,
    // while RECT wants the exclusive edge. An empty region yields all zeros.
    QRect b = region.boundingRect();
    ps->hdc = dc;
    ps->fErase = erase;
    ps->rcPaint = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return dc;
}

// Deletes the context that BeginPaint made, so it must not be used afterwards. The window may have
// been destroyed while painting, hence the test before its client widget is asked to update.
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps && ps->hdc) delete ps->hdc;
    if (hwnd && !hwnd->destroyed && hwnd->client) hwnd->client->update();
}

// The argument is ignored. Until SelectObject puts a bitmap into the context, its drawing goes to
// the dummy pixel.
HDC CreateCompatibleDC(HDC) {
    auto* dc = new DeviceContext;
    return dc;
}

BOOL DeleteDC(HDC dc) {
    delete dc;
    return TRUE;
}

// Both axes report the vertical resolution, with 96 when there is no screen or no usable value.
// Any other index gives 0.
int GetDeviceCaps(HDC, int index) {
    QScreen* screen = QGuiApplication::primaryScreen();
    int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    if (dpi <= 0) dpi = 96;
    if (index == LOGPIXELSY || index == LOGPIXELSX) return dpi;
    return 0;
}

int GetMapMode(HDC dc) { return dc ? dc->mapMode : MM_TEXT; }

// The mode is only remembered and handed back; the drawing calls here work in pixels whatever it
// is.
int SetMapMode(HDC dc, int mode) {
    if (!dc) return 0;
    int old = dc->mapMode;
    dc->mapMode = mode;
    return old;
}

BOOL DPtoLP(HDC, POINT*, int) {
    return TRUE;  // only the text mapping mode exists: device and logical units agree
}

// The colour shows only behind text, and only while the background mode is OPAQUE. The context
// must not be null.
COLORREF SetBkColor(HDC dc, COLORREF color) {
    COLORREF old = dc->bkColor;
    dc->bkColor = color;
    return old;
}

int SetBkMode(HDC dc, int mode) {
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

int GetBkMode(HDC dc) { return dc->bkMode; }

COLORREF SetTextColor(HDC dc, COLORREF color) {
    COLORREF old = dc->textColor;
    dc->textColor = color;
    return old;
}

// ---------------------------------------------------------------- objects

HFONT CreateFont(int height, int, int, int, int weight, BYTE italic, BYTE underline, BYTE strikeOut, BYTE, BYTE, BYTE,
                 BYTE, BYTE pitchAndFamily, LPCSTR faceName) {
    // The size is set last because FitCellHeight measures the font, and family and weight change
    // the result. The caller owns the object and frees it with DeleteObject.
    auto* o = new GdiObject;
    o->kind = GdiObject::Font;
    QString face = FromProgramText(faceName);
    QFont font;
    // Qt silently substitutes a font for an unknown family, which could turn a fixed-pitch request
    // into a proportional one; so the face is looked up first.
    if (!face.isEmpty() && FaceExists(face)) {
        font.setFamily(face);
    } else {
        // No such face: fall back on the requested pitch and family.
        int pitch = pitchAndFamily & 0x0F;
        // The low four bits hold the pitch and the high four the family: 0x31 splits into pitch 1
        // and family 0x30. Either a fixed pitch or the modern family is enough to choose the fixed
        // font.
        int family = pitchAndFamily & 0xF0;
        if (pitch == FIXED_PITCH || family == FF_MODERN) {
            font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
            font.setStyleHint(QFont::Monospace);
            font.setFixedPitch(true);
        } else if (family == FF_ROMAN) {
            font.setStyleHint(QFont::Serif);
            font.setFamily(QStringLiteral("serif"));
        } else {
            font.setStyleHint(QFont::SansSerif);
            font.setFamily(QGuiApplication::font().family());
        }
    }
    // Weight is reduced to bold or not: 600 and above is bold, 500 is normal.
    if (weight >= 600) font.setBold(true);
    font.setItalic(italic != 0);
    font.setUnderline(underline != 0);
    font.setStrikeOut(strikeOut != 0);
    // The sign selects the meaning: 16 asks for a cell at most 16 pixels high, -16 for a font of
    // pixel size 16 whose cell may be higher, and 0 takes the default of 13 pixels.
    if (height > 0) {
        FitCellHeight(font, height);
    } else if (height < 0) {
        font.setPixelSize(-height);
    } else {
        font.setPixelSize(13);
    }
    o->font = font;
    return o;
}

// Height, ascent and descent come from CellOf, as in TextOut and DrawText, so a caller that
// advances by tmHeight places its rows exactly one cell apart.
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
    std::memset(tm, 0, sizeof *tm);
    const QFont& font = CurrentFont(dc);
    QFontMetrics fm(font);
    Cell cell = CellOf(font);
    tm->tmHeight = cell.height;
    tm->tmAscent = cell.ascent;
    tm->tmDescent = cell.descent;
    tm->tmInternalLeading = std::max(0, cell.height - font.pixelSize());
    tm->tmExternalLeading = std::max(0, fm.leading());
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = font.bold() ? 700 : 400;
    tm->tmItalic = font.italic() ? 1 : 0;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    // In this field a set low bit means variable pitch, so it is the proportional font that gets
    // 0x01.
    tm->tmPitchAndFamily = QFontInfo(font).fixedPitch() ? FF_MODERN : (FF_SWISS | 0x01);
    return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* o = new GdiObject;
    o->kind = GdiObject::Brush;
    o->color = ToQColor(color);
    return o;
}

// The style is ignored, so the line is solid. A width of 0 becomes 1, which LineTo draws as an
// exact digital line.
HPEN CreatePen(int, int width, COLORREF color) {
    auto* o = new GdiObject;
    o->kind = GdiObject::Pen;
    o->color = ToQColor(color);
    o->width = std::max(1, width);
    return o;
}

HGDIOBJ GetStockObject(int index) { return StockObject(index); }

// Accepts only an integer resource id carried in the pointer value; a real string name gives null,
// as does an unknown id or an unreadable image. Each success creates a new object that the caller
// deletes.
HBITMAP LoadBitmap(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const char* path = ImageResourcePath(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)));
    if (path == nullptr) return nullptr;
    QImage image(QFile::decodeName(path));
    if (image.isNull()) return nullptr;
    auto* o = new GdiObject;
    o->kind = GdiObject::Bitmap;
    // One fixed format keeps bitmaps in line with the 32 bits per pixel that GetObject reports.
    o->image = image.convertToFormat(QImage::Format_RGB32);
    return o;
}

// The object's kind decides which slot it replaces. The previous object is returned so that the
// caller can select it back when finished.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (dc == nullptr || object == nullptr) return nullptr;
    HGDIOBJ* slot = nullptr;
    switch (object->kind) {
        case GdiObject::Font: slot = &dc->font; break;
        case GdiObject::Brush: slot = &dc->brush; break;
        case GdiObject::Pen: slot = &dc->pen; break;
        case GdiObject::Bitmap: slot = &dc->bitmap; break;
    }
    HGDIOBJ old = *slot;
    *slot = object;
    // An empty slot means the default, so the matching stock object is reported and can be
    // selected back. Bitmaps have no default: the first one selected returns null, and passing
    // that null back leaves the bitmap in place.
    if (old == nullptr) {
        switch (object->kind) {
            case GdiObject::Font: old = StockObject(SYSTEM_FONT); break;
            case GdiObject::Brush: old = StockObject(WHITE_BRUSH); break;
            case GdiObject::Pen: old = StockObject(BLACK_PEN); break;
            case GdiObject::Bitmap: break;
        }
    }
    return old;
}

// Stock objects are shared and must survive. Contexts hold plain pointers, so an object has to be
// deselected before it is deleted if the context will still draw.
BOOL DeleteObject(HGDIOBJ object) {
    if (object == nullptr || object->stock) return FALSE;
    delete object;
    return TRUE;
}

// Only bitmaps are described; another kind, or a buffer smaller than BITMAP, gives 0. The pixel
// pointer stays null from the memset.
int GetObject(HGDIOBJ object, int size, void* out) {
    if (object == nullptr || out == nullptr) return 0;
    if (object->kind == GdiObject::Bitmap && size >= static_cast<int>(sizeof(BITMAP))) {
        auto* bm = static_cast<BITMAP*>(out);
        std::memset(bm, 0, sizeof *bm);
        bm->bmWidth = object->image.width();
        bm->bmHeight = object->image.height();
        bm->bmWidthBytes = static_cast<int>(object->image.bytesPerLine());
        bm->bmPlanes = 1;
        bm->bmBitsPixel = 32;
        return sizeof(BITMAP);
    }
    return 0;
}

// ---------------------------------------------------------------- drawing

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    // The empty test matters because the null brush has black as its colour and would otherwise
    // paint it. An empty rectangle still counts as success.
    if (dc == nullptr || rect == nullptr || brush == nullptr || brush->empty) return 0;
    QRect r = ToQRect(*rect);
    if (r.width() <= 0 || r.height() <= 0) return 1;
    Painter p(dc);
    p->fillRect(r, brush->color);
    p.Touched(r);
    return 1;
}

// Here y is the top of the character cell. A negative count draws nothing, unlike in DrawText and
// GetTextExtentPoint, where it means up to the terminator.
BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count) {
    if (dc == nullptr || text == nullptr || count <= 0) return TRUE;
    QString s = FromProgramText(text, count);
    const QFont& font = CurrentFont(dc);
    Cell cell = CellOf(font);
    QRect box(x, y, QFontMetrics(font).horizontalAdvance(s), cell.height);
    Painter p(dc);
    if (dc->bkMode == OPAQUE) p->fillRect(box, ToQColor(dc->bkColor));
    p->setFont(font);
    p->setPen(ToQColor(dc->textColor));
    // QPainter places text by its baseline, hence the added ascent: with y 10 and ascent 12 the
    // baseline is at 22.
    p->drawText(x, y + cell.ascent, s);
    p.Touched(box);
    return TRUE;
}

// Measures with the same advance and cell as TextOut, so the size matches the box that TextOut
// fills and marks.
BOOL GetTextExtentPoint(HDC dc, LPCSTR text, int count, SIZE* size) {
    if (dc == nullptr || text == nullptr || size == nullptr) return FALSE;
    if (count < 0) count = static_cast<int>(std::strlen(text));
    const QFont& font = CurrentFont(dc);
    size->cx = QFontMetrics(font).horizontalAdvance(FromProgramText(text, count));
    size->cy = CellOf(font).height;
    return TRUE;
}

// One line of text in a rectangle, clipped to it: left, centred or right;
// at the top, centred or at the bottom (the cell's position is rounded down,
// as the classic call does). Returns the height of the text.
int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
    if (dc == nullptr || text == nullptr || rect == nullptr) return 0;
    if (count < 0) count = static_cast<int>(std::strlen(text));
    QString s = FromProgramText(text, count);
    const QFont& font = CurrentFont(dc);
    Cell cell = CellOf(font);
    QRect r = ToQRect(*rect);
    // The height is returned even when nothing can be drawn, so the call also serves to measure a
    // line.
    if (s.isEmpty() || r.width() <= 0 || r.height() <= 0) return cell.height;
    int width = QFontMetrics(font).horizontalAdvance(s);
    int x = r.left();
    if (format & DT_CENTER) {
        // Text wider than the rectangle gets a negative offset and loses both ends to the clip: 80
        // pixels of text in a width of 50 start 15 to the left.
        x = r.left() + (r.width() - width) / 2;
    } else if (format & DT_RIGHT) {
        x = r.left() + r.width() - width;
    }
    int y = r.top();
    if (format & DT_VCENTER) {
        y = r.top() + (r.height() - cell.height) / 2;
    } else if (format & DT_BOTTOM) {
        y = r.top() + r.height() - cell.height;
    }
    Painter p(dc);
    // Intersecting keeps the invalid region from BeginPaint in force; replacing it would let the
    // text paint outside that region.
    p->setClipRect(r, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    if (dc->bkMode == OPAQUE) p->fillRect(QRect(x, y, width, cell.height), ToQColor(dc->bkColor));
    p->setFont(font);
    p->setPen(ToQColor(dc->textColor));
    p->drawText(x, y + cell.ascent, s);
    p.Touched(r);
    return cell.height;
}

// Returns the previous position packed into one value, x in the low word and y in the high word:
// (3, 5) becomes 0x00050003. Each coordinate is cut to 16 bits.
DWORD MoveTo(HDC dc, int x, int y) {
    if (dc == nullptr) return 0;
    POINT old = dc->position;
    dc->position = POINT{x, y};
    return static_cast<DWORD>(MAKELPARAM(static_cast<WORD>(old.x), static_cast<WORD>(old.y)));
}

// A line from the current position to (x, y) that leaves out its last point,
// as the classic call does, so that joined lines meet without overlap. A
// 1-pixel line sets exactly the pixels of the digital line; a wider pen is
// centred on it.
BOOL LineTo(HDC dc, int x, int y) {
    if (dc == nullptr) return FALSE;
    POINT from = dc->position;
    // The position moves before the pen is examined, so a null pen still advances it and the next
    // line starts in the right place.
    dc->position = POINT{x, y};
    HGDIOBJ pen = dc->pen ? dc->pen : StockObject(BLACK_PEN);
    if (pen->empty) return TRUE;
    Painter p(dc);
    const int w = pen->width;
    if (w == 1) {
        if (from.y == y && from.x != x) {
            // Both corners of this QRect are inclusive, so the end point is dropped by moving one
            // step back toward the start. From 2 to 6 fills 2 to 5; from 6 to 2 fills 6 down to 3.
            // The vertical case below works the same way.
            int left = std::min(from.x, x + (x < from.x ? 1 : 0));
            int right = std::max(from.x, x - (x > from.x ? 1 : 0));
            p->fillRect(QRect(QPoint(left, y), QPoint(right, y)), pen->color);
        } else if (from.x == x && from.y != y) {
            int top = std::min(from.y, y + (y < from.y ? 1 : 0));
            int bottom = std::max(from.y, y - (y > from.y ? 1 : 0));
            p->fillRect(QRect(QPoint(x, top), QPoint(x, bottom)), pen->color);
        } else {
            // Bresenham's walk, stopping before the end point.
            int cx = from.x, cy = from.y;
            // dy is kept negative, so err balances the two directions. From (0, 0) to (3, 1), err
            // starts at 2 and the pixels are (0, 0), (1, 0) and (2, 1). A line of no length never
            // enters the loop.
            const int dx = std::abs(x - cx), dy = -std::abs(y - cy);
            const int sx = cx < x ? 1 : -1, sy = cy < y ? 1 : -1;
            int err = dx + dy;
            while (cx != x || cy != y) {
                p->fillRect(QRect(cx, cy, 1, 1), pen->color);
                // Taken once for both tests: the second must see the error as it was before the x
                // step. When both succeed, the step is diagonal.
                int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    cx += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    cy += sy;
                }
            }
        }
    } else {
        QPen qpen(pen->color);
        qpen.setWidth(w);
        // Qt's default square cap would lengthen the line by half its width at both ends.
        qpen.setCapStyle(Qt::FlatCap);
        p->setPen(qpen);
        p->drawLine(QPointF(from.x, from.y), QPointF(x, y));
    }
    // Widened by the full pen width on each side, which covers the half that a centred pen reaches
    // beyond the line, whichever way it runs.
    p.Touched(QRect(QPoint(std::min(from.x, x) - w, std::min(from.y, y) - w),
                    QPoint(std::max(from.x, x) + w, std::max(from.y, y) + w)));
    return TRUE;
}

// Copies pixels one to one without scaling. The raster operation is ignored, so the source simply
// replaces the destination.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD) {
    if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return FALSE;
    QImage& from = Target(src);
    Painter p(dst);
    p->drawImage(QRect(x, y, width, height), from, QRect(srcX, srcY, width, height));
    p.Touched(QRect(x, y, width, height));
    return TRUE;
}

// ---------------------------------------------------------------- invalid regions

void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    // Only records what needs painting; no message is sent here. A null rectangle means the whole
    // client area, and anything outside that area is cut off.
    if (hwnd == nullptr || hwnd->destroyed) return;
    RECT client;
    GetClientRect(hwnd, &client);
    QRect area = rect ? ToQRect(*rect).intersected(ToQRect(client)) : ToQRect(client);
    if (area.isEmpty()) return;
    hwnd->invalid += area;
    // The flag covers the whole invalid region and is only ever switched on here: a later call
    // without erase does not cancel an earlier request. BeginPaint clears it.
    if (erase) hwnd->eraseInvalid = true;
}

void ValidateRect(HWND hwnd, const RECT* rect) {
    if (hwnd == nullptr) return;
    if (rect == nullptr) {
        hwnd->invalid = QRegion();
    } else {
        hwnd->invalid -= ToQRect(*rect);
    }
}

// Sends WM_PAINT directly, so the painting is done when this returns. The region empties only when
// the handler calls BeginPaint or validates it.
void UpdateWindow(HWND hwnd) {
    if (hwnd == nullptr || hwnd->destroyed || hwnd->invalid.isEmpty()) return;
    SendMessage(hwnd, WM_PAINT, 0, 0);
}

// Moves the pixels within the part common to the scroll rectangle, clip rectangle and client area,
// then marks the strip left behind as invalid. It sends no WM_PAINT itself.
void ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scrollRect, const RECT* clipRect) {
    if (hwnd == nullptr || hwnd->destroyed) return;
    EnsureBackingImage(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    QRect area = scrollRect ? ToQRect(*scrollRect) : ToQRect(client);
    if (clipRect) area = area.intersected(ToQRect(*clipRect));
    area = area.intersected(ToQRect(client));
    if (area.isEmpty()) return;

    // Copied out first because source and destination overlap in the same image.
    QImage moved = hwnd->image.copy(area);
    {
        QPainter p(&hwnd->image);
        p.setClipRect(area);
        p.drawImage(area.topLeft() + QPoint(dx, dy), moved);
    }
    // With an area covering rows 0 to 99 and dy -10, the moved pixels cover rows 0 to 89 and rows
    // 90 to 99 are uncovered. A shift of the full height or more uncovers everything.
    QRegion covered = QRegion(area.translated(dx, dy)).intersected(area);
    QRegion uncovered = QRegion(area).subtracted(covered);
    // What was still to be painted moves with the pixels.
    QRegion inside = hwnd->invalid.intersected(area);
    // Invalid parts outside the area stay put, those inside shift with the pixels, and whatever
    // leaves the area is dropped. In the same scroll, a pending row 50 becomes row 40.
    hwnd->invalid = hwnd->invalid.subtracted(area) + inside.translated(dx, dy).intersected(area) + uncovered;
    // The uncovered strip still shows its old pixels, so it needs erasing before it is painted.
    if (!uncovered.isEmpty()) hwnd->eraseInvalid = true;
    MarkWidgetDirty(hwnd, area);
}

// ---------------------------------------------------------------- queries for tests

const QImage& PlatformWindowImage(HWND hwnd) {
    // The reference is to the live backing image, so later drawing shows through it; a caller that
    // wants to compare states must take a copy.
    static QImage none;
    return hwnd ? hwnd->image : none;
}

QWidget* PlatformWidget(HWND hwnd) { return hwnd ? hwnd->widget : nullptr; }
QWidget* PlatformClientWidget(HWND hwnd) { return hwnd ? hwnd->client : nullptr; }
QScrollBar* PlatformScrollBar(HWND hwnd) { return hwnd ? hwnd->vscroll : nullptr; }
bool PlatformHasInvalidRegion(HWND hwnd) { return hwnd && !hwnd->invalid.isEmpty(); }
// Null or an object of another kind gives a default QFont rather than an error.
QFont PlatformFont(HFONT font) { return font && font->kind == GdiObject::Font ? font->font : QFont(); }
QImage PlatformBitmapImage(HBITMAP bitmap) {
    return bitmap && bitmap->kind == GdiObject::Bitmap ? bitmap->image : QImage();
}
