// An unattended run paints no log line unless it shows its window: the
// program's real start-up with the options of such a run, then lines logged
// as a test logs them while the pump runs past the view's refresh.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/shell.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "display/log_view.h"
#include "engine/drivers.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_window.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"

namespace {

class BatchPainting : public testing::Test {
protected:
    // What the run's options set beyond the shared records goes back, so the
    // tests after this one in the process see the window's program.
    void TearDown() override {
        ReadArguments(0, nullptr, nullptr, 0);
        FreezeSettingsFile(0);
        PlatformBoxesAsLines(0);
        SetSlaveEndsWithMaster(false);
    }

    static void StartWith(std::vector<std::string> args) {
        std::vector<char*> words;
        for (std::string& a : args) words.push_back(a.data());
        char error[256];
        ASSERT_EQ(ReadArguments(static_cast<int>(words.size()), words.data(), error, sizeof error), START_BATCH)
            << error;
        ASSERT_EQ(StartProgram(""), 1);
        // The run's command stays unread: only the log is of interest here.
        TakeQueuedCommands();
        PumpTimes(10);
    }

    // The log area's pixels after 40 lines and 300 ms of pumping.
    static bool LinesPainted() {
        const QImage& image = PlatformWindowImage(mainWindow);
        const QImage before = image.copy(logRect.left, logRect.top, logRect.right - logRect.left,
                                         logRect.bottom - logRect.top);
        for (int n = 1; n <= 40; ++n) LogLine(("A record of the test, number " + std::to_string(n)).c_str());
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) PumpTimes(1);
        EXPECT_EQ(LineStore.lineCount, 40);
        return image.copy(logRect.left, logRect.top, logRect.right - logRect.left, logRect.bottom - logRect.top) !=
               before;
    }
};

}  // namespace

TEST_F(BatchPainting, OnlyARunThatShowsItsWindowPaintsTheLog) {
    struct Case {
        std::vector<std::string> args;
        bool painted;
    };
    const Case cases[] = {
        {{"--slave", "--port", "COM1"}, false},
        {{"--master", "--port", "COM1", "--idle-timeout", "5"}, false},
        {{"--slave", "--port", "COM1", "--show"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.painted ? " --show" : ""));
        StartWith(c.args);
        ASSERT_GT(visibleLines, 0);
        EXPECT_EQ(LinesPainted(), c.painted);
        ResetProgramState();
        TearDown();
    }
}
