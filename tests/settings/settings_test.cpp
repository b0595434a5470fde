// Loading and saving the settings record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <dirent.h>

#include "app/shell.h"
#include "settings/settings.h"
#include "tests/support/test_support.h"

namespace {

// What a first copy saves from defaults alone. %WORK% stands for the working directory, which
// WithWork puts in at run time. 32768 is how the signed 16-bit value 0x8000 is written, since the
// file holds positions as unsigned numbers.
const std::string DEFAULT_FIRST_COPY_FILE = std::string(DEFAULT_SHARED_SECTIONS) +
                                            "[FirstCopy]\n"
                                            "Port=1\n"
                                            "LogComment=Throughput Test\n"
                                            "FileList=%WORK%/KOVLAN.TXT\n"
                                            "X=32768\n"
                                            "Y=32768\n"
                                            "Width=32768\n"
                                            "Height=32768\n"
                                            "Show=1\n";

// Starts each test as the first copy, with the working directory and KOVLAN.INI under the test's
// own directory. Settings is left alone, so a test calls LoadSettings or fills the record itself
// before it looks at any field.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { UseCopy(1); }

    // Both copies share one KOVLAN.INI and differ only in firstCopy, so a file stored before
    // UseCopy(0) is the one the second copy loads. It sets the two paths afresh as well, which
    // brings them back after a test has pointed them elsewhere.
    void UseCopy(uint16_t copy) {
        firstCopy = copy;
        CopyText(workDir, (TestDir() + "/work").c_str(), sizeof workDir);
        CopyText(settingsPath, (std::string(workDir) + "/KOVLAN.INI").c_str(), sizeof settingsPath);
    }

    std::string Work() const { return workDir; }
    std::string FileText() const { return ReadFileText(settingsPath); }
    void Store(const std::string& text) const { WriteFileText(settingsPath, text); }

    // Puts work in place of every mark: with /tmp/a, "FileList=%WORK%/KOVLAN.TXT" becomes
    // "FileList=/tmp/a/KOVLAN.TXT". Each search starts again at the beginning of the text, so work
    // must not contain the mark itself, or the loop would not end.
    static std::string WithWork(std::string text, const std::string& work) {
        const std::string mark = "%WORK%";
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, mark.size(), work);
        }
        return text;
    }
};

}  // namespace

TEST_F(SettingsFile, MissingFileGivesDefaultsAndFirstCopySaveWritesThemAll) {
    LoadSettings();
    EXPECT_EQ(Settings.Baud, 19200u);
    EXPECT_EQ(Settings.PassCount, 1);
    EXPECT_EQ(Settings.ConnectMode, 3);
    EXPECT_EQ(Settings.Bidirectional, 0);
    EXPECT_STREQ(Settings.Notepad, "NOTEPAD");
    EXPECT_EQ(Settings.TxBuffer, 20000);
    EXPECT_EQ(Settings.RxBuffer, 20000);
    EXPECT_EQ(Settings.ShowModem, 1);
    EXPECT_EQ(Settings.FastUpdate, 0);
    EXPECT_STREQ(Settings.ATSetup, "&F W1 S37=15");
    EXPECT_STREQ(Settings.ATDial, "DT 555-1212");
    EXPECT_STREQ(Settings.ATAnswer, "S0=1");
    EXPECT_STREQ(Settings.ATHangup, "H S0=0");
    EXPECT_STREQ(Settings.LogFont, "Courrier");
    EXPECT_STREQ(Settings.BarFont, "Helv");
    EXPECT_EQ(Settings.LogFontSize, 10);
    EXPECT_EQ(Settings.BarFontSize, 9);
    EXPECT_EQ(Settings.Port, 1);
    EXPECT_STREQ(Settings.LogComment, "Throughput Test");
    EXPECT_EQ(std::string(Settings.FileList), Work() + "/KOVLAN.TXT");
    // The field is signed and reads -32768 here, which as an int is not equal to 0x8000 (32768).
    // The cast compares the 16 bits instead.
    EXPECT_EQ(static_cast<uint16_t>(Settings.X), 0x8000);
    EXPECT_EQ(static_cast<uint16_t>(Settings.Y), 0x8000);
    EXPECT_EQ(static_cast<uint16_t>(Settings.Width), 0x8000);
    EXPECT_EQ(static_cast<uint16_t>(Settings.Height), 0x8000);
    EXPECT_EQ(Settings.Show, 1);

    // The argument makes no difference to the sections a first copy writes. It matters for a
    // second copy, which writes the shared sections only when it is 1.
    SaveSettings(0);
    EXPECT_EQ(FileText(), WithWork(DEFAULT_FIRST_COPY_FILE, Work()));

    // Saving again what was loaded changes nothing.
    LoadSettings();
    // The file now holds FileList with its directory, so equal text also shows that loading does
    // not join the working directory a second time.
    SaveSettings(0);
    EXPECT_EQ(FileText(), WithWork(DEFAULT_FIRST_COPY_FILE, Work()));
}

