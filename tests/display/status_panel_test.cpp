// The status band: banner, rows, sunken cells, lamp colours, throughput bars,
// kilobyte figures, the refresh period and the dirty marks, read from the
// main window's pixels.
#include <QFontMetrics>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/test_state.h"
#include "display/status_panel.h"
#include "engine/receiver.h"
#include "link/kovcom.h"
#include "settings/settings.h"
#include "tests/display/view_fixture.h"

namespace {

constexpr QRgb PANEL = qRgb(192, 192, 192);
constexpr QRgb GREEN = qRgb(0, 255, 0);

class StatusPanel : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        Settings.FastUpdate = 0;
    }

    // Outer rectangles of the cells as the band lays them out.
    static RECT Outer(int row, int cell) {
        const int h = barMetrics.tmHeight;
        const int a = barMetrics.tmAveCharWidth;
        const int m = barMetrics.tmMaxCharWidth;
        const int top = row == ROW_TX ? statusRect.top + 22 : statusRect.top + h + 31;
        const int bottom = top + h + 6;
        const int labelRight = statusRect.left + 8 + 2 * m;
        RECT lamp{labelRight + 8, top, labelRight + 8 + 7 * a + 8, bottom};
        RECT name{lamp.right + 8, top, std::max(lamp.right + 8 + 16 * a + 8, lamp.right + 8), bottom};
        RECT bar{name.right + 8, top, statusRect.right - 8, bottom};
        return cell == CELL_LAMP ? lamp : cell == CELL_NAME ? name : bar;
    }
    static RECT Interior(int row, int cell) {
        RECT r = Outer(row, cell);
        return RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    static int BarLeft() { return Outer(ROW_TX, CELL_NAME).right + 8; }
    // A client width whose bar interiors are `width` pixels wide.
    static bool ResizeForBar(int width) { return ResizeClient(BarLeft() + 10 + width, 300); }

    static void Draw(int row, int cell) {
        CellDirty(row, cell) = 1;
        RefreshStatus(nullptr, 1);
    }

    static QImage Area(const RECT& r) { return Image().copy(r.left, r.top, r.right - r.left, r.bottom - r.top); }
    static bool HasDarkPixels(const RECT& r) {
        QImage a = Area(r);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (qGray(a.pixel(x, y)) < 100) return true;
        return false;
    }
    static bool AllOf(const RECT& r, QRgb colour) {
        QImage a = Area(r);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != colour) return false;
        return true;
    }
    // Green pixels in the first interior row of a bar, above its text.
    static int GreenWidth(int row) {
        RECT in = Interior(row, CELL_BAR);
        int count = 0;
        for (int x = in.left; x < in.right; ++x)
            if (Image().pixel(x, in.top) == GREEN) ++count;
        return count;
    }

    // The bar as it must look: green for `fill` pixels, panel grey after, and
    // the 14-character figure written left-aligned over it.
    static QImage ExpectedBar(int row, int fill, const char* text) {
        RECT in = Interior(row, CELL_BAR);
        QImage bar(in.right - in.left, in.bottom - in.top, QImage::Format_RGB32);
        bar.fill(PANEL);
        QPainter p(&bar);
        p.fillRect(0, 0, fill, bar.height(), QColor(0, 255, 0));
        QRect textRect(4, 3, bar.width() - 8, bar.height() - 4);
        p.setClipRect(textRect);
        p.setFont(PlatformFont(barFont));
        p.setPen(Qt::black);
        int baseline = textRect.top() + (textRect.height() - barMetrics.tmHeight) / 2 + barMetrics.tmAscent;
        p.drawText(textRect.left(), baseline, QString::fromLatin1(text));
        p.end();
        return bar;
    }

    // Text as DrawText puts it in a rectangle of an image of the panel's
    // grey (or another background): in the font's cell, centred across or
    // at the left, centred down, clipped to the rectangle.
    static void DrawExpectedText(QImage& image, const QRect& box, const QString& text, HFONT font, bool centred) {
        HDC dc = GetDC(mainWindow);
        SelectObject(dc, font);
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        ReleaseDC(mainWindow, dc);
        QPainter p(&image);
        p.setClipRect(box);
        const QFont qfont = PlatformFont(font);
        p.setFont(qfont);
        p.setPen(Qt::black);
        const int width = QFontMetrics(qfont).horizontalAdvance(text);
        const int x = centred ? box.left() + (box.width() - width) / 2 : box.left();
        const int y = box.top() + (box.height() - tm.tmHeight) / 2;
        p.drawText(x, y + tm.tmAscent, text);
    }
    // A name or lamp cell's interior as it must look: its background and
    // the text centred in the cell's text area (4 pixels in at the sides,
    // 3 below the top and 1 above the bottom).
    static QImage ExpectedCell(int row, int cell, QRgb background, const QString& text, HFONT font) {
        RECT in = Interior(row, cell);
        QImage image(in.right - in.left, in.bottom - in.top, QImage::Format_RGB32);
        image.fill(background);
        if (!text.isEmpty())
            DrawExpectedText(image, QRect(4, 3, image.width() - 8, image.height() - 4), text, font, true);
        return image;
    }
    // A row's label, centred in the two widest characters left of the lamp.
    static RECT LabelRect(int row) {
        RECT o = Outer(row, CELL_LAMP);
        return RECT{statusRect.left + 8, o.top, statusRect.left + 8 + 2 * barMetrics.tmMaxCharWidth, o.bottom};
    }
    static QImage ExpectedLabel(int row, const char* label) {
        RECT r = LabelRect(row);
        QImage image(r.right - r.left, r.bottom - r.top, QImage::Format_RGB32);
        image.fill(PANEL);
        DrawExpectedText(image, image.rect(), QString::fromLatin1(label), barFont, true);
        return image;
    }

    // Calls the refresh as the pump does until `done` holds, at most 10 s.
    template <class Done>
    static bool RefreshUntil(Done done) {
        const uint32_t start = ClockMs();
        while (!done()) {
            if (ClockMs() - start > 10000) return false;
            RefreshStatus(nullptr, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
};

}  // namespace

TEST_F(StatusPanel, BandShowsBannerLabelsSunkenCellsAndTheRule) {
    ASSERT_TRUE(ResizeClient(600, 300));
    ASSERT_NE(bannerBitmap, nullptr);
    const QImage banner = PlatformBitmapImage(bannerBitmap);
    EXPECT_TRUE(
        SamePixels(Image().copy(2 * barMetrics.tmMaxCharWidth + 16, 0, banner.width(), banner.height()), banner));

    // Each row is labelled with its own direction, centred.
    EXPECT_TRUE(SamePixels(Area(LabelRect(ROW_TX)), ExpectedLabel(ROW_TX, "TX")));
    EXPECT_TRUE(SamePixels(Area(LabelRect(ROW_RX)), ExpectedLabel(ROW_RX, "RX")));
    EXPECT_FALSE(SamePixels(Area(LabelRect(ROW_TX)), ExpectedLabel(ROW_TX, "RX")));
    for (int row : {ROW_TX, ROW_RX}) {
        for (int cell : {CELL_LAMP, CELL_NAME, CELL_BAR}) {
            RECT r = Outer(row, cell);
            const QRgb dark = qRgb(64, 64, 64), light = qRgb(255, 255, 255);
            EXPECT_EQ(Image().pixel(r.left, r.top + 3), dark) << row << cell;
            EXPECT_EQ(Image().pixel(r.left + 3, r.top), dark) << row << cell;
            EXPECT_EQ(Image().pixel(r.right, r.top + 3), light) << row << cell;
            EXPECT_EQ(Image().pixel(r.left + 3, r.bottom), light) << row << cell;
        }
        // Grey lamps and no kilobytes at start: the lamp cell is plain grey.
        EXPECT_TRUE(AllOf(Interior(row, CELL_LAMP), PANEL));
    }
    // The 2-pixel rule closes the band; the log area starts white below it.
    for (int x : {0, 100, 599}) {
        EXPECT_EQ(Image().pixel(x, statusRect.bottom - 1), qRgb(0, 0, 0)) << x;
        EXPECT_EQ(Image().pixel(x, statusRect.bottom - 2), qRgb(0, 0, 0)) << x;
        EXPECT_EQ(Image().pixel(x, statusRect.bottom - 3), PANEL) << x;
        EXPECT_EQ(Image().pixel(x, statusRect.bottom), qRgb(255, 255, 255)) << x;
    }
    EXPECT_EQ(statusRect.bottom - statusRect.top, BandHeight());
}

TEST_F(StatusPanel, BarFillsInProportionToTheLineSpeed) {
    ASSERT_TRUE(ResizeForBar(200));
    ASSERT_EQ(Interior(ROW_TX, CELL_BAR).right - Interior(ROW_TX, CELL_BAR).left, 200);
    struct BarCase {
        uint32_t baud;
        uint32_t bps;
        int green;
    };
    const BarCase cases[] = {
        {19200, 9600, 100}, {19200, 25000, 200}, {19200, 19200, 200}, {19200, 0, 0},
        {19200, 95, 0},     {19200, 96, 1},      {0, 9600, 0},        {921600, 4294967295u, 200},
    };
    for (const BarCase& c : cases) {
        Settings.Baud = c.baud;
        for (int row : {ROW_TX, ROW_RX}) {
            StatusCells.bps[row] = c.bps;
            Draw(row, CELL_BAR);
            EXPECT_EQ(GreenWidth(row), c.green) << c.baud << " " << c.bps;
            // The figure is always written over the bar.
            EXPECT_TRUE(HasDarkPixels(Interior(row, CELL_BAR))) << c.baud << " " << c.bps;
        }
    }
}

TEST_F(StatusPanel, AFullBarStillReadsTheMeasuredFigure) {
    ASSERT_TRUE(ResizeForBar(200));
    Settings.Baud = 19200;
    StatusCells.bps[ROW_TX] = 25000;
    Draw(ROW_TX, CELL_BAR);
    QImage bar = Area(Interior(ROW_TX, CELL_BAR));
    EXPECT_EQ(bar, ExpectedBar(ROW_TX, 200, "    25,000 bps"));
    EXPECT_NE(bar, ExpectedBar(ROW_TX, 200, "    19,200 bps"));

    Settings.Baud = 0;
    StatusCells.bps[ROW_RX] = 9600;
    Draw(ROW_RX, CELL_BAR);
    EXPECT_EQ(Area(Interior(ROW_RX, CELL_BAR)), ExpectedBar(ROW_RX, 0, "     9,600 bps"));
}

TEST_F(StatusPanel, ABarNoWiderThanFourteenCharactersHasNoText) {
    Settings.Baud = 19200;
    StatusCells.bps[ROW_TX] = 9600;
    const int narrow = 14 * barMetrics.tmAveCharWidth;
    ASSERT_TRUE(ResizeForBar(narrow));
    Draw(ROW_TX, CELL_BAR);
    EXPECT_FALSE(HasDarkPixels(Interior(ROW_TX, CELL_BAR)));
    EXPECT_EQ(GreenWidth(ROW_TX), narrow / 2);

    ASSERT_TRUE(ResizeForBar(narrow + 1));
    Draw(ROW_TX, CELL_BAR);
    EXPECT_TRUE(HasDarkPixels(Interior(ROW_TX, CELL_BAR)));
}

TEST_F(StatusPanel, ABarWithNoRoomDrawsNothing) {
    Settings.Baud = 19200;
    for (int extra : {12, 16}) {  // bar widths of -4 and 0 pixels
        const int nameRight = Outer(ROW_TX, CELL_NAME).right;
        ASSERT_TRUE(ResizeClient(nameRight + extra, 300)) << extra;
        for (int row : {ROW_TX, ROW_RX}) {
            StatusCells.bps[row] = 9600;
            Draw(row, CELL_BAR);
            RECT o = Outer(row, CELL_NAME);
            RECT beyond{nameRight + 1, o.top, statusRect.right, o.bottom + 1};
            EXPECT_TRUE(AllOf(beyond, PANEL)) << extra << " " << row;
            // The name cell keeps its frame.
            EXPECT_EQ(Image().pixel(o.right, o.top + 3), qRgb(255, 255, 255)) << extra;
        }
    }
}

TEST_F(StatusPanel, LampsShowTheirColourAndTheKilobytes) {
    ASSERT_TRUE(ResizeClient(600, 300));
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(255, 255, 0), qRgb(0, 255, 0), qRgb(192, 192, 192)};
    for (int row : {ROW_TX, ROW_RX}) {
        for (int16_t index = 0; index < 4; ++index) {
            StatusCells.lamp[row] = index;
            StatusCells.kbytes[row] = 0;
            Draw(row, CELL_LAMP);
            EXPECT_TRUE(AllOf(Interior(row, CELL_LAMP), colours[index])) << row << " " << index;
            StatusCells.kbytes[row] = 12;
            Draw(row, CELL_LAMP);
            // The kilobytes in a six-character field and "K", centred.
            EXPECT_TRUE(SamePixels(Area(Interior(row, CELL_LAMP)),
                                   ExpectedCell(row, CELL_LAMP, colours[index], QStringLiteral("    12K"), LampFont())))
                << row << " " << index;
        }
    }
    EXPECT_FALSE(SamePixels(Area(Interior(ROW_RX, CELL_LAMP)),
                            ExpectedCell(ROW_RX, CELL_LAMP, colours[3], QStringLiteral("    12"), LampFont())));
    // An index outside the table shows grey rather than reading past it.
    StatusCells.lamp[ROW_TX] = 7;
    StatusCells.kbytes[ROW_TX] = 0;
    Draw(ROW_TX, CELL_LAMP);
    EXPECT_TRUE(AllOf(Interior(ROW_TX, CELL_LAMP), colours[3]));
}

