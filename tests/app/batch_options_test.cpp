// The command line of unattended runs: what each option sets, what is
// refused and why, which words keep the classic command line, and the
// summary line at the end of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/batch.h"
#include "display/progress_lines.h"
#include "engine/outcome.h"
#include "kovlan_version.h"
#include "settings/settings.h"

namespace {

// Feeds word lists to ReadArguments and checks what it leaves behind: the start kind, the error
// text, BatchOptions and the answers of BatchRun and BatchCommand. The summary tests then fill
// Settings and Outcome and compare the whole finished line; the progress tests format single lines
// from their arguments and Settings. These records are shared by the whole process, so a test sets
// the fields it depends on first, and the fixture resets the command line afterwards. The words
// given here start at the first option, without a program name.
int16_t Read(std::vector<std::string> args, std::string* error = nullptr) {
    std::vector<char*> words;
    // args is a copy, so these writable pointers lead into strings that live until this call
    // returns.
    for (std::string& a : args) words.push_back(a.data());
    char text[256];
    int16_t kind = ReadArguments(static_cast<int>(words.size()), words.data(), text, sizeof text);
    // The loopback test asks for the text of accepted lines too, so ReadArguments has to leave a
    // terminated string there whatever it returns.
    if (error != nullptr) *error = text;
    return kind;
}

// A command line and the exact message it must produce, compared in full.
struct Refused {
    std::vector<std::string> args;
    const char* error;
};

// Every test leaves the program as the classic command line finds it, so the
// tests after it in this process see no unattended run.
class BatchOptionsTest : public testing::Test {
protected:
    // No words at all is the START_WINDOW case, after which BatchRun() is false.
    void TearDown() override { Read({}); }
};

// Two empty classes give two suite names with the same TearDown.
class BatchCommandLine : public BatchOptionsTest {};
class BatchSummary : public BatchOptionsTest {};

// The settings a summary line names, and a new test's outcome in pass 1.
void SummaryTest(uint16_t port, uint32_t baud, uint16_t passes) {
    // The summary prints these fields, not the command line's values, so they are set directly;
    // mode 0 and Bidirectional 0 read as "mode 0 one-way".
    Settings.Port = port;
    Settings.Baud = baud;
    Settings.ConnectMode = 0;
    Settings.Bidirectional = 0;
    Settings.PassCount = passes;
    // The reset comes before the pass is set, so that files counted by an earlier test do not show
    // up in this one's totals.
    OutcomeReset();
    OutcomeSetPass(1);
}

}  // namespace

TEST_F(BatchCommandLine, EveryOptionIsTaken) {
    // Picks values at the edges: a baud too wide for 16 bits, the highest pass count, a list name
    // with a space, and an idle timeout of 0, which must stay distinct from one not given.
    ASSERT_EQ(Read({"--slave",   "--port",   "/dev/ttyUSB0",   "--baud", "3000000",       "--mode", "2",
                    "--two-way", "--passes", "65535",          "--list", "lists/a b.txt", "--flow", "none",
                    "--timeout", "90",       "--idle-timeout", "0",      "--results",     "-",      "--show"}),
              START_BATCH);
    const BatchOptionsRecord& o = BatchOptions;
    EXPECT_TRUE(BatchRun());
    EXPECT_EQ(o.role, ROLE_SLAVE);
    // A port is kept either as a number or as a device path; a path leaves the number at 0.
    EXPECT_EQ(o.portNumber, 0);
    EXPECT_STREQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.baud, 3000000u);
    EXPECT_EQ(o.mode, 2);
    EXPECT_EQ(o.twoWay, 1);
    EXPECT_EQ(o.passes, 65535);
    EXPECT_STREQ(o.list, "lists/a b.txt");
    // FLOW_NONE is 0, which is why a flow that was not given is held as -1.
    EXPECT_EQ(o.flow, static_cast<int16_t>(FLOW_NONE));
    EXPECT_EQ(o.timeout, 90u);
    EXPECT_EQ(o.idleTimeout, 0);
    EXPECT_STREQ(o.results, "-");
    EXPECT_EQ(o.show, 1);
    // The command depends on the role: 2003 for a slave here, 2001 for a master and 2051 for a
    // loopback run in the tests below.
    EXPECT_EQ(BatchCommand(), 2003);
}

