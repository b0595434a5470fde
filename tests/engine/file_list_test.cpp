// The file list: trimming, joining with the working directory, lower-casing,
// the @ commands and their errors.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "engine/file_list.h"
#include "engine/stop_requests.h"
#include "settings/settings.h"
#include "tests/support/test_support.h"

namespace {

// Backing memory for the line store. SetUp zeroes it and hands it to LineStore.block, so text
// logged by one test can't show up in the next.
uint8_t storeBlock[60000];

// Every test starts from an empty line store, cleared flags, known modem strings and a list path
// in the current directory. That directory is also the one bare names are joined to, so expected
// names are built from `dir`. Settings and workDir are globals that TearDown does not restore; a
// test may change them because the next SetUp sets them again.
class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(storeBlock, 0, sizeof storeBlock);
        // The whole record is replaced first, since doing it after the next line would wipe the
        // block pointer.
        LineStore = LineStoreRecord{};
        LineStore.block = storeBlock;
        TestFlags = TestFlagsRecord{};
        dir = std::filesystem::current_path().string();
        CopyText(workDir, dir.c_str(), PATH_SIZE);
        listPath = dir + "/KOVLAN.TXT";
        CopyText(Settings.FileList, listPath.c_str(), FILE_LIST_SIZE);
        // The starting strings differ from the values the command tests write, so a command that
        // was not applied shows up as the old string.
        CopyText(Settings.ATSetup, "AT&F", AT_STRING_SIZE);
        CopyText(Settings.ATDial, "ATDT1", AT_STRING_SIZE);
        CopyText(Settings.ATAnswer, "ATS0=1", AT_STRING_SIZE);
        CopyText(Settings.ATHangup, "ATH", AT_STRING_SIZE);
        Settings.Bidirectional = 0;
    }
    void TearDown() override { CloseFileList(); }

    // Opens the list with the given text and collects every delivered name;
    // `boxes` receives what the error boxes said.
    std::vector<std::string> ReadAll(const std::string& text) {
        WriteFileText(listPath, text);
        // Capturing starts before the list is opened because opening can itself raise an error
        // box.
        testing::internal::CaptureStderr();
        OpenFileList();
        std::vector<std::string> names;
        char buffer[PATH_SIZE];
        // The guard ends the loop after 1000 names, so a reader that never reports the end fails
        // the comparison instead of hanging the run.
        for (int guard = 0; guard < 1000 && NextFileName(buffer) == 1; ++guard) names.push_back(buffer);
        boxes = testing::internal::GetCapturedStderr();
        return names;
    }

    std::string dir;
    std::string listPath;
    std::string boxes;
};

// Indexes count from 1. The string is built from the returned length, so an empty stored line
// gives "".
std::string StoredLine(uint16_t index) {
    const char* text = nullptr;
    uint16_t length = 0;
    LineStoreGet(index, &text, &length);
    return std::string(text, length);
}

// Changes only A to Z and leaves other bytes alone. The tests apply it to `dir` too, because a
// delivered name is lower-cased as a whole, directory included.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

TEST_F(FileListTest, BlankLinesAreSkippedAndNamesTrimmed) {
    auto names = ReadAll("\n   \n\t\t\n\tONE.BIN\n  Two.Dat \t \r\n\n\t three \tfour\t\n");
    // Only the ends are trimmed. Inside the third name the space stays and the tab becomes a
    // space, so "three \tfour" gives two spaces between the words.
    std::vector<std::string> expected = {Lower(dir) + "/one.bin", Lower(dir) + "/two.dat", Lower(dir) + "/three  four"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(boxes, "");
}

TEST_F(FileListTest, NameWithPathIsOnlyLowerCasedAndOpenedAsWritten) {
    auto names = ReadAll("/Data/Big.BIN\n");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "/data/big.bin");
    // The sender opens the path as the list wrote it.
    EXPECT_STREQ(FileOpenPath("/data/big.bin"), "/Data/Big.BIN");
    // A path the list never delivered has no written form to go back to and is returned unchanged.
    EXPECT_STREQ(FileOpenPath("/data/other.bin"), "/data/other.bin");
}

