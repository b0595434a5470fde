// Throughput, number formatting, result records and the two log files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "settings/settings.h"
#include "tests/support/test_support.h"

namespace {

uint8_t storeBlock[60000];

class LogFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(storeBlock, 0, sizeof storeBlock);
        LineStore = LineStoreRecord{};
        LineStore.block = storeBlock;
        CopyText(workDir, std::filesystem::current_path().c_str(), PATH_SIZE);
        Settings.Port = 1;
        Settings.Baud = 19200;
    }
    void TearDown() override { CloseLogFiles(); }
};

std::string StoredLine(uint16_t index) {
    const char* text = nullptr;
    uint16_t length = 0;
    LineStoreGet(index, &text, &length);
    return std::string(text, length);
}

std::string Work(const std::string& name) { return std::string(workDir) + "/" + name; }

// A log file that is as long as the file size limit allows while this is in
// scope: a disk without room for one more line of it. Other files keep room
// for FULL_SIZE bytes.
class FullLogFile {
public:
    static constexpr rlim_t FULL_SIZE = 4096;
    explicit FullLogFile(const std::string& path) {
        WriteFileText(path, std::string(FULL_SIZE, '.'));
        limit_.emplace(FULL_SIZE);
    }

private:
    std::optional<FileSizeLimit> limit_;
};

std::vector<std::string> ScreenLines() {
    std::vector<std::string> lines;
    for (uint16_t i = 1; i <= LineStore.lineCount; ++i) lines.push_back(StoredLine(i));
    return lines;
}

std::string Escaped(const std::string& bytes, int size = 200) {
    char dest[256];
    std::memset(dest, '@', sizeof dest);
    EscapeControls(dest, size, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    EXPECT_EQ(dest[size], '@') << "buffer overrun";
    return dest;
}

std::string Number(uint32_t value, int width) {
    char dest[40];
    std::memset(dest, '@', sizeof dest);
    FormatNumber(dest, value, width);
    EXPECT_EQ(dest[width + 1], '@') << "field overrun";
    return dest;
}

std::string Seconds(uint32_t ms, int width) {
    char dest[40];
    std::memset(dest, '@', sizeof dest);
    FormatSeconds(dest, ms, width);
    EXPECT_EQ(dest[width + 1], '@') << "field overrun";
    return dest;
}

}  // namespace

