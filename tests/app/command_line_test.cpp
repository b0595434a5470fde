// The command tail: options post the start and slave commands, words name the
// file list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/main_window.h"
#include "app/shell.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

// One row gives a tail and the directory it runs in, then the outcome expected: the command codes
// in queue order, the file list setting, and how often the unknown-flag message reaches stderr. An
// unknown flag doesn't stop the parse: "-x LIST.TXT" expects one message and still
// "/test/LIST.TXT".
struct CommandLineCase {
    const char* tail;
    const char* workDir;
    std::vector<WPARAM> commands;
    const char* fileList;  // null: unchanged
    int unknownFlagBoxes;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

// Searches again one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2. A text without the piece gives 0.
int CountOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_P(CommandLine, PostsCommandsAndSetsFileList) {
    const CommandLineCase& c = GetParam();
    ASSERT_EQ(StartProgram(""), 1);
    // Empties the queue after start-up, so the comparison below sees only what the tail posts.
    TakeQueuedCommands();
    // Set after StartProgram and before the parse, because a word without a separator is joined to
    // this directory.
    std::strcpy(workDir, c.workDir);
    // A known value that no row's tail produces, so a null fileList can be checked as "still
    // this".
    std::strcpy(Settings.FileList, "/stored/LIST.TXT");

    testing::internal::CaptureStderr();
    ProcessCommandLine(c.tail);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(TakeQueuedCommands(), c.commands);
    EXPECT_STREQ(Settings.FileList, c.fileList ? c.fileList : "/stored/LIST.TXT");
    EXPECT_EQ(CountOf(err, "KOVCOM: Unknown flag on command line."), c.unknownFlagBoxes) << err;
}

// The rows fix the parsing rules: -S posts 2001 and -V posts 2003 in either letter case, and text
// straight after the letter is a word, as in "-SLIST.TXT". A word containing a slash is kept as
// written, even "../A.TXT", while a colon doesn't count as a separator, so "A:LIST.TXT" is joined.
// Of two words the last one wins, and a lone "-" does nothing.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine,
                         testing::Values(CommandLineCase{"", "/test", {}, nullptr, 0},
                                         CommandLineCase{"-S", "/test", {2001}, nullptr, 0},
                                         CommandLineCase{"-s", "/test", {2001}, nullptr, 0},
                                         CommandLineCase{"-V", "/test", {2003}, nullptr, 0},
                                         CommandLineCase{"-v", "/test", {2003}, nullptr, 0},
                                         CommandLineCase{"-x LIST.TXT", "/test", {}, "/test/LIST.TXT", 1},
                                         CommandLineCase{"-S LIST.TXT", "/test", {2001}, "/test/LIST.TXT", 0},
                                         CommandLineCase{"-SLIST.TXT", "/test", {2001}, "/test/LIST.TXT", 0},
                                         CommandLineCase{"LIST.TXT", "", {}, "/LIST.TXT", 0},
                                         CommandLineCase{"/d/lists/A.TXT", "/test", {}, "/d/lists/A.TXT", 0},
                                         CommandLineCase{"../A.TXT", "/test", {}, "../A.TXT", 0},
                                         CommandLineCase{"A:LIST.TXT", "/test", {}, "/test/A:LIST.TXT", 0},
                                         CommandLineCase{"A.TXT B.TXT", "/test", {}, "/test/B.TXT", 0},
                                         CommandLineCase{"-S -V", "/test", {2001, 2003}, nullptr, 0},
                                         CommandLineCase{"LIST.TXT -", "/test", {}, "/test/LIST.TXT", 0},
                                         CommandLineCase{"  -v   x.txt  ", "/test", {2003}, "/test/x.txt", 0},
                                         CommandLineCase{"-q -z", "/test", {}, nullptr, 2}),
                         [](const testing::TestParamInfo<CommandLineCase>& info) {
                             // The tails hold spaces, dashes and slashes, which a test name can't
                             // carry, so the row's index names it, counted from 0: Case8 is the
                             // row with the empty directory. Inserting a row renumbers those after
                             // it.
                             return "Case" + std::to_string(info.index);
                         });

