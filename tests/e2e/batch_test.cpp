// Unattended runs of real copies over the virtual link: a slave and a master
// started with --slave and --master end by themselves with an exit status
// and one summary line each, and their results files hold every record as
// data; a missing file, a silent far end, a cut line, a missing port and a
// time limit each end a run with their own status.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

// A string, because it goes into option lists and expected texts as it is. The checks on
// "line_bps", on the ratio and on the log's port line spell the same speed out as a number, so a
// new value has to be set there too.
const std::string BAUD = "1000000";

// The figures both ends must agree on.
std::vector<std::string> Figures(const std::vector<Json>& records, bool withPass) {
    // Each record becomes one text, so that a mismatch prints readably: file m1.dat with 6034
    // bytes, 61 ms and 998991 bps gives "m1.dat 6034 61 998991". A missing field shows as "?" or 0
    // instead of throwing.
    std::vector<std::string> figures;
    for (const Json& r : records) {
        std::string f = r.value("file", "?") + " " + std::to_string(r.value("bytes", 0u)) + " " +
                        std::to_string(r.value("ms", 0u)) + " " + std::to_string(r.value("bps", 0u));
        // The record is const, and nlohmann's operator[] may not be used on a const object for a
        // key it lacks; ask for the pass only where the records carry one.
        if (withPass) f += " pass " + r["pass"].dump();
        figures.push_back(f);
    }
    return figures;
}

// Whole milliseconds, cut off and not rounded. The steady clock keeps a change of the system time
// out of the measured spans.
int Elapsed(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Ends whatever still runs, so a failed check leaves nothing behind.
void CloseAll(std::vector<Copy*> copies, LinkSim& link) {
    // A pid of 0 or less names no single process and is passed over, so a copy that is already
    // over or never started may be in the list. The link goes last, so that no copy loses its
    // device while it is being closed.
    for (Copy* c : copies)
        if (c->pid > 0) CloseCopy(*c);
    StopLinkSim(link);
}

// One combination of options for BatchPair. The cases below fill it by position, so the order of
// the fields matters: Pairing{0, true, 1, true} is mode 0, two-way, one pass, no flow control.
struct Pairing {
    int mode;
    bool twoWay;
    int passes;
    bool noFlowControl;
};

// Serves as the last part of the test's name, for which gtest wants letters, digits or underscores
// and no two alike. Pairing{0, true, 1, true} gives "Mode0TwoWay1PassNoFlowControl"; a field added
// to Pairing belongs in here too, or two cases could share a name.
std::string Name(const Pairing& p) {
    return "Mode" + std::to_string(p.mode) + (p.twoWay ? "TwoWay" : "OneWay") + std::to_string(p.passes) + "Pass" +
           (p.noFlowControl ? "NoFlowControl" : "");
}

void PrintTo(const Pairing& p, std::ostream* out) { *out << Name(p); }

class BatchPair : public testing::TestWithParam<Pairing> {};

}  // namespace

