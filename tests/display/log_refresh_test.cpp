// New log lines are painted at the view's refresh, not one by one: between
// refreshes the pixels stay as they are, and after each refresh they are
// exactly what painting every line at once would have left, whatever came
// meanwhile. Without a window to show nothing is painted.
#include <QScrollBar>
#include <chrono>
#include <string>

#include "tests/display/view_fixture.h"

namespace {

class LogRefresh : public ViewTest {};

}  // namespace

TEST_F(LogRefresh, LinesWaitForTheRefreshAndThenMoveTheRowsOnceByAllOfThem) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    ASSERT_TRUE(RowsShowFrom(81));
    MarkRow(10);
    const QImage before = Image().copy();

    // Three lines, no pump: the view's state has them, the pixels do not.
    for (int n = 101; n <= 103; ++n) LogLine(LineText(n).c_str());
    EXPECT_EQ(topLine, 84);
    EXPECT_EQ(ViewRefreshPending(), 1);
    EXPECT_TRUE(SamePixels(Image(), before));
    EXPECT_EQ(PlatformScrollBar(mainWindow)->value(), 81);

    // One refresh: the mark moved up three rows with the pixels, the three
    // uncovered rows show the new lines, the scroll bar is set.
    ASSERT_TRUE(WaitForRefresh());
    EXPECT_TRUE(RowMarked(7));
    EXPECT_FALSE(RowMarked(10));
    EXPECT_TRUE(RowShows(0, LineText(84)));
    for (int row = 17; row < 20; ++row) EXPECT_TRUE(RowShows(row, LineText(84 + row))) << row;
    EXPECT_TRUE(StripIsWhite());
    EXPECT_EQ(PlatformScrollBar(mainWindow)->maximum(), 84);
    EXPECT_EQ(PlatformScrollBar(mainWindow)->value(), 84);
}

TEST_F(LogRefresh, AfterEachRefreshTheRowsAreThoseOfPaintingEveryLine) {
    ASSERT_TRUE(ResizeToRows(20));
    int n = 0;
    // Bursts of every size around a page, first while the store has room,
    // then while it drops a line or two for each new one.
    const int bursts[] = {1, 2, 5, 19, 20, 21, 45, 3, 1};
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            while (LogLongLine(++n) == 0) {
            }
            ASSERT_TRUE(WaitForRefresh());
        }
        for (int burst : bursts) {
            int dropped = 0;
            for (int i = 0; i < burst; ++i) dropped += LogLongLine(++n);
            ASSERT_TRUE(WaitForRefresh());
            SCOPED_TRACE("round " + std::to_string(round) + ", burst of " + std::to_string(burst));
            if (round == 1) {
                EXPECT_GT(dropped, 0);
            }
            EXPECT_EQ(topLine, scrollMax);
            // While the lines do not fill the rows they sit at the bottom.
            const int count = LineStore.lineCount;
            ASSERT_TRUE(RowsShowFrom(count < visibleLines ? count - visibleLines + 1 : topLine));
            EXPECT_TRUE(RowShows(visibleLines - 1, StoredLine(LineStore.lineCount)));
            EXPECT_EQ(PlatformScrollBar(mainWindow)->value(), topLine);
        }
    }

    // A few lines (fewer than the rows) in a fresh view sit at the bottom.
    PostMessage(mainWindow, WM_COMMAND, 2033, 0);
    PumpTimes(5);
    AddLines(1, 4);
    EXPECT_TRUE(RowsShowFrom(-15));
}

TEST_F(LogRefresh, AScrollOrAPaintBeforeTheRefreshShowsTheNewLinesInTheirPlace) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    // Lines that have not been painted yet, then the user steps up a line.
    for (int n = 101; n <= 105; ++n) LogLine(LineText(n).c_str());
    Scroll(SB_LINEUP);
    EXPECT_EQ(topLine, 85);
    EXPECT_TRUE(RowsShowFrom(85));
    EXPECT_EQ(PlatformScrollBar(mainWindow)->value(), 85);

    // Back at the bottom, lines again, and the platform asks for a paint of
    // some rows (an exposure) before the refresh.
    Scroll(SB_BOTTOM);
    for (int n = 106; n <= 112; ++n) LogLine(LineText(n).c_str());
    RECT some{logRect.left, FirstRowTop() + 3 * RowH(), logRect.right, FirstRowTop() + 6 * RowH()};
    InvalidateRect(mainWindow, &some, TRUE);
    UpdateWindow(mainWindow);
    EXPECT_TRUE(RowsShowFrom(93));
    ASSERT_TRUE(WaitForRefresh());
    EXPECT_TRUE(RowsShowFrom(93));
}

TEST_F(LogRefresh, WithoutAWindowToShowNoLineIsPainted) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 30);
    ViewSetPainting(0);
    const QImage before = Image().copy();
    for (int n = 31; n <= 90; ++n) LogLine(LineText(n).c_str());
    // Long past the view's period, pumping all the while.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400)) PumpTimes(1);
    EXPECT_TRUE(SamePixels(Image(), before));
    EXPECT_EQ(topLine, 71);
    EXPECT_EQ(scrollMax, 71);
    EXPECT_EQ(LineStore.lineCount, 90);

    // A paint the platform asks for (the window shown after all) shows the
    // state as it is.
    InvalidateRect(mainWindow, nullptr, TRUE);
    UpdateWindow(mainWindow);
    EXPECT_TRUE(RowsShowFrom(71));
}