TEST_F(BatchCommandLine, WhatIsNotGivenIsLeftToTheSettingsFile) {
    // A field that was not given holds a value no option can set: -1 for mode, twoWay, flow and
    // idleTimeout, where 0 is a real choice, but 0 for baud and timeout, which refuse 0.
    ASSERT_EQ(Read({"--master"}), START_BATCH);
    const BatchOptionsRecord& o = BatchOptions;
    EXPECT_EQ(o.role, ROLE_MASTER);
    EXPECT_EQ(o.portNumber, 0);
    EXPECT_STREQ(o.device, "");
    EXPECT_EQ(o.baud, 0u);
    EXPECT_EQ(o.mode, -1);
    EXPECT_EQ(o.twoWay, -1);
    EXPECT_EQ(o.passes, -1);
    EXPECT_STREQ(o.list, "");
    EXPECT_EQ(o.flow, -1);
    EXPECT_EQ(o.timeout, 0u);
    EXPECT_EQ(o.idleTimeout, -1);
    EXPECT_STREQ(o.results, "");
    EXPECT_EQ(o.show, 0);
    EXPECT_EQ(BatchCommand(), 2001);
}

TEST_F(BatchCommandLine, ValuesMayFollowAnEqualsSignAndTheLastOneCounts) {
    // Mixes both ways of giving a value and repeats options: com3 gives way to COM2, --one-way to
    // --two-way, and 9600 to 250000. The lower-case com3 must be accepted on the way.
    ASSERT_EQ(Read({"--master", "--port=com3", "--one-way", "--mode=0", "--two-way", "--baud=9600", "--baud", "250000",
                    "--port", "COM2"}),
              START_BATCH);
    // A COMn name is stored as its number and leaves the device path empty.
    EXPECT_EQ(BatchOptions.portNumber, 2);
    EXPECT_STREQ(BatchOptions.device, "");
    EXPECT_EQ(BatchOptions.mode, 0);
    EXPECT_EQ(BatchOptions.twoWay, 1);
    EXPECT_EQ(BatchOptions.baud, 250000u);
}

TEST_F(BatchCommandLine, HelpAndVersionAnswerAtOnce) {
    EXPECT_EQ(Read({"--help"}), START_HELP);
    EXPECT_FALSE(BatchRun());
    EXPECT_EQ(Read({"--version"}), START_VERSION);
    // Reading stops at --version, so --bogus after it is never reached; on its own it would be
    // START_BAD_USAGE.
    EXPECT_EQ(Read({"--slave", "--version", "--bogus"}), START_VERSION);
    EXPECT_STREQ(VersionText(), "kovlan " KOVLAN_VERSION "\n");
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(std::string(UsageText()).rfind("Usage:\n", 0), 0u);
}

// None of these words begins with two dashes. That holds for the empty line, a lone "-" and an
// unknown single-dash letter as well, and each must still open the window.
TEST_F(BatchCommandLine, TheClassicCommandLineIsLeftAlone) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-S"}, {"-v", "LIST.TXT"}, {"my list.txt"}, {"-"}, {"-x", "-S"}}) {
        EXPECT_EQ(Read(args), START_WINDOW) << testing::PrintToString(args);
        EXPECT_FALSE(BatchRun());
    }
}