// The run goes first and the checks after it: the slave takes its port, the master runs the whole
// test, both exit, and their outputs are collected and the link stopped. Only then are the summary
// lines, the results files, the chart and the logs compared, with the collected text as the
// failure message.
TEST_P(BatchPair, BothEndByThemselvesWithStatusZeroAndMatchingResults) {
    const Pairing& p = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteRandomFile(dir + "/M2.DAT", 13000, 2);
    WriteRandomFile(dir + "/S1.DAT", 9000, 3);
    WriteFileText(dir + "/master.txt", "M1.DAT\nM2.DAT\n");
    // Written for the one-way cases as well: there the slave has a file it could send, and the
    // checks below want no "Sent" record from it.
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");
    // The settings file says otherwise on every point the options set.
    WritePairSettings(dir, "Baud=9600\nConnectmode=1\nBidirectional=" + std::string(p.twoWay ? "0" : "1") + "\n");
    // Read before either copy starts, so that the comparison at the end shows a change made by the
    // run.
    const std::string iniBefore = ReadFileText(dir + "/KOVLAN.INI");

    std::vector<std::string> linkOptions = {"--baud", BAUD};
    // Outside mode 0 the copies talk to a modem first, so the link has to answer their AT
    // commands.
    if (p.mode != 0) linkOptions.push_back("--modem");
    LinkSim link = StartLinkSim(dir, linkOptions);
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    // The slave as COM1 by name, the master on its device path (which the
    // [Ports] section gives COM2).
    std::vector<std::string> flow;
    // Left empty, the list adds no option and the copies use their default, which the log names as
    // CTS-only.
    if (p.noFlowControl) flow = {"--flow", "none"};
    std::vector<std::string> slaveArgs = {
        "--slave",        "--port", "COM1",      "--baud",     BAUD, "--mode", std::to_string(p.mode),
        "--idle-timeout", "30",     "--results", "slave.jsonl"};
    slaveArgs.insert(slaveArgs.end(), flow.begin(), flow.end());
    Copy slave = StartCopy(dir, slaveArgs, "slave");
    // The master may start only once the slave holds its port; otherwise its first frames or its
    // call would find nobody. The result is asserted after CloseAll, because a failed ASSERT
    // leaves the test at once.
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    if (p.mode != 0) SleepMs(1000);  // the slave sets its modem to answer
    std::vector<std::string> masterArgs = {"--master",
                                           "--port",
                                           link.b,
                                           "--baud",
                                           BAUD,
                                           "--mode",
                                           std::to_string(p.mode),
                                           p.twoWay ? "--two-way" : "--one-way",
                                           "--passes",
                                           std::to_string(p.passes),
                                           "--list",
                                           "master.txt",
                                           "--results",
                                           "master.jsonl",
                                           "--chart",
                                           "master.png"};
    masterArgs.insert(masterArgs.end(), flow.begin(), flow.end());
    Copy master = StartCopy(dir, masterArgs, "master");
    int masterStatus = WaitCopyExit(master, 90000);
    // Shorter than the slave's idle time of 30 s: a slave that did not end with the master's test
    // but sat out its idle time would still be running when this wait is over, and the status
    // check would fail.
    int slaveStatus = WaitCopyExit(slave, 20000);
    const std::string run = DumpRun(dir) + "--- master.out\n" + ReadFileText(master.outPath) + "--- slave.out\n" +
                            ReadFileText(slave.outPath) + "--- master.jsonl\n" + ReadFileText(dir + "/master.jsonl") +
                            "--- slave.jsonl\n" + ReadFileText(dir + "/slave.jsonl");
    CloseAll({&master, &slave}, link);
    ASSERT_TRUE(slaveOpened) << run;
    EXPECT_EQ(masterStatus, 0) << run;
    EXPECT_EQ(slaveStatus, 0) << run;

    // One summary line each, on standard output.
    const std::string modeText = " mode " + std::to_string(p.mode) + (p.twoWay ? " two-way" : " one-way");
    std::vector<std::string> masterOut = Lines(ReadFileText(master.outPath));
    std::vector<std::string> slaveOut = Lines(ReadFileText(slave.outPath));
    ASSERT_EQ(masterOut.size(), 1u) << run;
    ASSERT_EQ(slaveOut.size(), 1u) << run;
    // The two files of master.txt go out once in each pass, so two passes make 4 records.
    const int masterFiles = 2 * p.passes;
    // Compares only the start of the line, up to the count of files sent, because the figures
    // after it depend on timing. With mode 0, one-way and two passes it ends in "mode 0 one-way, 2
    // passes: 4 sent, ".
    EXPECT_EQ(masterOut[0].rfind("kovlan: master COM2 (" + link.b + ") " + BAUD + " bit/s" + modeText + ", " +
                                     std::to_string(p.passes) + (p.passes == 1 ? " pass: " : " passes: ") +
                                     std::to_string(masterFiles) + " sent, ",
                                 0),
              0u)
        << masterOut[0];
    // The slave was given no direction and its settings file names the opposite one, so the right
    // word here shows that it took the direction from the master.
    EXPECT_EQ(slaveOut[0].rfind("kovlan: slave COM1 (" + link.a + ") " + BAUD + " bit/s" + modeText, 0), 0u)
        << slaveOut[0];
    for (const std::string& line : {masterOut[0], slaveOut[0]}) {
        EXPECT_NE(line.find(", 0 failed, 0 receive errors, "), std::string::npos) << line;
        EXPECT_NE(line.find(" of line), status 0"), std::string::npos) << line;
    }

    // The results: the test header first, the summary last, and the same
    // figures for every file at both ends.
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    std::vector<Json> s = ReadJsonLines(dir + "/slave.jsonl");
    ASSERT_GE(m.size(), 2u) << run;
    ASSERT_GE(s.size(), 2u) << run;
    EXPECT_EQ(m.front().value("event", ""), "test");
    EXPECT_EQ(m.front().value("role", ""), "master");
    EXPECT_EQ(m.front().value("port", ""), "COM2");
    EXPECT_EQ(m.front().value("device", ""), link.b);
    EXPECT_EQ(m.front().value("mode", -1), p.mode);
    EXPECT_EQ(m.front().value("direction", ""), p.twoWay ? "two-way" : "one-way");
    EXPECT_EQ(m.front().value("passes", 0), p.passes);
    // A string only because the port was opened; APortThatDoesNotExistGivesStatusFive expects null
    // in the same field.
    EXPECT_TRUE(m.front()["driver"].is_string()) << m.front().dump();
    EXPECT_EQ(m.front().value("line_bps", 0), 1000000);
    EXPECT_EQ(s.front().value("role", ""), "slave");
    EXPECT_EQ(m.back().value("event", ""), "summary");
    EXPECT_EQ(s.back().value("event", ""), "summary");
    EXPECT_EQ(m.back().value("status", -1), 0);
    EXPECT_EQ(s.back().value("status", -1), 0);
    EXPECT_EQ(m.back().value("sent", 0), masterFiles);
    EXPECT_EQ(s.back().value("received", 0), masterFiles);
    // The summary's counts: every record, no error of any kind, and line
    // errors a pseudo-terminal cannot report.
    for (const Json* j : {&m.back(), &s.back()}) {
        // The default of -1 differs from any possible sum, so a summary without "files" fails
        // instead of matching by chance. A one-way master with two passes has 4 sent and 0
        // received, hence 4 files.
        EXPECT_EQ(j->value("files", -1), j->value("sent", 0) + j->value("received", 0)) << j->dump();
        EXPECT_GT(j->value("seconds", 0.0), 0.0) << j->dump();
        EXPECT_GT(j->value("bps_mean", 0), 0) << j->dump();
        // Here too -1 stands for a missing key, so a counter that drops out of the summary fails
        // the check rather than passing as zero.
        for (const char* key : {"lost", "bad_fcs", "bad_format", "rx_overrun", "rx_overflow", "dropped"})
            EXPECT_EQ(j->value(key, -1), 0) << key << j->dump();
        EXPECT_TRUE((*j)["line_errors"].is_null()) << j->dump();
        EXPECT_EQ(j->value("left", -1), 0) << j->dump();
    }
    // No error line, and no box, reached standard error.
    EXPECT_EQ(CountOf(ReadFileText(master.errPath) + ReadFileText(slave.errPath), "kovlan: "), 0) << run;
    // The master dials: every call it made connected.
    if (p.mode != 0) {
        EXPECT_GT(m.back().value("calls", 0), 0) << m.back().dump();
        // Counts are not negative, so a sum of 0 means that each of the three is 0.
        EXPECT_EQ(m.back().value("busy", -1) + m.back().value("no_answer", -1) + m.back().value("no_carrier", -1), 0)
            << m.back().dump();
    }
    // The master's chart picture, at its size.
    EXPECT_EQ(ReadFileText(dir + "/master.png").substr(1, 3), "PNG");
    // In a PNG the width and height follow the 8-byte signature and the 8 bytes of the first
    // chunk's length and type, each as four bytes with the highest first: 0x0320 is 800 and 0x01f4
    // is 500. The explicit length of 8 is needed because the literal starts with a zero byte,
    // which would otherwise end the string.
    EXPECT_EQ(ReadFileText(dir + "/master.png").substr(16, 8), std::string("\0\0\x03\x20\0\0\x01\xf4", 8));

    std::vector<Json> masterSent = EventsOf(m, "Sent");
    std::vector<Json> slaveReceived = EventsOf(s, "Received");
    ASSERT_EQ(masterSent.size(), static_cast<size_t>(masterFiles)) << run;
    // Compares the lists in order, so both ends must have recorded the same files, with the same
    // measurements and pass, in the same sequence.
    EXPECT_EQ(Figures(masterSent, true), Figures(slaveReceived, true));
    for (const Json& r : masterSent) {
        EXPECT_EQ(r.value("line_bps", 0), 1000000);
        // The ratio is the speed divided by the line's 1000000 bit/s. Kept to three decimals it
        // can be off by up to 0.0005, which the tolerance just covers: 998991 bps is 0.998991 and
        // may be written as 0.999.
        EXPECT_NEAR(r.value("ratio", 0.0), r.value("bps", 0) / 1e6, 0.0006);
        EXPECT_EQ(r.value("remarks", "?"), "");
    }
    std::vector<Json> slaveSent = EventsOf(s, "Sent");
    std::vector<Json> masterReceived = EventsOf(m, "Received");
    EXPECT_EQ(Figures(slaveSent, false), Figures(masterReceived, false));
    // Two empty lists also compare equal above, so this line makes sure that a two-way run did
    // bring records from the slave and a one-way run none.
    EXPECT_EQ(slaveSent.empty(), !p.twoWay) << run;
    EXPECT_TRUE(EventsOf(m, "error").empty()) << run;
    EXPECT_TRUE(EventsOf(s, "error").empty()) << run;

    // Nothing of the run reached the settings file.
    EXPECT_EQ(ReadFileText(dir + "/KOVLAN.INI"), iniBefore);
    // The port line of each LOG file names the flow control.
    const std::string flowText = p.noFlowControl ? ", 8-N-1, No Flow Control" : ", 8-N-1, CTS-Only Flow Control";
    for (const char* log : {"/KOV_COM1.LOG", "/KOV_COM2.LOG"}) {
        std::vector<std::string> portLines = LinesStartingWith(dir + log, "COM");
        ASSERT_EQ(portLines.size(), 1u) << run;
        // Takes as many characters from the end of the line as flowText has, so the flow control
        // must be the last thing on it.
        EXPECT_EQ(portLines[0].substr(portLines[0].size() - flowText.size()), flowText) << portLines[0];
        EXPECT_NE(portLines[0].find(" 1000000 bps"), std::string::npos) << portLines[0];
    }
}

