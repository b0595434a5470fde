// The private profile reader and writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/win.h"
#include "tests/support/test_support.h"

namespace {

// Checks GetPrivateProfileString, GetPrivateProfileInt and WritePrivateProfileString against real
// files in the test directory. Three thin helpers fix the path to T.INI; a typical test puts exact
// bytes there, calls a helper and compares the value read, or the whole file byte for byte. The
// first tests cover lookup, bounds and number parsing, the middle ones what a write may change,
// and the last ones what lies under the text: inode, permissions, links, a second process and
// errno.
std::string IniPath() { return TestDir() + "/work/T.INI"; }

// The buffer is eight bytes longer than the size passed on and starts out full of 'X', so the
// returned text ends where the call put its terminator and not at a zero that was there before.
std::string ReadString(const char* section, const char* key, const char* def, int size = 128) {
    std::vector<char> buffer(static_cast<std::size_t>(size) + 8, 'X');
    GetPrivateProfileString(section, key, def, buffer.data(), size, IniPath().c_str());
    return buffer.data();
}

// The result is unsigned, so the expected numbers carry a "u"; the default is passed on as it is,
// also above 32767.
UINT ReadInt(const char* section, const char* key, int def) {
    return GetPrivateProfileInt(section, key, def, IniPath().c_str());
}

// Null sections and keys go straight through, which the test of refused names relies on.
BOOL Write(const char* section, const char* key, const char* value) {
    return WritePrivateProfileString(section, key, value, IniPath().c_str());
}

// Names come in the order readdir gives them, which is unspecified, so a caller that expects
// several must sort first. A directory that cannot be opened gives an empty list, the same as an
// empty one.
std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

}  // namespace

TEST(Profile, MissingFileSectionOrKeyGivesDefault) {
    // These three reads run before the file is written, so they cover the missing file; the ones
    // after the write cover a missing section and a missing key.
    EXPECT_EQ(ReadString("General", "Baud", "19200"), "19200");
    EXPECT_EQ(ReadInt("General", "PassCount", 7), 7u);
    EXPECT_EQ(ReadInt("Fonts", "X", 32768), 32768u);

    WriteFileText(IniPath(), "[General]\nBaud=2400\n");
    EXPECT_EQ(ReadString("Modem", "Baud", "dflt"), "dflt");
    EXPECT_EQ(ReadString("General", "Speed", "dflt"), "dflt");
    EXPECT_EQ(ReadInt("General", "Speed", 5), 5u);
    EXPECT_EQ(ReadString("General", "Baud", "dflt"), "2400");
    EXPECT_EQ(ReadString("General", "Baud", nullptr), "2400");
    // A null default acts as an empty string when the key is missing, and the line above shows
    // that it does not matter when the key is there.
    EXPECT_EQ(ReadString("General", "Nothing", nullptr), "");
}

// The size counts the terminator: size 5 leaves room for "abcd" and its zero. The return value
// counts the characters copied without the terminator, so size 1 gives an empty string and 0.
TEST(Profile, StringCopyIsBoundedByBufferSize) {
    WriteFileText(IniPath(), "[S]\nK=abcdefgh\n");
    struct Case {
        int size;
        const char* expected;
    } cases[] = {{1, ""}, {2, "a"}, {5, "abcd"}, {9, "abcdefgh"}, {64, "abcdefgh"}};
    for (const Case& c : cases) {
        std::vector<char> buffer(80, 'X');
        int n = GetPrivateProfileString("S", "K", "", buffer.data(), c.size, IniPath().c_str());
        EXPECT_STREQ(buffer.data(), c.expected) << "size " << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << "size " << c.size;
        // The buffer is 80 bytes and the largest size 64, so this index stays inside it. The byte
        // just past the stated size must still be the 'X' it was filled with.
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.size)], 'X') << "wrote past size " << c.size;
    }
    // The default is bounded the same way.
    EXPECT_EQ(ReadString("S", "Missing", "0123456789", 4), "012");
}

