// The program's command line as a user types it: --help and --version
// answer and touch no file, a bad option is refused with status 2, a copy
// started without any display runs offscreen, and a quoted file list name
// with a space stays one name.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kovlan_version.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct Answer {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program in dir, with its own run directory for the copy lock,
// and waits (bounded) for it to end.
Answer RunProgram(const std::string& dir, const std::vector<std::string>& args, const std::string& runDir) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string before = saved != nullptr ? saved : "";
    setenv("XDG_RUNTIME_DIR", runDir.c_str(), 1);
    Copy copy = StartCopy(dir, args, "answer");
    setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    Answer a;
    a.status = WaitCopyExit(copy, 10000);
    if (copy.pid > 0) CloseCopy(copy);
    a.out = ReadFileText(copy.outPath);
    a.err = ReadFileText(copy.errPath);
    std::filesystem::remove(copy.outPath);
    std::filesystem::remove(copy.errPath);
    return a;
}

// The names in a directory.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* outStart;      // what standard output begins with ("" for empty)
    const char* errFirstLine;  // the first line on standard error ("" for none)
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class Usage : public testing::TestWithParam<UsageCase> {};

}  // namespace

TEST_P(Usage, AnswersWithoutTouchingAnyFile) {
    const UsageCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    const std::string runDir = TestDir() + "/run-usage";
    std::filesystem::create_directories(runDir);
    Answer a = RunProgram(dir, c.args, runDir);

    EXPECT_EQ(a.status, c.status) << a.out << a.err;
    EXPECT_EQ(a.out.rfind(c.outStart, 0), 0u) << a.out;
    if (c.errFirstLine[0] == '\0') {
        EXPECT_EQ(a.err, "");
    } else {
        std::vector<std::string> lines = Lines(a.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.errFirstLine);
        // The usage follows the line that names the fault.
        EXPECT_NE(a.err.find("\nUsage:\n"), std::string::npos) << a.err;
        EXPECT_NE(a.err.find("--idle-timeout S"), std::string::npos) << a.err;
    }
    // No settings file, no log file, not even the lock of a running copy.
    EXPECT_TRUE(Names(dir).empty()) << testing::PrintToString(Names(dir));
    EXPECT_TRUE(Names(runDir).empty()) << testing::PrintToString(Names(runDir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    testing::Values(
        UsageCase{"Help", {"--help"}, 0, "Usage:\n  kovlan [-S | -V] [FILELIST]", ""},
        UsageCase{"HelpAfterOptions", {"--master", "--baud", "9600", "--help"}, 0, "Usage:\n", ""},
        UsageCase{"Version", {"--version"}, 0, "kovlan " KOVLAN_VERSION "\n", ""},
        UsageCase{"UnknownOption", {"--master", "--speed", "9600"}, 2, "", "kovlan: unknown option: --speed"},
        UsageCase{"NoRole", {"--baud", "9600"}, 2, "", "kovlan: --master or --slave is needed"},
        UsageCase{"BothRoles", {"--master", "--slave"}, 2, "", "kovlan: --master and --slave exclude each other"},
        UsageCase{"BadNumber", {"--slave", "--passes", "0"}, 2, "", "kovlan: --passes takes 1 to 65535, not \"0\""},
        UsageCase{"MissingValue", {"--master", "--list"}, 2, "", "kovlan: --list needs a value"},
        UsageCase{"BadPort",
                  {"--master", "--port", "COM9"},
                  2,
                  "",
                  "kovlan: --port takes a device path or COM1..COM4, not \"COM9\""},
        UsageCase{"StrayWord", {"--master", "list.txt"}, 2, "", "kovlan: unexpected argument: list.txt"},
        UsageCase{"WindowBadAddress",
                  {"-V", "--metrics", "65536"},
                  2,
                  "",
                  "kovlan: Cannot serve metrics on 65536: not [HOST:]PORT with a PORT of 0 to 65535"},
        UsageCase{
            "WindowOtherOption", {"-V", "--metrics", "9100", "--show"}, 2, "", "kovlan: unexpected argument: -V"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(CommandLineRun, WithoutAnyDisplayAPairRunsOffscreenAndEndsWithStatusZero) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "Connectmode=0\nBaud=115200\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "1000000"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopyWithoutDisplay(dir, {"--slave", "--baud", "1000000"}, "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    // Results on standard output: the summary line goes to standard error.
    Copy master = StartCopyWithoutDisplay(dir, {"--master", "--baud", "1000000", "--results", "-"}, "master");
    int masterStatus = WaitCopyExit(master, 30000);
    int slaveStatus = WaitCopyExit(slave, 10000);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    if (master.pid > 0) CloseCopy(master);
    if (slave.pid > 0) CloseCopy(slave);
    StopLinkSim(link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 0) << run;
    EXPECT_EQ(slaveStatus, 0) << run;
    for (const Copy* c : {&master, &slave}) {
        std::string err = ReadFileText(c->errPath);
        EXPECT_EQ(CountOf(err,
                          "kovlan: no display (DISPLAY and WAYLAND_DISPLAY are not set): running on the "
                          "offscreen platform\n"),
                  1)
            << err;
        EXPECT_EQ(err.find("could not connect to display"), std::string::npos) << err;
    }
    EXPECT_NE(ReadFileText(master.errPath).find(": 1 sent, 0 failed"), std::string::npos) << run;
    std::vector<std::string> out = Lines(ReadFileText(master.outPath));
    ASSERT_EQ(out.size(), 3u) << run;  // the test header, the record, the summary
    for (const std::string& line : out) EXPECT_EQ(line.rfind("{\"event\":\"", 0), 0u) << line;
    EXPECT_EQ(out[1].rfind("{\"event\":\"Sent\",\"time\":\"", 0), 0u) << out[1];
    EXPECT_NE(out[1].find("Z\",\"file\":\"m1.dat\",\"bytes\":6034,"), std::string::npos) << out[1];
}

TEST(CommandLineRun, AQuotedListNameWithASpaceIsOneWord) {
    const std::string dir = TestDir() + "/work";
    // The shell hands "my list.txt" over as one argument; the next word is
    // an option as always.
    Copy copy = StartCopy(dir, {"my list.txt", "-x"}, "copy");
    bool boxShown = WaitForCount(copy.errPath, "KOVCOM: Unknown flag on command line.", 1, 10000);
    SleepMs(300);
    int status = CloseCopy(copy);
    const std::string ini = ReadFileText(dir + "/KOVLAN.INI");
    EXPECT_TRUE(boxShown) << ReadFileText(copy.errPath);
    EXPECT_EQ(status, 0);
    EXPECT_NE(ini.find("\nFileList=" + dir + "/my list.txt\n"), std::string::npos) << ini;
}