TEST_F(StatusPanel, TheWidestKilobyteFigureFitsItsLampCell) {
    ASSERT_TRUE(ResizeClient(600, 300));
    StatusCells.lamp[ROW_TX] = LAMP_GREEN;
    StatusCells.kbytes[ROW_TX] = 99999;
    Draw(ROW_TX, CELL_LAMP);
    RECT in = Interior(ROW_TX, CELL_LAMP);
    const int room = in.right - in.left - 8;
    // Centred in the text area, every pixel of the figure falls inside it.
    const QFontMetrics metrics(PlatformFont(LampFont()));
    const QString widest = QStringLiteral("99,999K");
    const int x = (room - metrics.horizontalAdvance(widest)) / 2;
    const QRect ink = metrics.boundingRect(widest);
    EXPECT_GE(x + ink.left(), 0) << "advance " << metrics.horizontalAdvance(widest) << " room " << room;
    EXPECT_LE(x + ink.right(), room - 1) << "advance " << metrics.horizontalAdvance(widest) << " room " << room;
    EXPECT_TRUE(SamePixels(Area(in), ExpectedCell(ROW_TX, CELL_LAMP, GREEN, QStringLiteral("99,999K"), LampFont())));
}

TEST_F(StatusPanel, NameCellsShowTheirText) {
    ASSERT_TRUE(ResizeClient(600, 300));
    SetRxStatus("waiting");
    std::strcpy(StatusCells.name[ROW_TX], "test.dat");
    CellDirty(ROW_TX, CELL_NAME) = 1;
    RefreshStatus(nullptr, 1);
    // Each text centred in its cell.
    EXPECT_TRUE(SamePixels(Area(Interior(ROW_TX, CELL_NAME)),
                           ExpectedCell(ROW_TX, CELL_NAME, PANEL, QStringLiteral("test.dat"), barFont)));
    EXPECT_TRUE(SamePixels(Area(Interior(ROW_RX, CELL_NAME)),
                           ExpectedCell(ROW_RX, CELL_NAME, PANEL, QStringLiteral("waiting"), barFont)));
    EXPECT_EQ(CellDirty(ROW_RX, CELL_NAME), 0);

    // A UTF-8 name shows its characters; a peer's name that is no UTF-8
    // shows its bytes as Latin-1 characters.
    std::strcpy(StatusCells.name[ROW_TX],
                "gr\xC3\xB6\xC3\x9F"
                "e.dat");
    std::strcpy(StatusCells.name[ROW_RX],
                "gr\xF6\xDF"
                "e.dat");
    CellDirty(ROW_TX, CELL_NAME) = 1;
    CellDirty(ROW_RX, CELL_NAME) = 1;
    RefreshStatus(nullptr, 1);
    const QString grosse = QString::fromUtf8(
        "gr\xC3\xB6\xC3\x9F"
        "e.dat");
    EXPECT_TRUE(SamePixels(Area(Interior(ROW_TX, CELL_NAME)), ExpectedCell(ROW_TX, CELL_NAME, PANEL, grosse, barFont)));
    EXPECT_TRUE(SamePixels(Area(Interior(ROW_RX, CELL_NAME)), ExpectedCell(ROW_RX, CELL_NAME, PANEL, grosse, barFont)));

    SetRxStatus("");
    RefreshStatus(nullptr, 1);
    EXPECT_TRUE(AllOf(Interior(ROW_RX, CELL_NAME), PANEL));
}

