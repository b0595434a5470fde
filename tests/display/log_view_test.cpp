// The log view: bottom-aligned rows, following new lines, scrolling by the
// scroll bar and the keys, dropped lines, erasing and odd window sizes, read
// from the main window's pixels.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <string>

#include "tests/display/view_fixture.h"

namespace {

// The tests size the main window, feed numbered lines in, scroll by messages, keys or the wheel,
// and compare the view's state with the pixels it painted. That state is global: once the lines
// fill the rows, topLine is the line in the uppermost row, scrollMax is the largest topLine
// allowed, and followBottom says whether new lines pull the view along. The expected numbers come
// from one rule: scrollMax is the line count minus the visible rows plus one, but at least 1, so
// 100 lines in 20 rows give 81. The resize comes first because the rule depends on the rows.
class LogView : public ViewTest {};

}  // namespace

TEST_F(LogView, FewLinesSitInTheBottomRowsAndTheRestStaysWhite) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 3);
    ASSERT_EQ(visibleLines, 20);
    EXPECT_EQ(scrollMax, 1);
    EXPECT_EQ(topLine, 1);
    for (int row = 0; row < 17; ++row) EXPECT_TRUE(RowIsWhite(row)) << row;
    EXPECT_TRUE(RowShows(17, LineText(1)));
    EXPECT_TRUE(RowShows(18, LineText(2)));
    EXPECT_TRUE(RowShows(19, LineText(3)));
    EXPECT_TRUE(StripIsWhite());
    EXPECT_FALSE(ScrollBarShown());
}

TEST_F(LogView, FollowsNewLinesByScrollingThePixels) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    EXPECT_EQ(topLine, 81);
    EXPECT_EQ(scrollMax, 81);
    EXPECT_TRUE(RowsShowFrom(81));
    EXPECT_TRUE(RowShows(19, LineText(100)));
    EXPECT_TRUE(ScrollBarShown());

    // The mark moves up one row with the pixels: the new line is scrolled in,
    // not painted over a fresh screen.
    MarkRow(5);
    // 101 lines in 20 rows put the top at 82, one further than before, so the mark made in row 5
    // has to turn up in row 4.
    AddLines(101, 101);
    EXPECT_EQ(topLine, 82);
    EXPECT_EQ(scrollMax, 82);
    EXPECT_TRUE(RowMarked(4));
    EXPECT_FALSE(RowMarked(5));
    EXPECT_TRUE(RowShows(19, LineText(101)));
    EXPECT_TRUE(RowShows(0, LineText(82)));
    EXPECT_TRUE(StripIsWhite());
    EXPECT_EQ(PlatformScrollBar(mainWindow)->maximum(), 82);
    EXPECT_EQ(PlatformScrollBar(mainWindow)->value(), 82);
}

TEST_F(LogView, LineUpEndsFollowingAndBottomResumesIt) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 101);
    Scroll(SB_LINEUP);
    EXPECT_EQ(topLine, 81);
    EXPECT_EQ(followBottom, 0);
    EXPECT_TRUE(RowsShowFrom(81));

    AddLines(102, 103);
    EXPECT_EQ(topLine, 81);
    EXPECT_EQ(scrollMax, 84);
    EXPECT_TRUE(RowsShowFrom(81));
    EXPECT_EQ(PlatformScrollBar(mainWindow)->value(), 81);

    Scroll(SB_BOTTOM);
    EXPECT_EQ(topLine, 84);
    EXPECT_EQ(followBottom, 1);
    EXPECT_TRUE(RowsShowFrom(84));
    AddLines(104, 104);
    EXPECT_EQ(topLine, 85);
    EXPECT_TRUE(RowShows(19, LineText(104)));
}

TEST_F(LogView, PagesMoveByOneRowLessThanThePageAndStopAtTheEnds) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    Scroll(SB_TOP);
    EXPECT_EQ(topLine, 1);
    EXPECT_TRUE(RowsShowFrom(1));

    // A page moves 19 of the 20 rows, so one line stays in sight as a link between pages: 1, 20,
    // 39, 58, 77. The next step would be 96 and is cut to 81, and a further page leaves it there.
    const int down[] = {20, 39, 58, 77, 81, 81};
    for (int expected : down) {
        Scroll(SB_PAGEDOWN);
        EXPECT_EQ(topLine, expected);
        EXPECT_TRUE(RowsShowFrom(expected)) << expected;
    }
    // Reaching the end by paging turns following on again, just as a jump to the bottom does.
    EXPECT_EQ(followBottom, 1);

    // The same step of 19 back from 81. From 5 it would reach -14 and is cut to 1.
    const int up[] = {62, 43, 24, 5, 1, 1};
    for (int expected : up) {
        Scroll(SB_PAGEUP);
        EXPECT_EQ(topLine, expected);
        EXPECT_TRUE(RowsShowFrom(expected)) << expected;
    }
    EXPECT_EQ(followBottom, 0);
}

