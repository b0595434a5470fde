// The rate a device applies, as whole runs see it: a slave whose device
// reads back a rate a little off the one asked for (a pseudo-terminal made
// to answer as an adapter whose divisor misses) shows both rates and takes
// every figure against the applied one; one too far off is a refused speed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

// Runs a slave whose device reads back a skewed rate against a plain master over a simulated link,
// then checks what the slave left behind. RunWithSkewedSlave does the whole run and leaves its
// logs, results and outputs in one directory, which the test body reads once the programs have
// ended. A refused speed ends the check at the exit status and message; otherwise the log, the
// JSON results and the printed lines must agree on the applied rate.
constexpr uint32_t BAUD = 1000000;

struct Case {
    const char* name;
    // Parts per million, passed as text in the environment: -20000 of 1000000 bit/s takes off
    // 20000 and gives 980000.
    const char* ppm;   // how far the slave's device reads back off the rate set
    uint32_t applied;  // the rate it then reports
    bool refused;      // more than 3 % off: the open fails
};

const Case CASES[] = {
    {"TwoPerCentSlow", "-20000", 980000, false},
    {"TwoPerCentFast", "20000", 1020000, false},
    {"FivePerCentSlow", "-50000", 950000, true},
};

class AppliedRate : public ::testing::TestWithParam<Case> {};

struct SlaveRun {
    // Stays -1 when the link or the slave's port never came up, which matches neither expected
    // status, 0 or 5.
    int slaveStatus = -1;
    std::string run;
    std::string settingsBefore;
    std::string settingsAfter;
};

// The settings file is read before the start and after both programs are closed, so the caller can
// compare the two texts.
SlaveRun RunWithSkewedSlave(const std::string& dir, const Case& c) {
    SlaveRun r;
    WriteRandomFile(dir + "/M1.DAT", 20000, 1);
    WriteRandomFile(dir + "/M2.DAT", 20000, 2);
    WriteFileText(dir + "/master.txt", "M1.DAT\nM2.DAT\n");
    WritePairSettings(dir, "Baud=" + std::to_string(BAUD));
    r.settingsBefore = ReadFileText(dir + "/KOVLAN.INI");
    LinkSim link = StartLinkSim(dir, {"--baud", std::to_string(BAUD)});
    if (link.pid <= 0) return r;
    // Set only around the slave's start: the master starts later without it and so keeps the plain
    // rate.
    setenv("KOVLAN_APPLIED_RATE_PPM", c.ppm, 1);
    Copy slave = StartCopy(dir,
                           {"--slave", "--port", link.a, "--baud", std::to_string(BAUD), "--mode", "0", "--results",
                            "slave.jsonl", "--progress", "--idle-timeout", "5"},
                           "slave");
    unsetenv("KOVLAN_APPLIED_RATE_PPM");
    Copy master;
    // A refused slave must exit by itself, so no master is started and master.pid is tested before
    // closing.
    if (c.refused) {
        r.slaveStatus = WaitCopyExit(slave, 15000);
    } else if (WaitCopyHoldsPort(slave, link.a, true, 10000)) {
        // Started only once the slave holds its end of the link, so the first file meets a
        // listener.
        master = StartCopy(dir,
                           {"--master", "--port", link.b, "--baud", std::to_string(BAUD), "--mode", "0", "--list",
                            "master.txt", "--idle-timeout", "5"},
                           "master");
        WaitCopyExit(master, 30000);
        r.slaveStatus = WaitCopyExit(slave, 15000);
    }
    r.run = DumpRun(dir) + ReadFileText(slave.outPath);
    if (master.pid > 0) CloseCopy(master);
    if (slave.pid > 0) CloseCopy(slave);
    StopLinkSim(link);
    r.settingsAfter = ReadFileText(dir + "/KOVLAN.INI");
    return r;
}

// "(1.020..1.021 of line)" of the summary line: both ratios.
bool SummaryRatios(const std::string& line, double* low, double* high) {
    std::size_t at = line.find(" of line)");
    if (at == std::string::npos) return false;
    // Searches backwards from " of line)", so an earlier parenthesis in the line is not taken for
    // the ratios.
    std::size_t open = line.rfind('(', at);
    // %lf stops at the second dot in a row: "(1.020..1.021" gives 1.020 and 1.021.
    return open != std::string::npos && std::sscanf(line.c_str() + open, "(%lf..%lf", low, high) == 2;
}

}  // namespace

