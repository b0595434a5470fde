// The adapter report and --low-latency in whole runs: a master whose port
// sits in a fake device tree of an FTDI-like adapter logs what it is, sets
// its latency timer to 1 ms for the run and puts it back when the run ends,
// by itself or by SIGTERM; a timer it may not write leaves one line and the
// test runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/adapter_tree.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

const std::string BAUD = "1000000";

// Starts the master on port with the fake tree in its environment.
Copy StartMasterInTree(const std::string& dir, const AdapterTree& t, const std::string& port, const std::string& list,
                       bool lowLatency = true) {
    setenv("KOVLAN_SYSFS_ROOT", t.root.c_str(), 1);
    setenv("KOVLAN_SERIAL_BY_ID", t.byIdDir.c_str(), 1);
    std::vector<std::string> args = {"--master", "--port", port, "--baud",    BAUD,          "--mode",
                                     "0",        "--list", list, "--results", "master.jsonl"};
    if (lowLatency) args.push_back("--low-latency");
    Copy master = StartCopy(dir, args, "master");
    unsetenv("KOVLAN_SYSFS_ROOT");
    unsetenv("KOVLAN_SERIAL_BY_ID");
    return master;
}

struct PairRun {
    LinkSim link;
    Copy slave;
};

PairRun StartSlave(const std::string& dir) {
    PairRun r;
    r.link = StartLinkSim(dir, {"--baud", BAUD});
    if (r.link.pid > 0)
        r.slave = StartCopy(dir, {"--slave", "--port", r.link.a, "--baud", BAUD, "--mode", "0", "--idle-timeout", "3"},
                            "slave");
    return r;
}

void CloseAll(Copy& master, PairRun& r) {
    if (master.pid > 0) CloseCopy(master);
    if (r.slave.pid > 0) CloseCopy(r.slave);
    StopLinkSim(r.link);
}

// How the master's tree is set up before it starts.
enum class Timer { Writable, ReadOnly };

// A whole one-file run of a master in an FTDI-like tree against a plain
// slave; what the master left behind.
struct FinishedRun {
    bool started = false;
    int status = -1;
    std::string run;  // the logs and outputs, for failure messages
    AdapterTree tree;
    std::vector<std::string> log;  // the master's LOG lines
};

FinishedRun RunMasterInTree(const std::string& dir, Timer timer, bool lowLatency) {
    FinishedRun f;
    WriteRandomFile(dir + "/M1.DAT", 5000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "");
    PairRun r = StartSlave(dir);
    Copy master;
    if (r.link.pid > 0 && WaitCopyHoldsPort(r.slave, r.link.a, true, 10000)) {
        f.tree = BuildAdapterTree(dir + "/tree", AdapterKind::Ftdi, r.link.b, 16);
        if (timer == Timer::ReadOnly) {
            // Refused even to root: a read-only attribute of the kernel's own tree.
            std::filesystem::remove(f.tree.latencyTimer);
            std::filesystem::create_symlink("/sys/kernel/uevent_seqnum", f.tree.latencyTimer);
        }
        master = StartMasterInTree(dir, f.tree, r.link.b, "master.txt", lowLatency);
        f.started = true;
        f.status = WaitCopyExit(master, 30000);
        f.run = DumpRun(dir) + ReadFileText(master.outPath);
    }
    CloseAll(master, r);
    f.log = Lines(ReadFileText(dir + "/KOV_COM2.LOG"));
    return f;
}

// The master's Adapter line.
std::vector<std::string>::const_iterator AdapterLineOf(const std::vector<std::string>& log) {
    return std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Adapter: ", 0) == 0; });
}

}  // namespace