// Not every combination, but the cable and the modem mode each get both directions and both one
// and two passes. Modem runs take far longer, so a further case there costs time.
INSTANTIATE_TEST_SUITE_P(Modes, BatchPair,
                         testing::Values(Pairing{0, false, 2, false}, Pairing{0, true, 1, true},
                                         Pairing{3, false, 1, false}, Pairing{3, true, 2, false}),
                         [](const testing::TestParamInfo<Pairing>& info) { return Name(info.param); });

// The first file must still go through before the second one fails, so the run shows both: one
// "Sent" record and one failure. The slave is expected to learn of the end over the line, not by
// running into its idle time.
TEST(BatchRun, AMissingFileEndsTheMasterWithStatusOne) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\nGONE.DAT\n");
    WritePairSettings(dir, "");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir, {"--slave", "--port", link.a, "--baud", BAUD, "--mode", "0", "--idle-timeout", "3"},
                           "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir,
                            {"--master", "--port", link.b, "--baud", BAUD, "--mode", "0", "--list", "master.txt",
                             "--results", "master.jsonl"},
                            "master");
    int masterStatus = WaitCopyExit(master, 30000);
    // Read straight after the master's exit, so that Elapsed gives the slave's delay alone; a
    // slave that had already ended by then gives about 0.
    auto masterEnded = std::chrono::steady_clock::now();
    int slaveStatus = WaitCopyExit(slave, 15000);
    int slaveLater = Elapsed(masterEnded);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll({&master, &slave}, link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 1) << run;
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    std::vector<Json> errors = EventsOf(m, "error");
    // An ASSERT, because the next two lines index the list. The order counts: first the cause with
    // its path, then the line that says why the test ended.
    ASSERT_EQ(errors.size(), 2u) << run;
    EXPECT_EQ(errors[0].value("text", ""), "*** File not found: " + dir + "/GONE.DAT ***");
    EXPECT_EQ(errors[1].value("text", ""), "*** Test ended: File not found ***");
    EXPECT_EQ(EventsOf(m, "Sent").size(), 1u) << run;
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().value("failed", 0), 1);
    EXPECT_EQ(m.back().value("status", -1), 1);
    EXPECT_NE(ReadFileText(master.outPath).find(": 1 sent, 1 failed, 0 receive errors, "), std::string::npos)
        << ReadFileText(master.outPath);
    // The master closed the test with the slave, which ended with it, its
    // one file received, long before its idle time.
    EXPECT_EQ(slaveStatus, 0) << run;
    // The idle time is 3 s, so a slave that had only waited it out would come in above this limit.
    EXPECT_LT(slaveLater, 2000) << run;
}

