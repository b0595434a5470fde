// A signal that stops an unattended test before it was complete: the copy
// says so in its log and its results file, counts the files it left, and
// exits with status 6; a signal that comes once the test has done its work,
// or after another cause has already stopped it, leaves the status as that
// work or that cause made it.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

const std::string STOP_LINE = "*** Test stopped by signal ***";

enum class Scene {
    MasterMidList,      // a master in its first file of two, over two passes
    SlaveAlone,         // a slave that never heard of a master
    MasterAfterSilence  // a master whose test the idle time stopped first
};

struct SignalCase {
    const char* name;
    Scene scene;
    int status;
    int left;
    bool stopLine;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalStop : public testing::TestWithParam<SignalCase> {};

}  // namespace

TEST_P(SignalStop, TheStatusTheLinesAndTheFilesLeft) {
    const SignalCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    // Two files that take some 9 s each at 115200 bit/s.
    WriteRandomFile(dir + "/M1.DAT", 100000, 1);
    WriteRandomFile(dir + "/M2.DAT", 100000, 2);
    WriteFileText(dir + "/master.txt", "M1.DAT\n@L=a remark, not a file\nM2.DAT\n");
    WritePairSettings(dir, "");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    Copy slave;
    Copy signalled;
    std::string log;  // the signalled copy's LOG file
    bool ready = false;
    if (c.scene == Scene::MasterMidList) {
        slave = StartCopy(dir, {"--slave", "--port", link.a, "--baud", "115200", "--mode", "0", "--idle-timeout", "3"},
                          "slave");
        ready = WaitCopyHoldsPort(slave, link.a, true, 10000);
        signalled = StartCopy(dir,
                              {"--master", "--port", link.b, "--baud", "115200", "--mode", "0", "--passes", "2",
                               "--list", "master.txt", "--results", "copy.jsonl"},
                              "master");
        log = dir + "/KOV_COM2.LOG";
        // The sync is done and the first file is on its way.
        ready = ready && WaitForCount(log, "Round trip: ", 1, 10000);
        SleepMs(500);
    } else if (c.scene == Scene::SlaveAlone) {
        signalled = StartCopy(
            dir, {"--slave", "--port", link.a, "--baud", "115200", "--mode", "0", "--results", "copy.jsonl"}, "slave");
        log = dir + "/KOV_COM1.LOG";
        ready = WaitCopyHoldsPort(signalled, link.a, true, 10000) && WaitForCount(log, "COM1: ACX=", 1, 10000);
    } else {
        // Connect mode 3 with no modem: the idle time stops the dial, and the
        // hang-up that follows waits a few seconds for an answer.
        signalled = StartCopy(dir,
                              {"--master", "--port", link.b, "--baud", "115200", "--mode", "3", "--idle-timeout", "1",
                               "--list", "master.txt", "--results", "copy.jsonl"},
                              "master");
        log = dir + "/KOV_COM2.LOG";
        ready = WaitForCount(log, "*** No answer from the far end for 1 s ***", 1, 15000);
    }
    SignalCopy(signalled, SIGTERM);
    int status = WaitCopyExit(signalled, 10000);
    const std::string run = DumpRun(dir) + "--- out\n" + ReadFileText(signalled.outPath) + "--- jsonl\n" +
                            ReadFileText(dir + "/copy.jsonl");
    for (Copy* copy : {&signalled, &slave})
        if (copy->pid > 0) CloseCopy(*copy);
    StopLinkSim(link);
    ASSERT_TRUE(ready) << run;

    EXPECT_EQ(status, c.status) << run;
    EXPECT_EQ(LinesStartingWith(log, STOP_LINE).size(), c.stopLine ? 1u : 0u) << run;
    // The log's Summary line ends with the files left and the protocol
    // errors, after every count that was there before them.
    std::vector<std::string> summary = LinesStartingWith(log, "Summary: ");
    ASSERT_EQ(summary.size(), 1u) << run;
    const std::string leftKey = " left=" + std::to_string(c.left) + " protocol_errors=0";
    ASSERT_GE(summary[0].size(), leftKey.size());
    EXPECT_EQ(summary[0].substr(summary[0].size() - leftKey.size()), leftKey) << summary[0];

    std::vector<Json> results = ReadJsonLines(dir + "/copy.jsonl");
    ASSERT_FALSE(results.empty()) << run;
    const Json& last = results.back();
    EXPECT_EQ(last.value("event", ""), "summary") << run;
    EXPECT_EQ(last.value("status", -1), c.status) << run;
    EXPECT_EQ(last.value("left", -1), c.left) << run;
    // "left" and "protocol_errors" come last, after every key that was
    // there before them.
    std::vector<std::string> lines = Lines(ReadFileText(dir + "/copy.jsonl"));
    const std::string leftEnd = ",\"left\":" + std::to_string(c.left) + ",\"protocol_errors\":0}";
    ASSERT_FALSE(lines.empty());
    ASSERT_GE(lines.back().size(), leftEnd.size());
    EXPECT_EQ(lines.back().substr(lines.back().size() - leftEnd.size()), leftEnd) << lines.back();
    int stopEvents = 0;
    for (const Json& e : EventsOf(results, "error")) stopEvents += e.value("text", "") == STOP_LINE ? 1 : 0;
    EXPECT_EQ(stopEvents, c.stopLine ? 1 : 0) << run;

    // The terminal says it too, and the summary line counts the files left.
    const std::string err = ReadFileText(signalled.errPath);
    EXPECT_EQ(CountOf(err, "kovlan: Test stopped by signal\n"), c.stopLine ? 1 : 0) << err;
    const std::string out = ReadFileText(signalled.outPath);
    EXPECT_NE(out.find(", status " + std::to_string(c.status) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" left, ") != std::string::npos, c.left != 0) << out;
    if (c.left != 0) {
        EXPECT_NE(out.find(" failed, " + std::to_string(c.left) + " left, "), std::string::npos) << out;
    }
}