TEST_F(LogView, LineStepsAndThumbMovesShowTheRightRows) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    Scroll(SB_THUMBPOSITION, 40);
    EXPECT_EQ(topLine, 40);
    EXPECT_TRUE(RowsShowFrom(40));
    Scroll(SB_LINEDOWN);
    EXPECT_TRUE(RowsShowFrom(41));
    Scroll(SB_LINEUP);
    Scroll(SB_LINEUP);
    EXPECT_TRUE(RowsShowFrom(39));
    // Positions outside the range are cut to its ends: 500 becomes 81, which also resumes
    // following, and -3 becomes 1.
    Scroll(SB_THUMBPOSITION, 500);
    EXPECT_EQ(topLine, 81);
    EXPECT_EQ(followBottom, 1);
    Scroll(SB_THUMBPOSITION, -3);
    EXPECT_EQ(topLine, 1);
    EXPECT_TRUE(RowsShowFrom(1));
}

namespace {
// Turns the mouse wheel over a widget by delta eighths of a degree (120 is
// one notch; positive turns away from the user, up the log).
void Wheel(QWidget* over, int delta) {
    const QPointF at(over->width() / 2.0, over->height() / 2.0);
    // The turn goes in as the angle delta. The pixel delta before it is left empty, so the
    // receiver has only the angle to work from.
    QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns and does not take the event over, so an event on the
    // stack is enough here.
    QCoreApplication::sendEvent(over, &event);
    PumpTimes(3);
}
}  // namespace

TEST_F(LogView, TheWheelScrollsThreeLinesANotchOverTheLogAndOverTheScrollBar) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    ASSERT_EQ(topLine, 81);
    QWidget* log = PlatformClientWidget(mainWindow);
    QScrollBar* bar = PlatformScrollBar(mainWindow);
    // The value top is the topLine expected after the turn. The turns build on each other, so a
    // changed entry shifts those after it.
    struct Turn {
        QWidget* over;
        int delta;
        int16_t top;
    };
    // One notch of 120 is three lines: 81 to 78, then 75, and 360 takes nine more to 66. The large
    // turns go past the ends: 4800 asks for 120 lines up and stops at 1, and -9600 asks for 240
    // down and stops at 81.
    const Turn turns[] = {
        {log, 120, 78},  {bar, 120, 75}, {log, 360, 66},   {bar, -240, 72},
        {log, -120, 75}, {log, 60, 75},  {log, 60, 72},  // two half notches make one
        {bar, 4800, 1},  {log, -120, 4}, {bar, -9600, 81},
    };
    for (const Turn& t : turns) {
        Wheel(t.over, t.delta);
        SCOPED_TRACE(std::string(t.over == log ? "log " : "bar ") + std::to_string(t.delta));
        EXPECT_EQ(topLine, t.top);
        // View, top line and thumb agree.
        EXPECT_EQ(GetScrollPos(mainWindow, SB_VERT), topLine);
        EXPECT_EQ(bar->value(), topLine);
        // Qt keeps a slider's position apart from its value, and the two can differ while a drag
        // is not yet reported, so both are compared.
        EXPECT_EQ(bar->sliderPosition(), topLine);
        EXPECT_TRUE(RowsShowFrom(topLine));
    }
    // Back at the bottom the view follows new lines again.
    EXPECT_EQ(followBottom, 1);
}

TEST_F(LogView, ARequestThatDoesNotMoveTheViewRepaintsNothing) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    Scroll(SB_TOP);
    MarkRow(3);
    const WPARAM codes[] = {SB_LINEUP, SB_PAGEUP, SB_TOP, SB_THUMBTRACK, SB_ENDSCROLL};
    for (WPARAM code : codes) {
        SendMessage(mainWindow, WM_VSCROLL, code, MAKELPARAM(30, 0));
        // Asked before the messages are pumped, because a paint during the pump would clear the
        // invalid region and hide a needless request. The mark checked afterwards would be lost if
        // the row were painted again.
        EXPECT_FALSE(PlatformHasInvalidRegion(mainWindow)) << code;
        PumpTimes(2);
        EXPECT_EQ(topLine, 1);
        EXPECT_TRUE(RowMarked(3)) << code;
    }
}

