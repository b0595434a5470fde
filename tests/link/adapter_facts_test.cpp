// What the adapter behind a port reports at the open, read from device trees
// laid out as sysfs is for each kind of port (the port itself a
// pseudo-terminal, whose device number leads into the tree), and
// --low-latency's change of the latency timer, put back at the close.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "display/adapter_report.h"
#include "platform/comm/comm_adapter.h"
#include "tests/link/link_support.h"
#include "tests/support/adapter_tree.h"

namespace {

// Runs the driver's adapter report against device trees built for the test. One row names the tree
// to build and the facts CommAdapterInfo must find in it; AdapterFacts builds it, points the
// driver at it, opens the port and compares field by field. The LineCase rows further down need no
// port: they pass hand-made facts to the two formatters. The LowLatency tests use a real open and
// close again, because the latency timer is written on the open port and put back by the close.
struct FactsCase {
    const char* name;
    int kind;  // an AdapterKind, or -1 for no tree (the machine's own /sys)
    int usb;
    const char* vendorId;
    const char* product;
    const char* serial;
    const char* driver;
    const char* byIdName;  // "" when no link names it
    int latencyTimerMs;
};

// GoogleTest finds PrintTo by argument-dependent lookup and uses it when a row fails, so the
// report shows the row's name instead of the raw bytes of the struct.
void PrintTo(const FactsCase& c, std::ostream* out) { *out << c.name; }

class AdapterFacts : public testing::TestWithParam<FactsCase> {
protected:
    // Both settings outlive a test, and TearDown runs even after a failed ASSERT. The row without
    // a tree relies on finding them cleared.
    void TearDown() override {
        CommSetSysfsRoot(nullptr);
        CommSetSerialByIdDir(nullptr);
    }
};

}  // namespace

TEST_P(AdapterFacts, AreWhatTheTreeAndTheDeviceTell) {
    const FactsCase& c = GetParam();
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    if (c.kind >= 0) {
        // The pseudo-terminal has to be open by now, because the tree is built around its path.
        AdapterTree t = BuildAdapterTree(TestDir() + "/work/tree", static_cast<AdapterKind>(c.kind), pty.path);
        CommSetSysfsRoot(t.root.c_str());
        CommSetSerialByIdDir(t.byIdDir.c_str());
    }
    int h = OpenComm("com1", 256, 256);
    ASSERT_GE(h, 0);
    CommAdapterFacts f;
    // Takes the port number, 1 for COM1, and not the handle h that CommLineSpeed takes two lines
    // below.
    ASSERT_EQ(CommAdapterInfo(1, 115200, &f), 1);
    EXPECT_EQ(f.rateAsked, 115200u);
    // Compared with the driver's own speed rather than with 115200, since a device may apply
    // another rate than the one asked. The check against 0 keeps two unread rates from passing as
    // equal.
    EXPECT_EQ(f.rateApplied, CommLineSpeed(h));
    EXPECT_NE(f.rateApplied, 0u);
    EXPECT_EQ(f.usb, c.usb);
    EXPECT_STREQ(f.vendorId, c.vendorId);
    EXPECT_STREQ(f.product, c.product);
    EXPECT_STREQ(f.serial, c.serial);
    EXPECT_STREQ(f.driver, c.driver);
    std::string byId = f.byId;
    // Only the last part of the link is compared, because the directory in front of it is the one
    // the tree was built in.
    EXPECT_EQ(byId.empty() ? "" : std::filesystem::path(byId).filename().string(), c.byIdName);
    EXPECT_EQ(f.latencyTimerMs, c.latencyTimerMs);
    // What a pseudo-terminal cannot answer (TIOCGSERIAL, TIOCMGET) is not
    // reported, never off.
    EXPECT_EQ(f.lowLatency, -1);
    EXPECT_EQ(f.cts, -1);
    EXPECT_EQ(f.dsr, -1);
    EXPECT_EQ(f.dcd, -1);
    EXPECT_EQ(f.ri, -1);
    CloseComm(h);
    EXPECT_EQ(CommAdapterInfo(1, 115200, &f), 0) << "no port open";
}

// The rows differ in what is absent: the CDC device has a by-id link but no serial number or
// timer, the UART has just a driver name, and the pseudo-terminal has nothing. Missing text is
// expected as "" and a missing timer as -1. The last argument names the tests, so the row names
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Trees, AdapterFacts,
    testing::Values(FactsCase{"FtdiWithLatencyTimer", static_cast<int>(AdapterKind::Ftdi), 1, "0403", "FT232R USB UART",
                              "A12345", "ftdi_sio", "usb-FTDI_FT232R_USB_UART_A12345-if00-port0", 16},
                    FactsCase{"CdcAcmWithoutOne", static_cast<int>(AdapterKind::CdcAcm), 1, "2341", "Arduino Uno", "",
                              "cdc_acm", "usb-Arduino_Uno-if00", -1},
                    FactsCase{"PlainUart", static_cast<int>(AdapterKind::Uart), 0, "", "", "", "serial8250", "", -1},
                    FactsCase{"PseudoTerminal", -1, 0, "", "", "", "", "", -1}),
    [](const testing::TestParamInfo<FactsCase>& info) { return info.param.name; });