TEST_F(FileListTest, JoinedNameKeepsItsWrittenCaseForOpening) {
    auto names = ReadAll("MiXed.Bin\n");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], Lower(dir) + "/mixed.bin");
    // The directory part gets its own case back as well, not just the name.
    EXPECT_EQ(FileOpenPath(names[0].c_str()), dir + "/MiXed.Bin");
}

TEST_F(FileListTest, RootWorkingDirectoryGivesOneSeparator) {
    // An empty working directory stands for the root: "" + "/" + "data.bin" gives a single leading
    // separator.
    workDir[0] = '\0';
    auto names = ReadAll("DATA.BIN\n");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "/data.bin");
}

TEST_F(FileListTest, ModemCommandsSetTheStrings) {
    // Keywords match in any case, and "@ATS" is enough for the setup string. The value starts
    // right after the first '=', so " ATS0=2" keeps its leading space and its own '=', while the
    // blank at the line's end is trimmed. The second dial command replaces the first.
    auto names = ReadAll(
        "@atdial=ATDT 555 1234\n"
        "@ATS=&F\n"
        "\t@ATAnswer= ATS0=2 \n"
        "@AtHangup=ATH0\n"
        "@ATDIAL=" +
        std::string(50, '9') +
        "\n"
        "x.bin\n");
    EXPECT_STREQ(Settings.ATSetup, "&F");
    EXPECT_STREQ(Settings.ATAnswer, " ATS0=2");
    EXPECT_STREQ(Settings.ATHangup, "ATH0");
    EXPECT_EQ(std::string(Settings.ATDial), std::string(40, '9'));  // cut to 40
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], Lower(dir) + "/x.bin");
    EXPECT_EQ(boxes, "");
}

TEST_F(FileListTest, DialStringKeepsItsCaseAndInnerSpaces) {
    ReadAll("@atdial=AtDt  9,555\n");
    EXPECT_STREQ(Settings.ATDial, "AtDt  9,555");
}

TEST_F(FileListTest, BidirectionalCommandReadsANumber) {
    // Each start value is the opposite of the result, so an ignored command fails. Any nonzero
    // number is stored as 1, including -1. Reading skips a leading space and stops at the first
    // non-digit, so " 7x" counts as 7; "on" and an empty value count as 0.
    struct Case {
        const char* line;
        uint16_t start;
        uint16_t result;
    } cases[] = {
        {"@B=0", 1, 0}, {"@B=2", 0, 1}, {"@B=-1", 0, 1}, {"@B=on", 1, 0}, {"@b= 7x", 0, 1}, {"@Bidirectional=1", 0, 1},
        {"@B=", 1, 0},
    };
    for (const Case& c : cases) {
        Settings.Bidirectional = c.start;
        ReadAll(std::string(c.line) + "\n");
        EXPECT_EQ(Settings.Bidirectional, c.result) << c.line;
    }
}

TEST_F(FileListTest, LogCommandWritesALine) {
    auto names = ReadAll("@L=Phase two\nfile.bin\n@l=\n");
    EXPECT_EQ(StoredLine(1), "Phase two");
    // A log command with no text still adds a line, and one placed after the last name is still
    // carried out.
    EXPECT_EQ(StoredLine(2), "");
    EXPECT_EQ(LineStore.lineCount, 2);
    EXPECT_EQ(names.size(), 1u);
}

TEST_F(FileListTest, UnknownCommandsShowTheBoxAndTheListGoesOn) {
    // "@ATX" and "@A" resemble the known modem commands without being any of them, and "@=3" has
    // no keyword at all. The box shows the line already trimmed, as "  @Q=1" proves.
    auto names = ReadAll("@ATX=1\n  @Q=1\n@A\na.bin\n@=3\n");
    EXPECT_EQ(boxes,
              "KOVCOM: Unknown command in file list: @ATX=1\n"
              "KOVCOM: Unknown command in file list: @Q=1\n"
              "KOVCOM: Unknown command in file list: @A\n"
              "KOVCOM: Unknown command in file list: @=3\n");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], Lower(dir) + "/a.bin");
    // An unknown command is only reported; unlike a list that can't be opened, it does not stop
    // the test.
    EXPECT_EQ(TestFlags.stopRequested, 0);
}

