// Device contexts and drawing objects. Every window's client area is a backing
// image; each drawing call paints into it at once through a short-lived
// QPainter, so nested contexts never fight over one painter, and what is drawn
// outside a paint appears at the next screen update.
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/qt_window.h"
#include "platform/window_internal.h"
#include "resources/resources.h"

namespace {

GdiObject* MakeStock(GdiObject::Kind kind, QColor color, bool empty = false) {
    auto* o = new GdiObject;
    o->kind = kind;
    o->stock = true;
    o->color = color;
    o->empty = empty;
    return o;
}

// Makes each stock object on first request and keeps it in the static array, so later requests get
// the same pointer. An index outside 0 to 15, or one without a case, gives nullptr.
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
        // The empty flag, not the black color, makes this brush paint nothing: FillRect returns
        // early on it, as LineTo does for the null pen.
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

// One shared pixel that takes the drawing of a context with neither window nor usable bitmap, so a
// painter still has an image to open on.
QImage& DummyImage() {
    static QImage dummy(1, 1, QImage::Format_RGB32);
    return dummy;
}

// The window comes first, so a bitmap selected into a window's context does not redirect its
// drawing. A memory context draws into whatever bitmap SelectObject has put in its slot.
QImage& Target(HDC dc) {
    if (dc->hwnd != nullptr) return dc->hwnd->image;
    if (dc->bitmap != nullptr && !dc->bitmap->image.isNull()) return dc->bitmap->image;
    return DummyImage();
}

const QFont& CurrentFont(HDC dc) {
    return dc->font ? dc->font->font : StockObject(SYSTEM_FONT)->font;
}

// A painter on the context's target with its clip applied.
struct Painter {
    explicit Painter(HDC dc) : dc_(dc), p_(&Target(dc)) {
        // Each drawing call opens a new painter, which starts unclipped, so the clip from
        // BeginPaint has to be set again here.
        if (dc->clipped) p_.setClipRegion(dc->clip);
    }
    ~Painter() { p_.end(); }
    QPainter* operator->() { return &p_; }
    QPainter& get() { return p_; }
    void Touched(const QRect& r) { MarkWidgetDirty(dc_->hwnd, r); }

private:
    HDC dc_;
    QPainter p_;
};

// The right and bottom of a RECT lie just outside the area, so plain differences give the size:
// left 10 and right 30 make 20 columns, 10 to 29.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

bool FaceExists(const QString& face) {
    const QStringList families = QFontDatabase::families();
    for (const QString& f : families)
        if (f.compare(face, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Picks the pixel size whose line height is as close as possible to the
// requested cell height without exceeding it.
void FitCellHeight(QFont& font, int cellHeight) {
    // A line is usually taller than its pixel size, so the search starts at the cell height and
    // steps down. For a cell of 16, if size 16 gives a line of 19, size 15 is tried next, until
    // the line fits or the size is 1.
    int size = std::max(1, cellHeight);
    font.setPixelSize(size);
    while (size > 1 && QFontMetrics(font).height() > cellHeight) {
        --size;
        font.setPixelSize(size);
    }
}

}  // namespace

// ---------------------------------------------------------------- contexts

HDC GetDC(HWND hwnd) {
    if (hwnd == nullptr || hwnd->destroyed) return nullptr;
    EnsureBackingImage(hwnd);
    // The caller owns the context until ReleaseDC deletes it. Unlike BeginPaint, this leaves the
    // window's invalid region as it is.
    auto* dc = new DeviceContext;
    dc->hwnd = hwnd;
    return dc;
}

int ReleaseDC(HWND, HDC dc) {
    delete dc;
    return 1;
}

// Turns the window's invalid region into the clip of a new context, erases that region if asked
// to, and reports its bounding box. EndPaint must follow, since it deletes the context.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    *ps = PAINTSTRUCT{nullptr, FALSE, {0, 0, 0, 0}};
    if (hwnd == nullptr || hwnd->destroyed) return nullptr;
    EnsureBackingImage(hwnd);
    auto* dc = new DeviceContext;
    dc->hwnd = hwnd;
    QRegion region = hwnd->invalid;
    bool erase = hwnd->eraseInvalid;
    // Cleared before any handler runs, so an area invalidated during the erase or the painting is
    // kept for the next WM_PAINT. If the old region stayed, PeekMessage would hand out WM_PAINT
    // again and again.
    hwnd->invalid = QRegion();
    hwnd->eraseInvalid = false;
    if (!region.isEmpty()) {
        dc->clipped = true;
        dc->clip = region;
        // A nonzero answer, which DefWindowProc gives, asks for the fill below; a window procedure
        // that returns 0 keeps its old pixels. The message carries no context in wParam.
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
    QRect b = region.boundingRect();
    ps->hdc = dc;
    ps->fErase = erase;
    // QRect::right() is the last column inside, one less than a RECT needs, so the edge is left
    // plus width: 20 columns from 10 give 30, not 29. An empty region gives four zeros.
    ps->rcPaint = RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return dc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps && ps->hdc) delete ps->hdc;
    // The window may have been destroyed during its own painting, so only a live one is asked to
    // update; the context is deleted in either case.
    if (hwnd && !hwnd->destroyed && hwnd->client) hwnd->client->update();
}

HDC CreateCompatibleDC(HDC) {
    auto* dc = new DeviceContext;
    return dc;
}

BOOL DeleteDC(HDC dc) {
    delete dc;
    return TRUE;
}

int GetDeviceCaps(HDC, int index) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Both axes report the vertical figure, and 96 stands in when there is no screen or the figure
    // is not positive.
    int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    if (dpi <= 0) dpi = 96;
    if (index == LOGPIXELSY || index == LOGPIXELSX) return dpi;
    return 0;
}

int GetMapMode(HDC dc) { return dc ? dc->mapMode : MM_TEXT; }

int SetMapMode(HDC dc, int mode) {
    if (!dc) return 0;
    int old = dc->mapMode;
    // The mode is stored only to be handed back; the drawing calls here do not scale by it.
    dc->mapMode = mode;
    return old;
}

BOOL DPtoLP(HDC, POINT*, int) {
    return TRUE;  // only the text mapping mode exists: device and logical units agree
}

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

HFONT CreateFont(int height, int, int, int, int weight, BYTE italic, BYTE underline,
                 BYTE strikeOut, BYTE, BYTE, BYTE, BYTE, BYTE pitchAndFamily, LPCSTR faceName) {
    auto* o = new GdiObject;
    o->kind = GdiObject::Font;
    QString face = FromLocal8(faceName);
    QFont font;
    // QFont accepts an unknown family and quietly substitutes another, which could lose a fixed
    // pitch, so the name is looked up first.
    if (!face.isEmpty() && FaceExists(face)) {
        font.setFamily(face);
    } else {
        // No such face: fall back on the requested pitch and family.
        int pitch = pitchAndFamily & 0x0F;
        // The low four bits of pitchAndFamily hold the pitch and the high four the family; either
        // one can ask for the fixed font.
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
    // Only two weights survive: 600 and up becomes bold, which GetTextMetrics reports as 700, and
    // anything lower is reported as 400.
    if (weight >= 600) font.setBold(true);
    font.setItalic(italic != 0);
    font.setUnderline(underline != 0);
    font.setStrikeOut(strikeOut != 0);
    // A positive height is that of the whole line cell and needs a search; a negative one is the
    // character size itself, so -13 gives 13 pixels. This comes after the family and style are
    // set, because the measured height depends on them.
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

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* tm) {
    std::memset(tm, 0, sizeof *tm);
    const QFont& font = CurrentFont(dc);
    QFontMetrics fm(font);
    tm->tmHeight = fm.height();
    tm->tmAscent = fm.ascent();
    tm->tmDescent = fm.descent();
    tm->tmInternalLeading = std::max(0, fm.height() - font.pixelSize());
    tm->tmExternalLeading = std::max(0, fm.leading());
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = font.bold() ? 700 : 400;
    tm->tmItalic = font.italic() ? 1 : 0;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    // The low bit of this field means variable pitch, so it is left clear for a fixed font.
    // QFontInfo describes the font really in use, which may differ from the one requested.
    tm->tmPitchAndFamily = QFontInfo(font).fixedPitch() ? FF_MODERN : (FF_SWISS | 0x01);
    return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* o = new GdiObject;
    o->kind = GdiObject::Brush;
    o->color = ToQColor(color);
    return o;
}

HPEN CreatePen(int, int width, COLORREF color) {
    auto* o = new GdiObject;
    o->kind = GdiObject::Pen;
    o->color = ToQColor(color);
    // A width of 0 also means one pixel; raising it to 1 sends it down the one-pixel path in
    // LineTo.
    o->width = std::max(1, width);
    return o;
}

HGDIOBJ GetStockObject(int index) { return StockObject(index); }

HBITMAP LoadBitmap(HINSTANCE, LPCSTR name) {
    // Only numbered resources can be loaded. The pointer then carries a small integer, not an
    // address, so it is cast back and not read as text.
    if (!IS_INTRESOURCE(name)) return nullptr;
    const char* path = ImageResourcePath(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)));
    if (path == nullptr) return nullptr;
    QImage image(QString::fromLatin1(path));
    if (image.isNull()) return nullptr;
    auto* o = new GdiObject;
    o->kind = GdiObject::Bitmap;
    // This format has 32 bits a pixel, the depth that GetObject reports for every bitmap.
    o->image = image.convertToFormat(QImage::Format_RGB32);
    return o;
}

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
    // An empty slot stands for the default object, so its stock equivalent is returned and the
    // caller can select it again later. Bitmaps have no such default, so the first one selected
    // returns nullptr.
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

