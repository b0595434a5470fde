// The stored window placement at start-up: taken where enough of the window
// falls on a screen at a size that shows the menu and the status band,
// otherwise the default placement, with the stored values kept until the
// window is moved; and a stored show state that would hide the window.
#include <gtest/gtest.h>

#include <QWidget>
#include <ostream>
#include <string>

#include "app/main_window.h"
#include "app/shell.h"
#include "display/status_panel.h"
#include "platform/ui/qt_window.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

RECT WindowRect() {
    RECT r;
    GetWindowRect(mainWindow, &r);
    return r;
}

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

// Starts the program on a settings file with the placement given and
// returns the window's rectangle; the program is taken down again first.
RECT StartWithPlacement(int x, int y, int width, int height) {
    ResetProgramState();
    auto n = [](int v) { return std::to_string(static_cast<uint16_t>(v)); };
    WriteFileText("KOVLAN.INI", "[FirstCopy]\nX=" + n(x) + "\nY=" + n(y) + "\nWidth=" + n(width) +
                                    "\nHeight=" + n(height) + "\nShow=1\n");
    EXPECT_EQ(StartProgram(""), 1);
    PumpTimes(3);
    return WindowRect();
}

// The default placement, and the smallest size the window takes.
struct Reference {
    RECT defaultRect;
    POINT minimum;
    int screenWidth;
    int screenHeight;
};

Reference TakeReference() {
    ResetProgramState();
    WriteFileText("KOVLAN.INI", "");
    Reference ref{};
    EXPECT_EQ(StartProgram(""), 1);
    PumpTimes(3);
    ref.defaultRect = WindowRect();
    MINMAXINFO info{};
    AnswerMinMaxInfo(&info);
    ref.minimum = info.ptMinTrackSize;
    ref.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    ref.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    return ref;
}

struct PlacementCase {
    const char* name;
    // The stored placement, worked out from the reference: x, y, width, height.
    RECT (*place)(const Reference&);
    bool taken;
};

void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

RECT At(int x, int y, int width, int height) { return RECT{x, y, x + width, y + height}; }
// A roomy size, well above the smallest.
int Wide(const Reference& r) { return r.minimum.x + 100; }
int High(const Reference& r) { return r.minimum.y + 100; }

class StoredPlacement : public testing::TestWithParam<PlacementCase> {};

}  // namespace

TEST_P(StoredPlacement, IsTakenOnlyWhereTheWindowCanBeSeenAndUsed) {
    const PlacementCase& c = GetParam();
    const Reference ref = TakeReference();
    // The smallest size is the menu bar and the band over the frame.
    EXPECT_GT(ref.minimum.x, 100);
    EXPECT_GT(ref.minimum.y, 50);
    const RECT asked = c.place(ref);
    const int w = asked.right - asked.left, h = asked.bottom - asked.top;
    const RECT shown = StartWithPlacement(asked.left, asked.top, w, h);
    if (c.taken) {
        EXPECT_TRUE(Same(shown, asked)) << Text(shown) << " for " << Text(asked);
        return;
    }
    EXPECT_TRUE(Same(shown, ref.defaultRect)) << Text(shown) << " not the default " << Text(ref.defaultRect);
    // The stored values stay until the window is moved.
    EXPECT_EQ(Settings.X, static_cast<int16_t>(asked.left));
    EXPECT_EQ(Settings.Y, static_cast<int16_t>(asked.top));
    EXPECT_EQ(Settings.Width, static_cast<int16_t>(w));
    EXPECT_EQ(Settings.Height, static_cast<int16_t>(h));
    PlatformWidget(mainWindow)->move(shown.left + 10, shown.top + 20);
    PumpTimes(3);
    EXPECT_EQ(Settings.X, shown.left + 10);
    EXPECT_EQ(Settings.Y, shown.top + 20);
    EXPECT_EQ(Settings.Width, shown.right - shown.left);
    EXPECT_EQ(Settings.Height, shown.bottom - shown.top);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredPlacement,
    testing::Values(
        PlacementCase{"OnTheScreen", [](const Reference& r) { return At(40, 30, Wide(r), High(r)); }, true},
        // X=-99999 is read as a 16-bit value: far right of any screen.
        PlacementCase{"FarOffTheRight",
                      [](const Reference& r) { return At(static_cast<int16_t>(-99999), 30, Wide(r), High(r)); }, false},
        // 100 pixels across on the screen are enough, 99 are not; the same
        // for 50 and 49 pixels down.
        PlacementCase{"HundredPixelsAcross",
                      [](const Reference& r) { return At(r.screenWidth - 100, 30, Wide(r), High(r)); }, true},
        PlacementCase{"NinetyNinePixelsAcross",
                      [](const Reference& r) { return At(r.screenWidth - 99, 30, Wide(r), High(r)); }, false},
        PlacementCase{"FiftyPixelsDown",
                      [](const Reference& r) { return At(40, r.screenHeight - 50, Wide(r), High(r)); }, true},
        PlacementCase{"FortyNinePixelsDown",
                      [](const Reference& r) { return At(40, r.screenHeight - 49, Wide(r), High(r)); }, false},
        // Sizes: none, the smallest, a pixel less in either direction.
        PlacementCase{"NoWidth", [](const Reference& r) { return At(40, 30, 0, High(r)); }, false},
        // The size the window has to have (the menu bar and the status band
        // in the frame) is taken; one whose client area cannot hold the
        // band's cells, or the band under the menu bar, is not.
        PlacementCase{"TheSmallestSize", [](const Reference& r) { return At(40, 30, r.minimum.x, r.minimum.y); }, true},
        PlacementCase{"NarrowerThanTheBand",
                      [](const Reference& r) { return At(40, 30, StatusBandMinimumWidth() - 1, High(r)); }, false},
        PlacementCase{"LowerThanMenuAndBand",
                      [](const Reference& r) { return At(40, 30, Wide(r), StatusBandHeight()); }, false}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(StoredShow, AValueThatWouldHideTheWindowIsTakenAsNormal) {
    WriteFileText("KOVLAN.INI", "[FirstCopy]\nShow=0\n");
    ASSERT_EQ(StartProgram(""), 1);
    EXPECT_TRUE(PlatformWidget(mainWindow)->isVisible());
    EXPECT_FALSE(IsIconic(mainWindow));
    EXPECT_FALSE(IsZoomed(mainWindow));
    EXPECT_EQ(Settings.Show, 1);
}