TEST_F(BatchCommandLine, BadCommandLinesAreRefusedWithOneLine) {
    // Numbers sit just outside their range: 4294967296 is one more than 32 bits hold, 65536 one
    // more than 16 bits, and a list name of 128 characters one more than the 127 allowed. A port
    // word without a separator gets a hint, /dev/ for the tty names and ./ for others, while COM5
    // and com12, shaped like port numbers, get none.
    const Refused cases[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--master", "--show=yes"}, "--show takes no value"},
        {{"--master", "--speed=9600"}, "unknown option: --speed"},
        {{"--list", "a.txt"}, "--master or --slave is needed"},
        {{"--slave", "--master"}, "--master and --slave exclude each other"},
        {{"--master", "-S"}, "unexpected argument: -S"},
        {{"--master", "--baud"}, "--baud needs a value"},
        {{"--master", "--baud", "0"}, "--baud takes a line rate in bit/s, not \"0\""},
        {{"--master", "--baud", "96OO"}, "--baud takes a line rate in bit/s, not \"96OO\""},
        {{"--master", "--baud", "4294967296"}, "--baud takes a line rate in bit/s, not \"4294967296\""},
        {{"--master", "--mode", "4"}, "--mode takes 0, 1, 2 or 3, not \"4\""},
        {{"--master", "--mode", "-1"}, "--mode takes 0, 1, 2 or 3, not \"-1\""},
        {{"--master", "--passes", "65536"}, "--passes takes 1 to 65535, not \"65536\""},
        {{"--master", "--flow", "xon"}, "--flow takes rtscts or none, not \"xon\""},
        {{"--master", "--timeout", "0"}, "--timeout takes 1 to 2000000 seconds, not \"0\""},
        {{"--master", "--idle-timeout", "65536"}, "--idle-timeout takes 0 to 65535 seconds, not \"65536\""},
        {{"--master", "--port", "COM5"}, "--port takes a device path or COM1..COM4, not \"COM5\""},
        {{"--master", "--port", "ttyUSB0"},
         "--port takes a device path or COM1..COM4, not \"ttyUSB0\" (did you mean /dev/ttyUSB0?)"},
        {{"--master", "--port", "ttyACM1"},
         "--port takes a device path or COM1..COM4, not \"ttyACM1\" (did you mean /dev/ttyACM1?)"},
        {{"--master", "--port", "b"}, "--port takes a device path or COM1..COM4, not \"b\" (did you mean ./b?)"},
        {{"--slave", "--port=link-a"},
         "--port takes a device path or COM1..COM4, not \"link-a\" (did you mean ./link-a?)"},
        {{"--master", "--port", "com12"}, "--port takes a device path or COM1..COM4, not \"com12\""},
        {{"--master", "--list="}, "--list takes a file name of 1 to 127 characters"},
        {{"--master", "--list", std::string(128, 'l')}, "--list takes a file name of 1 to 127 characters"},
        {{"--master", "--results", ""}, "--results takes a file name of 1 to 127 characters, or -"},
        {{"--master", "--progress=yes"}, "--progress takes no value"},
        {{"--slave", "--no-progress=1"}, "--no-progress takes no value"},
    };
    for (const Refused& c : cases) {
        // A fresh string for each case, so a message cannot carry over from the one before.
        std::string error;
        EXPECT_EQ(Read(c.args, &error), START_BAD_USAGE) << testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
        // A refused line must not count as an unattended run, even when a valid --master came
        // before the bad word.
        EXPECT_FALSE(BatchRun());
    }
}

TEST_F(BatchSummary, TheLineGivesTheTestTheCountsTheRatesAndTheStatus) {
    ASSERT_EQ(Read({"--master", "--port", "/dev/ttyUSB0"}), START_BATCH);
    // The port becomes COM2 although the command line named /dev/ttyUSB0; the expected line shows
    // that the summary goes by Settings.Port.
    SummaryTest(2, 115200, 2);
    // Six rates out of order, so the range and the median cannot come from the order of arrival.
    // Against 115200 the lowest, 114990, is 0.998 and the highest, 115310, is 1.001.
    for (uint32_t bps : {115310u, 114990u, 115000u, 115100u, 115200u, 115050u})
        OutcomeFileAnswered("Sent", "a.dat", 6034, 530, bps, "", 1);
    char line[512];
    FormatSummary(line, sizeof line, 0);
    // The device of COM2 is its default here (no [Ports] key).
    EXPECT_STREQ(line,
                 "kovlan: master COM2 (/dev/ttyS1) 115200 bit/s mode 0 one-way, 2 passes: 6 sent, 0 failed, "
                 "0 receive errors, 114,990..115,310 bps (0.998..1.001 of line), status 0");

    uint32_t low, median, high;
    // Six values have no single middle one, so the median is the mean of the third and fourth once
    // sorted.
    OutcomeRates(&low, &median, &high);
    EXPECT_EQ(low, 114990u);
    EXPECT_EQ(median, 115075u);  // between 115050 and 115100
    EXPECT_EQ(high, 115310u);

    // A two-way slave, with a failure and nothing measured.
    ASSERT_EQ(Read({"--slave"}), START_BATCH);
    // Baud stays 115200 from SummaryTest. PassCount also stays at 2, yet the slave's line says "1
    // pass", which matches OutcomeSetPass(1) below.
    Settings.Port = 1;
    Settings.ConnectMode = 3;
    Settings.Bidirectional = 1;
    OutcomeReset();
    OutcomeSetPass(1);
    OutcomeReceiveError("*** Receive Error: Bad frame check sequence ***");
    // The status is taken from Outcome here: the receive error alone must have raised it to 1.
    // With no file measured, the line says "no rates" in place of a range.
    FormatSummary(line, sizeof line, Outcome.status);
    EXPECT_STREQ(line,
                 "kovlan: slave COM1 (/dev/ttyS0) 115200 bit/s mode 3 two-way, 1 pass: 0 received, 0 sent, "
                 "0 failed, 1 receive errors, no rates, status 1");
}