TEST_F(LogView, KeysScrollAsTheScrollBarDoes) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    struct KeyCase {
        int key;
        int16_t expected;
    };
    const KeyCase cases[] = {
        {Qt::Key_PageUp, 31}, {Qt::Key_PageDown, 69}, {Qt::Key_Home, 1},  {Qt::Key_End, 81},
        {Qt::Key_Up, 49},     {Qt::Key_Down, 51},     {Qt::Key_Left, 50}, {Qt::Key_Right, 50},
    };
    QWidget* client = PlatformClientWidget(mainWindow);
    for (const KeyCase& c : cases) {
        // Going back to 50 before each key keeps the cases independent of their order.
        Scroll(SB_THUMBPOSITION, 50);
        ASSERT_EQ(topLine, 50);
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier);
        QCoreApplication::sendEvent(client, &press);
        QCoreApplication::sendEvent(client, &release);
        PumpTimes(3);
        EXPECT_EQ(topLine, c.expected) << "key " << c.key;
        EXPECT_TRUE(RowsShowFrom(c.expected)) << "key " << c.key;
    }
}

TEST_F(LogView, DroppedLinesKeepTheSameLinesInView) {
    ASSERT_TRUE(ResizeToRows(20));
    // Lines of 248 characters take 250 bytes each: the store holds about 240.
    std::string pad(230, '.');
    int n = 0;
    while (LineStore.lineCount < 230) LogLine((LineText(++n) + pad).substr(0, 248).c_str());
    // With at least 230 lines the limit is 211 or more, so 100 is well inside the range and the
    // view is not following.
    Scroll(SB_THUMBPOSITION, 100);
    ASSERT_EQ(topLine, 100);
    const std::string shown = StoredLine(100);

    // Keep adding until the store has to give up old lines.
    uint16_t droppedTotal = 0;
    while (droppedTotal == 0) {
        std::string line = (LineText(++n) + pad).substr(0, 248);
        // The store and the view are called one after the other here, so the test holds the exact
        // number of dropped lines it has just passed to the view.
        droppedTotal = LineStoreAdd(line.c_str(), static_cast<uint16_t>(line.size()));
        ViewLineAdded(droppedTotal);
    }
    ASSERT_TRUE(WaitForRefresh());
    EXPECT_EQ(topLine, 100 - droppedTotal);
    EXPECT_EQ(StoredLine(topLine), shown);
    EXPECT_TRUE(RowsShowFrom(topLine));
    EXPECT_TRUE(RowShows(0, shown));
    EXPECT_EQ(followBottom, 0);

    // Looking at the oldest lines: they are dropped themselves, and the view
    // shows the new oldest line.
    Scroll(SB_TOP);
    const std::string oldFirst = StoredLine(1);
    uint16_t dropped = 0;
    while (dropped == 0) {
        std::string line = (LineText(++n) + pad).substr(0, 248);
        dropped = LineStoreAdd(line.c_str(), static_cast<uint16_t>(line.size()));
        ViewLineAdded(dropped);
    }
    ASSERT_TRUE(WaitForRefresh());
    // The top cannot fall below 1, so here the text in view changes instead of the number.
    EXPECT_EQ(topLine, 1);
    EXPECT_NE(StoredLine(1), oldFirst);
    EXPECT_TRUE(RowsShowFrom(1));
}

TEST_F(LogView, LinesDroppedUnderALoggedLineKeepTheViewOnItsLines) {
    ASSERT_TRUE(ResizeToRows(20));
    int n = 0;
    while (LineStore.lineCount < 230) LogLongLine(++n);
    Scroll(SB_THUMBPOSITION, 100);
    const std::string shown = StoredLine(100);
    // Several lines are logged without waiting for a refresh, so the view has to add up the drops
    // and apply them all in the one refresh that follows.
    int droppedTotal = 0;
    while (droppedTotal < 5) droppedTotal += LogLongLine(++n);
    ASSERT_TRUE(WaitForRefresh());
    EXPECT_EQ(topLine, 100 - droppedTotal);
    EXPECT_EQ(GetScrollPos(mainWindow, SB_VERT), topLine);
    EXPECT_TRUE(RowShows(0, shown));
    EXPECT_TRUE(RowsShowFrom(topLine));
}