TEST_F(SettingsFile, EveryFieldRoundTrips) {
    // Zeroed first, so that the whole record (unused bytes of the texts
    // included) can be compared after the round trip.
    std::memset(&Settings, 0, sizeof Settings);
    // The values to be saved differ from the defaults, so a key that was not written or not read
    // would come back as its default and fail the comparison. 921600 also needs more than 16 bits,
    // and 65535 is the largest 16-bit count.
    Settings.Baud = 921600;
    Settings.PassCount = 65535;
    Settings.ConnectMode = 0;
    Settings.Bidirectional = 1;
    CopyText(Settings.Notepad, "gedit", NOTEPAD_SIZE);
    Settings.TxBuffer = 4096;
    Settings.RxBuffer = 8192;
    Settings.ShowModem = 0;
    Settings.FastUpdate = 1;
    CopyText(Settings.ATSetup, "&F", AT_STRING_SIZE);
    CopyText(Settings.ATDial, "DT 123", AT_STRING_SIZE);
    // This value has an equals sign of its own. The line reads ATAnswer=S0=2, so it must be split
    // at the first one to come back whole.
    CopyText(Settings.ATAnswer, "S0=2", AT_STRING_SIZE);
    CopyText(Settings.ATHangup, "H", AT_STRING_SIZE);
    CopyText(Settings.LogFont, "Monospace", FONT_NAME_SIZE);
    CopyText(Settings.BarFont, "Sans", FONT_NAME_SIZE);
    Settings.LogFontSize = 12;
    Settings.BarFontSize = 8;
    Settings.Port = 4;
    CopyText(Settings.LogComment, "Night run", LOG_COMMENT_SIZE);
    CopyText(Settings.FileList, "/data/lists/a.txt", FILE_LIST_SIZE);
    // Negative positions are stored modulo 65536: -4 becomes 65536 - 4 = 65532, and -32768 becomes
    // 32768. Loading has to turn them back into signed values.
    Settings.X = -4;
    Settings.Y = -32768;
    Settings.Width = 640;
    Settings.Height = 480;
    Settings.Show = 3;
    // Keys that are read but never written come back as their defaults.
    Settings.FlowControl = FLOW_RTSCTS;
    Settings.IdleTimeout = 0;
    SettingsRecord saved;
    // Copied as bytes, because assigning the structure need not carry over its padding, and the
    // memcmp below looks at that too.
    std::memcpy(&saved, &Settings, sizeof saved);
    SaveSettings(0);

    std::string text = FileText();
    // The line breaks on both sides make the search match a whole line, not the tail of a longer
    // key or the start of a longer number.
    EXPECT_NE(text.find("\nX=65532\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nY=32768\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nBaud=921600\n"), std::string::npos) << text;

    // Clears the record so that nothing saved can survive in memory: whatever matches afterwards
    // came from LoadSettings.
    std::memset(&Settings, 0, sizeof Settings);
    LoadSettings();
    EXPECT_EQ(std::memcmp(&Settings, &saved, sizeof Settings), 0);
    EXPECT_EQ(Settings.X, -4);
    EXPECT_EQ(Settings.Y, -32768);
    EXPECT_EQ(Settings.Baud, 921600u);
}