// "ab" and the euro sign take 5 bytes, 6 with the terminator. Size 5 has room for 4 bytes of text,
// which would split the sign, so the result falls back to "ab"; size 6 is the first to hold it
// whole.
TEST(Profile, AValueLongerThanTheBufferIsCutAtAWholeCharacter) {
    // "ab€d": the euro sign takes three bytes.
    WriteFileText(IniPath(),
                  "[S]\nK=ab\xE2\x82\xAC"
                  "d\n");
    struct Case {
        int size;
        const char* expected;
    } cases[] = {{3, "ab"},
                 {4, "ab"},
                 {5, "ab"},
                 {6, "ab\xE2\x82\xAC"},
                 {7,
                  "ab\xE2\x82\xAC"
                  "d"}};
    for (const Case& c : cases) {
        std::vector<char> buffer(80, 'X');
        int n = GetPrivateProfileString("S", "K", "", buffer.data(), c.size, IniPath().c_str());
        EXPECT_STREQ(buffer.data(), c.expected) << "size " << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << "size " << c.size;
    }
}

// Blanks are dropped around the section name inside its brackets, around the key and at both ends
// of the value, here including a tab. The two blanks within "vi  editor" belong to the value and
// stay.
TEST(Profile, NamesMatchWithoutRegardToCaseAndBlanks) {
    WriteFileText(IniPath(),
                  "; settings\r\n"
                  "  [ gEnErAl ]  \r\n"
                  "  CONNECTMODE = 2 \r\n"
                  "notepad=vi  editor\t\r\n");
    EXPECT_EQ(ReadInt("General", "ConnectMode", 3), 2u);
    EXPECT_EQ(ReadInt("GENERAL", "Connectmode", 3), 2u);
    EXPECT_EQ(ReadString("general", "Notepad", ""), "vi  editor");
}

// [a] is the same name as [A], so the lookup stops at the first of the two: K gives 1, neither the
// 2 below it nor the 4 of the later section.
TEST(Profile, FirstSectionAndFirstKeyCount) {
    WriteFileText(IniPath(), "[A]\nK=1\nK=2\n[B]\nK=3\n[a]\nK=4\nL=5\n");
    EXPECT_EQ(ReadInt("A", "K", 0), 1u);
    EXPECT_EQ(ReadInt("B", "K", 0), 3u);
    // Keys of a later section of the same name are not part of the first.
    EXPECT_EQ(ReadInt("A", "L", 9), 9u);
}

// A semicolon after leading blanks still starts a comment, and the bare "K" has no value to give,
// so the search goes on to K=3.
TEST(Profile, CommentsAndLinesWithoutEqualsAreNotKeys) {
    WriteFileText(IniPath(), "[S]\n;K=1\n  ; K=2\nK\nK=3\n");
    EXPECT_EQ(ReadInt("S", "K", 0), 3u);
}

// Digits are read after leading blanks up to the first other character, and the result wraps to 16
// bits: 70000 - 65536 = 4464, and -4 becomes 65536 - 4 = 65532. A plus sign, or a blank after the
// minus, ends the number before it starts and gives 0.
TEST(Profile, IntegerReading) {
    struct Case {
        const char* stored;
        UINT expected;
    } cases[] = {
        {"9600", 9600},   {"9600abc", 9600}, {"  42", 42}, {"abc", 0}, {"", 0},    {"-4", 65532},
        {"65532", 65532}, {"70000", 4464},   {"- 5", 0},   {"+5", 0},  {"007", 7}, {"12 34", 12},
    };
    for (const Case& c : cases) {
        WriteFileText(IniPath(), std::string("[S]\nK=") + c.stored + "\n");
        // The default 1234 is in none of the expected values: a key that exists but holds no
        // number, even an empty one, reads as 0. The default is for a missing key only.
        EXPECT_EQ(ReadInt("S", "K", 1234), c.expected) << "stored '" << c.stored << "'";
    }
    EXPECT_EQ(ReadInt("S", "Missing", 32768), 32768u);
}

TEST(Profile, WriteCreatesMissingFile) {
    EXPECT_TRUE(Write("General", "Baud", "19200"));
    EXPECT_EQ(ReadFileText(IniPath()), "[General]\nBaud=19200\n");
    EXPECT_TRUE(Write("General", "PassCount", "1"));
    EXPECT_TRUE(Write("Modem", "ATDial", "DT 555-1212"));
    // A further key joins its section directly, while a new section is set off by one blank line.
    EXPECT_EQ(ReadFileText(IniPath()), "[General]\nBaud=19200\nPassCount=1\n\n[Modem]\nATDial=DT 555-1212\n");
    EXPECT_EQ(ReadString("modem", "atdial", ""), "DT 555-1212");
}