TEST_F(FileListTest, CommandsOnlyListYieldsNoNameAndCloses) {
    auto names = ReadAll("@B=1\n@L=only commands\n");
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(Settings.Bidirectional, 1);
    char buffer[PATH_SIZE];
    EXPECT_EQ(NextFileName(buffer), 0);  // closed: stays at the end
}

TEST_F(FileListTest, LongLineIsReadAsTwoLines) {
    // 200 characters: the first 127 hold the separator and are taken as a
    // path; the other 73 are a name of their own, joined to the directory.
    auto names = ReadAll("/" + std::string(126, 'C') + std::string(73, 'D') + "\r\n");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "/" + std::string(126, 'c'));
    // The second piece must still fit the 127-character limit once joined, 53 + 1 + 73 = 127, so
    // this test needs a current directory of at most 53 characters.
    EXPECT_EQ(names[1], Lower(dir) + "/" + std::string(73, 'd'));
}

TEST_F(FileListTest, JoinedPathTooLongIsRefusedAndSkipped) {
    // With a 40-character directory this is 87 characters, and 40 + 1 + 87 = 128 is refused;
    // `fits` below has 86 and just passes. A directory longer than 126 characters would make these
    // unsigned subtractions wrap.
    std::string name(127 - dir.size(), 'n');  // one over: dir + '/' + name = 128
    auto names = ReadAll(name + "\nok.bin\n");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], Lower(dir) + "/ok.bin");
    EXPECT_EQ(boxes, "KOVCOM: File name too long in file list: " + name + "\n");
    std::string fits(126 - dir.size(), 'f');  // exactly 127
    names = ReadAll(fits + "\n");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 127u);
}

