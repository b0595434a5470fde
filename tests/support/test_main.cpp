// Test start-up: every test process runs on Qt's offscreen platform, in a fresh
// working directory of its own (where copies keep their lock), with its own
// per-user run directory, so that tests never see each other's settings, log
// files or copy locks.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/test_state.h"
#include "platform/base/win.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {
std::string g_testDir;

// Every test starts in an empty "work" folder: what one test leaves behind
// (log files, settings, lists) is never seen by the next one when the whole
// binary runs in one process.
class FreshWorkDir : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        const std::string work = g_testDir + "/work";
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
        std::filesystem::create_directories(work, ignored);
        if (chdir(work.c_str()) != 0) std::abort();
        // The engine's host and the display's hooks are the program's own.
        ConnectProgramParts();
    }
    // What one test built of the program (windows, the open port, the shared
    // records) is taken down before the next begins.
    void OnTestEnd(const testing::TestInfo&) override { ResetProgramState(); }
};
}  // namespace

const std::string& TestDir() { return g_testDir; }

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char tmpl[] = "/tmp/kovlan-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) return 99;
    g_testDir = dir;
    std::filesystem::create_directories(g_testDir + "/run");
    std::filesystem::permissions(g_testDir + "/run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(g_testDir + "/work");
    setenv("XDG_RUNTIME_DIR", (g_testDir + "/run").c_str(), 1);
    if (chdir((g_testDir + "/work").c_str()) != 0) return 99;

    QApplication app(argc, argv);
    // Tests pump a given number of times or until a time, as the program's
    // own timed waits do after asking for their wake-up; each idle wait here
    // ends after 20 ms at most so such loops always come round.
    SetLongestIdleWait(20);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshWorkDir);
    int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(g_testDir, ignored);
    return result;
}