// The names are written in another case than in the file, yet the file's own "Baud" stays. The
// blanks around the "=" of ATDial go when its value changes; the comments, the unknown key and the
// CRLF line ends must come through untouched.
TEST(Profile, WriteChangesOnlyItsLine) {
    const std::string before =
        "; Kovlan settings\r\n"
        "[General]\r\n"
        "Baud=9600\r\n"
        "Unknown=keep me\r\n"
        "\r\n"
        "; modem strings follow\r\n"
        "[Modem]\r\n"
        "ATDial = DT 1\r\n"
        "\r\n";
    WriteFileText(IniPath(), before);

    EXPECT_TRUE(Write("general", "BAUD", "115200"));
    EXPECT_TRUE(Write("Modem", "ATDial", "DT 2"));
    EXPECT_EQ(ReadFileText(IniPath()),
              "; Kovlan settings\r\n"
              "[General]\r\n"
              "Baud=115200\r\n"
              "Unknown=keep me\r\n"
              "\r\n"
              "; modem strings follow\r\n"
              "[Modem]\r\n"
              "ATDial=DT 2\r\n"
              "\r\n");
}

// The new PassCount goes right after the last key of [General], before the blank line and the
// comment that introduces [Modem]. Added lines take the CRLF that the file already uses.
TEST(Profile, WriteAddsKeyAtEndOfSectionAndSectionAtEndOfFile) {
    WriteFileText(IniPath(),
                  "[General]\r\n"
                  "Baud=9600\r\n"
                  "\r\n"
                  "; modem strings follow\r\n"
                  "[Modem]\r\n"
                  "ATDial=DT 1\r\n");
    EXPECT_TRUE(Write("General", "PassCount", "2"));
    EXPECT_TRUE(Write("FirstCopy", "Port", "3"));
    EXPECT_TRUE(Write("Modem", "ATHangup", "H"));
    EXPECT_EQ(ReadFileText(IniPath()),
              "[General]\r\n"
              "Baud=9600\r\n"
              "PassCount=2\r\n"
              "\r\n"
              "; modem strings follow\r\n"
              "[Modem]\r\n"
              "ATDial=DT 1\r\n"
              "ATHangup=H\r\n"
              "\r\n"
              "[FirstCopy]\r\n"
              "Port=3\r\n");
}

// The file ends without a line end. A key added after A=1 first closes that line and then itself
// ends without one; only the new section, which is set off by a blank line, finishes the file with
// a line end.
TEST(Profile, WriteIntoEmptySectionAndAfterLastLineWithoutLineEnd) {
    WriteFileText(IniPath(), "[Empty]\n[S]\nA=1");
    EXPECT_TRUE(Write("S", "B", "2"));
    EXPECT_EQ(ReadFileText(IniPath()), "[Empty]\n[S]\nA=1\nB=2");
    EXPECT_TRUE(Write("Empty", "C", "3"));
    EXPECT_EQ(ReadFileText(IniPath()), "[Empty]\nC=3\n[S]\nA=1\nB=2");
    EXPECT_TRUE(Write("New", "D", "4"));
    EXPECT_EQ(ReadFileText(IniPath()), "[Empty]\nC=3\n[S]\nA=1\nB=2\n\n[New]\nD=4\n");
}

TEST(Profile, WriteMatchesExistingKeyWithoutRegardToCase) {
    WriteFileText(IniPath(), "[general]\nCONNECTMODE=2\n");
    EXPECT_TRUE(Write("General", "Connectmode", "1"));
    EXPECT_EQ(ReadFileText(IniPath()), "[general]\nCONNECTMODE=1\n");
}

// The stored value reads back as "some value" once its blanks are trimmed, so the write reports
// success and the odd spacing of the line survives.
TEST(Profile, RewritingTheSameValueLeavesTheLineAlone) {
    const std::string before = "[S]\n  Key = some value  \n";
    WriteFileText(IniPath(), before);
    EXPECT_TRUE(Write("S", "key", "some value"));
    EXPECT_EQ(ReadFileText(IniPath()), before);
}