TEST_F(LogFilesTest, ComputeBpsIsExactlyTheBytesOverTheMilliseconds) {
    // bytes x 10000 / ms in 64 bits, truncated, capped at 2^32 - 1: the
    // figure agrees with the bytes and seconds printed beside it.
    struct Case {
        uint32_t bytes, ms, bps;
    } cases[] = {
        {1234, 1000, 12340},
        {102434, 9876, 103720},       // 1,024,340,000 / 9876 = 103,720.9
        {2097186, 22762, 921354},     // a 921,600 bit/s line, 2 MB in 22.762 s
        {20000000, 10416666, 19200},  // 19,200.0006
        {99999, 1000, 999990},
        {100000, 1000, 1000000},
        {999999, 999, 10010000},  // 9,999,990,000 / 999
        {1000000, 1000, 10000000},
        {9999999, 12345, 8100444},  // 99,999,990,000 / 12345 = 8,100,444.7
        {10000000, 1000, 100000000},
        {1000, 1, 10000000},
        {1034, 11, 940000},      // a short file keeps its small divisor
        {150000, 9, 166666666},  // a divisor under 10 is used as it is
        {429496730, 10000, 429496730},
        {4294967295u, 100000, 429496729},
        {4294967295u, 1000, 4294967295u},  // capped
        {4000000000u, 1999, 4294967295u},  // 20,010,005,002 capped
        {0, 1000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeBps(c.bytes, c.ms), c.bps) << c.bytes << " " << c.ms;
}

TEST_F(LogFilesTest, ComputeBpsOfNoTimeGivesTheLineSpeed) {
    EXPECT_EQ(ComputeBps(50000, 0), 19200u);
    EXPECT_EQ(ComputeBps(0, 0), 19200u);
    EXPECT_EQ(ComputeBps(4294967295u, 0), 19200u);
    // Any time at all is divided by, however short.
    EXPECT_EQ(ComputeBps(5000000, 99), 505050505u);
    EXPECT_EQ(ComputeBps(50000000, 999), 500500500u);
    Settings.Baud = 921600;
    EXPECT_EQ(ComputeBps(150000, 0), 921600u);
}

TEST_F(LogFilesTest, ComputeBpsFromMicrosNeverReadsAboveTheLineAFileWasTimedAt) {
    // bytes x 10,000,000 / us in 64 bits, truncated, capped at 2^32 - 1.
    // A file that took exactly its line time at 10 bits a byte reads the
    // line rate (or just under, where the time was rounded up to a whole
    // microsecond); whole milliseconds, rounded down, read above it.
    struct Case {
        uint32_t bytes;
        uint64_t us;
        uint32_t bps;
        uint32_t line;  // the line the file was timed at; 0: none
    } cases[] = {
        {100034, 1000340, 1000000, 1000000},  // 1000.34 ms: 1,000,340 from "ms":1000
        {20034, 5217188, 38399, 38400},       // 5217.1875 ms: 38,401 from 5217 ms
        {20034, 3478125, 57600, 57600},       // 3478.125 ms: 57,602 from 3478 ms
        {20034, 1739063, 115199, 115200},     // 1739.0625 ms: 115,204 from 1739 ms
        {2097186, 22755924, 921600, 921600},  // 2 MB: 921,637 from 22755 ms
        {10034, 1000000, 100340, 0},
        {1234, 1, 4294967295u, 0},  // capped
        {4294967295u, 1, 4294967295u, 0},
        {4294967295u, 4294967295000ull, 10000, 0},
        {0, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t bps = ComputeBpsFromMicros(c.bytes, c.us);
        EXPECT_EQ(bps, c.bps) << c.bytes << " " << c.us;
        if (c.line != 0) {
            EXPECT_LE(bps, c.line) << c.bytes << " " << c.us;
            EXPECT_GT(ComputeBps(c.bytes, static_cast<uint32_t>(c.us / 1000)), c.line)
                << "whole milliseconds read above the line: " << c.bytes << " " << c.us;
        }
    }
    // No time at all gives the line speed, as with milliseconds.
    EXPECT_EQ(ComputeBpsFromMicros(50000, 0), 19200u);
    Settings.Baud = 921600;
    EXPECT_EQ(ComputeBpsFromMicros(150000, 0), 921600u);
}

TEST_F(LogFilesTest, FormatNumberGroupsAndAligns) {
    struct Case {
        uint32_t value;
        int width;
        const char* text;
    } cases[] = {
        {1234567, 10, " 1,234,567"},
        {0, 10, "         0"},
        {1000, 6, " 1,000"},
        {921600, 8, " 921,600"},
        {999, 3, "999"},
        {1000, 5, "1,000"},
        {4294967295u, 13, "4,294,967,295"},
        // Longer than the field grouped: bare digits; longer still: '#'.
        {123456789, 10, " 123456789"},
        {4294967295u, 10, "4294967295"},
        {100000, 6, "100000"},
        {1000000, 6, "######"},
        {12, 1, "#"},
    };
    for (const Case& c : cases) EXPECT_EQ(Number(c.value, c.width), c.text) << c.value;
}

TEST_F(LogFilesTest, FormatSecondsWritesThreeDecimals) {
    struct Case {
        uint32_t ms;
        int width;
        const char* text;
    } cases[] = {
        {1234567, 10, " 1,234.567"},     {9876, 10, "     9.876"},
        {5, 10, "     0.005"},           {0, 10, "     0.000"},
        {99999999, 10, "99,999.999"},    {999999999, 10, "999999.999"},  // whole part without separators
        {4294967295u, 10, "######.295"}, {1500, 5, "1.500"},
    };
    for (const Case& c : cases) EXPECT_EQ(Seconds(c.ms, c.width), c.text) << c.ms;
}

TEST_F(LogFilesTest, ResultRecordGoesToTxtAndScreen) {
    OpenLogFiles();
    LogResult("Received", "TEST.DAT", 102434, 9876, 103783, "");
    CloseLogFiles();

    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")), "Received\tTEST.DAT\t102434\t9.876\t103783\t\r\n");

    std::string line = StoredLine(1);
    ASSERT_EQ(line.size(), 92u);
    EXPECT_EQ(line.substr(0, 10), "Received  ");
    EXPECT_EQ(line.substr(10, 1), " ");
    EXPECT_EQ(line.substr(11, 16), "TEST.DAT        ");
    EXPECT_EQ(line.substr(27, 1), " ");
    EXPECT_EQ(line.substr(28, 10), "   102,434");
    EXPECT_EQ(line.substr(38, 7), " bytes ");
    EXPECT_EQ(line.substr(45, 10), "     9.876");
    EXPECT_EQ(line.substr(55, 6), " sec  ");
    EXPECT_EQ(line.substr(61, 10), "   103,783");
    EXPECT_EQ(line.substr(71, 5), " bps ");
    EXPECT_EQ(line.substr(76, 16), std::string(16, ' '));
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), line + "\r\n");
}