TEST(CommandLineLimits, AWordLongerThanTheSettingIsRefusedAndTheRestStillCounts) {
    ASSERT_EQ(StartProgram(""), 1);
    TakeQueuedCommands();
    std::strcpy(workDir, "/test");
    std::strcpy(Settings.FileList, "/stored/LIST.TXT");
    // 128 characters is one more than the longest name accepted, 127. The option behind it shows
    // that a refused word doesn't end the parse.
    std::string tail = std::string(128, 'a') + " -V";
    ProcessCommandLine(tail.c_str());
    EXPECT_STREQ(Settings.FileList, "/stored/LIST.TXT");
    EXPECT_EQ(TakeQueuedCommands(), std::vector<WPARAM>{2003});

    // 127 characters with a separator fit exactly.
    std::string fits = "/" + std::string(126, 'b');
    // The leading slash keeps the directory from being put in front, so the length stays 1 + 126 =
    // 127.
    ProcessCommandLine(fits.c_str());
    EXPECT_EQ(std::string(Settings.FileList), fits);
}

TEST(CommandLineLimits, AWordThatDoesNotFitOnceJoinedIsRefused) {
    ASSERT_EQ(StartProgram(""), 1);
    std::strcpy(workDir, ("/" + std::string(100, 'd')).c_str());
    std::strcpy(Settings.FileList, "/stored/LIST.TXT");
    // The word fits by itself at 30 characters; only the joined length of 132 is too long.
    std::string word(30, 'n');  // 101 + 1 + 30 > 127
    ProcessCommandLine(word.c_str());
    EXPECT_STREQ(Settings.FileList, "/stored/LIST.TXT");
}

TEST(CommandLineStartUp, PostedCommandsWaitForTheWholeTail) {
    // The start command is only queued; the file list word after it is
    // already in force when the pump dispatches the command.
    ASSERT_EQ(StartProgram("-S NEXT.TXT"), 1);
    // Compared with the directory start-up left in workDir, since this test doesn't set its own.
    EXPECT_EQ(std::string(Settings.FileList), std::string(workDir) + "/NEXT.TXT");
    EXPECT_EQ(TakeQueuedCommands(), std::vector<WPARAM>{2001});
}

namespace {

// The words stand for the arguments alone, with no program name in front.
struct ArgumentsCase {
    std::vector<std::string> words;
    std::vector<WPARAM> commands;
    const char* fileList;  // null: unchanged
};

}  // namespace

TEST(CommandLineArguments, EachArgumentIsOneWordAndOptionsKeepTheirRules) {
    const ArgumentsCase cases[] = {
        // The shell gave "my list.txt" as one argument: one name, spaces and all.
        {{"my list.txt"}, {}, "/test/my list.txt"},
        {{"-S", "my list.txt"}, {2001}, "/test/my list.txt"},
        {{"/d/two words/A.TXT", "-v"}, {2003}, "/d/two words/A.TXT"},
        // Options inside one argument are still read a letter at a time.
        {{"-SLIST.TXT"}, {2001}, "/test/LIST.TXT"},
        {{"-S -V"}, {2001, 2003}, nullptr},
        {{"A.TXT", "B.TXT"}, {}, "/test/B.TXT"},
        {{"", "-"}, {}, nullptr},
    };
    // The program starts once for all rows, so each pass has to reset the queue, the directory and
    // the file list itself.
    ASSERT_EQ(StartProgram(""), 1);
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        TakeQueuedCommands();
        std::strcpy(workDir, "/test");
        std::strcpy(Settings.FileList, "/stored/LIST.TXT");
        // The row is const and argv needs writable characters. The pointers refer into this copy,
        // so it must stay alive and unchanged in size until the call returns.
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        ProcessArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(TakeQueuedCommands(), c.commands);
        EXPECT_STREQ(Settings.FileList, c.fileList ? c.fileList : "/stored/LIST.TXT");
    }
}