// Here the test fails before a single file is sent. The slave's idle time of 10 s stands far above
// the 2 s allowed to it, so ending in time can only come from the master closing the test.
TEST(BatchRun, AMissingListEndsTheMasterAndItsSlaveAtOnce) {
    const std::string dir = TestDir() + "/work";
    WritePairSettings(dir, "");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir, {"--slave", "--port", link.a, "--baud", BAUD, "--mode", "0", "--idle-timeout", "10"},
                           "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(
        dir, {"--master", "--port", link.b, "--baud", BAUD, "--mode", "0", "--list", "no-such-list.txt"}, "master");
    int masterStatus = WaitCopyExit(master, 15000);
    auto masterEnded = std::chrono::steady_clock::now();
    int slaveStatus = WaitCopyExit(slave, 15000);
    int slaveLater = Elapsed(masterEnded);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll({&master, &slave}, link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 1) << run;
    const std::string log = ReadFileText(dir + "/KOV_COM2.LOG");
    // The reason comes with the path, and the last line before the summary
    // says why the test ended.
    EXPECT_NE(ReadFileText(dir + "/master.err").find("no-such-list.txt " + std::string(std::strerror(ENOENT))),
              std::string::npos)
        << run;
    std::vector<std::string> lines = Lines(log);
    // Guards the index below, since size() - 2 on a shorter list would wrap around. With five
    // lines the summary is at index 4 and the reason at index 3.
    ASSERT_GE(lines.size(), 2u) << run;
    EXPECT_EQ(lines[lines.size() - 2], "*** Test ended: Error opening file list ***") << run;
    // The slave ended with the master's test, not after its idle time.
    EXPECT_NE(slaveStatus, -1) << run;
    // Only the time is pinned down here; of the status the test asks no more than that the slave
    // did exit within its wait.
    EXPECT_LT(slaveLater, 2000) << run;
}