BOOL DeleteObject(HGDIOBJ object) {
    // Stock objects stay in StockObject's array, and deleting one would leave a dead pointer there
    // for the next request. Contexts hold bare pointers too, so an object must be selected out
    // before it is deleted.
    if (object == nullptr || object->stock) return FALSE;
    delete object;
    return TRUE;
}

int GetObject(HGDIOBJ object, int size, void* out) {
    if (object == nullptr || out == nullptr) return 0;
    // Only bitmaps are described, and only if size has room for a whole BITMAP; otherwise the
    // result is 0 and out is untouched.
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
    if (dc == nullptr || rect == nullptr || brush == nullptr || brush->empty) return 0;
    QRect r = ToQRect(*rect);
    // An empty rectangle counts as success with nothing drawn, while a missing argument or the
    // null brush gives 0.
    if (r.width() <= 0 || r.height() <= 0) return 1;
    Painter p(dc);
    p->fillRect(r, brush->color);
    p.Touched(r);
    return 1;
}

BOOL TextOut(HDC dc, int x, int y, LPCSTR text, int count) {
    if (dc == nullptr || text == nullptr || count <= 0) return TRUE;
    QString s = FromLocal8(text, count);
    const QFont& font = CurrentFont(dc);
    QFontMetrics fm(font);
    QRect box(x, y, fm.horizontalAdvance(s), fm.height());
    Painter p(dc);
    if (dc->bkMode == OPAQUE) p->fillRect(box, ToQColor(dc->bkColor));
    p->setFont(font);
    p->setPen(ToQColor(dc->textColor));
    // The caller's y is the top of the text but drawText wants the baseline: y 10 with an ascent
    // of 12 draws at 22. The background is filled before this, or it would cover the letters.
    p->drawText(x, y + fm.ascent(), s);
    p.Touched(box);
    return TRUE;
}

