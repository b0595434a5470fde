// The real window under an X server (Xvfb): it appears with the port title,
// and the Alt+2 accelerator switches the port.
#include <gtest/gtest.h>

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
