// The real window under an X server (Xvfb): it appears with the port title,
// and the Alt+2 accelerator switches the port.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool).size() > 0; }

pid_t StartXvfb(const std::string& display) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        freopen("/dev/null", "w", stderr);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(99);
    }
    return pid;
}

}  // namespace

TEST(Window, AppearsWithThePortTitleAndAltTwoSwitchesThePort) {
    if (!Have("Xvfb") || !Have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    std::string display = ":" + std::to_string(200 + getpid() % 500);
    pid_t xvfb = StartXvfb(display);
    std::string env = "DISPLAY=" + display + " ";
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = Shell(env + "xdotool getdisplaygeometry 2>/dev/null").size() > 0;
        if (!up) SleepMs(50);
    }
    ASSERT_TRUE(up) << "Xvfb did not start";

    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    std::string dir = TestDir() + "/work";
    Copy copy = StartCopy(dir, {}, "window");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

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
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
}