// Key and value match in any case, and a word that is not known, such as xon, gives the default
// FLOW_RTSCTS just as a missing key does.
TEST_F(SettingsFile, FlowControlAndIdleTimeoutAreReadAndKeptAsWritten) {
    struct Case {
        const char* stored;  // the lines added to [General]
        uint16_t flow;
        uint16_t idle;
    } cases[] = {
        {"", FLOW_RTSCTS, 0},
        {"FlowControl=none\nIdleTimeout=45\n", FLOW_NONE, 45},
        {"flowcontrol=NONE\n", FLOW_NONE, 0},
        {"FlowControl=rtscts\nIdleTimeout=0\n", FLOW_RTSCTS, 0},
        {"FlowControl=xon\n", FLOW_RTSCTS, 0},
    };
    for (const Case& c : cases) {
        // PassCount comes last as a key that the save does write. What stands before it, the
        // section line and the case's own lines, is what must come through unchanged.
        const std::string stored = std::string("[General]\n") + c.stored + "PassCount=1\n";
        Store(stored);
        LoadSettings();
        EXPECT_EQ(Settings.FlowControl, c.flow) << c.stored;
        EXPECT_EQ(Settings.IdleTimeout, c.idle) << c.stored;
        // A save neither adds the keys nor changes them: the file says what
        // the user wrote, and a file without them stays without them.
        Settings.FlowControl = c.flow == FLOW_NONE ? FLOW_RTSCTS : FLOW_NONE;
        Settings.IdleTimeout = 7;
        SaveSettings(0);
        const std::string text = FileText();
        EXPECT_EQ(text.find("IdleTimeout=7"), std::string::npos) << text;
        // Compares the text up to the PassCount line. In the second case that is 10 + 17 + 15 = 42
        // characters: the section line, FlowControl=none and IdleTimeout=45.
        EXPECT_EQ(text.substr(0, stored.size() - std::strlen("PassCount=1\n")),
                  stored.substr(0, stored.size() - std::strlen("PassCount=1\n")))
            << text;
    }
}

TEST_F(SettingsFile, AFrozenSettingsFileIsNeverWritten) {
    Store("[General]\nBaud=9600\n");
    LoadSettings();
    FreezeSettingsFile(1);
    Settings.Baud = 115200;
    // Both forms of the save are tried, since the freeze must hold for a full save as well as for
    // the ordinary one.
    SaveSettings(1);
    SaveSettings(0);
    EXPECT_EQ(FileText(), "[General]\nBaud=9600\n");
    FreezeSettingsFile(0);
    // The changed Baud is still in the record, so this save writes it. That shows the earlier
    // saves were held back by the freeze and not for want of a change.
    SaveSettings(0);
    EXPECT_NE(FileText().find("Baud=115200"), std::string::npos);
}

// Leading spaces and tabs are skipped and digits are read up to the first other character. A value
// with no digits there gives 0 and not the default: 19200 is for a missing key, while "Baud=" with
// nothing after it is 0.
TEST_F(SettingsFile, BaudForms) {
    struct Case {
        const char* stored;
        uint32_t expected;
    } cases[] = {
        {"115200", 115200},   {"9600abc", 9600}, {"abc", 0},   {"   2400", 2400},
        {"\t 300 baud", 300}, {"", 0},           {"-9600", 0},
    };
    for (const Case& c : cases) {
        Store(std::string("[General]\nBaud=") + c.stored + "\n");
        LoadSettings();
        EXPECT_EQ(Settings.Baud, c.expected) << "stored '" << c.stored << "'";
    }
}

// 4294977296 is 2^32 + 10000, which would pass for a rate of 10000 if it were merely cut to 32
// bits. The twenty nines do not fit in 64 bits either, so the limit has to hold while the digits
// are being added up.
TEST_F(SettingsFile, BaudPast32BitsStaysAtTheLargestAndASignReadsAsNone) {
    struct Case {
        const char* stored;
        uint32_t expected;
    } cases[] = {
        {"4294967295", 4294967295u},
        {"4294977296", 4294967295u},
        {"99999999999999999999", 4294967295u},
        {"+9600", 0},
    };
    for (const Case& c : cases) {
        Store(std::string("[General]\nBaud=") + c.stored + "\n");
        LoadSettings();
        EXPECT_EQ(Settings.Baud, c.expected) << "stored '" << c.stored << "'";
    }
}