TEST_F(StatusPanel, LiveFiguresComeFromTheLinkStatistics) {
    ASSERT_TRUE(ResizeClient(600, 300));
    Settings.FastUpdate = 1;
    TestFlags.sendingFile = 1;
    LinkStats.txStartMs = 0;  // the transmit measurement has not started
    LinkStats.txBytes = 5000;
    LinkStats.txTotal = 1499;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.kbytes[ROW_TX] == 1; }));
    EXPECT_EQ(StatusCells.bps[ROW_TX], 0u);
    EXPECT_TRUE(HasDarkPixels(Interior(ROW_TX, CELL_LAMP)));

    LinkStats.txTotal = 1500;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.kbytes[ROW_TX] == 2; }));
    LinkStats.txTotal = 499;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.kbytes[ROW_TX] == 0; }));
    RefreshStatus(nullptr, 0);
    EXPECT_FALSE(HasDarkPixels(Interior(ROW_TX, CELL_LAMP)));

    LinkStats.txStartMs = ClockMs() - 2000;
    LinkStats.txBytes = 2400;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.bps[ROW_TX] != 0; }));
    const uint32_t elapsed = ClockMs() - LinkStats.txStartMs;
    EXPECT_LE(StatusCells.bps[ROW_TX], 12000u);
    EXPECT_GE(StatusCells.bps[ROW_TX], ComputeBps(2400, elapsed));

    // The live figure follows the exact rule: 10,000,000 bytes over 1.5 s is
    // 66,666,666 bps (a divisor cut to whole seconds first would give
    // 100,000,000).
    LinkStats.txStartMs = ClockMs() - 1500;
    LinkStats.txBytes = 10000000;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.bps[ROW_TX] > 12000u; }));
    const uint32_t longer = ClockMs() - LinkStats.txStartMs;
    EXPECT_LE(StatusCells.bps[ROW_TX], 66666666u);
    EXPECT_GE(StatusCells.bps[ROW_TX], ComputeBps(10000000, longer));

    // The RX row follows only while a frame is being received, not while the
    // receiver waits for its first byte. (The pump is not run here: it would
    // step the receiver.)
    LinkStats.rxStartMs = 0;
    LinkStats.rxTotal = 7000;
    ReceiverState = 1;
    LinkStats.txTotal = 3000;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.kbytes[ROW_TX] == 3; }));
    EXPECT_EQ(StatusCells.kbytes[ROW_RX], 0u);
    ReceiverState = 2;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.kbytes[ROW_RX] == 7; }));
    ReceiverState = 0;

    // No file being sent: the TX figures keep their last values.
    TestFlags.sendingFile = 0;
    LinkStats.txTotal = 9000;
    LinkStats.rxTotal = 8000;
    ReceiverState = 2;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.kbytes[ROW_RX] == 8; }));
    ReceiverState = 0;
    EXPECT_EQ(StatusCells.kbytes[ROW_TX], 3u);
}