TEST(BatchRun, AModemTestWhoseListFailsHangsUpWithinItsIdleTime) {
    // Nothing answers the hang-up string on this line; the answer is waited
    // for no longer than the idle time.
    const std::string dir = TestDir() + "/work";
    WritePairSettings(dir, "");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    // Taken before the start, so the 5 s limit below has to hold the program's start, the failed
    // list and the 2 s wait for the modem's answer.
    auto started = std::chrono::steady_clock::now();
    Copy master = StartCopy(dir,
                            {"--master", "--port", link.b, "--baud", BAUD, "--mode", "3", "--idle-timeout", "2",
                             "--list", "no-such-list.txt"},
                            "master");
    int status = WaitCopyExit(master, 40000);
    int took = Elapsed(started);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll({&master}, link);

    // The failed list decides the status: 1, and not the 3 of a far end that stays silent,
    // although the hang-up gets no answer either.
    EXPECT_EQ(status, 1) << run;
    EXPECT_LT(took, 5000) << run;
}

// The link runs but nobody holds its other end, so the master opens its port normally and then
// hears nothing. That is status 3, unlike the 5 of a port that cannot be opened.
TEST(BatchRun, AMasterWithoutASlaveGivesUpAfterTheIdleTime) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "Connectmode=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    auto started = std::chrono::steady_clock::now();
    Copy master = StartCopy(
        dir, {"--master", "--port", "COM1", "--list", "master.txt", "--idle-timeout", "3", "--results", "master.jsonl"},
        "master");
    int status = WaitCopyExit(master, 15000);
    int took = Elapsed(started);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll({&master}, link);

    EXPECT_EQ(status, 3) << run;
    // The lower limit catches a master that gives up too early, the upper one a master that starts
    // its idle time over again. The span includes the program's start, so it cannot fall below
    // 3000 in a correct run.
    EXPECT_GE(took, 3000) << run;
    EXPECT_LE(took, 8000) << run;
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM1.LOG", "*** No answer from the far end for 3 s ***").size(), 1u) << run;
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    std::vector<Json> errors = EventsOf(m, "error");
    ASSERT_EQ(errors.size(), 1u) << run;
    EXPECT_EQ(errors[0].value("text", ""), "*** No answer from the far end for 3 s ***");
    EXPECT_NE(ReadFileText(master.outPath).find("status 3"), std::string::npos) << run;
}

