// A close request (SIGTERM) while a message box is open on a real display
// (Xvfb): the box closes as cancelled, and the request goes on to the main
// window, which closes and saves the settings as on any close.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

TEST(CloseRequest, ClosesAnOpenMessageBoxAndThenTheWindow) {
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    XServer x = StartXServer();
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    const std::string env = "DISPLAY=" + x.display + " ";

    // A master whose port does not exist: the port error box opens and
    // waits for someone to press OK.
    const std::string dir = TestDir() + "/work";
    WriteFileText(dir + "/KOVLAN.INI", "[FirstCopy]\nPort=1\n[Ports]\nCOM1=" + dir + "/no-such-device\n");
    Copy copy = StartCopyOnDisplay(dir, {"-S"}, "box", x);
    std::string box;
    for (int i = 0; i < 200 && box.empty(); ++i) {
        box = Shell(env + "xdotool search --onlyvisible --name '^KOVCOM$' 2>/dev/null | head -1");
        if (box.empty()) SleepMs(50);
    }
    bool boxOpen = !box.empty();
    SleepMs(300);  // the box's loop runs

    SignalCopy(copy, SIGTERM);
    int status = WaitCopyExit(copy, 5000);
    if (status == -1) CloseCopy(copy);
    const std::string ini = ReadFileText(dir + "/KOVLAN.INI");
    StopXServer(x);

    ASSERT_TRUE(boxOpen) << "no box appeared\n" << ReadFileText(copy.errPath);
    EXPECT_EQ(status, 0) << "one close request did not close the box and the window";
    // Closed as any close is: the settings were saved.
    EXPECT_NE(ini.find("[General]"), std::string::npos) << ini;
}
