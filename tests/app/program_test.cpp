// The program as a whole process: started offscreen in an empty directory and
// closed by a signal, it saves its settings; a second copy in the same
// directory writes only its own section, while copies in other directories,
// and a copy started after one was killed, are first copies.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace {

// Runs the built program as a child process and judges it from outside, by its exit status and the
// settings file it leaves. The tests start copies with StartCopy, give them time to come up, end
// them with a signal and reap them before reading what they wrote to KOVLAN.INI. The directory a
// copy starts in decides which other copies it meets, so the tests differ mainly in directories
// and in the order copies start and end.
pid_t StartCopy(const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves by _exit so that the test program's own exit handlers do not run twice.
        // Status 98 means the directory could not be entered, 99 that the program could not be
        // executed.
        if (chdir(dir.c_str()) != 0) _exit(98);
        execl(KOVLAN_BUILD_DIR "/kovlan", "kovlan", static_cast<char*>(nullptr));
        _exit(99);
    }
    return pid;
}

// Waits at most timeoutMs for the process to end; returns its exit status or -1.
int WaitExit(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        // Death by a signal gives 200, so a copy that SIGTERM simply killed does not pass for one
        // that closed itself with 0.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Out of time: the copy is killed and reaped so that it does not linger into later tests.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Stops at "FileList=" because that value begins with the test's directory and is checked
// separately.
const std::string kDefaults = std::string(DEFAULT_SHARED_SECTIONS) +
                              "[FirstCopy]\n"
                              "Port=1\n"
                              "LogComment=Throughput Test\n"
                              "FileList=";

}  // namespace

TEST(Program, SigtermClosesTheWindowAndSavesEveryDefault) {
    std::string dir = TestDir() + "/work";
    pid_t pid = StartCopy(dir);
    ASSERT_TRUE(WaitForFile(dir + "/KOVLAN.LCK", 10000));
    Pause(800);
    kill(pid, SIGTERM);
    ASSERT_EQ(WaitExit(pid, 10000), 0);

    std::string ini = ReadFileText(dir + "/KOVLAN.INI");
    ASSERT_EQ(ini.substr(0, kDefaults.size()), kDefaults) << ini;
    // The assertion above must come first: substr throws when the text is shorter than the
    // defaults.
    std::string rest = ini.substr(kDefaults.size());
    // 12 is the length of "/KOVLAN.TXT" and its newline.
    EXPECT_EQ(rest.substr(0, dir.size() + 12), dir + "/KOVLAN.TXT\n");
    for (const char* key : {"\nX=", "\nY=", "\nWidth=", "\nHeight=", "\nShow=1\n"})
        EXPECT_NE(rest.find(key), std::string::npos) << key;
}

TEST(Program, ASecondCopyWritesOnlyItsOwnSection) {
    std::string dir = TestDir() + "/work";
    pid_t first = StartCopy(dir);
    ASSERT_TRUE(WaitForFile(dir + "/KOVLAN.LCK", 10000));
    Pause(800);
    pid_t second = StartCopy(dir);
    // The first copy's lock file is already there, so waiting for it would say nothing about the
    // second copy; a fixed pause is used instead.
    Pause(1200);
    kill(second, SIGTERM);
    ASSERT_EQ(WaitExit(second, 10000), 0);
    std::string ini = ReadFileText(dir + "/KOVLAN.INI");
    EXPECT_EQ(ini.find("[General]"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("[FirstCopy]"), std::string::npos) << ini;
    EXPECT_EQ(ini.rfind("[SecondCopy]\nPort=1\nLogComment=Throughput Test\n", 0), 0u) << ini;

    kill(first, SIGTERM);
    ASSERT_EQ(WaitExit(first, 10000), 0);
    ini = ReadFileText(dir + "/KOVLAN.INI");
    // The first copy's save has to add its sections and still keep the one the second copy wrote.
    EXPECT_NE(ini.find("[General]"), std::string::npos);
    EXPECT_NE(ini.find("[FirstCopy]"), std::string::npos);
    EXPECT_NE(ini.find("[SecondCopy]"), std::string::npos);
}

namespace {
// True when the settings file a copy left is a first copy's: every shared
// section and its own section [FirstCopy], no [SecondCopy].
bool WrittenByAFirstCopy(const std::string& dir) {
    std::string ini = ReadFileText(dir + "/KOVLAN.INI");
    return ini.find("[General]") != std::string::npos && ini.find("[FirstCopy]") != std::string::npos &&
           ini.find("[SecondCopy]") == std::string::npos;
}
}  // namespace

TEST(Program, CopiesInOtherDirectoriesAreFirstCopiesEach) {
    const std::string a = TestDir() + "/work/a";
    const std::string b = TestDir() + "/work/b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    pid_t first = StartCopy(a);
    ASSERT_TRUE(WaitForFile(a + "/KOVLAN.LCK", 10000));
    Pause(800);
    pid_t other = StartCopy(b);
    ASSERT_TRUE(WaitForFile(b + "/KOVLAN.LCK", 10000));
    Pause(800);
    kill(other, SIGTERM);
    ASSERT_EQ(WaitExit(other, 10000), 0);
    kill(first, SIGTERM);
    ASSERT_EQ(WaitExit(first, 10000), 0);
    EXPECT_TRUE(WrittenByAFirstCopy(a)) << ReadFileText(a + "/KOVLAN.INI");
    EXPECT_TRUE(WrittenByAFirstCopy(b)) << ReadFileText(b + "/KOVLAN.INI");
}

TEST(Program, AKilledCopyLeavesNoStaleLock) {
    const std::string dir = TestDir() + "/work";
    pid_t killed = StartCopy(dir);
    ASSERT_TRUE(WaitForFile(dir + "/KOVLAN.LCK", 10000));
    Pause(800);
    kill(killed, SIGKILL);
    // Reaping waits until the killed process is really gone, so the next copy cannot meet it still
    // running.
    waitpid(killed, nullptr, 0);
    pid_t next = StartCopy(dir);
    Pause(1200);
    kill(next, SIGTERM);
    ASSERT_EQ(WaitExit(next, 10000), 0);
    EXPECT_TRUE(WrittenByAFirstCopy(dir)) << ReadFileText(dir + "/KOVLAN.INI");
}
