// The reason a run failed, on standard error: an unattended run shows the
// log's error and watchdog lines and its boxes as "kovlan: ..." lines, an
// error that is logged and then boxed once; a window run keeps its boxes'
// "KOVCOM: ..." lines and shows no log line there.
#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "platform/ui/dialog.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"

namespace {

struct Shown {
    const char* name;
    bool batch;
    const char* logLine;  // null: none
    const char* box;      // null: none
    const char* boxAfterwards;
    std::string err;  // what standard error gets
};

void PrintTo(const Shown& c, std::ostream* out) { *out << c.name; }

class ErrorLines : public testing::TestWithParam<Shown> {
protected:
    void SetUp() override {
        LogInCurrentDirectory();
        TestFlags = TestFlagsRecord{};
    }
    void TearDown() override {
        LogEchoErrors(false);
        PlatformBoxLinesNamed(nullptr);
        PlatformBoxesAsLines(0);
    }
};

}  // namespace

TEST_P(ErrorLines, GoToStandardErrorOnceWithOnePrefix) {
    const Shown& c = GetParam();
    PlatformBoxesAsLines(1);
    if (c.batch) {
        PlatformBoxLinesNamed("kovlan");
        LogEchoErrors(true);
    }
    testing::internal::CaptureStderr();
    if (c.logLine != nullptr) LogLine(c.logLine);
    if (c.box != nullptr) ErrorBox(c.box);
    if (c.boxAfterwards != nullptr) ErrorBox(c.boxAfterwards);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ErrorLines,
    testing::Values(
        Shown{"BatchLoggedAndBoxed", true, "*** File not found: /w/gone.dat ***", "File not found:\n/w/gone.dat",
              nullptr, "kovlan: File not found: /w/gone.dat\n"},
        // The box's sentence ends in a full stop that the log line lacks.
        Shown{"BatchBoxWithAFullStop", true, "*** Not enough memory to queue responses ***",
              "Not enough memory to queue responses.", nullptr, "kovlan: Not enough memory to queue responses\n"},
        // A box that says more than the line is shown.
        Shown{"BatchBoxThatSaysMore", true, "*** Transmitter underrun ***",
              "Transmitter underrun.\n\nComputer is too busy or too slow to keep transmit buffers full.", nullptr,
              "kovlan: Transmitter underrun\n"
              "kovlan: Transmitter underrun. Computer is too busy or too slow to keep transmit buffers full.\n"},
        // Each logged line stands for one box only.
        Shown{"BatchTheSameErrorTwice", true, "*** Cannot write /w/KOV_COM1.LOG: No space left on device ***",
              "Cannot write /w/KOV_COM1.LOG:\n\nNo space left on device",
              "Cannot write /w/KOV_COM1.LOG:\n\nNo space left on device",
              "kovlan: Cannot write /w/KOV_COM1.LOG: No space left on device\n"
              "kovlan: Cannot write /w/KOV_COM1.LOG: No space left on device\n"},
        Shown{"BatchBoxOnly", true, nullptr, "Error opening file list:\n\n/w/list.txt", nullptr,
              "kovlan: Error opening file list: /w/list.txt\n"},
        Shown{"BatchWatchdogLine", true, "*** No answer from the far end for 5 s ***", nullptr, nullptr,
              "kovlan: No answer from the far end for 5 s\n"},
        Shown{"BatchOrdinaryLinesStayInTheLog", true, "Round trip: 4 ms", nullptr, nullptr, ""},
        Shown{"WindowKeepsItsBoxLines", false, "*** File not found: /w/gone.dat ***", "File not found:\n/w/gone.dat",
              nullptr, "KOVCOM: File not found: /w/gone.dat\n"}),
    [](const testing::TestParamInfo<Shown>& info) { return std::string(info.param.name); });