TEST_F(FileListTest, MissingListShowsTheBoxAndStops) {
    std::string missing = dir + "/NOLIST.TXT";
    CopyText(Settings.FileList, missing.c_str(), FILE_LIST_SIZE);
    testing::internal::CaptureStderr();
    OpenFileList();
    std::string out = testing::internal::GetCapturedStderr();
    // The box gives the system's reason beside the path.
    EXPECT_EQ(out, "KOVCOM: Error opening file list: " + missing + " " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(TestFlags.stopRequested, 1);
    // The end reason is the fixed text alone, without the path or the system's message that the
    // box adds.
    EXPECT_STREQ(TestEndReason(), "Error opening file list");
    char buffer[PATH_SIZE];
    EXPECT_EQ(NextFileName(buffer), 0);
}

TEST_F(FileListTest, ReopeningStartsAgainAtTheFirstLine) {
    WriteFileText(listPath, "@B=1\none\ntwo\n");
    // The second opening below comes while "two" is still unread and without a close in between,
    // so opening must itself drop the unfinished pass.
    OpenFileList();
    char buffer[PATH_SIZE];
    ASSERT_EQ(NextFileName(buffer), 1);
    EXPECT_EQ(std::string(buffer), Lower(dir) + "/one");
    // Cleared so that the 1 checked below can only come from the command running again.
    Settings.Bidirectional = 0;
    OpenFileList();
    ASSERT_EQ(NextFileName(buffer), 1);
    EXPECT_EQ(std::string(buffer), Lower(dir) + "/one");
    EXPECT_EQ(Settings.Bidirectional, 1);  // applied again on the new pass
    ASSERT_EQ(NextFileName(buffer), 1);
    EXPECT_EQ(NextFileName(buffer), 0);
}

TEST_F(FileListTest, CarriageReturnsOutsideAPairAreKept) {
    // Only a CR LF pair reads as a newline; a lone CR is part of the line.
    auto names = ReadAll("A\rB\nC\r\r\nD\r");
    // In "C\r\r\n" the second CR pairs with the LF and the first stays in the name. The CR after D
    // ends the text without an LF, so it stays too; trimming does not remove it.
    std::vector<std::string> expected = {Lower(dir) + "/a\rb", Lower(dir) + "/c\r", Lower(dir) + "/d\r"};
    EXPECT_EQ(names, expected);
}

TEST_F(FileListTest, ListThatIsNotARegularFileShowsTheBoxAndStops) {
    // A FIFO with no writer would block an ordinary open for ever; the guard
    // frees such an open after a while so the test fails instead of hanging.
    FifoGuard fifo(dir + "/PIPE.TXT", 2000);
    std::filesystem::create_directory(dir + "/LISTDIR");
    // /dev/null opens without trouble and reads as empty, so a check that relied on the open
    // failing would take it for an empty list.
    for (const std::string& path : {dir + "/PIPE.TXT", dir + "/LISTDIR", std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Each refused path raises the flag, so it is lowered first or the later turns would pass
        // on the earlier one's stop.
        TestFlags.stopRequested = 0;
        CopyText(Settings.FileList, path.c_str(), FILE_LIST_SIZE);
        testing::internal::CaptureStderr();
        OpenFileList();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "KOVCOM: Error opening file list: " + path + " not a regular file\n");
        EXPECT_EQ(TestFlags.stopRequested, 1);
        char buffer[PATH_SIZE];
        EXPECT_EQ(NextFileName(buffer), 0);
    }
}

TEST_F(FileListTest, ListIsReadUpToOneMebibyte) {
    // A name, then blank lines up to the size.
    const size_t bound = size_t{1} << 20;
    for (size_t size : {bound, bound + 1}) {
        SCOPED_TRACE(size);
        TestFlags.stopRequested = 0;
        std::string text = "big.bin\n";
        // The name line takes 8 bytes, so 1,048,568 newlines reach the bound exactly, and the
        // second turn has one more.
        text += std::string(size - text.size(), '\n');
        auto names = ReadAll(text);
        if (size <= bound) {
            EXPECT_EQ(names, std::vector<std::string>{Lower(dir) + "/big.bin"});
            EXPECT_EQ(boxes, "");
            EXPECT_EQ(TestFlags.stopRequested, 0);
        } else {
            // One byte over refuses the whole list: even the name on its first line is not
            // delivered.
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(boxes, "KOVCOM: Error opening file list: " + listPath + " longer than 1048576 bytes\n");
            EXPECT_EQ(TestFlags.stopRequested, 1);
        }
    }
}

TEST_F(FileListTest, ListChangedDuringAPassIsReadAsItWasWhenThePassBegan) {
    // Long enough that a buffered reader would meet the new text part way.
    auto listOf = [](char letter) {
        std::string text = "@L=pass\n";
        for (int i = 0; i < 1000; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%c%03d.BIN\n", letter, i);
            text += line;
        }
        return text;
    };
    // The names a pass should deliver from entry `from` on; for 'F' and 98 the first ends in
    // "/f098.bin".
    auto namesOf = [&](char letter, int from) {
        std::vector<std::string> names;
        for (int i = from; i < 1000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%c%03d.bin", letter + 'a' - 'A', i);
            names.push_back(Lower(dir) + name);
        }
        return names;
    };
    // The two ways catch different readers: rewriting in place changes the text under a file still
    // held open, while a rename changes what the path leads to.
    for (bool byRename : {false, true}) {
        SCOPED_TRACE(byRename ? "replaced by rename" : "rewritten in place");
        WriteFileText(listPath, listOf('F'));
        OpenFileList();
        char buffer[PATH_SIZE];
        // Takes F000 to F097, under a tenth of the text, so nearly all of it is still to come when
        // the file changes.
        for (int i = 0; i < 98; ++i) ASSERT_EQ(NextFileName(buffer), 1);
        if (byRename) {
            WriteFileText(listPath + ".new", listOf('G'));
            std::filesystem::rename(listPath + ".new", listPath);
        } else {
            WriteFileText(listPath, listOf('G'));
        }
        std::vector<std::string> rest;
        while (NextFileName(buffer) == 1) rest.push_back(buffer);
        EXPECT_EQ(rest, namesOf('F', 98));
        // The next pass reads the list as it is now.
        OpenFileList();
        ASSERT_EQ(NextFileName(buffer), 1);
        EXPECT_EQ(std::string(buffer), namesOf('G', 0)[0]);
        CloseFileList();
    }
    // Two turns with two openings each give 4, though the second pass of each turn reads only one
    // name, because the command stands before it.
    EXPECT_EQ(LineStore.lineCount, 4);  // "@L=pass" applied once per opening
}