TEST_F(LogFilesTest, ShortEventIsPaddedAndRemarksAreLeftAligned) {
    LogResult("Sent", "a.bin", 1034, 1000, 10340, "slow");
    std::string line = StoredLine(1);
    ASSERT_EQ(line.size(), 92u);
    EXPECT_EQ(line.substr(0, 12), "Sent       a");
    EXPECT_EQ(line.substr(76), "slow            ");
}

TEST_F(LogFilesTest, LongLineGoesWholeToLogButCutToScreen) {
    OpenLogFiles();
    std::string text(300, 'q');
    text[299] = 'Z';
    LogLine(text.c_str());
    LogTxt("table row");
    CloseLogFiles();
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), text + "\r\n");
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")), "table row\r\n");
    EXPECT_EQ(StoredLine(1), text.substr(0, 250));
}

TEST_F(LogFilesTest, WithoutLogFilesLinesStillReachTheScreen) {
    LogLine("screen only");
    LogTxt("nowhere");
    EXPECT_EQ(StoredLine(1), "screen only");
    EXPECT_FALSE(std::filesystem::exists(Work("KOV_COM1.LOG")));
    EXPECT_FALSE(std::filesystem::exists(Work("KOV_COM1.TXT")));
}

TEST_F(LogFilesTest, FilesAppendAcrossOpensAndFollowThePort) {
    OpenLogFiles();
    LogLine("first");
    OpenLogFiles();  // still open: the open streams are closed, not lost
    LogLine("second");
    CloseLogFiles();
    Settings.Port = 3;
    OpenLogFiles();
    LogLine("third");
    CloseLogFiles();
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), "first\r\nsecond\r\n");
    EXPECT_EQ(ReadFileText(Work("KOV_COM3.LOG")), "third\r\n");
}

TEST_F(LogFilesTest, EraseLogFilesEmptiesOnlyThisPortsFiles) {
    WriteFileText(Work("KOV_COM1.LOG"), "old log\r\n");
    WriteFileText(Work("KOV_COM1.TXT"), "old txt\r\n");
    WriteFileText(Work("KOV_COM2.LOG"), "other port\r\n");
    EraseLogFiles();
    EXPECT_TRUE(std::filesystem::exists(Work("KOV_COM1.LOG")));
    EXPECT_TRUE(std::filesystem::exists(Work("KOV_COM1.TXT")));
    EXPECT_EQ(std::filesystem::file_size(Work("KOV_COM1.LOG")), 0u);
    // Both are open afterwards.
    LogLine("after erase");
    LogTxt("row after erase");
    CloseLogFiles();
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), "after erase\r\n");
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")), "row after erase\r\n");
    EXPECT_EQ(ReadFileText(Work("KOV_COM2.LOG")), "other port\r\n");
}

TEST_F(LogFilesTest, EveryLineIsInTheFileAsSoonAsItIsWritten) {
    OpenLogFiles();
    LogLine("test header");
    LogResult("Received", "TEST.DAT", 102434, 9876, 103783, "");
    // Still open: what a tail -f or a killed copy would find.
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), "test header\r\n" + StoredLine(2) + "\r\n");
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")), "Received\tTEST.DAT\t102434\t9.876\t103783\t\r\n");
    LogTxt("second row");
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")), "Received\tTEST.DAT\t102434\t9.876\t103783\t\r\nsecond row\r\n");
}