TEST(Profile, ValueIsCutAtALineBreak) {
    // A value must not be able to inject further lines into the file.
    EXPECT_TRUE(Write("S", "K", "first\n[General]\nBaud=1"));
    EXPECT_EQ(ReadFileText(IniPath()), "[S]\nK=first\n");
    EXPECT_EQ(ReadString("General", "Baud", "none"), "none");
}

// A "]" would end the header early, a "=" would end the key early and a line break would split the
// line, so such names could not be found again. Empty and null names are refused as well, and
// after all seven attempts the file has no text.
TEST(Profile, NamesThatCannotBeReadBackAreRefused) {
    EXPECT_FALSE(Write("Bad]", "K", "1"));
    EXPECT_FALSE(Write("S", "K=1", "1"));
    EXPECT_FALSE(Write("S", "", "1"));
    EXPECT_FALSE(Write("", "K", "1"));
    EXPECT_FALSE(Write("S", "A\nB", "1"));
    EXPECT_FALSE(Write(nullptr, "K", "1"));
    EXPECT_FALSE(Write("S", nullptr, "1"));
    EXPECT_EQ(ReadFileText(IniPath()), "");
}

TEST(Profile, GarbageFileReadsAsDefaultsAndKeepsItsBytes) {
    std::string garbage;
    // 7919 is odd, so 256 steps in a row give each byte value once: the 4096 bytes hold every
    // value 16 times, line breaks, brackets, "=" and zero among them, and are the same on every
    // run.
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
    garbage.append(std::string(200000, 'x'));  // a very long line
    garbage.push_back('\0');
    garbage.append("Baud=1\n=\n[\n]\n[]=\n");
    WriteFileText(IniPath(), garbage);

    EXPECT_EQ(ReadString("General", "Baud", "19200"), "19200");
    EXPECT_EQ(ReadInt("General", "PassCount", 1), 1u);

    EXPECT_TRUE(Write("General", "Baud", "2400"));
    std::string after = ReadFileText(IniPath());
    ASSERT_GE(after.size(), garbage.size());
    // The file has no [General], so the new section goes at the end and the old bytes must remain
    // as an exact prefix of the new text.
    EXPECT_EQ(after.substr(0, garbage.size()), garbage);
    EXPECT_EQ(ReadString("General", "Baud", "19200"), "2400");
}

// The zero byte cuts the value to "ab" but does not end the text: the line after it is still
// found.
TEST(Profile, NulByteInsideAValueEndsIt) {
    std::string text = "[S]\nK=ab";
    text.push_back('\0');
    text.append("cd\nL=5\n");
    WriteFileText(IniPath(), text);
    EXPECT_EQ(ReadString("S", "K", ""), "ab");
    EXPECT_EQ(ReadInt("S", "L", 0), 5u);
}

// K=1 stands at the very start, yet the read gives the default: a file over the size limit is not
// read in part. Writing it back from a partial read would lose the rest, so the write has to fail
// too.
TEST(Profile, OversizedFileReadsAsDefaultsAndIsNotRewritten) {
    std::string big = "[S]\nK=1\n" + std::string(2 * 1024 * 1024, ';');
    WriteFileText(IniPath(), big);
    EXPECT_EQ(ReadInt("S", "K", 9), 9u);
    EXPECT_FALSE(Write("S", "K", "2"));
    EXPECT_EQ(ReadFileText(IniPath()).size(), big.size());
}

TEST(Profile, DirectoryUnderTheNameReadsAsDefaults) {
    ASSERT_EQ(mkdir(IniPath().c_str(), 0755), 0);
    EXPECT_EQ(ReadString("S", "K", "d"), "d");
    EXPECT_FALSE(Write("S", "K", "1"));
}