TEST_F(StatusPanel, WithoutFastUpdateChangesShowAtTheNextRecomputation) {
    ASSERT_TRUE(ResizeClient(600, 300));
    TestFlags.sendingFile = 1;
    LinkStats.txTotal = 1000;
    uint32_t before = 0;
    ASSERT_TRUE(RefreshUntil([&] {
        bool changed = StatusCells.kbytes[ROW_TX] == 1;
        if (!changed) before = ClockMs();
        return changed;
    }));
    // Just after a recomputation a new state word waits for the next one.
    SetRxStatus("waiting");
    LinkStats.txTotal = 2000;
    RefreshStatus(nullptr, 0);
    if (ClockMs() - before < 400) {
        EXPECT_NE(CellDirty(ROW_RX, CELL_NAME), 0);
    }
    ASSERT_TRUE(RefreshUntil([] { return CellDirty(ROW_RX, CELL_NAME) == 0; }));
    EXPECT_GE(ClockMs() - before, 500u);
    EXPECT_EQ(StatusCells.kbytes[ROW_TX], 2u);
    EXPECT_TRUE(HasDarkPixels(Interior(ROW_RX, CELL_NAME)));
}

TEST_F(StatusPanel, WithFastUpdateDirtyCellsShowAtOnce) {
    ASSERT_TRUE(ResizeClient(600, 300));
    Settings.FastUpdate = 1;
    TestFlags.sendingFile = 1;
    LinkStats.txTotal = 1000;
    uint32_t before = 0;
    ASSERT_TRUE(RefreshUntil([&] {
        bool changed = StatusCells.kbytes[ROW_TX] == 1;
        if (!changed) before = ClockMs();
        return changed;
    }));
    SetRxStatus("sync.");
    StatusCells.lamp[ROW_TX] = LAMP_YELLOW;  // same kilobytes, new colour
    CellDirty(ROW_TX, CELL_LAMP) = 1;
    RefreshStatus(nullptr, 0);
    EXPECT_EQ(CellDirty(ROW_RX, CELL_NAME), 0);
    EXPECT_EQ(CellDirty(ROW_TX, CELL_LAMP), 0);
    EXPECT_TRUE(HasDarkPixels(Interior(ROW_RX, CELL_NAME)));
    EXPECT_EQ(Image().pixel(Interior(ROW_TX, CELL_LAMP).left, Interior(ROW_TX, CELL_LAMP).top), qRgb(255, 255, 0));

    // Figures are still recomputed no more often than every 100 ms.
    LinkStats.txTotal = 2000;
    ASSERT_TRUE(RefreshUntil([] { return StatusCells.kbytes[ROW_TX] == 2; }));
    EXPECT_GE(ClockMs() - before, 100u);
}