TEST(AdapterReport, TheRunLogsTheAdapterAndPutsItsLatencyTimerBack) {
    const std::string dir = TestDir() + "/work";
    FinishedRun f = RunMasterInTree(dir, Timer::Writable, true);
    ASSERT_TRUE(f.started) << f.run;
    EXPECT_EQ(f.status, 0) << f.run;
    auto port = std::find_if(f.log.begin(), f.log.end(), [](const std::string& l) { return l.rfind("COM", 0) == 0; });
    ASSERT_NE(port, f.log.end()) << f.run;
    ASSERT_EQ(AdapterLineOf(f.log), port + 1) << "right after the port line\n" << f.run;
    EXPECT_EQ(port[1].rfind("Adapter: FTDI FT232R USB UART (0403:6001, serial A12345, ftdi_sio, " + f.tree.byIdDir +
                                "/usb-FTDI_FT232R_USB_UART_A12345-if00-port0), latency timer 1 ms",
                            0),
              0u)
        << f.run;
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    std::vector<Json> tests = EventsOf(m, "test");
    ASSERT_EQ(tests.size(), 1u) << f.run;
    const Json& a = tests[0]["adapter"];
    EXPECT_EQ(a["vendor_id"], "0403");
    EXPECT_EQ(a["latency_timer_ms"], 1);
    EXPECT_EQ(a["rate_asked"], 1000000);
    EXPECT_TRUE(a["low_latency"].is_null()) << "a pseudo-terminal has no TIOCGSERIAL";
    EXPECT_TRUE(a["cts"].is_null());
    EXPECT_EQ(ReadFileText(f.tree.latencyTimer), "16") << "put back at the end";
}

TEST(AdapterReport, SigtermPutsTheLatencyTimerBack) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 400000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\nM1.DAT\nM1.DAT\n");
    WritePairSettings(dir, "");
    PairRun r = StartSlave(dir);
    ASSERT_GT(r.link.pid, 0);
    ASSERT_TRUE(WaitCopyHoldsPort(r.slave, r.link.a, true, 10000));
    AdapterTree t = BuildAdapterTree(dir + "/tree", AdapterKind::Ftdi, r.link.b, 16);
    Copy master = StartMasterInTree(dir, t, r.link.b, "master.txt");
    bool set = false;
    for (int waited = 0; waited < 10000 && !set; waited += 20) {
        set = ReadFileText(t.latencyTimer) == "1";
        if (!set) SleepMs(20);
    }
    SignalCopy(master, SIGTERM);
    int status = WaitCopyExit(master, 15000);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll(master, r);

    EXPECT_TRUE(set) << run;
    EXPECT_EQ(status, 6) << run;
    EXPECT_EQ(ReadFileText(t.latencyTimer), "16") << run;
}

TEST(AdapterReport, ATimerItMayNotWriteLeavesOneLineAndTheTestRunsOn) {
    FinishedRun f = RunMasterInTree(TestDir() + "/work", Timer::ReadOnly, true);
    ASSERT_TRUE(f.started) << f.run;
    EXPECT_EQ(f.status, 0) << f.run;
    const std::string prefix = "*** --low-latency: latency timer not set (";
    auto refused = std::find_if(f.log.begin(), f.log.end(),
                                [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    ASSERT_NE(refused, f.log.end()) << f.run;
    EXPECT_EQ(std::count_if(f.log.begin(), f.log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }),
              1);
    EXPECT_NE(refused->find("echo 1 | sudo tee " + f.tree.root + "/bus/usb-serial/devices/ttyUSB0/latency_timer"),
              std::string::npos)
        << *refused;
    EXPECT_NE(refused->find("ATTR{latency_timer}=\"1\""), std::string::npos) << *refused;
    // After the adapter line, and its warning when the kernel's number
    // happens to read as a timer above 1 ms.
    auto adapter = AdapterLineOf(f.log);
    ASSERT_NE(adapter, f.log.end()) << f.run;
    EXPECT_TRUE(refused == adapter + 1 ||
                (refused == adapter + 2 && adapter[1].rfind("*** USB latency timer ", 0) == 0))
        << f.run;
}

TEST(AdapterReport, WithoutLowLatencyTheLogSaysWhatTheTimerDoesAndLeavesIt) {
    FinishedRun f = RunMasterInTree(TestDir() + "/work", Timer::Writable, false);
    ASSERT_TRUE(f.started) << f.run;
    EXPECT_EQ(f.status, 0) << f.run;
    auto adapter = AdapterLineOf(f.log);
    ASSERT_NE(adapter, f.log.end()) << f.run;
    EXPECT_NE(adapter->find("), latency timer 16 ms, low latency not reported, rate 1,000,000 bps"), std::string::npos)
        << *adapter;
    ASSERT_NE(adapter + 1, f.log.end());
    EXPECT_EQ(adapter[1], "*** USB latency timer 16 ms: files shorter than 1 s read slow; --low-latency sets 1 ms ***");
    EXPECT_EQ(ReadFileText(f.tree.latencyTimer), "16\n") << "not written";
}