TEST_F(LogFilesTest, AFullDiskIsReportedOncePerTest) {
    // The LOG file has reached the most a file may hold: it opens, and every
    // write to it fails (EFBIG), while the TXT file still has room.
    FullLogFile full(Work("KOV_COM1.LOG"));
    const std::string report = "*** Cannot write " + Work("KOV_COM1.LOG") + ": " + std::strerror(EFBIG) + " ***";
    const std::string box = "KOVCOM: Cannot write " + Work("KOV_COM1.LOG") + ": " + std::strerror(EFBIG) + "\n";

    testing::internal::CaptureStderr();
    OpenLogFiles();
    LogLine("test header");
    LogResult("Received", "a.bin", 1034, 1000, 10340, "");
    LogResult("Received", "b.bin", 1034, 1000, 10340, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), box);
    std::vector<std::string> lines = ScreenLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], report);  // before the line that failed
    EXPECT_EQ(lines[1], "test header");
    // The TXT file goes on taking its rows.
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")),
              "Received\ta.bin\t1034\t1.000\t10340\t\r\nReceived\tb.bin\t1034\t1.000\t10340\t\r\n");

    // The next test reports again, once.
    testing::internal::CaptureStderr();
    OpenLogFiles();
    LogLine("next test");
    LogLine("more");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), box);
    lines = ScreenLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], report);
    EXPECT_EQ(lines[5], "next test");
}

TEST_F(LogFilesTest, AFailureDuringATestShowsItsLineAtOnceAndItsBoxWhenTheTestIsOver) {
    FullLogFile full(Work("KOV_COM1.LOG"));
    const std::string box = "KOVCOM: Cannot write " + Work("KOV_COM1.LOG") + ": " + std::strerror(EFBIG) + "\n";
    OpenLogFiles();
    TestFlags.testRunning = 1;
    testing::internal::CaptureStderr();
    LogResult("Received", "a.bin", 1034, 1000, 10340, "");
    // No box while the test runs: it would hold the pump and the line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> lines = ScreenLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("*** Cannot write ", 0), 0u) << lines[0];
    // The test ends: its files close, and the box opens once.
    TestFlags.testRunning = 0;
    testing::internal::CaptureStderr();
    CloseLogFiles();
    CloseLogFiles();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), box);
}

TEST_F(LogFilesTest, AFullDiskNeverLeavesHalfALine) {
    OpenLogFiles();
    LogResult("Received", "a.bin", 1034, 1000, 10340, "");
    const std::string record = StoredLine(1) + "\r\n";  // 94 bytes
    ASSERT_EQ(record.size(), 94u);
    {
        // Room for two and a half records: the third is cut short by the
        // disk and must not stay as a fragment.
        FileSizeLimit full(3 * 94 - 47);
        testing::internal::CaptureStderr();
        LogResult("Received", "a.bin", 1034, 1000, 10340, "");
        LogResult("Received", "a.bin", 1034, 1000, 10340, "");
        LogResult("Received", "a.bin", 1034, 1000, 10340, "");
        full.Lift();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "KOVCOM: Cannot write " + Work("KOV_COM1.LOG") + ": " + std::strerror(EFBIG) + "\n");
        EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), record + record);
    }
    // Space again: lines go on whole after the last whole one.
    LogResult("Received", "a.bin", 1034, 1000, 10340, "");
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), record + record + record);
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")).size(),
              5 * std::string("Received\ta.bin\t1034\t1.000\t10340\t\r\n").size());
}