TEST_F(SettingsFile, ConnectModeLoadsUnderEitherSpelling) {
    Store("[General]\nConnectMode=1\n");
    LoadSettings();
    EXPECT_EQ(Settings.ConnectMode, 1);

    Store("[General]\nConnectmode=2\n");
    LoadSettings();
    EXPECT_EQ(Settings.ConnectMode, 2);

    // Saving over ConnectMode changes that line instead of adding a second key.
    Store("[General]\nConnectMode=1\n");
    LoadSettings();
    Settings.ConnectMode = 0;
    SaveSettings(0);
    std::string text = FileText();
    // The spelling found in the file is kept. A file without the key gets it as Connectmode, which
    // is why the next check looks for that spelling.
    EXPECT_NE(text.find("[General]\nConnectMode=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Connectmode"), std::string::npos) << text;
}

TEST_F(SettingsFile, SectionsAndKeysMatchWithoutRegardToCase) {
    Store("[GENERAL]\nbaud=2400\npasscount=5\n[firstcopy]\nPORT=2\n[modem]\natdial=DT 9\n");
    LoadSettings();
    EXPECT_EQ(Settings.Baud, 2400u);
    EXPECT_EQ(Settings.PassCount, 5);
    EXPECT_EQ(Settings.Port, 2);
    EXPECT_STREQ(Settings.ATDial, "DT 9");
}

// Each length is the longest text its field can hold. The slash before the long FileList makes it
// a path, so it is cut to 127 characters and not joined to the working directory.
TEST_F(SettingsFile, TextFieldsAreCutToTheirSize) {
    const std::string longText(300, 'a');
    Store("[General]\nNotepad=" + longText + "\n[Modem]\nATDial=" + longText + "\n[Fonts]\nLogFont=" + longText +
          "\n[FirstCopy]\nLogComment=" + longText + "\nFileList=/" + longText + "\n");
    LoadSettings();
    EXPECT_EQ(std::strlen(Settings.Notepad), 63u);
    EXPECT_EQ(std::strlen(Settings.ATDial), 40u);
    EXPECT_EQ(std::strlen(Settings.LogFont), 63u);
    EXPECT_EQ(std::strlen(Settings.LogComment), 80u);
    EXPECT_EQ(std::strlen(Settings.FileList), 127u);
    // ATSetup is not in the file, so it must keep its default beside the overlong ATDial.
    EXPECT_STREQ(Settings.ATSetup, "&F W1 S37=15");
}

// The name is joined while loading, so the next save replaces the bare name in the file with the
// full path.
TEST_F(SettingsFile, BareFileListIsJoinedToTheWorkingDirectory) {
    Store("[FirstCopy]\nFileList=LIST.TXT\n");
    LoadSettings();
    EXPECT_EQ(std::string(Settings.FileList), Work() + "/LIST.TXT");
    SaveSettings(0);
    EXPECT_NE(FileText().find("FileList=" + Work() + "/LIST.TXT\n"), std::string::npos);
}

// One separator anywhere is enough to keep the text: sub/L.TXT stays relative and is not joined
// either.
TEST_F(SettingsFile, FileListWithAPathIsKept) {
    Store("[FirstCopy]\nFileList=/srv/lists/L.TXT\n");
    LoadSettings();
    EXPECT_STREQ(Settings.FileList, "/srv/lists/L.TXT");
    Store("[FirstCopy]\nFileList=sub/L.TXT\n");
    LoadSettings();
    EXPECT_STREQ(Settings.FileList, "sub/L.TXT");
}

TEST_F(SettingsFile, FileListInTheRootDirectory) {
    // An empty working directory means the root. settingsPath was built earlier by SetUp, so the
    // file still lies in the test's directory.
    workDir[0] = '\0';
    Store("[FirstCopy]\nFileList=LIST.TXT\n");
    LoadSettings();
    EXPECT_STREQ(Settings.FileList, "/LIST.TXT");
}

TEST_F(SettingsFile, FileListThatWouldNotFitStaysAsStored) {
    // 100 + 1 + 27 = 128 characters: one more than the field holds.
    std::string dir = "/" + std::string(99, 'd');
    CopyText(workDir, dir.c_str(), sizeof workDir);
    std::string name(27, 'n');
    Store("[FirstCopy]\nFileList=" + name + "\n");
    LoadSettings();
    EXPECT_EQ(std::string(Settings.FileList), name);

    // 127 characters still fit.
    name.pop_back();
    Store("[FirstCopy]\nFileList=" + name + "\n");
    LoadSettings();
    EXPECT_EQ(std::string(Settings.FileList), dir + "/" + name);
}