TEST_F(StatusPanel, RefreshIsDueAcrossTheClockWrap) {
    struct DueCase {
        uint32_t now;
        uint32_t next;
        int16_t due;
    };
    const DueCase cases[] = {
        {1000, 999, 1},
        {1000, 1000, 0},
        {999, 1000, 0},
        {600, 1000, 0},
        {5, 0xFFFFFFF0u, 1},
        {0xFFFFFFF0u, 20, 0},
        {0xFFFFFFF0u, 0xFFFFFFF0u + 500, 0},
        {0x90000000u, 0, 1},
        {0xFFFFF000u, 0, 1},
        {100, 0, 1},
        {0, 0, 0},
    };
    for (const DueCase& c : cases) EXPECT_EQ(RefreshDue(c.now, c.next), c.due) << c.now << " " << c.next;
}

TEST_F(StatusPanel, ARepaintDrawsEveryCellAgain) {
    ASSERT_TRUE(ResizeClient(600, 300));
    Settings.Baud = 19200;
    StatusCells.lamp[ROW_TX] = LAMP_GREEN;
    StatusCells.lamp[ROW_RX] = LAMP_RED;
    StatusCells.kbytes[ROW_TX] = 123;
    StatusCells.bps[ROW_TX] = 9600;
    StatusCells.bps[ROW_RX] = 4800;
    std::strcpy(StatusCells.name[ROW_TX], "big.dat");
    SetRxStatus("ready");
    for (uint16_t& flag : StatusCells.dirty) flag = 1;
    RefreshStatus(nullptr, 1);
    const QImage band = Area(statusRect);

    // Something covers the band; no cell is marked, yet the repaint restores all.
    HDC dc = GetDC(mainWindow);
    FillRect(dc, &statusRect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(mainWindow, dc);
    InvalidateRect(mainWindow, &statusRect, TRUE);
    UpdateWindow(mainWindow);
    EXPECT_EQ(Area(statusRect), band);
    for (uint16_t flag : StatusCells.dirty) EXPECT_EQ(flag, 0);
}

TEST_F(StatusPanel, ALogLineDoesNotSwallowAPendingCellChange) {
    ASSERT_TRUE(ResizeToRows(10));
    RefreshStatus(nullptr, 1);
    SetRxStatus("waiting");
    LogLine("a line that paints the bottom row");
    EXPECT_NE(CellDirty(ROW_RX, CELL_NAME), 0);
    RefreshStatus(nullptr, 1);
    EXPECT_TRUE(HasDarkPixels(Interior(ROW_RX, CELL_NAME)));
}
