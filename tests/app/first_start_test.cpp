// What the window says on a first start in a directory without KOVLAN.INI
// (on the screen only), and the "Cannot start" notice of the commands that
// start another program when none opens what they ask for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/main_window.h"
#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Compares what the program puts on the screen, on standard error and in its log with exact
// expected text, first for starts with and without a settings file or file list, then for commands
// that must launch an editor or the help page. The parameter rows mark the working directory with
// "@", and this function supplies the real path at run time. PATH and the argument words belong to
// the whole process, so the tests that change them also put them back.
std::string Work() { return std::filesystem::current_path().string(); }

struct FirstStart {
    const char* name;
    const char* ini;                 // null: no KOVLAN.INI
    bool list;                       // the file list KOVLAN.TXT exists
    std::vector<std::string> lines;  // the screen's lines; "@" stands for the working directory
};

// GoogleTest calls this to print a row in a failure message; without it the row would appear as a
// dump of its bytes.
void PrintTo(const FirstStart& c, std::ostream* out) { *out << c.name; }

class FirstStartLines : public testing::TestWithParam<FirstStart> {};

}  // namespace

TEST_P(FirstStartLines, ShowOnTheScreenOnlyWhenThereWasNoSettingsFile) {
    const FirstStart& c = GetParam();
    // An empty string differs from null here: it creates a KOVLAN.INI of zero length. The
    // EmptySettingsFile row expects no lines then, so the file's presence decides and not its
    // content.
    if (c.ini != nullptr) WriteFileText("KOVLAN.INI", c.ini);
    if (c.list) WriteFileText("KOVLAN.TXT", "");
    ASSERT_EQ(StartProgram(""), 1);
    std::vector<std::string> expected;
    // The line is copied because the row is const. With /tmp/w as the working directory,
    // "@/KOVLAN.TXT" becomes "/tmp/w/KOVLAN.TXT"; only the first "@" of a line is replaced.
    for (std::string line : c.lines) {
        std::size_t at = line.find('@');
        if (at != std::string::npos) line.replace(at, 1, Work());
        expected.push_back(line);
    }
    // The whole lists are compared, so an extra line, a missing one or a changed order fails, and
    // a row without lines demands an empty screen.
    EXPECT_EQ(ScreenLines(), expected);
    // A test's LOG file never gets them: it holds what the tests did.
    OnCommand(CMD_ERASE_SCREEN);
    EXPECT_EQ(ReadFileText("KOV_COM1.LOG").find("KOVLAN.INI"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FirstStartLines,
    testing::Values(FirstStart{"EmptyDirectory",
                               nullptr,
                               false,
                               {"No KOVLAN.INI in this directory: the settings are the defaults.",
                                "COM1 is /dev/ttyS0 (this copy's port)", "COM2 is /dev/ttyS1", "COM3 is /dev/ttyS2",
                                "COM4 is /dev/ttyS3",
                                "The keys COM1 to COM4 of section [Ports] in KOVLAN.INI set each port's device.",
                                "The file list @/KOVLAN.TXT is missing: Edit File List (FileList menu) makes one."}},
                    FirstStart{"ListThereButNoSettings",
                               nullptr,
                               true,
                               {"No KOVLAN.INI in this directory: the settings are the defaults.",
                                "COM1 is /dev/ttyS0 (this copy's port)", "COM2 is /dev/ttyS1", "COM3 is /dev/ttyS2",
                                "COM4 is /dev/ttyS3",
                                "The keys COM1 to COM4 of section [Ports] in KOVLAN.INI set each port's device."}},
                    FirstStart{"SettingsFileThere", "[FirstCopy]\nPort=2\n", false, {}},
                    FirstStart{"EmptySettingsFile", "", false, {}}),
    [](const testing::TestParamInfo<FirstStart>& info) { return std::string(info.param.name); });

TEST(FirstStartLinesInBatch, AnUnattendedRunShowsNone) {
    std::vector<std::string> words = {"--slave"};
    std::vector<char*> argv;
    // The loop must take each word by reference: argv points into the strings held by words, and a
    // pointer into a loop copy would dangle.
    for (std::string& w : words) argv.push_back(w.data());
    SetArgumentWords(static_cast<int>(argv.size()), argv.data());
    char error[128];
    ASSERT_EQ(ReadArguments(static_cast<int>(argv.size()), argv.data(), error, sizeof error), 1);
    ASSERT_EQ(StartProgram(""), 1);
    for (const std::string& line : ScreenLines()) EXPECT_EQ(line.find("KOVLAN.INI"), std::string::npos) << line;
    TakeQueuedCommands();
    // The arguments are read again with no words, so that --slave does not carry over into a later
    // test of this process.
    ReadArguments(0, nullptr, error, sizeof error);
    SetArgumentWords(0, nullptr);
}

namespace {

struct Opener {
    const char* name;
    uint16_t command;
    const char* notepad;
    const char* what;  // after "Cannot start "; "@" stands for the working directory
};

void PrintTo(const Opener& c, std::ostream* out) { *out << c.name; }

// PATH names an empty directory while a test runs: no editor, no xdg-open.
class CannotStart : public testing::TestWithParam<Opener> {
protected:
    // The order matters: PATH is narrowed before the program starts, the screen is erased so that
    // the start's own lines are not taken for the command's, and the editor name is set last
    // because starting loads Settings.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // Copied, because the pointer from getenv may no longer be valid after setenv.
        savedPath_ = path != nullptr ? path : "";
        std::filesystem::create_directories(TestDir() + "/no-programs");
        setenv("PATH", (TestDir() + "/no-programs").c_str(), 1);
        ASSERT_EQ(StartProgram(""), 1);
        EraseScreen();
        CopyText(Settings.Notepad, GetParam().notepad, sizeof Settings.Notepad);
    }
    // GoogleTest runs this even when an ASSERT in SetUp has failed, so PATH is restored in that
    // case too.
    void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }
    std::string What() {
        std::string what = GetParam().what;
        std::size_t at = what.find('@');
        if (at != std::string::npos) what.replace(at, 1, Work());
        return what;
    }

private:
    std::string savedPath_;
};

}  // namespace

