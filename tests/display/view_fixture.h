// A test fixture that runs the program's real start-up on the offscreen
// platform and reads what the main window shows from its backing image.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/shell.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "display/log_view.h"
#include "platform/ui/qt_window.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

class ViewTest : public testing::Test {
protected:
    void SetUp() override {
        // A settings file of defaults: a first start (no KOVLAN.INI) would
        // put its hints in the log these tests fill themselves.
        WriteFileText("KOVLAN.INI", "");
        ASSERT_EQ(StartProgram(""), 1);
        PumpTimes(10);
    }

    static const QImage& Image() { return PlatformWindowImage(mainWindow); }
    static int RowH() { return logMetrics.tmHeight; }
    static int BandHeight() { return 2 * barMetrics.tmHeight + 43; }

    // Resizes the frame until the client area has the given size, then lets
    // the size and paint messages be handled.
    static bool ResizeClient(int width, int height) {
        QWidget* top = PlatformWidget(mainWindow);
        QWidget* client = PlatformClientWidget(mainWindow);
        for (int i = 0; i < 100; ++i) {
            PumpTimes(3);
            if (client->width() == width && client->height() == height && Image().width() == width &&
                Image().height() == height && !PlatformHasInvalidRegion(mainWindow))
                return true;
            QSize extra = top->size() - client->size();
            top->resize(width + extra.width(), height + extra.height());
        }
        return false;
    }

    // A client area with `rows` whole rows and `strip` pixels above them.
    static bool ResizeToRows(int rows, int strip = 5, int width = 500) {
        return ResizeClient(width, BandHeight() + rows * RowH() + strip);
    }

    static std::string LineText(int n) {
        char text[64];
        std::snprintf(text, sizeof text, "Line %03d of the log, a test line", n);
        return text;
    }

    // Pumps until the lines logged so far are painted: the view paints new
    // lines at its next refresh, at most every 100 ms.
    static bool WaitForRefresh() {
        const auto start = std::chrono::steady_clock::now();
        while (ViewRefreshPending() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) PumpTimes(1);
        PumpTimes(2);
        return !ViewRefreshPending();
    }

    static void AddLines(int from, int to) {
        for (int n = from; n <= to; ++n) LogLine(LineText(n).c_str());
        EXPECT_TRUE(WaitForRefresh());
    }

    static void Scroll(WPARAM code, int position = 0) {
        SendMessage(mainWindow, WM_VSCROLL, code, MAKELPARAM(static_cast<WORD>(position), 0));
        PumpTimes(3);
    }

    static int FirstRowTop() { return logRect.bottom - visibleLines * RowH(); }

    // One row as the log view draws a line: white, the text 8 pixels in.
    static QImage ExpectedRow(const std::string& text) {
        QImage row(logRect.right - logRect.left, RowH(), QImage::Format_RGB32);
        row.fill(Qt::white);
        QPainter p(&row);
        const QFont font = PlatformFont(logFont);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(8, logMetrics.tmAscent, QString::fromLatin1(text.c_str()));
        p.end();
        return row;
    }

    static QImage RowImage(int row) {
        return Image().copy(logRect.left, FirstRowTop() + row * RowH(), logRect.right - logRect.left, RowH());
    }

    static bool RowShows(int row, const std::string& text) { return RowImage(row) == ExpectedRow(text); }

    static bool AllWhite(const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
        return true;
    }

    // Pixel for pixel, whatever colour space the images carry.
    static bool SamePixels(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return false;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
        return true;
    }

    static bool RowIsWhite(int row) { return AllWhite(RowImage(row)); }

    static bool StripIsWhite() {
        int h = FirstRowTop() - logRect.top;
        if (h <= 0) return true;
        return AllWhite(Image().copy(logRect.left, logRect.top, logRect.right - logRect.left, h));
    }

    // The text of a stored line, as the view would fetch it.
    static std::string StoredLine(int index) {
        const char* text = nullptr;
        uint16_t length = 0;
        LineStoreGet(static_cast<uint16_t>(index), &text, &length);
        return std::string(text, length);
    }

    // Every row shows the stored lines from `first` on, and the strip above
    // the rows is blank.
    static testing::AssertionResult RowsShowFrom(int first) {
        for (int row = 0; row < visibleLines; ++row) {
            int index = first + row;
            bool ok = index < 1 ? RowIsWhite(row) : RowShows(row, StoredLine(index));
            if (!ok) return testing::AssertionFailure() << "row " << row << " does not show line " << index;
        }
        if (!StripIsWhite()) return testing::AssertionFailure() << "the strip above the rows is not blank";
        return testing::AssertionSuccess();
    }

    static bool ScrollBarShown() { return !PlatformScrollBar(mainWindow)->isHidden(); }

    // Paints a small red mark at the right end of a row, outside any text.
    static void MarkRow(int row) {
        HDC dc = GetDC(mainWindow);
        int y = FirstRowTop() + row * RowH() + RowH() / 2;
        RECT r{logRect.right - 6, y, logRect.right - 3, y + 2};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, red);
        DeleteObject(red);
        ReleaseDC(mainWindow, dc);
    }
    static bool RowMarked(int row) {
        int y = FirstRowTop() + row * RowH() + RowH() / 2;
        return Image().pixel(logRect.right - 5, y) == qRgb(255, 0, 0);
    }
    // A log line of 248 characters (250 bytes in the store, which holds
    // about 240 of them), written as the program writes every line; returns
    // the lines the store gave up for it.
    static int LogLongLine(int n) {
        const std::string pad(230, '.');
        const uint16_t before = LineStore.lineCount;
        LogLine((LineText(n) + pad).substr(0, 248).c_str());
        return before + 1 - LineStore.lineCount;
    }
};