TEST_F(BatchCommandLine, LowLatencyIsASwitchThatIsOffUnlessGiven) {
    ASSERT_EQ(Read({"--master"}), START_BATCH);
    // Off is plain 0, not -1: SettingsRecord has no such field that a missing option could fall
    // back on.
    EXPECT_EQ(BatchOptions.lowLatency, 0);
    ASSERT_EQ(Read({"--master", "--low-latency"}), START_BATCH);
    EXPECT_EQ(BatchOptions.lowLatency, 1);
    std::string error;
    EXPECT_EQ(Read({"--master", "--low-latency=1"}, &error), START_BAD_USAGE);
    EXPECT_EQ(error, "--low-latency takes no value");
    // The blanks on both sides match the option's own entry in the usage text, not a longer word
    // that contains it.
    EXPECT_NE(std::string(UsageText()).find("  --low-latency "), std::string::npos);
}
TEST_F(BatchCommandLine, ProgressIsAskedForOrRefusedAndTheLastWordCounts) {
    // progress has three states: 1 asked for, 0 refused, and -1 when neither word was given. When
    // both are given, the later one decides.
    struct Case {
        std::vector<std::string> args;
        int16_t progress;
    };
    const Case cases[] = {
        {{"--master"}, -1},  // left to whether standard error is a terminal
        {{"--master", "--progress"}, 1},
        {{"--slave", "--no-progress"}, 0},
        {{"--master", "--no-progress", "--progress"}, 1},
        {{"--master", "--progress", "--no-progress"}, 0},
    };
    for (const Case& c : cases) {
        // ASSERT ends the test here, since progress means nothing after a line that was not
        // accepted.
        ASSERT_EQ(Read(c.args), START_BATCH) << testing::PrintToString(c.args);
        EXPECT_EQ(BatchOptions.progress, c.progress) << testing::PrintToString(c.args);
    }
    const std::string usage = UsageText();
    EXPECT_NE(usage.find("--progress | --no-progress"), std::string::npos);
}

namespace {

// One line to format. With failure false the figures are used and text is null; with failure true
// text is used and the figures are 0. A us of -1 means no microsecond time, and the line then
// shows ms: 107210 becomes "107.210 s".
struct ProgressCase {
    const char* name;
    uint16_t twoWay;
    bool failure;
    int16_t direction;
    const char* file;
    uint32_t bytes, ms;
    int64_t us;
    uint32_t bps;
    const char* text;  // a failure's log line
    const char* line;
};

// GoogleTest finds this through the type's namespace and shows a failing case by its name instead
// of its raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class ProgressLine : public testing::TestWithParam<ProgressCase> {};

}  // namespace

TEST_P(ProgressLine, SaysTheFileItsFiguresOrWhyItFailed) {
    const ProgressCase& c = GetParam();
    // The last figure of a line is bps divided by this baud: 116087 / 115200 gives 1.008.
    Settings.Baud = 115200;
    // Decides whether the line begins with its direction; a one-way test leaves the word out.
    Settings.Bidirectional = c.twoWay;
    char line[256];
    if (c.failure) {
        FormatProgressFailure(line, sizeof line, c.direction, c.file, c.text);
    } else {
        FormatProgressRecord(line, sizeof line, c.direction, c.file, c.bytes, c.ms, c.us, c.bps);
    }
    EXPECT_STREQ(line, c.line);
}