TEST(BatchRun, ALineCutMidFileEndsBothCopiesWithStatusThree) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/BIG.DAT", 100000, 1);
    WriteFileText(dir + "/master.txt", "BIG.DAT\n");
    WritePairSettings(dir, "Connectmode=0\n");
    // The cut comes at 40000, well before the 100000 bytes of BIG.DAT are through, so neither end
    // can finish the file.
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD, "--cut-after", "40000"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(
        dir, {"--slave", "--port", "COM1", "--baud", BAUD, "--idle-timeout", "3", "--results", "slave.jsonl"}, "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir,
                            {"--master", "--port", "COM2", "--baud", BAUD, "--list", "master.txt", "--idle-timeout",
                             "3", "--results", "master.jsonl"},
                            "master");
    int masterStatus = WaitCopyExit(master, 20000);
    int slaveStatus = WaitCopyExit(slave, 15000);
    const std::string run = DumpRun(dir);
    CloseAll({&master, &slave}, link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 3) << run;
    EXPECT_EQ(slaveStatus, 3) << run;
    for (const char* name : {"/KOV_COM1.LOG", "/KOV_COM2.LOG"})
        EXPECT_EQ(LinesStartingWith(dir + name, "*** No answer from the far end for 3 s ***").size(), 1u) << run;
    // A file that was cut off must not show up as a completed record at either end.
    EXPECT_TRUE(EventsOf(ReadJsonLines(dir + "/slave.jsonl"), "Received").empty()) << run;
    EXPECT_TRUE(EventsOf(ReadJsonLines(dir + "/master.jsonl"), "Sent").empty()) << run;
}

