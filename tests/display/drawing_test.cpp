// The drawing calls the view and the panel rely on, read from the window's
// backing image: rectangles and lines end before their right and bottom
// coordinates, text stays inside its character cell and is placed in its
// rectangle as asked, and scrolling moves pixels and invalidates what it
// uncovers.
#include <cstdlib>

#include "tests/display/view_fixture.h"

namespace {

class Drawing : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_TRUE(ResizeClient(400, 300));
        dc = GetDC(mainWindow);
        RECT all{0, 0, 400, 300};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    void TearDown() override { ReleaseDC(mainWindow, dc); }

    // Bounding box of the pixels that are not white.
    static QRect Ink(const QRect& area) {
        QRect box;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (Image().pixel(x, y) != qRgb(255, 255, 255)) box |= QRect(x, y, 1, 1);
        return box;
    }

    HDC dc = nullptr;
};

}  // namespace

TEST_F(Drawing, RectanglesAndLinesEndBeforeTheirLastCoordinate) {
    RECT r{10, 20, 30, 25};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(Ink(QRect(0, 0, 100, 100)), QRect(10, 20, 20, 5));

    RECT clear{0, 0, 100, 100};
    FillRect(dc, &clear, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    SelectObject(dc, pen);
    MoveTo(dc, 40, 50);
    LineTo(dc, 60, 50);
    EXPECT_EQ(Ink(QRect(0, 0, 100, 100)), QRect(40, 50, 20, 1));
    MoveTo(dc, 70, 10);
    LineTo(dc, 70, 5);
    EXPECT_EQ(Ink(QRect(65, 0, 10, 20)), QRect(70, 6, 1, 5));
    MoveTo(dc, 0, 60);
    LineTo(dc, 5, 65);
    EXPECT_EQ(Ink(QRect(0, 55, 10, 15)), QRect(0, 60, 5, 5));
    EXPECT_EQ(Image().pixel(4, 64), qRgb(0, 0, 0));
    EXPECT_EQ(Image().pixel(5, 65), qRgb(255, 255, 255));
    DeleteObject(pen);

    // A 2-pixel pen on row y covers rows y - 1 and y.
    FillRect(dc, &clear, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN wide = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    SelectObject(dc, wide);
    MoveTo(dc, 0, 40);
    LineTo(dc, 100, 40);
    EXPECT_EQ(Ink(QRect(0, 0, 100, 100)), QRect(0, 39, 100, 2));
    DeleteObject(wide);
}

TEST_F(Drawing, TextStaysInsideItsCharacterCell) {
    // Accents, descenders and the underscore: every glyph's ink is inside the
    // cell that the text metrics describe, for both program fonts.
    for (HFONT font : {barFont, logFont}) {
        SelectObject(dc, font);
        TEXTMETRIC tm;
        GetTextMetrics(dc, &tm);
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        SetBkMode(dc, TRANSPARENT);
        const char text[] = "\xC9\xC0_gjpqy|()[]{}$@Qbdhkl";
        TextOut(dc, 20, 100, text, sizeof text - 1);
        QRect ink = Ink(QRect(0, 50, 400, 120));
        EXPECT_GE(ink.top(), 100);
        EXPECT_LT(ink.bottom(), 100 + tm.tmHeight);
        RECT clear{0, 50, 400, 170};
        FillRect(dc, &clear, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
}

TEST_F(Drawing, TextIsPlacedInItsRectangleAsAsked) {
    SelectObject(dc, barFont);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(192, 192, 192));
    // An opaque text fills its cell: the grey box shows where the cell went.
    const int w = 200, h = tm.tmHeight + 10;
    RECT r{50, 50, 50 + w, 50 + h};
    DrawText(dc, "Mid", -1, &r, DT_CENTER | DT_VCENTER);
    QRect cell = Ink(QRect(0, 0, 400, 300));
    EXPECT_EQ(cell.top(), 50 + (h - tm.tmHeight) / 2);
    EXPECT_EQ(cell.height(), tm.tmHeight);
    EXPECT_LE(std::abs((cell.left() - 50) - (50 + w - 1 - cell.right())), 1);

    RECT clear{0, 0, 400, 300};
    FillRect(dc, &clear, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawText(dc, "Left", -1, &r, DT_VCENTER);
    cell = Ink(QRect(0, 0, 400, 300));
    EXPECT_EQ(cell.left(), 50);
    EXPECT_EQ(cell.top(), 50 + (h - tm.tmHeight) / 2);

    // Nothing is drawn outside the rectangle, however long the text.
    FillRect(dc, &clear, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT small{100, 100, 130, 100 + tm.tmHeight};
    DrawText(dc, "a text much wider than its box", -1, &small, DT_CENTER | DT_VCENTER);
    EXPECT_EQ(Ink(QRect(0, 0, 400, 300)), QRect(100, 100, 30, tm.tmHeight));
}

TEST_F(Drawing, ScrollingMovesPixelsInsideTheClipAndInvalidatesTheUncoveredStrip) {
    PumpTimes(3);
    ASSERT_FALSE(PlatformHasInvalidRegion(mainWindow));
    RECT mark{100, 150, 110, 160};
    FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT area{0, 100, 400, 300};
    ScrollWindow(mainWindow, 0, -20, &area, &area);
    EXPECT_EQ(Ink(QRect(0, 0, 400, 300)), QRect(100, 130, 10, 10));
    EXPECT_TRUE(PlatformHasInvalidRegion(mainWindow));

    // Scrolled up past the clip's top, the mark is cut there and nothing
    // lands above the clip.
    ScrollWindow(mainWindow, 0, -35, &area, &area);
    EXPECT_EQ(Ink(QRect(0, 0, 400, 280)), QRect(100, 100, 10, 5));
}