// The master is in its first file: both files of both passes are left (the
// remark line is no file). A watchdog's stop comes first and stands; the
// dial it cut short was for the first file, so both files are left.
INSTANTIATE_TEST_SUITE_P(Runs, SignalStop,
                         testing::Values(SignalCase{"MasterMidList", Scene::MasterMidList, 6, 4, true},
                                         SignalCase{"SlaveAlone", Scene::SlaveAlone, 6, 0, true},
                                         SignalCase{"MasterAfterSilence", Scene::MasterAfterSilence, 3, 2, false}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST(SignalStop, ASlaveSignalledAfterTheMastersLastCallEndsWithStatusZero) {
    // In connect mode 2 the slave cannot tell the master's last call; after
    // its answer to a closing sync the master's test may be over, and here it
    // is: a signal in that wait stops nothing that was still to come.
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "");
    LinkSim link = StartLinkSim(dir, {"--baud", "1000000", "--modem"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir, {"--slave", "--baud", "1000000", "--idle-timeout", "60", "--results", "slave.jsonl"},
                           "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    SleepMs(1000);  // the slave sets its modem to answer
    Copy master = StartCopy(dir, {"--master", "--baud", "1000000", "--mode", "2"}, "master");
    int masterStatus = WaitCopyExit(master, 60000);
    // The slave has answered the closing sync and waits for a call that
    // will not come.
    SleepMs(2000);
    bool waiting = CopyRunning(slave);
    SignalCopy(slave, SIGTERM);
    int slaveStatus = WaitCopyExit(slave, 15000);
    const std::string run = DumpRun(dir) + ReadFileText(slave.outPath);
    for (Copy* copy : {&master, &slave})
        if (copy->pid > 0) CloseCopy(*copy);
    StopLinkSim(link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 0) << run;
    EXPECT_TRUE(waiting) << run;
    EXPECT_EQ(slaveStatus, 0) << run;
    EXPECT_TRUE(LinesStartingWith(dir + "/KOV_COM1.LOG", STOP_LINE).empty()) << run;
    std::vector<Json> s = ReadJsonLines(dir + "/slave.jsonl");
    EXPECT_EQ(EventsOf(s, "Received").size(), 1u) << run;
    EXPECT_TRUE(EventsOf(s, "error").empty()) << run;
}
