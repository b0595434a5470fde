// The real window under an X server (Xvfb): it appears with the port title,
// the Alt+2 accelerator switches the port, and under a window manager the
// stored placement comes back as it was saved, start after start, for the
// main window and for the throughput chart.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

TEST(Window, AppearsWithThePortTitleAndAltTwoSwitchesThePort) {
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    XServer x = StartXServer();
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    std::string env = "DISPLAY=" + x.display + " ";

    std::string dir = TestDir() + "/work";
    Copy copy = StartCopyOnDisplay(dir, {}, "window", x);

    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        window = Shell(env + "xdotool search --name '^COM1:$' 2>/dev/null | head -1");
        if (window.empty()) SleepMs(50);
    }
    ASSERT_FALSE(window.empty()) << ReadFileText(copy.errPath);
    Shell(env + "xdotool key --window " + window + " alt+2");
    std::string title;
    for (int i = 0; i < 100 && title != "COM2:"; ++i) {
        SleepMs(50);
        title = Shell(env + "xdotool getwindowname " + window);
    }
    EXPECT_EQ(title, "COM2:");

    EXPECT_EQ(CloseCopy(copy), 0);
    EXPECT_NE(ReadFileText(dir + "/KOVLAN.INI").find("[FirstCopy]\nPort=2\n"), std::string::npos)
        << ReadFileText(dir + "/KOVLAN.INI");
    StopXServer(x);
}

namespace {

// The copy's window id once it shows the title, "" after 10 s.
std::string WaitForWindow(const std::string& env, const std::string& title) {
    for (int i = 0; i < 200; ++i) {
        std::string window = Shell(env + "xdotool search --name '^" + title + "$' 2>/dev/null | head -1");
        if (!window.empty()) return window;
        SleepMs(50);
    }
    return "";
}

// Waits (bounded) until the window manager has framed the window.
bool WaitForFrame(const std::string& env, const std::string& window) {
    for (int i = 0; i < 200; ++i) {
        if (Shell(env + "xprop -id " + window + " _NET_FRAME_EXTENTS 2>/dev/null").find("=") != std::string::npos)
            return true;
        SleepMs(50);
    }
    return false;
}

// The values of the given keys in a settings file, "KEY=VALUE " each.
std::string Values(const std::string& ini, const char* const* keys) {
    std::string values;
    for (const std::string& line : Lines(ini))
        for (const char* const* key = keys; *key != nullptr; ++key)
            if (line.rfind(*key, 0) == 0) values += line + " ";
    return values;
}

// A window whose placement is stored: the settings it starts from, the key
// that opens it in the main window (none for the main window itself), its
// title, and the stored keys that are to come back as they were.
struct StoredWindow {
    const char* name;
    const char* ini;
    const char* openKey;
    const char* title;
    const char* keys[6];  // ends at the first null
    const char* stored;
};

void PrintTo(const StoredWindow& c, std::ostream* out) { *out << c.name; }

class UnderAWindowManager : public testing::TestWithParam<StoredWindow> {};

}  // namespace

TEST_P(UnderAWindowManager, TheStoredPlacementComesBackAsItWasStartAfterStart) {
    const StoredWindow& c = GetParam();
    if (!Have("Xvfb") || !Have("xdotool") || !Have("openbox") || !Have("xprop"))
        GTEST_SKIP() << "needs Xvfb, xdotool, xprop and openbox";
    XServer x = StartXServer();
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    pid_t manager = StartWindowManager(x);
    ASSERT_GT(manager, 0) << "openbox did not start";
    const std::string env = "DISPLAY=" + x.display + " ";
    const std::string dir = TestDir() + "/work";
    WriteFileText(dir + "/KOVLAN.INI", c.ini);

    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Copy copy = StartCopyOnDisplay(dir, {}, "window", x);
        std::string window = WaitForWindow(env, "COM1:");
        ASSERT_FALSE(window.empty()) << ReadFileText(copy.errPath);
        ASSERT_TRUE(WaitForFrame(env, window));
        if (c.openKey != nullptr) {
            Shell(env + "xdotool key --window " + window + " " + c.openKey);
            window = WaitForWindow(env, c.title);
            ASSERT_FALSE(window.empty()) << ReadFileText(copy.errPath);
            ASSERT_TRUE(WaitForFrame(env, window));
        }
        SleepMs(500);  // the copy sizes its window once the frame is known
        EXPECT_EQ(CloseCopy(copy), 0);
        EXPECT_EQ(Values(ReadFileText(dir + "/KOVLAN.INI"), c.keys), c.stored);
    }
    StopProcess(manager);
    StopXServer(x);
}

INSTANTIATE_TEST_SUITE_P(Window, UnderAWindowManager,
                         testing::Values(StoredWindow{"MainWindow",
                                                      "[FirstCopy]\nX=100\nY=80\nWidth=600\nHeight=420\nShow=1\n",
                                                      nullptr,
                                                      "COM1:",
                                                      {"X=", "Y=", "Width=", "Height=", "Show="},
                                                      "X=100 Y=80 Width=600 Height=420 Show=1 "},
                                         StoredWindow{
                                             "Chart",
                                             "[FirstCopy]\nChartX=200\nChartY=150\nChartWidth=500\nChartHeight=320\n",
                                             "F5",
                                             "Kovlan Throughput",
                                             {"ChartX=", "ChartY=", "ChartWidth=", "ChartHeight="},
                                             "ChartX=200 ChartY=150 ChartWidth=500 ChartHeight=320 "}),
                         [](const testing::TestParamInfo<StoredWindow>& info) { return info.param.name; });