TEST_F(LogFilesTest, ALogFileThatCannotBeOpenedIsReportedLikeAFailedWrite) {
    // Things under the names that no open for appending gets past, for root
    // as for anyone else.
    struct Case {
        const char* what;
        std::string directory;  // the working directory
        const char* blocked;    // made a directory (or a FIFO), or nullptr
        std::string reportedPath;
        int error;
        bool logTakesTheReport;
        bool fifo = false;
    } cases[] = {
        {"TXT is a directory", Work(""), "KOV_COM1.TXT", Work("KOV_COM1.TXT"), EISDIR, true},
        {"LOG is a directory", Work(""), "KOV_COM1.LOG", Work("KOV_COM1.LOG"), EISDIR, false},
        {"working directory gone", Work("gone"), nullptr, Work("gone/KOV_COM1.LOG"), ENOENT, false},
        // Not a regular file: refused without waiting for a reader.
        {"LOG is a FIFO", Work(""), "KOV_COM1.LOG", Work("KOV_COM1.LOG"), ENXIO, false, true},
        {"TXT is a FIFO", Work(""), "KOV_COM1.TXT", Work("KOV_COM1.TXT"), ENXIO, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Work("KOV_COM1.LOG"));
        std::filesystem::remove_all(Work("KOV_COM1.TXT"));
        LineStore = LineStoreRecord{};
        LineStore.block = storeBlock;
        std::string dir = c.directory;
        if (dir.back() == '/') dir.pop_back();
        CopyText(workDir, dir.c_str(), PATH_SIZE);
        std::optional<FifoGuard> fifo;
        if (c.fifo) {
            fifo.emplace(Work(c.blocked), 3000);
        } else if (c.blocked != nullptr) {
            std::filesystem::create_directory(Work(c.blocked));
        }

        testing::internal::CaptureStderr();
        OpenLogFiles();
        LogLine("test header");
        const std::string reason = c.error == ENXIO ? "not a regular file" : std::strerror(c.error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "KOVCOM: Cannot write " + c.reportedPath + ": " + reason + "\n");
        const std::string report = "*** Cannot write " + c.reportedPath + ": " + reason + " ***";
        EXPECT_EQ(ScreenLines(), (std::vector<std::string>{report, "test header"}));
        CloseLogFiles();
        if (c.logTakesTheReport) {
            EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), report + "\r\ntest header\r\n");
        }
        CopyText(workDir, std::filesystem::current_path().c_str(), PATH_SIZE);
    }
}

TEST_F(LogFilesTest, EscapeControlsWritesControlBytesAsHex) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain.bin", "plain.bin"},
        {"a\tb", "a\\x09b"},
        {"x\r\nReceived\t", "x\\x0D\\x0AReceived\\x09"},
        {"\x1b[2J", "\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {std::string("\x01\x1f\x20~", 4), "\\x01\\x1F ~"},
        {"caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"},  // bytes from 0x80 are kept
        {std::string("ab\0\ncd", 6), "ab"},                // a NUL ends the text
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(Escaped(c.bytes), c.text) << c.text;

    // A whole 16-byte field of control bytes: 64 characters.
    std::string controls;
    for (int i = 1; i <= 16; ++i) controls.push_back(static_cast<char>(i));
    EXPECT_EQ(Escaped(controls, 65),
              "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x09\\x0A\\x0B\\x0C\\x0D\\x0E\\x0F\\x10");
    // Only count bytes are read; a small buffer takes whole escapes only.
    EXPECT_EQ(Escaped("abcdef", 4), "abc");
    EXPECT_EQ(Escaped("ab\x01", 6), "ab");
    EXPECT_EQ(Escaped("ab\x01", 7), "ab\\x01");
    char dest[8] = "@@@@@@@";
    EscapeControls(dest, sizeof dest, reinterpret_cast<const uint8_t*>("abcdef"), 3);
    EXPECT_STREQ(dest, "abc");
}

TEST_F(LogFilesTest, RecordsOfEscapedFieldsAreWrittenWhole) {
    // Three texts of 64 characters, as three fully escaped 16-byte fields.
    const std::string event(64, 'e');
    const std::string file(64, 'f');
    const std::string remarks(63, 'r');
    OpenLogFiles();
    LogResult(event.c_str(), file.c_str(), 4294967295u, 4294967295u, 4294967295u, (remarks + "R").c_str());
    CloseLogFiles();
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.TXT")),
              event + "\t" + file + "\t4294967295\t4294967.295\t4294967295\t" + remarks + "R\r\n");
    std::string line = StoredLine(1);
    EXPECT_EQ(line, event + " " + file + " 4294967295 bytes ######.295 sec  4294967295 bps " + remarks + "R");
    EXPECT_EQ(ReadFileText(Work("KOV_COM1.LOG")), line + "\r\n");
}