TEST_F(LogView, AFollowingViewMovesOneRowALineWhileTheStoreDropsLines) {
    ASSERT_TRUE(ResizeToRows(20));
    int n = 0;
    while (LineStore.lineCount < 230) LogLongLine(++n);
    ASSERT_TRUE(WaitForRefresh());
    ASSERT_EQ(followBottom, 1);
    // Each line is painted at the refresh after it: the rows must be right
    // then, before and after the store starts dropping lines.
    int droppedTotal = 0;
    for (int i = 0; i < 30; ++i) {
        droppedTotal += LogLongLine(++n);
        ASSERT_TRUE(WaitForRefresh());
        SCOPED_TRACE("line " + std::to_string(n));
        EXPECT_EQ(topLine, scrollMax);
        EXPECT_TRUE(RowShows(visibleLines - 1, StoredLine(LineStore.lineCount)));
        ASSERT_TRUE(RowsShowFrom(topLine));
    }
    // Makes sure the loop really got as far as dropping. Without it the test could pass with a
    // store that still had room.
    EXPECT_GT(droppedTotal, 0);
}

TEST_F(LogView, AWindowTooLowForOneRowPaintsOnlyTheBand) {
    // One pixel short of a whole row, the largest height that still gives no visible line.
    ASSERT_TRUE(ResizeClient(500, BandHeight() + RowH() - 1));
    EXPECT_EQ(visibleLines, 0);
    AddLines(1, 30);
    Scroll(SB_TOP);
    Scroll(SB_PAGEDOWN);
    Scroll(SB_LINEUP);
    InvalidateRect(mainWindow, nullptr, TRUE);
    PumpTimes(3);
    EXPECT_EQ(Image().pixel(4, 4), qRgb(192, 192, 192));  // the band is painted
    QImage log = Image().copy(0, BandHeight(), Image().width(), RowH() - 1);
    EXPECT_TRUE(AllWhite(log));
    // With no rows only the bounds are checked, since the requests above must leave a usable top
    // line and not a particular one.
    EXPECT_GE(topLine, 1);
    EXPECT_LE(topLine, scrollMax);

    // Growing again shows the newest lines at the bottom.
    Scroll(SB_BOTTOM);
    ASSERT_TRUE(ResizeToRows(10));
    EXPECT_EQ(topLine, 21);
    EXPECT_TRUE(RowsShowFrom(21));
}

TEST_F(LogView, ResizingWhileFollowingKeepsTheLastLineInTheBottomRow) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    ASSERT_TRUE(ResizeToRows(30, 2));
    EXPECT_EQ(visibleLines, 30);
    EXPECT_EQ(topLine, 71);
    EXPECT_TRUE(RowsShowFrom(71));
    // While following, the top is worked out anew from the rows: 100 - 30 + 1 = 71 before, and 100
    // - 7 + 1 = 94 now.
    ASSERT_TRUE(ResizeToRows(7, 9));
    EXPECT_EQ(topLine, 94);
    EXPECT_TRUE(RowsShowFrom(94));

    // Not following: the top line stays, but never beyond the end.
    Scroll(SB_THUMBPOSITION, 90);
    ASSERT_TRUE(ResizeToRows(20));
    EXPECT_EQ(topLine, 81);
    EXPECT_TRUE(RowsShowFrom(81));
    ASSERT_TRUE(ResizeToRows(120));
    EXPECT_EQ(scrollMax, 1);
    EXPECT_EQ(topLine, 1);
    EXPECT_FALSE(ScrollBarShown());
    EXPECT_TRUE(RowsShowFrom(-19));
}

TEST_F(LogView, EraseScreenEmptiesTheViewAndFollowsAgain) {
    ASSERT_TRUE(ResizeToRows(20));
    AddLines(1, 100);
    // Scrolling away first turns following off, so the check for 1 below proves that erasing turns
    // it on again.
    Scroll(SB_TOP);
    PostMessage(mainWindow, WM_COMMAND, 2033, 0);
    PumpTimes(5);
    EXPECT_EQ(LineStore.lineCount, 0);
    EXPECT_EQ(topLine, 1);
    EXPECT_EQ(scrollMax, 1);
    EXPECT_EQ(followBottom, 1);
    for (int row = 0; row < 20; ++row) EXPECT_TRUE(RowIsWhite(row)) << row;
    EXPECT_FALSE(ScrollBarShown());
    AddLines(1, 1);
    EXPECT_TRUE(RowShows(19, LineText(1)));
}