int DrawText(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
    if (dc == nullptr || text == nullptr || rect == nullptr) return 0;
    if (count < 0) count = static_cast<int>(std::strlen(text));
    QString s = FromLocal8(text, count);
    const QFont& font = CurrentFont(dc);
    QFontMetrics fm(font);
    QRect r = ToQRect(*rect);
    int align = Qt::TextSingleLine;
    align |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    align |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    // The line height is returned even when there is nothing to draw, so a caller can still use it
    // for layout.
    if (s.isEmpty() || r.width() <= 0 || r.height() <= 0) return fm.height();
    Painter p(dc);
    // The text is cut to its rectangle. During a paint the two clips are intersected, since
    // replacing the first would let text spill outside the invalid region.
    p->setClipRect(r, p->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    QRect bound = fm.boundingRect(r, align, s);
    if (dc->bkMode == OPAQUE) p->fillRect(bound, ToQColor(dc->bkColor));
    p->setFont(font);
    p->setPen(ToQColor(dc->textColor));
    p->drawText(r, align, s);
    p.Touched(r);
    return fm.height();
}

DWORD MoveTo(HDC dc, int x, int y) {
    if (dc == nullptr) return 0;
    POINT old = dc->position;
    dc->position = POINT{x, y};
    // The old position is packed with x in the low word and y in the high word, so only 16 bits of
    // each survive.
    return static_cast<DWORD>(MAKELPARAM(static_cast<WORD>(old.x), static_cast<WORD>(old.y)));
}

BOOL LineTo(HDC dc, int x, int y) {
    if (dc == nullptr) return FALSE;
    POINT from = dc->position;
    // The position moves to the full end point even if the null pen draws nothing. A following
    // LineTo starts there and so fills in the pixel left out below.
    dc->position = POINT{x, y};
    HGDIOBJ pen = dc->pen ? dc->pen : StockObject(BLACK_PEN);
    if (pen->empty) return TRUE;
    // The classic line leaves out its last point; step back one pixel along it.
    int ex = x, ey = y;
    // From 10 to 20 the line ends at 19, and from 20 to 10 at 11; an axis without movement is left
    // alone.
    if (ex > from.x) --ex; else if (ex < from.x) ++ex;
    if (ey > from.y) --ey; else if (ey < from.y) ++ey;
    Painter p(dc);
    QPen qpen(pen->color);
    qpen.setWidth(pen->width);
    qpen.setCapStyle(Qt::FlatCap);
    p->setPen(qpen);
    // Only the one-pixel line uses the stepped-back end. A wider one runs to x, y, where the flat
    // cap adds no length.
    if (pen->width == 1) {
        p->drawLine(from.x, from.y, ex, ey);
    } else {
        p->drawLine(QPointF(from.x, from.y), QPointF(x, y));
    }
    // Part of a wide stroke lies beside the end points, so the box grows by the pen width on each
    // side; min and max cover lines drawn in any direction.
    int w = pen->width;
    p.Touched(QRect(QPoint(std::min(from.x, x) - w, std::min(from.y, y) - w),
                    QPoint(std::max(from.x, x) + w, std::max(from.y, y) + w)));
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD) {
    if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) return FALSE;
    QImage& from = Target(src);
    Painter p(dst);
    // The rectangles have equal sizes, so nothing is scaled. The last argument, the raster
    // operation, is not read: pixels are simply copied.
    p->drawImage(QRect(x, y, width, height), from, QRect(srcX, srcY, width, height));
    p.Touched(QRect(x, y, width, height));
    return TRUE;
}