TEST_P(AppliedRate, FiguresTakeTheAppliedRateOrTheSpeedIsRefused) {
    const Case& c = GetParam();
    const std::string dir = TestDir() + "/work";
    SlaveRun r = RunWithSkewedSlave(dir, c);
    const std::vector<std::string> log = Lines(ReadFileText(dir + "/KOV_COM1.LOG"));
    if (c.refused) {
        EXPECT_EQ(r.slaveStatus, 5) << r.run;
        EXPECT_NE(r.run.find("The device refused the line speed 1000000 bit/s."), std::string::npos) << r.run;
        return;
    }
    ASSERT_EQ(r.slaveStatus, 0) << r.run;
    char rates[96];
    // Groups the digits by thousands: 1020000 splits into 1, 020 and 000, while 980000 has only
    // two groups, 980 and 000.
    if (c.applied >= 1000000) {
        std::snprintf(rates, sizeof rates, "rate 1,000,000 bps asked, %u,%03u,%03u bps applied", c.applied / 1000000,
                      c.applied / 1000 % 1000, c.applied % 1000);
    } else {
        std::snprintf(rates, sizeof rates, "rate 1,000,000 bps asked, %u,%03u bps applied", c.applied / 1000,
                      c.applied % 1000);
    }
    int shown = 0;
    for (const std::string& l : log)
        if (l.rfind("Adapter: ", 0) == 0 && l.find(rates) != std::string::npos) ++shown;
    EXPECT_EQ(shown, 1) << rates << "\n" << r.run;

    std::vector<Json> results = ReadJsonLines(dir + "/slave.jsonl");
    std::vector<Json> received = EventsOf(results, "Received");
    ASSERT_EQ(received.size(), 2u) << r.run;
    for (const Json& rec : received) {
        EXPECT_EQ(rec["line_bps"], c.applied) << rec.dump();
        // The margin tells the two rates apart: 882000 bps is 0.900 of 980000 but 0.882 of
        // 1000000, a gap of 0.018 against 0.0011.
        double ratio = rec["bps"].get<double>() / c.applied;
        EXPECT_NEAR(rec["ratio"].get<double>(), ratio, 0.0011) << rec.dump();
    }
    std::vector<Json> summary = EventsOf(results, "summary");
    ASSERT_EQ(summary.size(), 1u) << r.run;
    EXPECT_NEAR(summary[0]["ratio_min"].get<double>(), summary[0]["bps_min"].get<double>() / c.applied, 0.0011)
        << summary[0].dump();
    EXPECT_NEAR(summary[0]["ratio_max"].get<double>(), summary[0]["bps_max"].get<double>() / c.applied, 0.0011)
        << summary[0].dump();
    std::vector<Json> tests = EventsOf(results, "test");
    ASSERT_EQ(tests.size(), 1u) << r.run;
    EXPECT_EQ(tests[0]["line_bps"], c.applied) << tests[0].dump();
    // The asked rate stays beside the applied one and is not overwritten by it.
    EXPECT_EQ(tests[0]["adapter"]["rate_asked"], BAUD) << tests[0].dump();

    // The progress lines and the summary line on standard error and output.
    const std::string err = ReadFileText(dir + "/slave.err") + ReadFileText(dir + "/slave.out");
    int progress = 0;
    for (const std::string& l : Lines(err)) {
        // Only lines with a data file's name followed by a space count as progress; the list has
        // two files, so two are expected below.
        if (l.find(".dat ") == std::string::npos && l.find(".DAT ") == std::string::npos) continue;
        ++progress;
        unsigned long bps = 0;
        double ratio = 0;
        std::string digits;
        std::size_t s = l.find(" s ");
        std::size_t b = l.find(" bps ");
        ASSERT_TRUE(s != std::string::npos && b != std::string::npos) << l;
        // Keeps just the digits between " s " and " bps ", so "912,345" is read as 912345.
        for (char ch : l.substr(s + 3, b - s - 3))
            if (ch >= '0' && ch <= '9') digits += ch;
        bps = std::strtoul(digits.c_str(), nullptr, 10);
        // Skips the five characters of " bps " to reach the printed ratio.
        ratio = std::atof(l.c_str() + b + 5);
        EXPECT_NEAR(ratio, static_cast<double>(bps) / c.applied, 0.0011) << l;
    }
    EXPECT_EQ(progress, 2) << err;
    double low = 0, high = 0;
    bool found = false;
    for (const std::string& l : Lines(err)) {
        if (l.rfind("kovlan: slave ", 0) != 0) continue;
        // If the ratios can't be read, low and high keep their old values and found turns false.
        found = SummaryRatios(l, &low, &high);
        EXPECT_NEAR(low, summary[0]["bps_min"].get<double>() / c.applied, 0.0011) << l;
        EXPECT_NEAR(high, summary[0]["bps_max"].get<double>() / c.applied, 0.0011) << l;
    }
    EXPECT_TRUE(found) << err;
    EXPECT_EQ(r.settingsAfter, r.settingsBefore) << "the applied rate is never written into the settings";
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AppliedRate, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