TEST(Profile, WriteReplacesTheFileAndLeavesNoTemporaryFile) {
    WriteFileText(IniPath(), "[S]\nK=1\n");
    ASSERT_EQ(chmod(IniPath().c_str(), 0640), 0);
    // Held open, the old file keeps its contents and its inode.
    int old = open(IniPath().c_str(), O_RDONLY);
    ASSERT_GE(old, 0);

    // Two writes in a row: the second starts from the file that the first put in place and must
    // carry the permissions on once more.
    EXPECT_TRUE(Write("S", "K", "2"));
    EXPECT_TRUE(Write("T", "L", "3"));

    // A new file took the old one's place (a rename, not a rewrite in place),
    // with the old file's permissions.
    struct stat before, after;
    ASSERT_EQ(fstat(old, &before), 0);
    ASSERT_EQ(stat(IniPath().c_str(), &after), 0);
    // The open descriptor keeps the old inode in use, so its number cannot be given to the new
    // file and the comparison is dependable.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    char oldText[64] = {};
    // The old text is 8 bytes long. Reading one byte less than the zeroed buffer holds keeps it
    // terminated for the comparison below.
    EXPECT_EQ(pread(old, oldText, sizeof oldText - 1, 0), 8);
    EXPECT_STREQ(oldText, "[S]\nK=1\n");
    close(old);
    EXPECT_EQ(DirEntries(TestDir() + "/work"), std::vector<std::string>{"T.INI"});
    EXPECT_EQ(ReadFileText(IniPath()), "[S]\nK=2\n\n[T]\nL=3\n");
}

TEST(Profile, WriteThroughALinkReplacesItsTarget) {
    const std::string target = TestDir() + "/work/REAL.INI";
    WriteFileText(target, "[S]\nK=1\n");
    ASSERT_EQ(symlink(target.c_str(), IniPath().c_str()), 0);
    EXPECT_TRUE(Write("S", "K", "2"));
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A rename onto the link's own
    // name would have left a plain file here and the old text in the target.
    ASSERT_EQ(lstat(IniPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileText(target), "[S]\nK=2\n");
}

// Parent and child run the same loop on different sections. If one process read the file, the
// other replaced it and the first then wrote its copy, the other's key would be gone; each of the
// 80 keys must be there at the end.
TEST(Profile, ConcurrentWritersLoseNothing) {
    // Two processes saving different sections of one file at the same time,
    // as two copies do when they are closed together.
    constexpr int KEYS = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    const char* section = child == 0 ? "SecondCopy" : "FirstCopy";
    for (int i = 0; i < KEYS; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%d", i);
        Write(section, key, "1");
    }
    // The child leaves with _exit so that it does not return into the test runner and run the
    // remaining tests a second time.
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int i = 0; i < KEYS; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%d", i);
        EXPECT_EQ(ReadInt("FirstCopy", key, 0), 1u) << key;
        EXPECT_EQ(ReadInt("SecondCopy", key, 0), 1u) << key;
    }
    EXPECT_EQ(DirEntries(TestDir() + "/work"), std::vector<std::string>{"T.INI"});
}

TEST(Profile, AFailedWriteLeavesItsReasonInErrno) {
    const std::string work = TestDir() + "/work";
    ASSERT_EQ(mkdir((work + "/DIR.INI").c_str(), 0755), 0);
    WriteFileText(work + "/BIG.INI", "[S]\nK=1\n" + std::string(2 * 1024 * 1024, ';'));
    ASSERT_EQ(symlink("/dev/full", (work + "/DEV.INI").c_str()), 0);
    struct Case {
        const char* what;
        std::string path;
        int error;
        rlim_t sizeLimit;  // 0: none
    } cases[] = {
        {"a directory", work + "/DIR.INI", EISDIR, 0},
        {"a missing directory", work + "/gone/T.INI", ENOENT, 0},
        {"a file too large to be one", work + "/BIG.INI", EFBIG, 0},
        {"a device behind a link", work + "/DEV.INI", EINVAL, 0},
        {"no room for the new file", work + "/T.INI", EFBIG, 10},
        {"no name", "", EINVAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BOOL written;
        int error;
        {
            // The limit lasts only for this block, so it is lifted before the checks print
            // anything. errno is copied inside the block, before the limit's destructor or a later
            // call can change it.
            std::optional<FileSizeLimit> full;
            if (c.sizeLimit != 0) full.emplace(c.sizeLimit);
            errno = 0;
            written = WritePrivateProfileString("Section", "Key", "a value", c.path.c_str());
            error = errno;
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(error, c.error) << std::strerror(error);
    }
    errno = 0;
    EXPECT_FALSE(WritePrivateProfileString("S", "=", "1", IniPath().c_str()));
    EXPECT_EQ(errno, EINVAL);
    // Nothing was left behind: no temporary file, the old (empty) T.INI.
    std::vector<std::string> names = DirEntries(work);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BIG.INI", "DEV.INI", "DIR.INI", "T.INI"}));
    EXPECT_EQ(ReadFileText(IniPath()), "");
}