TEST_F(SettingsFile, SecondCopyUsesItsOwnSection) {
    Store(
        "[General]\nBaud=2400\n[FirstCopy]\nPort=1\nLogComment=first\n"
        "[SecondCopy]\nPort=2\nLogComment=second\n");
    UseCopy(0);
    LoadSettings();
    EXPECT_EQ(Settings.Baud, 2400u);
    EXPECT_EQ(Settings.Port, 2);
    EXPECT_STREQ(Settings.LogComment, "second");
}

// With 0 a second copy leaves the shared sections out. The changed Baud and PassCount do not reach
// the file, while Port and X, which belong to its own section, do.
TEST_F(SettingsFile, SecondCopyShutdownWritesOnlyItsSection) {
    UseCopy(0);
    LoadSettings();
    Settings.Baud = 57600;  // menu changes of the shared keys
    Settings.PassCount = 65535;
    Settings.Port = 2;
    Settings.X = -4;
    SaveSettings(0);
    EXPECT_EQ(FileText(), WithWork("[SecondCopy]\n"
                                   "Port=2\n"
                                   "LogComment=Throughput Test\n"
                                   "FileList=%WORK%/KOVLAN.TXT\n"
                                   "X=65532\n"
                                   "Y=32768\n"
                                   "Width=32768\n"
                                   "Height=32768\n"
                                   "Show=1\n",
                                   Work()));
}

TEST_F(SettingsFile, SecondCopyFullSaveWritesEverySection) {
    UseCopy(0);
    LoadSettings();
    SaveSettings(1);
    std::string expected = WithWork(DEFAULT_FIRST_COPY_FILE, Work());
    const std::string from = "[FirstCopy]";
    // The expected file differs from the first copy's only in the section name, so the order of
    // sections and keys is checked as well.
    expected.replace(expected.find(from), from.size(), "[SecondCopy]");
    EXPECT_EQ(FileText(), expected);
}

// A known key is rewritten on its own line, without the blanks around the equals sign. Missing
// keys go after the last key of their section, ahead of the blank line, and missing sections go to
// the end. Comments, unknown keys and the CR LF line ends stay.
TEST_F(SettingsFile, SaveKeepsEverythingElseInTheFile) {
    const std::string before =
        "; hand-edited settings\r\n"
        "[Ports]\r\n"
        "COM1=/dev/ttyUSB0\r\n"
        "\r\n"
        "[General]\r\n"
        "Baud = 9600\r\n"
        "Future=42\r\n"
        "\r\n"
        "[FirstCopy]\r\n"
        "Port=2\r\n"
        "FileList=/srv/l.txt\r\n";
    Store(before);
    LoadSettings();
    EXPECT_EQ(Settings.Baud, 9600u);
    Settings.Baud = 38400;
    SaveSettings(0);
    EXPECT_EQ(FileText(),
              "; hand-edited settings\r\n"
              "[Ports]\r\n"
              "COM1=/dev/ttyUSB0\r\n"
              "\r\n"
              "[General]\r\n"
              "Baud=38400\r\n"
              "Future=42\r\n"
              "PassCount=1\r\n"
              "Connectmode=3\r\n"
              "Bidirectional=0\r\n"
              "Notepad=NOTEPAD\r\n"
              "TxBuffer=20000\r\n"
              "RxBuffer=20000\r\n"
              "ShowModem=1\r\n"
              "FastUpdate=0\r\n"
              "\r\n"
              "[FirstCopy]\r\n"
              "Port=2\r\n"
              "FileList=/srv/l.txt\r\n"
              "LogComment=Throughput Test\r\n"
              "X=32768\r\n"
              "Y=32768\r\n"
              "Width=32768\r\n"
              "Height=32768\r\n"
              "Show=1\r\n"
              "\r\n"
              "[Fonts]\r\n"
              "LogFont=Courrier\r\n"
              "LogFontSize=10\r\n"
              "BarFont=Helv\r\n"
              "BarFontSize=9\r\n"
              "\r\n"
              "[Modem]\r\n"
              "ATSetup=&F W1 S37=15\r\n"
              "ATDial=DT 555-1212\r\n"
              "ATAnswer=S0=1\r\n"
              "ATHangup=H S0=0\r\n");
}