namespace {

// Builds facts without a port. The zero initialisation leaves the text fields as empty strings, so
// the serial number, which is not filled in here, comes out as "serial not reported" in the
// expected lines.
CommAdapterFacts Facts(int usb, uint32_t asked, uint32_t applied, int timer, int lowLatency) {
    CommAdapterFacts f{};
    f.rateAsked = asked;
    f.rateApplied = applied;
    f.usb = usb;
    f.latencyTimerMs = timer;
    f.lowLatency = lowLatency;
    // These need -1 set by hand: the 0 left by the initialisation would mean a line that was read
    // and found off.
    f.cts = f.dsr = f.dcd = f.ri = -1;
    // Only 1 means a USB adapter. Both 0 (not USB) and -1 (not known) leave the identity blank.
    if (usb == 1) {
        std::strcpy(f.vendorId, "0403");
        std::strcpy(f.productId, "6001");
        std::strcpy(f.manufacturer, "FTDI");
        std::strcpy(f.product, "FT232R USB UART");
        std::strcpy(f.driver, "ftdi_sio");
        std::strcpy(f.byId, "/dev/serial/by-id/usb-FTDI_X");
    }
    return f;
}

// One set of facts with the output of both formatters. The two are judged apart: a substituted
// rate on a USB adapter gives a line and no warning.
struct LineCase {
    const char* name;
    CommAdapterFacts facts;
    const char* line;     // "" = no line
    const char* warning;  // "" = none
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class AdapterLine : public testing::TestWithParam<LineCase> {};

}  // namespace

TEST_P(AdapterLine, SaysWhatTheAdapterDoes) {
    const LineCase& c = GetParam();
    char line[512] = "";
    bool due = FormatAdapterLine(c.facts, line, sizeof line);
    // An empty expectation stands for a false return, and the buffer is then not compared at all.
    EXPECT_EQ(due, c.line[0] != '\0');
    if (due) {
        EXPECT_STREQ(line, c.line);
    }
    char warning[256] = "";
    due = FormatLatencyWarning(c.facts, warning, sizeof warning);
    EXPECT_EQ(due, c.warning[0] != '\0');
    if (due) {
        EXPECT_STREQ(warning, c.warning);
    }
}

// The warning rows turn on two values. A timer of 16 ms warns, a timer of 1 ms does not; with no
// timer reported, a low latency flag of 0 warns, but only for USB, as the UART rows with the same
// 0 show. For a UART the line appears only when the rates differ (250,000 asked, 249,600 applied).
// An applied rate of 0 means it was not read back and does not count as a difference.
INSTANTIATE_TEST_SUITE_P(
    Facts, AdapterLine,
    testing::Values(
        LineCase{"FtdiDefaultTimer", Facts(1, 115200, 115200, 16, -1),
                 "Adapter: FTDI FT232R USB UART (0403:6001, serial not reported, ftdi_sio, "
                 "/dev/serial/by-id/usb-FTDI_X), latency timer 16 ms, low latency not reported, rate 115,200 bps",
                 "*** USB latency timer 16 ms: files shorter than 1 s read slow; --low-latency sets 1 ms ***"},
        LineCase{"FtdiAtOneMs", Facts(1, 3000000, 3000000, 1, 1),
                 "Adapter: FTDI FT232R USB UART (0403:6001, serial not reported, ftdi_sio, "
                 "/dev/serial/by-id/usb-FTDI_X), latency timer 1 ms, low latency on, rate 3,000,000 bps",
                 ""},
        LineCase{"UsbLowLatencyOff", Facts(1, 9600, 9600, -1, 0),
                 "Adapter: FTDI FT232R USB UART (0403:6001, serial not reported, ftdi_sio, "
                 "/dev/serial/by-id/usb-FTDI_X), latency timer not reported, low latency off, rate 9,600 bps",
                 "*** USB low latency off: files shorter than 1 s read slow; --low-latency sets it ***"},
        LineCase{"UsbSubstitutedRate", Facts(1, 2400, 2380, 1, -1),
                 "Adapter: FTDI FT232R USB UART (0403:6001, serial not reported, ftdi_sio, "
                 "/dev/serial/by-id/usb-FTDI_X), latency timer 1 ms, low latency not reported, "
                 "rate 2,400 bps asked, 2,380 bps applied",
                 ""},
        LineCase{"UartRateDiffers", Facts(0, 250000, 249600, -1, 0),
                 "Adapter: rate 250,000 bps asked, 249,600 bps applied", ""},
        LineCase{"UartAsAsked", Facts(0, 115200, 115200, -1, 0), "", ""},
        LineCase{"RateNotReadBack", Facts(-1, 115200, 0, -1, -1), "", ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

namespace {

class LowLatency : public testing::Test {
protected:
    void TearDown() override {
        CommSetSysfsRoot(nullptr);
        CommSetSerialByIdDir(nullptr);
    }
};

}  // namespace

// The timer file itself is read before and after the close, so the test sees what was written to
// the tree and not just what the driver reports.
TEST_F(LowLatency, SetsTheTimerForTheRunAndPutsItBackAtTheClose) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    AdapterTree t = BuildAdapterTree(TestDir() + "/work/tree", AdapterKind::Ftdi, pty.path, 16);
    CommSetSysfsRoot(t.root.c_str());
    int h = OpenComm("com1", 256, 256);
    ASSERT_GE(h, 0);
    char denied[256];
    char timerPath[256];
    EXPECT_EQ(CommSetLowLatency(1, denied, sizeof denied, timerPath, sizeof timerPath), LOW_LATENCY_SET) << denied;
    EXPECT_EQ(ReadFileText(t.latencyTimer), "1");
    CommAdapterFacts f;
    CommAdapterInfo(1, 115200, &f);
    EXPECT_EQ(f.latencyTimerMs, 1);
    // The old value, 16, comes back as part of CloseComm; no other call asks for it.
    CloseComm(h);
    EXPECT_EQ(ReadFileText(t.latencyTimer), "16");
}

// No tree is set up, so there is neither a timer nor a flag to change. That result is kept apart
// from a refusal and leaves the reason empty.
TEST_F(LowLatency, HasNothingToSetOnAPortWithoutEither) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    int h = OpenComm("com1", 256, 256);
    ASSERT_GE(h, 0);
    char denied[256];
    char timerPath[256];
    EXPECT_EQ(CommSetLowLatency(1, denied, sizeof denied, timerPath, sizeof timerPath), LOW_LATENCY_NOTHING);
    EXPECT_STREQ(denied, "");
    CloseComm(h);
}

TEST_F(LowLatency, ARefusedTimerGivesTheLineThatNamesTheFix) {
    PtyPair pty;
    ASSERT_TRUE(pty.Open(1));
    AdapterTree t = BuildAdapterTree(TestDir() + "/work/tree", AdapterKind::Ftdi, pty.path, 16);
    // A file nobody may write, not even root: a read-only attribute of the
    // kernel's own tree.
    std::filesystem::remove(t.latencyTimer);
    // The plain file had to be removed first, since create_symlink fails when the name already
    // exists.
    std::filesystem::create_symlink("/sys/kernel/uevent_seqnum", t.latencyTimer);
    CommSetSysfsRoot(t.root.c_str());
    int h = OpenComm("com1", 256, 256);
    ASSERT_GE(h, 0);
    char denied[256];
    char timerPath[256];
    EXPECT_EQ(CommSetLowLatency(1, denied, sizeof denied, timerPath, sizeof timerPath), LOW_LATENCY_REFUSED);
    EXPECT_NE(std::string(denied).find("latency timer not set ("), std::string::npos) << denied;
    // The path named is the one the usb-serial bus gives the tty, as on a
    // real machine.
    const std::string busTimer = t.root + "/bus/usb-serial/devices/ttyUSB0/latency_timer";
    EXPECT_EQ(std::string(timerPath), busTimer);
    char line[640];
    FormatLowLatencyRefused(denied, timerPath, "ftdi_sio", pty.path.c_str(), line, sizeof line);
    const std::string text = line;
    // The message must carry two remedies: a command for the moment, holding the timer path just
    // returned, and a udev rule that matches the driver name passed in.
    EXPECT_NE(text.find("echo 1 | sudo tee " + busTimer), std::string::npos) << text;
    EXPECT_NE(text.find("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVERS==\"ftdi_sio\", ATTR{latency_timer}=\"1\""),
              std::string::npos)
        << text;
    CloseComm(h);
}

// An empty timer path means the flag was refused and not the timer, so the advice is setserial
// with the device path instead of a write to a timer file.
TEST(LowLatencyLine, ARefusedFlagNamesTheCommandForItsDevice) {
    char line[320];
    FormatLowLatencyRefused("low-latency flag of /dev/ttyS0 not set (Operation not permitted)", "", "serial8250",
                            "/dev/ttyS0", line, sizeof line);
    EXPECT_STREQ(line,
                 "*** --low-latency: low-latency flag of /dev/ttyS0 not set (Operation not permitted); "
                 "to set it: sudo setserial /dev/ttyS0 low_latency ***");
}