// ---------------------------------------------------------------- invalid regions

void InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    if (hwnd == nullptr || hwnd->destroyed) return;
    RECT client;
    GetClientRect(hwnd, &client);
    // Cut to the client area, so a rectangle wholly outside it causes no WM_PAINT.
    QRect area = rect ? ToQRect(*rect).intersected(ToQRect(client)) : ToQRect(client);
    if (area.isEmpty()) return;
    hwnd->invalid += area;
    // One flag serves the whole region and stays set until BeginPaint takes it, so a single call
    // with erase has all the invalid parts erased.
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

void UpdateWindow(HWND hwnd) {
    if (hwnd == nullptr || hwnd->destroyed || hwnd->invalid.isEmpty()) return;
    // Runs the window procedure at once, ahead of queued messages. The region is emptied by
    // BeginPaint, not here.
    SendMessage(hwnd, WM_PAINT, 0, 0);
}

void ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scrollRect, const RECT* clipRect) {
    if (hwnd == nullptr || hwnd->destroyed) return;
    EnsureBackingImage(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    QRect area = scrollRect ? ToQRect(*scrollRect) : ToQRect(client);
    if (clipRect) area = area.intersected(ToQRect(*clipRect));
    area = area.intersected(ToQRect(client));
    if (area.isEmpty()) return;

    // Source and destination overlap in the same image, so the pixels are copied out before they
    // are drawn back.
    QImage moved = hwnd->image.copy(area);
    {
        QPainter p(&hwnd->image);
        p.setClipRect(area);
        p.drawImage(area.topLeft() + QPoint(dx, dy), moved);
    }
    // For an area of rows 0 to 99 and dy -10, rows 0 to 89 are covered and 90 to 99 uncovered. A
    // shift larger than the area covers nothing, so all of it must be repainted.
    QRegion covered = QRegion(area.translated(dx, dy)).intersected(area);
    QRegion uncovered = QRegion(area).subtracted(covered);
    // What was still to be painted moves with the pixels.
    QRegion inside = hwnd->invalid.intersected(area);
    hwnd->invalid = hwnd->invalid.subtracted(area) + inside.translated(dx, dy).intersected(area) + uncovered;
    // The uncovered strip still shows its old pixels, so the next paint has to erase it first.
    if (!uncovered.isEmpty()) hwnd->eraseInvalid = true;
    MarkWidgetDirty(hwnd, area);
}

// ---------------------------------------------------------------- queries for tests

const QImage& PlatformWindowImage(HWND hwnd) {
    // Static, so that the reference returned for a null window stays valid after the call.
    static QImage none;
    return hwnd ? hwnd->image : none;
}

QWidget* PlatformWidget(HWND hwnd) { return hwnd ? hwnd->widget : nullptr; }
QWidget* PlatformClientWidget(HWND hwnd) { return hwnd ? hwnd->client : nullptr; }
QScrollBar* PlatformScrollBar(HWND hwnd) { return hwnd ? hwnd->vscroll : nullptr; }
bool PlatformHasInvalidRegion(HWND hwnd) { return hwnd && !hwnd->invalid.isEmpty(); }