TEST_F(SettingsFile, GarbageFileLoadsDefaults) {
    std::string garbage;
    // 251 is prime, so each run of 251 bytes takes every value from 0 to 250 once, starting 7,
    // 138, 18. NUL, line breaks, brackets and equals signs all turn up in odd places.
    for (int i = 0; i < 70000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 251));
    // One very long line of opening brackets that never close, with no line break at the end of
    // the file.
    garbage.append(std::string(100000, '['));
    Store(garbage);
    LoadSettings();
    EXPECT_EQ(Settings.Baud, 19200u);
    EXPECT_EQ(Settings.ConnectMode, 3);
    EXPECT_STREQ(Settings.ATSetup, "&F W1 S37=15");
    EXPECT_EQ(Settings.Show, 1);
    EXPECT_EQ(std::string(Settings.FileList), Work() + "/KOVLAN.TXT");
    SaveSettings(0);
    // The garbage must remain byte for byte at the front; what the save adds comes after it.
    EXPECT_EQ(FileText().substr(0, garbage.size()), garbage);
    LoadSettings();
    EXPECT_EQ(Settings.Baud, 19200u);
}

TEST_F(SettingsFile, SaveLeavesNoTemporaryFile) {
    LoadSettings();
    // The first save creates the file and the second replaces it with a changed one, so both ways
    // are checked for leftovers.
    SaveSettings(1);
    Settings.Port = 3;
    SaveSettings(0);
    std::vector<std::string> names;
    // If the directory cannot be opened, names stays empty and the comparison below fails.
    if (DIR* d = opendir(workDir)) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"KOVLAN.INI"});
}

TEST_F(SettingsFile, AFailedSaveIsReportedInOneBox) {
    // Each case makes KOVLAN.INI impossible to replace, for root as for anyone
    // else: a directory under the name, a missing directory, and a disk with
    // no room for the new file (a file size limit stands in for it).
    struct Case {
        const char* what;
        std::string path;
        // The errno whose text the message must end with.
        int error;
        rlim_t sizeLimit;  // 0: none
    } cases[] = {
        {"directory under the name", Work() + "/AS_DIR.INI", EISDIR, 0},
        {"missing directory", Work() + "/gone/KOVLAN.INI", ENOENT, 0},
        // Room for the first keys and for the box's line on the captured
        // standard error, not for the whole file.
        {"no room for the new file", Work() + "/FULL.INI", EFBIG, 200},
    };
    // Only this directory is made; "gone" must stay missing for the second case.
    std::filesystem::create_directory(Work() + "/AS_DIR.INI");
    LoadSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyText(settingsPath, c.path.c_str(), sizeof settingsPath);
        std::string boxes;
        {
            // The limit is held for this block alone, and only in the case that sets one, so the
            // checks after it run without it.
            std::optional<FileSizeLimit> full;
            if (c.sizeLimit != 0) full.emplace(c.sizeLimit);
            testing::internal::CaptureStderr();
            SaveSettings(1);
            boxes = testing::internal::GetCapturedStderr();
        }
        // Equality with a single line shows that a save with many keys to write reports its
        // failure once.
        EXPECT_EQ(boxes, "KOVCOM: Cannot save settings to " + c.path + ": " + std::strerror(c.error) + "\n");
    }
    // What was there is left as it was, with no temporary file beside it.
    EXPECT_TRUE(std::filesystem::is_directory(Work() + "/AS_DIR.INI"));
    // The last version that fitted is whole.
    const std::string fitted = ReadFileText(Work() + "/FULL.INI");
    // The file grows through successive versions during the save, and none over 200 bytes can take
    // its place.
    EXPECT_LE(fitted.size(), 200u);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with these lines.
    EXPECT_EQ(fitted.rfind("[General]\nBaud=19200\n", 0), 0u) << fitted;
    EXPECT_EQ(fitted.back(), '\n');
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Work()))
        names.push_back(entry.path().filename().string());
    // The directory is listed in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AS_DIR.INI", "FULL.INI"}));

    // A save that works says nothing.
    UseCopy(1);
    testing::internal::CaptureStderr();
    SaveSettings(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(FileText(), WithWork(DEFAULT_FIRST_COPY_FILE, Work()));
}