// The records cover both time sources and rounding: 86805 us prints as 0.087 s. The failures lose
// their asterisks and the "Receive Error:" label. A receive error without a file says "(unknown
// file)", while a file that could not be sent has its name taken from the message and moved to the
// front. The case names become test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressLine,
    testing::Values(ProgressCase{"ReceivedFromMicroseconds", 0, false, PROGRESS_RECEIVED, "f3.bin", 20034, 1742,
                                 1742245, 114990, nullptr, "f3.bin 20,034 B 1.742 s 114,990 bps 0.998"},
                    ProgressCase{"SentFromMilliseconds", 0, false, PROGRESS_SENT, "big.dat", 1234567, 107210, -1,
                                 115152, nullptr, "big.dat 1,234,567 B 107.210 s 115,152 bps 1.000"},
                    ProgressCase{"TwoWaySaysTheDirection", 1, false, PROGRESS_SENT, "a.dat", 534, 46, -1, 116087,
                                 nullptr, "sent a.dat 534 B 0.046 s 116,087 bps 1.008"},
                    ProgressCase{"TwoWayReceived", 1, false, PROGRESS_RECEIVED, "b.dat", 1000, 87, 86805, 115200,
                                 nullptr, "received b.dat 1,000 B 0.087 s 115,200 bps 1.000"},
                    ProgressCase{"ReceiveErrorOfAKnownFile", 0, true, PROGRESS_RECEIVED, "f3.bin", 0, 0, 0, 0,
                                 "*** Receive Error: Bad frame check sequence ***",
                                 "f3.bin failed: Bad frame check sequence"},
                    ProgressCase{"ReceiveErrorOfNoKnownFile", 1, true, PROGRESS_RECEIVED, nullptr, 0, 0, 0, 0,
                                 "*** Receive Error: Bad data format [1] ***",
                                 "received (unknown file) failed: Bad data format [1]"},
                    ProgressCase{"AFileThatCouldNotBeSent", 0, true, PROGRESS_SENT, nullptr, 0, 0, 0, 0,
                                 "*** File not found: /w/gone.dat ***", "/w/gone.dat failed: File not found"}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST_F(BatchCommandLine, LoopbackRunsOneWayOnADirectLineAndRefusesWhatCannotBe) {
    struct Case {
        std::vector<std::string> args;
        int16_t kind;
        const char* error;  // for a refusal
    };
    // Conflicts are judged by the values that stand at the end, in either order of the words: a
    // final --two-way is refused although --one-way came before it. --master is accepted beside
    // --loopback, --slave is not, and --mode passes only as 0.
    const Case cases[] = {
        {{"--loopback"}, START_BATCH, ""},
        {{"--loopback", "--port", "/dev/ttyUSB0", "--baud", "3000000", "--passes", "3", "--list", "l.txt", "--timeout",
          "60", "--idle-timeout", "5", "--results", "-", "--chart", "c.png", "--show"},
         START_BATCH,
         ""},
        // The loopback copy is a master whose far end is its own port.
        {{"--master", "--loopback"}, START_BATCH, ""},
        {{"--loopback", "--master"}, START_BATCH, ""},
        {{"--loopback", "--one-way", "--mode", "0"}, START_BATCH, ""},
        {{"--loopback", "--two-way"},
         START_BAD_USAGE,
         "--two-way does not go with --loopback: what the copy sends comes back to it, one way"},
        {{"--two-way", "--loopback", "--one-way", "--two-way"},
         START_BAD_USAGE,
         "--two-way does not go with --loopback: what the copy sends comes back to it, one way"},
        {{"--slave", "--loopback"},
         START_BAD_USAGE,
         "--slave does not go with --loopback: the loopback copy sends its own files"},
        {{"--loopback", "--slave"},
         START_BAD_USAGE,
         "--slave does not go with --loopback: the loopback copy sends its own files"},
        {{"--loopback", "--mode", "1"},
         START_BAD_USAGE,
         "--mode 1 does not go with --loopback: a loopback plug has no modem (--mode 0)"},
        {{"--loopback", "--mode=3"},
         START_BAD_USAGE,
         "--mode 3 does not go with --loopback: a loopback plug has no modem (--mode 0)"},
        {{"--loopback=1"}, START_BAD_USAGE, "--loopback takes no value"},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_EQ(Read(c.args, &error), c.kind) << testing::PrintToString(c.args) << ": " << error;
        // Refusals end here, because the role and command checks below apply to accepted lines.
        if (c.kind != START_BATCH) {
            EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
            EXPECT_FALSE(BatchRun());
            continue;
        }
        EXPECT_TRUE(BatchRun());
        // The role is loopback even where --master was also given, before or after it.
        EXPECT_EQ(BatchOptions.role, ROLE_LOOPBACK) << testing::PrintToString(c.args);
        EXPECT_EQ(BatchCommand(), 2051) << testing::PrintToString(c.args);
        EXPECT_STREQ(BatchRoleName(), "loopback");
    }
    // The options of the fullest case are taken as for any run.
    ASSERT_EQ(Read(cases[1].args), START_BATCH);
    EXPECT_STREQ(BatchOptions.device, "/dev/ttyUSB0");
    EXPECT_EQ(BatchOptions.baud, 3000000u);
    EXPECT_EQ(BatchOptions.passes, 3);
    EXPECT_STREQ(BatchOptions.chart, "c.png");
    EXPECT_EQ(BatchOptions.show, 1);
    // Without --loopback the roles are as they were.
    ASSERT_EQ(Read({"--master"}), START_BATCH);
    EXPECT_STREQ(BatchRoleName(), "master");
    ASSERT_EQ(Read({"--slave"}), START_BATCH);
    EXPECT_STREQ(BatchRoleName(), "slave");
    EXPECT_NE(std::string(UsageText()).find("kovlan --loopback [options]"), std::string::npos);
}

TEST_F(BatchSummary, ALoopbackRunCountsEachFileSentAndReceived) {
    ASSERT_EQ(Read({"--loopback"}), START_BATCH);
    SummaryTest(1, 921600, 1);
    // The same file is reported once as received and once as sent, and each side must be counted.
    // Both rates are 920000, so the range has equal ends, and 920000 / 921600 rounds to 0.998.
    OutcomeFileReceived("a.dat", 1034, 11, 920000, 11236);
    OutcomeFileAnswered("Sent", "a.dat", 1034, 11, 920000, "", 1);
    char line[512];
    FormatSummary(line, sizeof line, 0);
    EXPECT_STREQ(line,
                 "kovlan: loopback COM1 (/dev/ttyS0) 921600 bit/s mode 0 one-way, 1 pass: 1 sent, 1 received, "
                 "0 failed, 0 receive errors, 920,000..920,000 bps (0.998..0.998 of line), status 0");
}

TEST(LoopbackProgress, EachLineNamesItsDirectionThoughTheTestRunsOneWay) {
    Settings.Baud = 115200;
    // One-way would normally drop the direction word; the switch below has to bring it back
    // without changing this setting.
    Settings.Bidirectional = 0;
    BatchProgressBothWays(true);
    char received[256];
    char sent[256];
    // The received line takes its time from 86805 us and the sent line from 87 ms; both print as
    // 0.087 s.
    FormatProgressRecord(received, sizeof received, PROGRESS_RECEIVED, "b.dat", 1000, 87, 86805, 115200);
    FormatProgressRecord(sent, sizeof sent, PROGRESS_SENT, "b.dat", 1000, 87, -1, 115200);
    // This test has no fixture to clean up after it, so it turns the switch off itself, before the
    // checks, and later progress tests see one-way lines as usual.
    BatchProgressBothWays(false);
    EXPECT_STREQ(received, "received b.dat 1,000 B 0.087 s 115,200 bps 1.000");
    EXPECT_STREQ(sent, "sent b.dat 1,000 B 0.087 s 115,200 bps 1.000");
}
