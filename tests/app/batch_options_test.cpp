// The command line of unattended runs: what each option sets, what is
// refused and why, which words keep the classic command line, and the
// summary line at the end of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/batch.h"
#include "engine/outcome.h"
#include "kovlan_version.h"
#include "settings/settings.h"

namespace {

int16_t Read(std::vector<std::string> args, std::string* error = nullptr) {
    std::vector<char*> words;
    for (std::string& a : args) words.push_back(a.data());
    char text[256];
    int16_t kind = ReadArguments(static_cast<int>(words.size()), words.data(), text, sizeof text);
    if (error != nullptr) *error = text;
    return kind;
}

struct Refused {
    std::vector<std::string> args;
    const char* error;
};

// Every test leaves the program as the classic command line finds it, so the
// tests after it in this process see no unattended run.
class BatchOptionsTest : public testing::Test {
protected:
    void TearDown() override { Read({}); }
};

class BatchCommandLine : public BatchOptionsTest {};
class BatchSummary : public BatchOptionsTest {};

}  // namespace

TEST_F(BatchCommandLine, EveryOptionIsTaken) {
    ASSERT_EQ(Read({"--slave", "--port", "/dev/ttyUSB0", "--baud", "3000000", "--mode", "2", "--two-way",
                    "--passes", "65535", "--list", "lists/a b.txt", "--flow", "none", "--timeout", "90",
                    "--idle-timeout", "0", "--results", "-", "--show"}),
              START_BATCH);
    const BatchOptionsRecord& o = BatchOptions;
    EXPECT_TRUE(BatchRun());
    EXPECT_EQ(o.role, ROLE_SLAVE);
    EXPECT_EQ(o.portNumber, 0);
    EXPECT_STREQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.baud, 3000000u);
    EXPECT_EQ(o.mode, 2);
    EXPECT_EQ(o.twoWay, 1);
    EXPECT_EQ(o.passes, 65535);
    EXPECT_STREQ(o.list, "lists/a b.txt");
    EXPECT_EQ(o.flow, static_cast<int16_t>(FLOW_NONE));
    EXPECT_EQ(o.timeout, 90u);
    EXPECT_EQ(o.idleTimeout, 0);
    EXPECT_STREQ(o.results, "-");
    EXPECT_EQ(o.show, 1);
    EXPECT_EQ(BatchCommand(), 2003);
}

TEST_F(BatchCommandLine, WhatIsNotGivenIsLeftToTheSettingsFile) {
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
    ASSERT_EQ(Read({"--master", "--port=com3", "--one-way", "--mode=0", "--two-way", "--baud=9600", "--baud",
                    "250000", "--port", "COM2"}),
              START_BATCH);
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
    EXPECT_EQ(Read({"--slave", "--version", "--bogus"}), START_VERSION);
    EXPECT_STREQ(VersionText(), "kovlan " KOVLAN_VERSION "\n");
    EXPECT_EQ(std::string(UsageText()).rfind("Usage:\n", 0), 0u);
}

TEST_F(BatchCommandLine, TheClassicCommandLineIsLeftAlone) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-S"}, {"-v", "LIST.TXT"}, {"my list.txt"}, {"-"}, {"-x", "-S"}}) {
        EXPECT_EQ(Read(args), START_WINDOW) << testing::PrintToString(args);
        EXPECT_FALSE(BatchRun());
    }
}

TEST_F(BatchCommandLine, BadCommandLinesAreRefusedWithOneLine) {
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
    };
    for (const Refused& c : cases) {
        std::string error;
        EXPECT_EQ(Read(c.args, &error), START_BAD_USAGE) << testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
        EXPECT_FALSE(BatchRun());
    }
}

TEST_F(BatchSummary, TheLineGivesTheTestTheCountsTheRatesAndTheStatus) {
    ASSERT_EQ(Read({"--master", "--port", "/dev/ttyUSB0"}), START_BATCH);
    Settings.Port = 2;
    Settings.Baud = 115200;
    Settings.ConnectMode = 0;
    Settings.Bidirectional = 0;
    Settings.PassCount = 2;
    OutcomeReset();
    OutcomeSetPass(1);
    for (uint32_t bps : {115310u, 114990u, 115000u, 115100u, 115200u, 115050u})
        OutcomeFileAnswered("Sent", "a.dat", 6034, 530, bps, "", 1);
    char line[512];
    FormatSummary(line, sizeof line, 0);
    // The device of COM2 is its default here (no [Ports] key).
    EXPECT_STREQ(line, "kovlan: master COM2 (/dev/ttyS1) 115200 bit/s mode 0 one-way, 2 passes: 6 sent, 0 failed, "
                       "0 receive errors, 114,990..115,310 bps (0.998..1.001 of line), status 0");

    uint32_t low, median, high;
    OutcomeRates(&low, &median, &high);
    EXPECT_EQ(low, 114990u);
    EXPECT_EQ(median, 115075u);  // between 115050 and 115100
    EXPECT_EQ(high, 115310u);

    // A two-way slave, with a failure and nothing measured.
    ASSERT_EQ(Read({"--slave"}), START_BATCH);
    Settings.Port = 1;
    Settings.ConnectMode = 3;
    Settings.Bidirectional = 1;
    OutcomeReset();
    OutcomeSetPass(1);
    OutcomeReceiveError("*** Receive Error: Bad frame check sequence ***");
    FormatSummary(line, sizeof line, Outcome.status);
    EXPECT_STREQ(line, "kovlan: slave COM1 (/dev/ttyS0) 115200 bit/s mode 3 two-way, 1 pass: 0 received, 0 sent, "
                       "0 failed, 1 receive errors, no rates, status 1");
}

TEST_F(BatchCommandLine, LowLatencyIsASwitchThatIsOffUnlessGiven) {
    ASSERT_EQ(Read({"--master"}), START_BATCH);
    EXPECT_EQ(BatchOptions.lowLatency, 0);
    ASSERT_EQ(Read({"--master", "--low-latency"}), START_BATCH);
    EXPECT_EQ(BatchOptions.lowLatency, 1);
    std::string error;
    EXPECT_EQ(Read({"--master", "--low-latency=1"}, &error), START_BAD_USAGE);
    EXPECT_EQ(error, "--low-latency takes no value");
    EXPECT_NE(std::string(UsageText()).find("  --low-latency "), std::string::npos);
}
