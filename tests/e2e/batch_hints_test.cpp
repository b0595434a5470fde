// What an unattended run tells on the terminal about the usual mistakes: a
// modem mode on a cable, a port the user may not open, a port another
// program holds, a bare port name; and that the reason a run failed is on
// standard error, once, as a "kovlan: ..." line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/results_lines.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;

// Built in one place because the same words are looked for three times: after "kovlan: " on
// standard error, and between "*** " and " ***" in the log and in the results file. Port 2 gives
// "No modem answered on COM2: for a direct cable use --mode 0".
std::string NoModemLine(int port) {
    return "No modem answered on COM" + std::to_string(port) + ": for a direct cable use --mode 0";
}

}  // namespace

TEST(BatchHints, BothEndsOfACableInAModemModeAreToldToUseModeZero) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    WritePairSettings(dir, "");
    // A plain cable: no modem answers either end, each hears the other's AT
    // commands.
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Copy slave = StartCopy(dir,
                           {"--slave", "--port", link.a, "--baud", "115200", "--mode", "3", "--idle-timeout", "3",
                            "--results", "slave.jsonl"},
                           "slave");
    // Only kept here and asserted after the cleanup: a failed ASSERT returns from the test at once
    // and would leave the copies and the link running.
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(dir,
                            {"--master", "--port", link.b, "--baud", "115200", "--mode", "3", "--idle-timeout", "3",
                             "--list", "master.txt", "--results", "master.jsonl"},
                            "master");
    int masterStatus = WaitCopyExit(master, 20000);
    int slaveStatus = WaitCopyExit(slave, 20000);
    const std::string run = DumpRun(dir);
    for (Copy* copy : {&master, &slave})
        if (copy->pid > 0) CloseCopy(*copy);
    StopLinkSim(link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(masterStatus, 3) << run;
    EXPECT_EQ(slaveStatus, 3) << run;
    struct End {
        int port;
        std::string log, err, results;
    };
    // The slave opened link.a and so logs as COM1, the master link.b and so logs as COM2; each row
    // ties a port number to the files of the copy that used it.
    for (const End& end : {End{1, "/KOV_COM1.LOG", slave.errPath, "/slave.jsonl"},
                           End{2, "/KOV_COM2.LOG", master.errPath, "/master.jsonl"}}) {
        const std::string line = NoModemLine(end.port);
        EXPECT_EQ(LinesStartingWith(dir + end.log, "*** " + line + " ***").size(), 1u) << run;
        const std::string err = ReadFileText(end.err);
        EXPECT_EQ(CountOf(err, "kovlan: " + line + "\n"), 1) << err;
        EXPECT_EQ(CountOf(err, "kovlan: No answer from the far end for 3 s\n"), 1) << err;
        int hints = 0;
        // The "error" events also hold other boxed lines, so the hint's text is counted rather
        // than the number of events.
        for (const Json& e : EventsOf(ReadJsonLines(dir + end.results), "error"))
            hints += e.value("text", "") == "*** " + line + " ***" ? 1 : 0;
        EXPECT_EQ(hints, 1) << run;
    }
}

