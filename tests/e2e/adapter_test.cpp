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
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
    std::vector<std::string> args = {"--master", "--port", port, "--baud", BAUD, "--mode", "0", "--list", list,
                                     "--results", "master.jsonl"};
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

}  // namespace

TEST(AdapterReport, TheRunLogsTheAdapterAndPutsItsLatencyTimerBack) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 5000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "");
    PairRun r = StartSlave(dir);
    ASSERT_GT(r.link.pid, 0);
    ASSERT_TRUE(WaitCopyHoldsPort(r.slave, r.link.a, true, 10000));
    AdapterTree t = BuildAdapterTree(dir + "/tree", AdapterKind::Ftdi, r.link.b, 16);
    Copy master = StartMasterInTree(dir, t, r.link.b, "master.txt");
    int status = WaitCopyExit(master, 30000);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll(master, r);

    EXPECT_EQ(status, 0) << run;
    std::vector<std::string> lines = Lines(ReadFileText(dir + "/KOV_COM2.LOG"));
    size_t port = 0;
    while (port < lines.size() && lines[port].rfind("COM", 0) != 0) ++port;
    ASSERT_LT(port + 1, lines.size()) << run;
    EXPECT_EQ(lines[port + 1].rfind("Adapter: FTDI FT232R USB UART (0403:6001, serial A12345, ftdi_sio, " +
                                        t.byIdDir + "/usb-FTDI_FT232R_USB_UART_A12345-if00-port0), latency timer 1 ms",
                                    0),
              0u)
        << run;
    std::vector<Json> m = ReadJsonLines(dir + "/master.jsonl");
    std::vector<Json> tests = EventsOf(m, "test");
    ASSERT_EQ(tests.size(), 1u) << run;
    const Json& a = tests[0]["adapter"];
    EXPECT_EQ(a["vendor_id"], "0403");
    EXPECT_EQ(a["latency_timer_ms"], 1);
    EXPECT_EQ(a["rate_asked"], 1000000);
    EXPECT_TRUE(a["low_latency"].is_null()) << "a pseudo-terminal has no TIOCGSERIAL";
    EXPECT_TRUE(a["cts"].is_null());
    EXPECT_EQ(ReadFileText(t.latencyTimer), "16") << "put back at the end";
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
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 5000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "");
    PairRun r = StartSlave(dir);
    ASSERT_GT(r.link.pid, 0);
    ASSERT_TRUE(WaitCopyHoldsPort(r.slave, r.link.a, true, 10000));
    AdapterTree t = BuildAdapterTree(dir + "/tree", AdapterKind::Ftdi, r.link.b, 16);
    // Refused even to root: a read-only attribute of the kernel's own tree.
    std::filesystem::remove(t.latencyTimer);
    std::filesystem::create_symlink("/sys/kernel/uevent_seqnum", t.latencyTimer);
    Copy master = StartMasterInTree(dir, t, r.link.b, "master.txt");
    int status = WaitCopyExit(master, 30000);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll(master, r);

    EXPECT_EQ(status, 0) << run;
    std::vector<std::string> refused = LinesStartingWith(dir + "/KOV_COM2.LOG", "*** --low-latency: latency timer not set (");
    ASSERT_EQ(refused.size(), 1u) << run;
    EXPECT_NE(refused[0].find("echo 1 | sudo tee " + t.root + "/bus/usb-serial/devices/ttyUSB0/latency_timer"), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find("ATTR{latency_timer}=\"1\""), std::string::npos) << refused[0];
    // The adapter line comes first, then the refusal (a read-only kernel
    // attribute's number is no latency timer, so no warning between them).
    std::vector<std::string> lines = Lines(ReadFileText(dir + "/KOV_COM2.LOG"));
    auto adapter = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Adapter: ", 0) == 0; });
    ASSERT_NE(adapter, lines.end()) << run;
    ASSERT_NE(adapter + 1, lines.end());
    const bool next = adapter[1] == refused[0];
    const bool afterWarning = adapter + 2 != lines.end() && adapter[1].rfind("*** USB latency timer ", 0) == 0 &&
                              adapter[2] == refused[0];
    EXPECT_TRUE(next || afterWarning) << run;
}

TEST(AdapterReport, WithoutLowLatencyTheLogSaysWhatTheTimerDoesAndLeavesIt) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 5000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "");
    PairRun r = StartSlave(dir);
    ASSERT_GT(r.link.pid, 0);
    ASSERT_TRUE(WaitCopyHoldsPort(r.slave, r.link.a, true, 10000));
    AdapterTree t = BuildAdapterTree(dir + "/tree", AdapterKind::Ftdi, r.link.b, 16);
    Copy master = StartMasterInTree(dir, t, r.link.b, "master.txt", false);
    int status = WaitCopyExit(master, 30000);
    const std::string run = DumpRun(dir) + ReadFileText(master.outPath);
    CloseAll(master, r);

    EXPECT_EQ(status, 0) << run;
    std::vector<std::string> lines = Lines(ReadFileText(dir + "/KOV_COM2.LOG"));
    auto adapter = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Adapter: ", 0) == 0; });
    ASSERT_NE(adapter, lines.end()) << run;
    EXPECT_NE(adapter->find("), latency timer 16 ms, low latency not reported, rate 1,000,000 bps"), std::string::npos)
        << *adapter;
    ASSERT_NE(adapter + 1, lines.end());
    EXPECT_EQ(adapter[1], "*** USB latency timer 16 ms: files shorter than 1 s read slow; --low-latency sets 1 ms ***");
    EXPECT_EQ(ReadFileText(t.latencyTimer), "16\n") << "not written";
}
