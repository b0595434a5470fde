// Two real copies over the virtual link when the master's list names
// something that cannot be sent: a FIFO, a directory, a file too large for
// the protocol's size field, or a list that is itself a FIFO. The master
// shows its box, says why in the LOG file, ends the test without hanging,
// and puts nothing of the refused entry on the line.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

enum class Fault { Fifo, Directory, TooLarge, ListIsFifo };

struct FaultCase {
    const char* name;
    Fault fault;
    const char* entry;  // the refused name, in the list or as the list
    const char* box;    // the box's text before the path
    const char* why;    // what the box says after the path ("" for nothing)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FileFaults : public testing::TestWithParam<FaultCase> {};

std::string Dump(const std::string& dir) {
    std::string all;
    for (const char* name : {"KOV_COM1.LOG", "KOV_COM2.LOG", "slave.err", "master.err"})
        all += std::string("--- ") + name + "\n" + ReadFileText(dir + "/" + name);
    return all;
}

}  // namespace

TEST_P(FileFaults, MasterShowsTheBoxLogsWhyAndEndsTheTest) {
    const FaultCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    const std::string entryPath = dir + "/" + c.entry;
    WriteRandomFile(dir + "/F1.DAT", 6000, 1);
    WriteRandomFile(dir + "/F3.DAT", 6000, 3);
    std::string listName = "master.txt";
    switch (c.fault) {
        case Fault::Fifo: ::mkfifo(entryPath.c_str(), 0600); break;
        case Fault::Directory: std::filesystem::create_directory(entryPath); break;
        case Fault::TooLarge:  // sparse: 4 GiB and 100 bytes, none of them on disk
            WriteFileText(entryPath, "");
            std::filesystem::resize_file(entryPath, (uint64_t{1} << 32) + 100);
            break;
        case Fault::ListIsFifo:
            ::mkfifo(entryPath.c_str(), 0600);
            listName = c.entry;
            break;
    }
    if (c.fault != Fault::ListIsFifo)
        WriteFileText(dir + "/master.txt", std::string("F1.DAT\n") + c.entry + "\nF3.DAT\n");
    WriteFileText(dir + "/slave.txt", "F3.DAT\n");
    WriteFileText(dir + "/KOVLAN.INI",
                  "[General]\nBaud=921600\nPassCount=1\nConnectmode=0\nBidirectional=0\n"
                  "[FirstCopy]\nPort=1\nFileList=slave.txt\n[SecondCopy]\nPort=2\nFileList=" +
                      listName + "\n[Ports]\nCOM1=" + dir + "/a\nCOM2=" + dir + "/b\n");
    const std::string shownPath = std::filesystem::canonical(dir).string() + "/" + c.entry;

    LinkSim link = StartLinkSim(dir, {"--baud", "921600"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir, {"-S"}, "master");

    bool boxShown = WaitForCount(master.errPath, c.box, 1, 30000);
    // The test has ended once the port is given back; the window stays open
    // and closes at the first request, where a running test would only stop.
    bool ended = boxShown && WaitCopyHoldsPort(master, link.b, false, 10000);
    SleepMs(300);
    int stillOpen = WaitCopyExit(master, 0);
    SignalCopy(master, SIGTERM);
    int masterExit = WaitCopyExit(master, 10000);
    if (masterExit == -1) CloseCopy(master);
    EXPECT_EQ(CloseCopy(slave), 0);
    StopLinkSim(link);

    ASSERT_TRUE(boxShown) << Dump(dir);
    EXPECT_TRUE(ended) << "the master still holds its port after the box\n" << Dump(dir);
    EXPECT_EQ(stillOpen, -1) << "the master went away by itself";
    EXPECT_EQ(masterExit, 0);

    EXPECT_EQ(ReadFileText(dir + "/master.err"), "KOVCOM: " + std::string(c.box) + ": " + shownPath + c.why + "\n");
    // The log's last line before the summary says why the test ended.
    std::vector<std::string> lines = Lines(ReadFileText(dir + "/KOV_COM2.LOG"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "*** Test ended: " + std::string(c.box) + " ***");
    const std::string masterLog = ReadFileText(dir + "/KOV_COM2.LOG");
    if (c.fault != Fault::ListIsFifo) {
        EXPECT_EQ(CountOf(masterLog, "\n*** " + std::string(c.box) + ": " + shownPath + " ***\r\n"), 1) << masterLog;
    }
    // Nothing of the refused entry, nor of the file after it, reached the
    // slave, and what did arrive was sound.
    const std::string slaveLog = ReadFileText(dir + "/KOV_COM1.LOG");
    EXPECT_EQ(CountOf(slaveLog, "***"), 0) << slaveLog;
    EXPECT_EQ(CountOf(slaveLog, "f3.dat"), 0) << slaveLog;
    std::string lowerEntry = c.entry;
    for (char& ch : lowerEntry) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(CountOf(slaveLog, lowerEntry), 0) << slaveLog;
    EXPECT_EQ(ReadFileText(dir + "/slave.err"), "");
}

INSTANTIATE_TEST_SUITE_P(Entries, FileFaults,
                         testing::Values(FaultCase{"FifoInTheList", Fault::Fifo, "PIPE.DAT", "File not found", ""},
                                         FaultCase{"DirectoryInTheList", Fault::Directory, "SUBDIR", "File not found",
                                                   ""},
                                         FaultCase{"FileTooLarge", Fault::TooLarge, "HUGE.DAT", "File too large", ""},
                                         FaultCase{"ListIsAFifo", Fault::ListIsFifo, "PIPE.TXT",
                                                   "Error opening file list", " not a regular file"}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