TEST(BatchHints, TheReasonOfAFailedRunIsOnStandardErrorOnceWithOnePrefix) {
    // A list that cannot be opened is only boxed; a missing file is logged
    // and boxed, and shows once.
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\nGONE.DAT\n");
    WritePairSettings(dir, "");
    Copy noList = StartCopy(dir, {"--master", "--port", dir + "/b", "--list", "nowhere.txt", "--mode", "0"}, "nolist");
    LinkSim link = StartLinkSim(dir, {"--baud", "1000000"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    int noListStatus = WaitCopyExit(noList, 15000);
    Copy slave = StartCopy(
        dir, {"--slave", "--port", link.a, "--baud", "1000000", "--mode", "0", "--idle-timeout", "3"}, "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    Copy master = StartCopy(
        dir, {"--master", "--port", link.b, "--baud", "1000000", "--mode", "0", "--list", "master.txt"}, "master");
    int masterStatus = WaitCopyExit(master, 30000);
    WaitCopyExit(slave, 15000);
    const std::string run = DumpRun(dir) + "--- nolist.err\n" + ReadFileText(noList.errPath);
    for (Copy* copy : {&noList, &master, &slave})
        if (copy->pid > 0) CloseCopy(*copy);
    StopLinkSim(link);
    ASSERT_TRUE(slaveOpened) << run;

    EXPECT_EQ(noListStatus, 1) << run;
    const std::string noListErr = ReadFileText(noList.errPath);
    // The text stops at the path, since the system's reason follows it on the same line.
    EXPECT_EQ(CountOf(noListErr, "kovlan: Error opening file list: " + dir + "/nowhere.txt"), 1) << noListErr;
    EXPECT_EQ(masterStatus, 1) << run;
    const std::string masterErr = ReadFileText(master.errPath);
    // The bare text and the prefixed line must each occur once: the second count shows that the
    // reason carries the prefix, the first that it stands nowhere else. Another print without the
    // prefix would raise the first count to 2 and leave the second at 1.
    EXPECT_EQ(CountOf(masterErr, "File not found: " + dir + "/GONE.DAT"), 1) << masterErr;
    EXPECT_EQ(CountOf(masterErr, "kovlan: File not found: " + dir + "/GONE.DAT\n"), 1) << masterErr;
    // The program's own lines all carry one prefix.
    for (const std::string& err : {noListErr, masterErr, ReadFileText(slave.errPath)})
        EXPECT_EQ(CountOf(err, "KOVCOM"), 0) << err;
}

namespace {

// Runs a master on the device, as the ordinary user nobody when this test
// runs as root (whom neither permissions nor exclusive use stop), and gives
// its status and standard error.
int RunMasterOn(const std::string& dir, const std::string& device, std::string* err) {
    std::vector<std::string> argv;
    // --clear-groups drops root's supplementary groups too, which could otherwise still open the
    // device to the new user. These words go in first, so that the kovlan command added after them
    // becomes the program setpriv runs.
    if (geteuid() == 0) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& word : {std::string(KOVLAN_BUILD_DIR "/kovlan"), std::string("--master"),
                                    std::string("--port"), device, std::string("--mode"), std::string("0")})
        argv.push_back(word);
    std::string out;
    // The user nobody could not use root's runtime directory, so the copy gets the work directory,
    // which PortRefused opens to everyone beforehand.
    return RunProgram(argv, &out, err, 15000, {"XDG_RUNTIME_DIR=" + dir}, dir);
}

// Each case makes the open fail in its own way: a device of mode 0 gives "Permission denied",
// TIOCEXCL on a terminal that is already open gives "Device or resource busy".
struct PortCase {
    const char* name;
    bool exclusive;  // held with TIOCEXCL by this process, open to all
    std::string Expected(const std::string& device) const {
        if (exclusive)
            return "kovlan: Error on COM1: Serial port already in use. " + device +
                   ": Device or resource busy (another program holds the device for itself)\n";
        struct stat st {};
        const group* owner = stat(device.c_str(), &st) == 0 && st.st_gid != 0 ? getgrgid(st.st_gid) : nullptr;
        std::string name = owner != nullptr ? owner->gr_name : "dialout";
        return "kovlan: Error on COM1: Serial port missing or device error. " + device +
               ": Permission denied (the device belongs to the group " + name + ": sudo usermod -aG " + name +
               " $USER, then log in again)\n";
    }
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of PortCase;
// without it a failure would show the struct's raw bytes.
void PrintTo(const PortCase& c, std::ostream* out) { *out << c.name; }

class PortRefused : public testing::TestWithParam<PortCase> {};

}  // namespace

TEST_P(PortRefused, TheReasonSaysWhatToDo) {
    // Root passes both the permission bits and TIOCEXCL, so without a way to become another user
    // neither refusal could be brought about.
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    const PortCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    chmod(dir.c_str(), 0777);  // the copy may run as nobody
    int master = -1;
    int slave = -1;
    std::string device;
    ASSERT_TRUE(OpenRawPty(&master, &slave, &device));
    // Mode 0 shuts out even the owner, which matters when the test runs as an ordinary user who
    // owns the terminal. The exclusive case opens the device to all, so that TIOCEXCL alone can
    // refuse it.
    chmod(device.c_str(), c.exclusive ? 0666 : 0);
    if (c.exclusive) {
        ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
    }
    std::string err;
    int status = RunMasterOn(dir, device, &err);
    ioctl(slave, TIOCNXCL);
    close(master);
    close(slave);

    EXPECT_EQ(status, 5) << err;
    EXPECT_EQ(CountOf(err, c.Expected(device)), 1) << err;
}

INSTANTIATE_TEST_SUITE_P(Devices, PortRefused,
                         testing::Values(PortCase{"NotPermitted", false}, PortCase{"HeldExclusively", true}),
                         [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST(BatchHints, ABarePortNameIsRefusedWithThePathItMostLikelyMeans) {
    const std::string dir = TestDir() + "/work";
    struct Bare {
        std::string port, guess;
    };
    for (const Bare& b : {Bare{"ttyUSB0", "/dev/ttyUSB0"}, Bare{"b", "./b"}}) {
        std::string out;
        std::string err;
        int status = RunProgram({KOVLAN_BUILD_DIR "/kovlan", "--master", "--port", b.port}, &out, &err, 15000, {}, dir);
        // A name refused as an option gives 2; a path that is well formed but cannot be opened
        // gives 5, as in PortRefused.
        EXPECT_EQ(status, 2) << err;
        // rfind with position 0 can match only at the start, so the result is 0 when the refusal
        // is the first thing on standard error, and npos otherwise.
        EXPECT_EQ(err.rfind("kovlan: --port takes a device path or COM1..COM4, not \"" + b.port + "\" (did you mean " +
                                b.guess + "?)\n",
                            0),
                  0u)
            << err;
    }
}