TEST(BatchRun, AListNameTooLongForTheWorkingDirectoryEndsTheRunBeforeItStarts) {
    const std::string dir = TestDir() + "/work";
    // The stored list is not run in place of the one asked for.
    WriteFileText(dir + "/stored.txt", "M1.DAT\n");
    WriteFileText(dir + "/KOVLAN.INI", "[FirstCopy]\nFileList=" + dir + "/stored.txt\n");
    // Keeps the subtraction below from wrapping around and leaves at least 28 characters for the
    // name. With a dir of 40 characters the name gets 87, and 40 + 1 + 87 is 128.
    ASSERT_LT(dir.size(), 100u) << dir;
    const std::string name(127 - dir.size(), 'n');  // dir, '/' and name: 128 characters
    Copy master = StartCopy(dir, {"--master", "--port", dir + "/no-such-tty", "--list", name}, "master");
    int status = WaitCopyExit(master, 15000);
    const std::string err = ReadFileText(master.errPath);
    if (master.pid > 0) CloseCopy(master);

    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("kovlan: --list: " + name + " is too long a path once joined to the working directory"),
              std::string::npos)
        << err;
    // The port does not exist either, but the list must be refused before the port is tried: no
    // serial error, no log file, and status 1 instead of 5.
    EXPECT_EQ(err.find("Serial port"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/KOV_COM1.LOG"));
}

// No link and no settings file are set up. The device path lies in the test's own directory, where
// nothing creates it, and an error on a path without a port number is reported as COM1.
TEST(BatchRun, APortThatDoesNotExistGivesStatusFive) {
    const std::string dir = TestDir() + "/work";
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    Copy master = StartCopy(
        dir, {"--master", "--port", dir + "/no-such-tty", "--list", "master.txt", "--results", "master.jsonl"},
        "master");
    int status = WaitCopyExit(master, 15000);
    const std::string err = ReadFileText(master.errPath);
    if (master.pid > 0) CloseCopy(master);

    EXPECT_EQ(status, 5) << err;
    EXPECT_NE(err.find("kovlan: Error on COM1: Serial port missing or device error. " + dir +
                       "/no-such-tty: No such file or directory"),
              std::string::npos)
        << err;
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    // Even a run that never opened its port writes a complete results file: header, one error,
    // summary. The ASSERT guards the three indexes below.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].value("event", ""), "test");
    EXPECT_TRUE(m[0]["driver"].is_null());
    EXPECT_EQ(m[1].value("event", ""), "error");
    EXPECT_EQ(m[2].value("status", -1), 5);
    EXPECT_NE(ReadFileText(master.outPath).find("status 5"), std::string::npos);
    // Nothing is saved: there was no settings file, and there is none now.
    EXPECT_EQ(ReadFileText(dir + "/KOVLAN.INI"), "");
}

// Two ways of being stopped in one run: the master by its own limit, then the slave by a signal
// while its file is still incomplete. At ten bits a byte 400000 bytes need about 34.7 s, so
// neither can have finished first.
TEST(BatchRun, ATimeLimitEndsALongFileWithStatusFourAndASignalEndsTheSlaveAtOnce) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/BIG.DAT", 400000, 1);  // some 35 s at 115200 bit/s
    WriteFileText(dir + "/master.txt", "BIG.DAT\n");
    WritePairSettings(dir, "Connectmode=0\nBaud=115200\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    // Neither copy is given a port, a speed or, for the master, a list: these come from the
    // settings file, which puts the slave on COM1 and the master on COM2.
    Copy slave = StartCopy(dir, {"--slave", "--results", "slave.jsonl"}, "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    auto started = std::chrono::steady_clock::now();
    Copy master = StartCopy(dir, {"--master", "--timeout", "2", "--results", "master.jsonl"}, "master");
    int masterStatus = WaitCopyExit(master, 15000);
    int took = Elapsed(started);

    // The slave, in the middle of the file, ends at the first SIGTERM with
    // the summary of what it did.
    SignalCopy(slave, SIGTERM);
    auto signalled = std::chrono::steady_clock::now();
    int slaveStatus = WaitCopyExit(slave, 5000);
    int slaveTook = Elapsed(signalled);
    const std::string run = DumpRun(dir);
    CloseAll({&master, &slave}, link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 4) << run;
    EXPECT_GE(took, 2000) << run;
    // Far below the 35 s the file would need, so the limit and not the end of the file stopped the
    // run.
    EXPECT_LE(took, 6000) << run;
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM2.LOG", "*** Run time limit of 2 s reached ***").size(), 1u) << run;
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().value("status", -1), 4);

    // It had received nothing of the master's test: stopped short of it.
    EXPECT_EQ(slaveStatus, 6) << run;
    EXPECT_LE(slaveTook, 3000) << run;
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM1.LOG", "*** Test stopped by signal ***").size(), 1u) << run;
    // The time limit stopped the master first: no signal stopped its test.
    EXPECT_TRUE(LinesStartingWith(dir + "/KOV_COM2.LOG", "*** Test stopped by signal ***").empty()) << run;
    std::vector<std::string> slaveOut = Lines(ReadFileText(slave.outPath));
    ASSERT_EQ(slaveOut.size(), 1u) << run;
    EXPECT_EQ(slaveOut[0].rfind("kovlan: slave COM1 (", 0), 0u) << slaveOut[0];
    // The part of BIG.DAT that arrived counts neither as received nor as failed.
    EXPECT_NE(slaveOut[0].find(": 0 received, 0 failed"), std::string::npos) << slaveOut[0];
}

namespace {

// The parameter is the connect mode of the master, 1 or 2.
class LastCall : public testing::TestWithParam<int> {};

}  // namespace

// In these modes the master hangs up and calls again during its test, so to the slave the last
// hang-up looks like those before it. It can tell that the test is over only when no new call
// comes within its idle time, and that must count as success.
TEST_P(LastCall, TheSlaveEndsWhenNoNewCallComesAfterAClosingSync) {
    const int mode = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteRandomFile(dir + "/M2.DAT", 9000, 2);
    WriteFileText(dir + "/master.txt", "M1.DAT\nM2.DAT\n");
    WritePairSettings(dir, "");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD, "--modem"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    // The master calls again a few seconds after each hang-up; the idle time
    // is longer than that gap. The pauses around each call run five times
    // shorter at both ends; the idle time stays.
    ShortWaits waits(5);
    // The slave gets no --mode: it has to take the mode from the calling master, which the check
    // of its summary line confirms.
    Copy slave = StartCopy(dir, {"--slave", "--baud", BAUD, "--idle-timeout", "8", "--results", "slave.jsonl"},
                           "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    SleepMs(1000);  // the slave sets its modem to answer
    Copy master = StartCopy(dir, {"--master", "--baud", BAUD, "--mode", std::to_string(mode), "--passes", "2"},
                            "master");
    int masterStatus = WaitCopyExit(master, 120000);
    auto masterEnded = std::chrono::steady_clock::now();
    int slaveStatus = WaitCopyExit(slave, 20000);
    int slaveAfter = Elapsed(masterEnded);
    const std::string run = DumpRun(dir) + ReadFileText(slave.outPath);
    CloseAll({&master, &slave}, link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 0) << run;
    EXPECT_EQ(slaveStatus, 0) << run;
    // The slave counts its 8 s from the last hang-up, and the master exits some time after that,
    // so the span measured from the master's exit can be shorter than 8 s. A master that needs 2 s
    // to exit leaves about 6 s.
    EXPECT_GE(slaveAfter, 5000) << run;
    EXPECT_LE(slaveAfter, 15000) << run;
    std::vector<Json> s = ReadJsonLines(dir + "/slave.jsonl");
    // Two files in each of two passes.
    EXPECT_EQ(EventsOf(s, "Received").size(), 4u) << run;
    EXPECT_TRUE(EventsOf(s, "error").empty()) << run;
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM1.LOG", "No new call for 8 s: the master's test is over").size(), 1u)
        << run;
    std::vector<std::string> out = Lines(ReadFileText(slave.outPath));
    ASSERT_EQ(out.size(), 1u) << run;
    EXPECT_NE(out[0].find(" mode " + std::to_string(mode) + " one-way"), std::string::npos) << out[0];
    EXPECT_NE(out[0].find(": 4 received, 0 failed, 0 receive errors, "), std::string::npos) << out[0];
}

INSTANTIATE_TEST_SUITE_P(Modes, LastCall, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return "Mode" + std::to_string(info.param); });

// Two window runs on the same link, differing only in the IdleTimeout key. Neither has --master or
// --slave, so unlike the unattended runs above, the end of the test must not end the program.
TEST(WindowRun, TheIdleTimeoutKeyEndsAWaitingTestAndTheWindowStays) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";

    // Without the key the window's test waits for its slave as it always did.
    WritePairSettings(dir, "Connectmode=0\nBaud=115200\n");
    Copy patient = StartCopy(dir, {"-S", "master.txt"}, "patient");
    // This wait is meant to run out. Its 3.5 s are longer than the 2 s the second run is given, so
    // a line from an idle time of that size would have shown up.
    bool waited = WaitForCount(dir + "/KOV_COM1.LOG", "*** No answer", 1, 3500);
    // Has to come before the second run, which needs the same port and writes to the same log.
    int patientStatus = CloseCopy(patient);

    WritePairSettings(dir, "Connectmode=0\nBaud=115200\nIdleTimeout=2\n");
    Copy master = StartCopy(dir, {"-S", "master.txt"}, "master");
    bool logged = WaitForCount(dir + "/KOV_COM1.LOG", "*** No answer from the far end for 2 s ***", 1, 8000);
    SleepMs(1500);  // the test unwinds; the window stays open
    // Asked before CloseCopy, since afterwards the program is gone in either case.
    bool stillOpen = CopyRunning(master);
    int status = CloseCopy(master);
    const std::string run = DumpRun(dir);
    StopLinkSim(link);

    EXPECT_FALSE(waited) << run;
    EXPECT_EQ(patientStatus, 0);
    EXPECT_TRUE(logged) << run;
    EXPECT_TRUE(stillOpen) << run;
    EXPECT_EQ(status, 0) << "one close request closes a window whose test is over";
    // The key is the user's: the window's save leaves it as it was.
    EXPECT_NE(ReadFileText(dir + "/KOVLAN.INI").find("\nIdleTimeout=2\n"), std::string::npos);
}