TEST_P(CannotStart, ABoxSaysSoWhenNoTestRuns) {
    testing::internal::CaptureStderr();
    OnCommand(GetParam().command);
    // Offscreen, a box is its "caption: text" line on standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "KOVCOM: Cannot start " + What() + "\n");
    EXPECT_TRUE(ScreenLines().empty());
}

TEST_P(CannotStart, AScreenLineSaysSoDuringATestAndNoBoxOpens) {
    // Just the flag is set and no real test runs; the flag is enough to move the notice from a box
    // to the screen.
    TestFlags.testRunning = 1;
    testing::internal::CaptureStderr();
    OnCommand(GetParam().command);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    TestFlags.testRunning = 0;
    EXPECT_EQ(ScreenLines(), (std::vector<std::string>{"*** Cannot start " + What() + " ***"}));
    EXPECT_EQ(ReadFileText("KOV_COM1.LOG").find("Cannot start"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, CannotStart,
                         testing::Values(Opener{"EditFileListWithTheDefaultEditor", CMD_EDIT_LIST, "NOTEPAD",
                                                "NOTEPAD @/KOVLAN.TXT"},
                                         Opener{"EditFileListWithAMissingEditor", CMD_EDIT_LIST, "no-such-editor",
                                                "no-such-editor @/KOVLAN.TXT"},
                                         Opener{"DisplayLogFile", CMD_DISPLAY_LOG, "NOTEPAD", "NOTEPAD @/KOV_COM1.LOG"},
                                         Opener{"Help", CMD_HELP, "NOTEPAD", "the help page (KOVLAN.HLP)"}),
                         [](const testing::TestParamInfo<Opener>& info) { return std::string(info.param.name); });

TEST(EditFileList, MakesAMissingListSoTheEditorCanOpenIt) {
    ASSERT_EQ(StartProgram(""), 1);
    EXPECT_FALSE(std::filesystem::exists("KOVLAN.TXT"));
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    // An editor that does nothing: the list is made before it starts.
    const std::string bin = TestDir() + "/editor-bin";
    std::filesystem::create_directories(bin);
    // exit is built into the shell, so the script needs no program from PATH, which holds just
    // this directory during the command.
    WriteScript(bin + "/quiet-editor", "exit 0\n");
    setenv("PATH", bin.c_str(), 1);
    CopyText(Settings.Notepad, "quiet-editor", sizeof Settings.Notepad);
    testing::internal::CaptureStderr();
    OnCommand(CMD_EDIT_LIST);
    std::string err = testing::internal::GetCapturedStderr();
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(std::filesystem::is_regular_file("KOVLAN.TXT"));
    // A missing file also reads as "", so it is the check above that proves the list was made.
    EXPECT_EQ(ReadFileText("KOVLAN.TXT"), "");
}
