// The serial port layer over real pseudo-terminals: speeds, open results,
// event order, statistics, the NO CARRIER watch, queue rules and hang-ups.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/link/link_support.h"

namespace {

using E = std::vector<int16_t>;

// Gives each test a fresh pseudo-terminal as COM1, with events and statistics recorded. Tests call
// the Link functions and then look beneath them through the Comm functions with handle 0, which
// counts on the link's port being the first one open. There is no TearDown that closes the port: a
// test that opens it must call LinkClose, because an open while open is refused.
class Kovcom : public ::testing::Test {
protected:
    void SetUp() override {
        LinkSetCallback(RecordEvent, 0);
        LinkSetStats(&LinkStats);
        // Drops events left over from an earlier test, so that exact comparisons start from an
        // empty list.
        TakeEvents();
        ASSERT_TRUE(pty.Open(1));
    }
    // Swallows the two idle events an open raises and ignores the enhanced flag. Tests that check
    // either of them call LinkOpen directly.
    int16_t Open(uint32_t speed, uint16_t tx = 4096, uint16_t rx = 4096) {
        int16_t acx = -1;
        int16_t r = LinkOpen(1, speed, tx, rx, &acx);
        TakeEvents();
        return r;
    }
    PtyPair pty;
};

// One speed on one kind of port. The enhanced field is both what the faked port claims and what
// LinkOpen must report back.
struct SpeedCase {
    uint32_t speed;
    int enhanced;
    int16_t result;
    // What the DCB holds as its baud rate. The field has 16 bits, so 115200 and above cannot be
    // stored as numbers and appear as codes. Rows that fail carry 0, which is not compared.
    WORD code;
    const char* box;  // "" = no box
};

TEST_F(Kovcom, SpeedTableCodesAndMessages) {
    const char* warning =
        "KOVCOM: 115.2Kbps is not supported by all serial communication drivers and hardware; "
        "system crashes may occur.\n";
    // The same speed can end differently on the two kinds of port: 115200 opens on both but warns
    // on the plain one, and 230400 opens only on the enhanced one. The row 65536 + 300 guards
    // against cutting the speed to 16 bits, which would leave 300, a valid rate; the message must
    // show 65836.
    const SpeedCase cases[] = {
        {300, 0, OpenOk, 300, ""},
        {19200, 0, OpenOk, 19200, ""},
        {57600, 0, OpenOk, 57600, ""},
        {57601, 1, OpenBadSpeed, 0, "KOVCOM: Unknown baud rate: 57601\n"},
        {76800, 0, OpenBadSpeed, 0, "KOVCOM: Unknown baud rate: 76800\n"},
        {115199, 1, OpenBadSpeed, 0, "KOVCOM: Unknown baud rate: 115199\n"},
        {115200, 0, OpenOk, 0xFEFF, warning},
        {115200, 1, OpenOk, 0xFEFF, ""},
        {230400, 0, OpenBadSpeed, 0, ""},
        {230400, 1, OpenOk, 0xFF81, ""},
        {460800, 1, OpenOk, 0xFF82, ""},
        {921600, 0, OpenBadSpeed, 0, ""},
        {921600, 1, OpenOk, 0xFF83, ""},
        {300000, 1, OpenBadSpeed, 0, "KOVCOM: Unknown baud rate: 300000\n"},
        {300000, 0, OpenBadSpeed, 0, ""},
        {65536 + 300, 1, OpenBadSpeed, 0, "KOVCOM: Unknown baud rate: 65836\n"},
        // A speed the device does not take (a Baud setting that read as 0):
        // the open fails and the port is closed again.
        {0, 0, OpenSpeedRefused, 0, ""},
        {0, 1, OpenSpeedRefused, 0, ""},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + (c.enhanced ? " enhanced" : " plain"));
        // Has to be in place before LinkOpen, which chooses the accepted speeds and the messages
        // by it.
        CommFakeEnhancedPort(c.enhanced);
        int16_t acx = -1;
        int16_t result = -1;
        std::string boxes = CaptureStderr([&] { result = LinkOpen(1, c.speed, 1000, 1000, &acx); });
        EXPECT_EQ(result, c.result);
        // Holds for the rejected speeds too: the flag is already written when the speed is turned
        // down. A device that cannot be opened at all leaves it untouched, as a later test shows.
        EXPECT_EQ(acx, c.enhanced);
        EXPECT_EQ(boxes, c.box);
        // A failed open raises the same two idle events as a successful one.
        EXPECT_EQ(TakeEvents(), (E{TxIdle, RxIdle}));
        DCB dcb{};
        if (c.result == OpenOk) {
            ASSERT_EQ(GetCommState(0, &dcb), 0);
            // The DCB holds the code and CommLineSpeed the real rate: for 230400 these are 0xFF81
            // and 230400.
            EXPECT_EQ(dcb.BaudRate, c.code);
            EXPECT_EQ(CommLineSpeed(0), c.speed);
            LinkClose();
        } else {
            // The port was closed again.
            EXPECT_NE(GetCommState(0, &dcb), 0);
            // A write that takes nothing shows that the link layer, too, considers itself closed.
            EXPECT_EQ(LinkWrite(reinterpret_cast<const uint8_t*>("x"), 1), 0);
        }
    }
    // Ends the override, which is not tied to a port; the next test expects the pseudo-terminal's
    // own answer.
    CommFakeEnhancedPort(-1);
}

// With no override in place, 921600 opens, and the table above shows that a plain port refuses
// that speed.
TEST_F(Kovcom, PseudoTerminalCountsAsEnhancedPort) {
    int16_t acx = -1;
    EXPECT_EQ(LinkOpen(1, 921600, 1000, 1000, &acx), OpenOk);
    EXPECT_EQ(acx, 1);
    EXPECT_EQ(CommLineSpeed(0), 921600u);
    LinkClose();
}

// Opens the port through the driver alone to learn its defaults, then through the link layer, and
// compares the two DCBs. Fields compared with "before" are the ones LinkOpen must leave alone.
TEST_F(Kovcom, OpenSetsExactlyTheLineFields) {
    int h = OpenComm("com1", 1000, 1000);
    ASSERT_GE(h, 0);
    DCB before{};
    ASSERT_EQ(GetCommState(h, &before), 0);
    // The device must be free again, or LinkOpen would find it in use.
    CloseComm(h);

    ASSERT_EQ(Open(19200), OpenOk);
    DCB after{};
    ASSERT_EQ(GetCommState(0, &after), 0);
    EXPECT_EQ(after.BaudRate, 19200);
    EXPECT_EQ(after.ByteSize, 8);
    EXPECT_EQ(after.Parity, NOPARITY);
    EXPECT_EQ(after.StopBits, ONESTOPBIT);
    EXPECT_EQ(after.CtsTimeout, 0);
    EXPECT_EQ(after.DsrTimeout, 0);
    EXPECT_EQ(after.RlsTimeout, before.RlsTimeout);
    EXPECT_EQ(after.XonChar, 0x11);
    EXPECT_EQ(after.XoffChar, 0x13);
    EXPECT_EQ(after.XonLim, 100);
    EXPECT_EQ(after.XoffLim, 100);
    // Bits inside 0x9C69 keep the driver's value, the others are cleared, and then bits 0 and 3
    // are forced on. Flags of 0x0002 would come out as 0x0009. The two checks that follow say the
    // same by flag name.
    EXPECT_EQ(after.Flags, (before.Flags & 0x9C69) | 0x0009);
    EXPECT_EQ(after.Flags & (DCB_fBinary | DCB_fOutxCtsFlow), DCB_fBinary | DCB_fOutxCtsFlow);
    EXPECT_EQ(after.Flags & (DCB_fOutxDsrFlow | DCB_fOutX | DCB_fInX | DCB_fRtsflow | DCB_fDtrflow), 0);
    EXPECT_EQ(after.PeChar, before.PeChar);
    EXPECT_EQ(after.EofChar, before.EofChar);
    EXPECT_EQ(after.EvtChar, before.EvtChar);
    EXPECT_EQ(after.TxDelay, before.TxDelay);
    EXPECT_EQ(after.Id, before.Id);
    LinkClose();
}

TEST_F(Kovcom, OpenResultsForMissingOddAndBusyDevices) {
    std::string file = TestDir() + "/plain-file";
    WriteFileText(file, "not a terminal");
    // COM1 and COM5 lead to the same device on purpose, for the check further down that a second
    // name does not get around the in-use rule.
    WritePorts("COM1=" + pty.path + "\nCOM2=" + TestDir() + "/no-such-device\nCOM3=" + file +
               "\nCOM4=/dev/null\nCOM5=" + pty.path + "\n");
    struct Case {
        uint16_t port;
        int16_t result;
        std::string path;
        std::string reason;
    };
    // Port 0 stands apart: its name is refused before there is a device path, so the result is
    // OpenFailed and the reported path is the name itself.
    const Case cases[] = {
        {2, OpenNoDevice, TestDir() + "/no-such-device", "No such file or directory"},
        {3, OpenNoDevice, file, "not a terminal"},
        {4, OpenNoDevice, "/dev/null", "not a terminal"},
        {0, OpenFailed, "com0", "not a serial port name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        int16_t acx = 77;
        EXPECT_EQ(LinkOpen(c.port, 19200, 1000, 1000, &acx), c.result);
        EXPECT_EQ(acx, 77) << "the flag is written only after a successful open";
        EXPECT_EQ(TakeEvents(), (E{TxIdle, RxIdle}));
        char path[256];
        char reason[256];
        // Returns 1 while the last open has an error to tell. After the successful open at the end
        // of the test it returns 0, and there it is called with null buffers of size 0.
        EXPECT_EQ(CommLastOpenError(path, sizeof path, reason, sizeof reason), 1);
        EXPECT_EQ(std::string(path), c.path);
        EXPECT_EQ(std::string(reason), c.reason);
    }

    // The same device open in this program under another name.
    int other = OpenComm("COM5", 100, 100);
    ASSERT_GE(other, 0);
    EXPECT_EQ(LinkOpen(1, 19200, 1000, 1000, nullptr), OpenInUse);
    EXPECT_EQ(TakeEvents(), (E{TxIdle, RxIdle}));
    CloseComm(other);

    // Held by another program (its lock on the device).
    int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, so this second descriptor conflicts with the
    // driver's lock even though both are in one process.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(LinkOpen(1, 19200, 1000, 1000, nullptr), OpenInUse);
    // Closing the only descriptor also gives up the lock, which lets the next open succeed.
    close(fd);

    EXPECT_EQ(LinkOpen(1, 19200, 1000, 1000, nullptr), OpenOk);
    EXPECT_EQ(CommLastOpenError(nullptr, 0, nullptr, 0), 0);
    LinkClose();
}

namespace {

// The result starts at -100 so that a missing answer cannot pass for a real one. The other fields
// count only while fault is empty, so callers check fault first.
struct ChildOpen {
    int16_t result = -100;
    std::string path;
    std::string reason;
    std::string fault;  // what kept the child from answering
};

// Opens the device as COM1 in a child process; under root that child
// becomes an ordinary user (nobody), to whom the kernel's rules for
// permissions and exclusive use apply. Its result, path and reason come
// back through a pipe.
ChildOpen OpenInChild(const std::string& device) {
    ChildOpen answer;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        answer.fault = "no pipe";
        return answer;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // The group must change before the user, because after setuid the process no longer has
        // the right to change its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // The child works in a new directory of its own, since the ordinary user it has become may
        // not be able to write the settings file where the test runs.
        char dir[] = "/tmp/kovlan-perm-XXXXXX";
        if (mkdtemp(dir) == nullptr || chdir(dir) != 0) _exit(4);
        WritePorts("COM1=" + device + "\n");
        int16_t result = LinkOpen(1, 19200, 1000, 1000, nullptr);
        char path[256];
        char reason[256];
        CommLastOpenError(path, sizeof path, reason, sizeof reason);
        if (result == OpenOk) LinkClose();
        // The settings file has to go first, as rmdir removes only an empty directory.
        unlink("KOVLAN.INI");
        chdir("/");
        rmdir(dir);
        // The reason comes last, so it can be taken whole, whatever characters it holds.
        std::string text = std::to_string(result) + "\n" + path + "\n" + reason;
        // _exit skips the exit handlers and output buffers copied from the test program, which
        // would otherwise run and print a second time.
        _exit(WriteAllTo(pipeFds[1], text.data(), text.size()) ? 0 : 5);
    }
    // The parent must close its copy of the write end, or the read loop below would never see the
    // end of the data.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        answer.fault = "no child";
        return answer;
    }
    int status = -1;
    int64_t deadline = TestNowMs() + 5000;
    // Polls instead of blocking, so a child stuck in its open is killed after 5 seconds and not
    // waited on for ever. The pipe is read only once the child has ended, which works because the
    // short answer fits into the pipe's buffer.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (TestNowMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            answer.fault = "the child hung";
            close(pipeFds[0]);
            return answer;
        }
        SleepMs(5);
    }
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        answer.fault = "child status " + std::to_string(status) + " (3: cannot become nobody, 4: no directory)";
        return answer;
    }
    std::vector<std::string> parts;
    size_t at = 0;
    // Cuts at the first two newlines and leaves "at" behind the second, so the rest is the reason.
    // "2\n/dev/pts/3\nPermission denied" gives "2" and "/dev/pts/3" and leaves "at" at 13.
    for (size_t nl; parts.size() < 2 && (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        parts.push_back(text.substr(at, nl - at));
    answer.result = static_cast<int16_t>(std::stoi(parts.empty() ? "-100" : parts[0]));
    answer.path = parts.size() > 1 ? parts[1] : "";
    answer.reason = text.substr(at);
    return answer;
}

}  // namespace

TEST_F(Kovcom, PermissionErrorIsMissingDevice) {
    std::string device = pty.path;
    // Under root the child becomes another user, and mode 0600 shuts that user out. Otherwise the
    // child is still the owner, and only mode 0 refuses the owner.
    chmod(device.c_str(), geteuid() == 0 ? 0600 : 0);
    ChildOpen open = OpenInChild(device);
    ASSERT_EQ(open.fault, "");
    EXPECT_EQ(open.result, OpenNoDevice);
    EXPECT_EQ(open.path, device);
    // The reason names the group the device belongs to, and what to do.
    struct stat st {};
    const group* owner = stat(device.c_str(), &st) == 0 ? getgrgid(st.st_gid) : nullptr;
    // The expected name is the device's own group, unless that is group 0 or has no name; then the
    // message falls back to dialout.
    std::string name = owner != nullptr && st.st_gid != 0 ? owner->gr_name : "dialout";
    EXPECT_EQ(open.reason, "Permission denied (the device belongs to the group " + name + ": sudo usermod -aG " + name +
                               " $USER, then log in again)");
}

TEST_F(Kovcom, ADeviceAnotherProgramHoldsExclusivelyIsInUse) {
    // This process plays the other program: it holds the terminal open with
    // TIOCEXCL, as serial programs that want it for themselves do.
    std::string device = pty.path;
    // Open to everybody, so that the permission check passes and only the exclusive hold can
    // refuse the child.
    chmod(device.c_str(), 0666);
    // The kernel lets a privileged process open such a terminal all the same, which is why the
    // attempt is made in the child that gave up root.
    ASSERT_EQ(ioctl(pty.slave, TIOCEXCL), 0);
    ChildOpen open = OpenInChild(device);
    // Lifted before the checks, so that a failing ASSERT does not leave the terminal locked.
    ioctl(pty.slave, TIOCNXCL);
    ASSERT_EQ(open.fault, "");
    EXPECT_EQ(open.result, OpenInUse);
    EXPECT_EQ(open.path, device);
    EXPECT_EQ(open.reason, std::string(std::strerror(EBUSY)) + " (another program holds the device for itself)");
}

TEST_F(Kovcom, OpenWhileOpenLeavesThePortAlone) {
    ASSERT_EQ(Open(19200), OpenOk);
    int16_t acx = 55;
    int16_t result = -1;
    // Speed and queue sizes differ from those of the first open, so any of the second call's
    // settings reaching the line would show in the speed read below.
    std::string boxes = CaptureStderr([&] { result = LinkOpen(1, 9600, 10, 10, &acx); });
    EXPECT_EQ(result, OpenFailed);
    EXPECT_EQ(boxes, "KOVCOM: KOVCOM: Open while already open.\n");
    EXPECT_EQ(acx, 55);
    // No idle events here, unlike the other failed opens: they would misreport a port that is
    // still in use.
    EXPECT_EQ(TakeEvents(), E{});
    // Still open at the first speed.
    EXPECT_EQ(CommLineSpeed(0), 19200u);
    EXPECT_EQ(LinkWrite(reinterpret_cast<const uint8_t*>("ok"), 2), 2);
    LinkClose();
}

TEST_F(Kovcom, EventOrderOfOpenReadWriteAndPurge) {
    int16_t acx = 0;
    // Slow enough that the queue cannot run empty between two calls.
    ASSERT_EQ(LinkOpen(1, 1200, 4096, 4096, &acx), OpenOk);
    EXPECT_EQ(TakeEvents(), (E{TxIdle, RxIdle}));

    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // At ten bits a byte these ten bytes need about 83 ms at 1200 bps, far longer than the gap to
    // the next call.
    EXPECT_EQ(LinkWrite(data, 10), 10);
    EXPECT_EQ(TakeEvents(), E{TxActive});
    // TxActive marks the change from idle to active, so a second write to a busy queue raises
    // nothing. Reads follow the same rule below: one RxIdle for the first empty read and silence
    // after it.
    EXPECT_EQ(LinkWrite(data, 10), 10);
    EXPECT_EQ(TakeEvents(), E{});

    ASSERT_TRUE(Arrive(pty, "hello"));
    uint8_t buf[64];
    EXPECT_EQ(LinkRead(buf, sizeof buf), 5);
    EXPECT_EQ(TakeEvents(), E{RxActive});
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    EXPECT_EQ(TakeEvents(), E{RxIdle});
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    EXPECT_EQ(TakeEvents(), E{});

    ASSERT_TRUE(Arrive(pty, "more"));
    // Takes "mo" and leaves "re" queued, so that the purge has received bytes to discard.
    EXPECT_EQ(LinkRead(buf, 2), 2);
    TakeEvents();
    LinkPurge();
    EXPECT_EQ(TakeEvents(), (E{CtsHoldOff, TxIdle, RxIdle}));
    // Both queues were discarded, and both directions start over.
    COMSTAT stat{};
    GetCommError(0, &stat);
    EXPECT_EQ(stat.cbInQue, 0u);
    EXPECT_EQ(LinkWrite(data, 1), 1);
    EXPECT_EQ(TakeEvents(), E{TxActive});
    ASSERT_TRUE(Arrive(pty, "x"));
    EXPECT_EQ(LinkRead(buf, sizeof buf), 1);
    EXPECT_EQ(TakeEvents(), E{RxActive});
    LinkClose();
    // Closing raises no events, even with a byte just written.
    EXPECT_EQ(TakeEvents(), E{});
}

TEST_F(Kovcom, TransmitIdleOnceTheQueueRanEmpty) {
    ASSERT_EQ(Open(921600), OpenOk);
    const uint8_t data[100] = {};
    EXPECT_EQ(LinkWrite(data, 100), 100);
    EXPECT_EQ(TakeEvents(), E{TxActive});
    uint8_t buf[16];
    E seen;
    int64_t deadline = TestNowMs() + 3000;
    // LinkRead is also what notices an empty transmit queue, so a program that has stopped writing
    // must go on reading to hear of TxIdle.
    while (seen.empty() && TestNowMs() < deadline) {
        LinkRead(buf, sizeof buf);
        seen = TakeEvents();
        SleepMs(1);
    }
    EXPECT_EQ(seen, E{TxIdle});
    std::string far;
    EXPECT_TRUE(ReadBytes(pty.master, 100, &far));
    LinkClose();
}

// A pseudo-terminal takes bytes far faster than a serial line would. TxIdle must still wait for
// the time the bytes would need on the wire, or anything timed by it would run ahead of a real
// port.
TEST_F(Kovcom, TxIdleNotBeforeTheLineTimeAt19200) {
    ASSERT_EQ(Open(19200, 4096, 4096), OpenOk);
    static uint8_t data[2000];
    int64_t start = TestNowMs();
    ASSERT_EQ(LinkWrite(data, sizeof data), sizeof data);
    EXPECT_EQ(TakeEvents(), E{TxActive});
    uint8_t buf[16];
    std::string far;
    int64_t idleAt = -1;
    int64_t deadline = start + 5000;
    while (idleAt < 0 && TestNowMs() < deadline) {
        LinkRead(buf, sizeof buf);
        for (int16_t e : TakeEvents()) {
            if (e == TxIdle) idleAt = TestNowMs();
        }
        // Keeps emptying the far end, so that a full terminal buffer cannot be what delays the
        // transmitter.
        ReadAvailable(pty.master, &far, 1);
    }
    ASSERT_GE(idleAt, 0) << "TxIdle never came";
    // 2000 bytes at 1920 bytes per second: 1042 ms on the line.
    EXPECT_GE(idleAt - start, 937);
    ReadBytes(pty.master, sizeof data, &far, 1000);
    EXPECT_EQ(far.size(), sizeof data);
    LinkClose();
}

// The first read only starts the clock: its 50 bytes came in before the measurement began and
// would inflate the rate. The next 100 are counted against that start.
TEST_F(Kovcom, ReadStatisticsSkipTheFirstRead) {
    ASSERT_EQ(Open(115200), OpenOk);
    ASSERT_TRUE(Arrive(pty, std::string(50, 'a')));
    uint8_t buf[256];
    EXPECT_EQ(LinkRead(buf, sizeof buf), 50);
    EXPECT_NE(LinkStats.rxStartMs, 0u);
    EXPECT_EQ(LinkStats.rxBytes, 0u);
    EXPECT_EQ(LinkStats.rxTotal, 0u);
    uint32_t started = LinkStats.rxStartMs;

    ASSERT_TRUE(Arrive(pty, std::string(100, 'b')));
    EXPECT_EQ(LinkRead(buf, sizeof buf), 100);
    EXPECT_EQ(LinkStats.rxBytes, 100u);
    EXPECT_EQ(LinkStats.rxTotal, 100u);
    // The start time must stay put, since rates are taken over the whole measurement.
    EXPECT_EQ(LinkStats.rxStartMs, started);

    // A read never takes more than asked; the rest stays queued.
    ASSERT_TRUE(Arrive(pty, std::string(30, 'c')));
    EXPECT_EQ(LinkRead(buf, 10), 10);
    EXPECT_EQ(LinkRead(buf, sizeof buf), 20);
    // The 100 counted before plus 10 and 20 from the two partial reads; the first 50 stay out.
    EXPECT_EQ(LinkStats.rxTotal, 130u);

    // After the reset the port is back to "no measurement", so the next read is once more the
    // uncounted first one.
    LinkResetRxStats();
    EXPECT_EQ(LinkStats.rxStartMs, 0u);
    EXPECT_EQ(LinkStats.rxBytes, 0u);
    EXPECT_EQ(LinkStats.rxTotal, 0u);
    // The next read starts a new measurement.
    ASSERT_TRUE(Arrive(pty, std::string(7, 'd')));
    EXPECT_EQ(LinkRead(buf, sizeof buf), 7);
    EXPECT_NE(LinkStats.rxStartMs, 0u);
    EXPECT_EQ(LinkStats.rxTotal, 0u);
    LinkClose();
}

// The transmit clock starts with the first write that does not fit, because from then on the queue
// stays filled and the line sets the pace. Earlier writes only fill the queue.
TEST_F(Kovcom, WriteStatisticsStartAtTheFirstLimitedWrite) {
    ASSERT_EQ(Open(19200, 100, 100), OpenOk);
    // CTS off: nothing leaves the queue, so its free space is exact.
    CommFakeModemLines(0, 1, 0);
    uint8_t data[100] = {};

    EXPECT_EQ(LinkWrite(data, 60), 60);
    EXPECT_EQ(LinkStats.txStartMs, 0u);
    EXPECT_EQ(LinkStats.txBytes, 60u);
    EXPECT_EQ(LinkStats.txTotal, 60u);

    // 40 bytes free: the write is limited and starts the measurement.
    EXPECT_EQ(LinkWrite(data, 60), 40);
    EXPECT_NE(LinkStats.txStartMs, 0u);
    EXPECT_EQ(LinkStats.txBytes, 0u);
    // The write that starts the clock is left out of both counts: txBytes restarts at 0 and
    // txTotal keeps its 60. The 30 bytes written later bring them to 30 and 90.
    EXPECT_EQ(LinkStats.txTotal, 60u);
    uint32_t started = LinkStats.txStartMs;

    // A full queue takes nothing and raises nothing.
    TakeEvents();
    EXPECT_EQ(LinkWrite(data, 5), 0);
    EXPECT_EQ(TakeEvents(), E{});
    EXPECT_EQ(LinkStats.txTotal, 60u);

    // Room again: later writes count, limited or not.
    CommFakeModemLines(0, 1, 1);
    std::string far;
    int64_t deadline = TestNowMs() + 3000;
    // The driver must be serviced for bytes to leave its queue, and the far end read so that they
    // have somewhere to go.
    while (far.size() < 100 && TestNowMs() < deadline) {
        CommServiceAll();
        ReadAvailable(pty.master, &far, 1);
    }
    ASSERT_EQ(far.size(), 100u);
    COMSTAT stat{};
    // The far end may hold all 100 bytes before the driver counts its queue as empty, so the queue
    // count is waited for as well.
    do {
        SleepMs(1);
        GetCommError(0, &stat);
    } while (stat.cbOutQue != 0 && TestNowMs() < deadline);
    ASSERT_EQ(stat.cbOutQue, 0u);
    EXPECT_EQ(LinkWrite(data, 30), 30);
    EXPECT_EQ(LinkStats.txStartMs, started);
    EXPECT_EQ(LinkStats.txBytes, 30u);
    EXPECT_EQ(LinkStats.txTotal, 90u);

    LinkResetTxStats();
    EXPECT_EQ(LinkStats.txStartMs, 0u);
    EXPECT_EQ(LinkStats.txBytes, 0u);
    EXPECT_EQ(LinkStats.txTotal, 0u);
    LinkClose();
}

// The boundary case: 100 bytes into 100 free are taken whole, so the clock does not start although
// the queue is now full.
TEST_F(Kovcom, WriteThatExactlyFillsTheQueueIsNotLimited) {
    ASSERT_EQ(Open(19200, 100, 100), OpenOk);
    CommFakeModemLines(0, 1, 0);
    uint8_t data[100] = {};
    EXPECT_EQ(LinkWrite(data, 100), 100);
    EXPECT_EQ(LinkStats.txStartMs, 0u);
    EXPECT_EQ(LinkStats.txBytes, 100u);
    EXPECT_EQ(LinkStats.txTotal, 100u);
    LinkClose();
}

TEST_F(Kovcom, CtsHoldFollowsTheModemLines) {
    ASSERT_EQ(Open(115200, 1000, 1000), OpenOk);
    uint8_t buf[16];
    const uint8_t data[20] = {'h', 'e', 'l', 'd'};
    CommFakeModemLines(0, 1, 0);
    EXPECT_EQ(LinkWrite(data, 20), 20);
    // The modem lines are looked at before the bytes count as sent, so the hold is reported ahead
    // of TxActive. The bytes are accepted and queued in spite of it.
    EXPECT_EQ(TakeEvents(), (E{CtsHoldOn, TxActive}));
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    EXPECT_EQ(TakeEvents(), E{});
    // Held: nothing reaches the far end.
    std::string far = ReadFor(pty.master, 200);
    EXPECT_EQ(far, "");
    LinkRead(buf, sizeof buf);
    EXPECT_EQ(TakeEvents(), E{});

    CommFakeModemLines(0, 1, 1);
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    E events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], CtsHoldOff);
    EXPECT_TRUE(ReadBytes(pty.master, 20, &far));
    // The queue may already have run empty within the read that reported CtsHoldOff, so that batch
    // is searched before further reads are made.
    bool idle = std::find(events.begin(), events.end(), TxIdle) != events.end();
    int64_t deadline = TestNowMs() + 3000;
    while (!idle && TestNowMs() < deadline) {
        LinkRead(buf, sizeof buf);
        E more = TakeEvents();
        idle = std::find(more.begin(), more.end(), TxIdle) != more.end();
        SleepMs(1);
    }
    ASSERT_TRUE(idle);

    // LinkPurge reports CtsHoldOff whether or not a hold was on, and keeps the flag.
    CommFakeModemLines(0, 1, 0);
    LinkRead(buf, sizeof buf);
    // Needs the transmitter idle beforehand, which the loop above made sure of; otherwise a TxIdle
    // could mix into this batch.
    EXPECT_EQ(TakeEvents(), E{CtsHoldOn});
    LinkPurge();
    EXPECT_EQ(TakeEvents(), (E{CtsHoldOff, TxIdle, RxIdle}));
    LinkRead(buf, sizeof buf);
    EXPECT_EQ(TakeEvents(), E{}) << "the layer still counts the hold as on";
    LinkClose();
}

TEST_F(Kovcom, ErrorWordBecomesEvents) {
    ASSERT_EQ(Open(115200, 1000, 1000), OpenOk);
    uint8_t buf[16];
    CommInjectError(0, CE_OVERRUN);
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    EXPECT_EQ(TakeEvents(), E{RxOverrun});
    // The poll cleared the word.
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    EXPECT_EQ(TakeEvents(), E{});
    CommInjectError(0, CE_OVERRUN | CE_RXOVER);
    LinkRead(buf, sizeof buf);
    // Two bits in one error word become two events, with the overrun first.
    EXPECT_EQ(TakeEvents(), (E{RxOverrun, RxOverflow}));
    LinkClose();
}

TEST_F(Kovcom, ReceiveQueueOverflowRaisesRxOverflowAndDiscardsTheQueue) {
    // A receive queue of 256 bytes against a flood of 2000 makes the overflow certain.
    ASSERT_EQ(Open(115200, 1000, 256), OpenOk);
    std::string flood(2000, 'f');
    ASSERT_TRUE(WriteAllTo(pty.master, flood.data(), flood.size()));
    // Let the driver take everything the kernel has (as the idle wait would).
    for (int i = 0; i < 20; ++i) {
        SleepMs(10);
        CommServiceAll();
    }
    uint8_t buf[4096];
    // Capturing keeps any message out of the test's output; its text is not compared.
    std::string boxes = CaptureStderr([&] { LinkRead(buf, sizeof buf); });
    E events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], RxOverflow);
    COMSTAT stat{};
    GetCommError(0, &stat);
    // The queue is thrown away along with the overflow, because what is left in it has a gap. The
    // port stays open and usable.
    EXPECT_EQ(stat.cbInQue, 0u);
    // New bytes are received normally afterwards.
    ASSERT_TRUE(Arrive(pty, "after"));
    uint16_t n = LinkRead(buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "after");
    LinkClose();
}

TEST_F(Kovcom, NoCarrierMatcher) {
    ASSERT_EQ(Open(115200), OpenOk);
    const std::string line = "\r\nNO CARRIER\r\n";
    struct Step {
        std::string bytes;  // one read
        bool lost;          // CarrierLost raised by it
    };
    // All steps run on one open port, and a match may carry over from one read to the next, so
    // their order matters. The line is 14 bytes long and counts only when a read ends with its
    // last byte: "123456" in front of it does no harm, the same six bytes behind it cancel the
    // match.
    const std::vector<Step> steps = {
        {line, true},
        {"\r\nNO CARRIE", false},  // the first 11 bytes ...
        {"R\r\n", true},           // ... and the rest in the next read
        {"\r\nNO CARRIE", false},
        {"R\r\nX", false},         // followed by more data: nothing
        {line, true},              // the matcher started over
        {"123456" + line, true},   // 20 bytes ending with the line
        {line + "123456", false},  // 20 bytes with the line inside
        {"\r\n", false},
        {line, true},               // its CR restarts the broken match
        {"NO CARRIER\r\n", false},  // no line start
        {"\r\nNO CARRIER\r\n\r\nNO CARRIER\r\n", true},
        {"\r\nno carrier\r\n", false},
    };
    uint8_t buf[64];
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        ASSERT_TRUE(Arrive(pty, steps[i].bytes));
        // Drops what the arrival itself raised, so that the events taken below belong to this one
        // read.
        TakeEvents();
        ASSERT_EQ(LinkRead(buf, sizeof buf), steps[i].bytes.size());
        E events = TakeEvents();
        bool lost = std::find(events.begin(), events.end(), CarrierLost) != events.end();
        EXPECT_EQ(lost, steps[i].lost);
    }
    // One byte per read: the line may be split anywhere.
    for (size_t i = 0; i < line.size(); ++i) {
        ASSERT_TRUE(Arrive(pty, line.substr(i, 1)));
        TakeEvents();
        ASSERT_EQ(LinkRead(buf, 1), 1);
        E events = TakeEvents();
        bool lost = std::find(events.begin(), events.end(), CarrierLost) != events.end();
        EXPECT_EQ(lost, i == line.size() - 1) << "byte " << i;
    }
    LinkClose();
}

TEST_F(Kovcom, NothingHappensWithoutAnOpenPort) {
    uint8_t buf[16] = {};
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    EXPECT_EQ(LinkWrite(buf, sizeof buf), 0);
    EXPECT_EQ(TakeEvents(), E{});
    std::string boxes = CaptureStderr([] { LinkClose(); });
    EXPECT_EQ(boxes, "KOVCOM: Close KOVCOM without ever opening.\n");

    ASSERT_EQ(Open(19200), OpenOk);
    // A length of 0 on an open port is a no-op too: it must not raise TxActive or RxActive.
    EXPECT_EQ(LinkRead(buf, 0), 0);
    EXPECT_EQ(LinkWrite(buf, 0), 0);
    EXPECT_EQ(TakeEvents(), E{});
    LinkClose();
    // Closed again: reads and writes are silent no-ops once more.
    EXPECT_EQ(LinkWrite(buf, 4), 0);
    EXPECT_EQ(TakeEvents(), E{});
}

TEST_F(Kovcom, SetStatsZeroesTheBlock) {
    // Filled with values other than 0, so that the zeroing can be seen.
    LinkStatsRecord block{1, 2, 3, 4, 5, 6};
    LinkSetStats(&block);
    EXPECT_EQ(block.rxStartMs, 0u);
    EXPECT_EQ(block.txStartMs, 0u);
    EXPECT_EQ(block.rxBytes, 0u);
    EXPECT_EQ(block.txBytes, 0u);
    EXPECT_EQ(block.rxTotal, 0u);
    EXPECT_EQ(block.txTotal, 0u);
    // The layer goes on writing through the pointer it was given, so it has to be moved off this
    // local block before the block ends.
    LinkSetStats(&LinkStats);
}

TEST_F(Kovcom, FarEndClosingStopsThePortQuietly) {
    ASSERT_EQ(Open(115200, 1000, 1000), OpenOk);
    ASSERT_TRUE(Arrive(pty, "last words"));
    // Starts as "x" to show that the call writes an empty string when nothing is lost, and does
    // not just leave the buffer alone.
    char reason[64] = "x";
    LinkLostReason(reason, sizeof reason);
    EXPECT_STREQ(reason, "");
    EXPECT_EQ(TakeEvents(), E{});
    pty.CloseFarEnd();
    uint8_t buf[64];
    std::string messages = CaptureStderr([&] {
        // What had arrived is still delivered; the hang-up is noticed at the
        // next look at the device, and then nothing moves.
        EXPECT_EQ(LinkRead(buf, sizeof buf), 10);
        int64_t deadline = TestNowMs() + 2000;
        // The hang-up shows only when the driver looks at the device again, so the loop reads
        // until it has. The number of reads varies, which is why the events below are searched for
        // and not compared as a list.
        while (!CommHungUp(0) && TestNowMs() < deadline) {
            SleepMs(1);
            LinkRead(buf, sizeof buf);
        }
        EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
        EXPECT_EQ(LinkWrite(buf, 10), 0);
    });
    EXPECT_EQ(CommHungUp(0), 1);
    EXPECT_NE(messages.find("hung up"), std::string::npos);
    // The transmitter shows as held; the idle wait has nothing to do or wait on.
    E events = TakeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), CtsHoldOn), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), LinkLost), events.end());
    LinkLostReason(reason, sizeof reason);
    EXPECT_STREQ(reason, "Device hung up");
    // A hung-up descriptor is always ready for poll, so if it stayed in the set the idle wait
    // would return at once each time and spin.
    EXPECT_FALSE(CommHasPendingWork());
    pollfd fds[8];
    EXPECT_EQ(CommCollectPollFds(fds, 8), 0);
    // Every later read and write tells of the lost link again, and of nothing else.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(LinkWrite(buf, 10), 0);
        EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
        // One LinkLost from the write and one from the read. The hold is not reported again, and
        // no idle or active events join in.
        EXPECT_EQ(TakeEvents(), (E{LinkLost, LinkLost})) << i;
    }
    LinkPurge();
    std::string boxes = CaptureStderr([] { LinkClose(); });
    EXPECT_EQ(boxes, "");
    LinkLostReason(reason, sizeof reason);
    EXPECT_STREQ(reason, "") << "a closed port has lost nothing";
}

TEST_F(Kovcom, LinkExitWhileOpenIsAHangUp) {
    LinksimChild child;
    ASSERT_TRUE(StartLinksim(&child, {"--baud", "115200"}));
    // Replaces the fixture's mapping, so COM1 now leads to the simulator's end and the fixture's
    // own pseudo-terminal stays unused.
    WritePorts("COM1=" + child.a + "\n");
    ASSERT_EQ(Open(115200, 1000, 1000), OpenOk);
    // SIGKILL gives the simulator no chance to close its ends in order, as when it crashes.
    kill(child.pid, SIGKILL);
    StopLinksim(&child);
    uint8_t buf[64];
    // The loop that follows neither reads nor services the port, so asking CommHungUp must be
    // enough to find the hang-up.
    int64_t deadline = TestNowMs() + 2000;
    while (!CommHungUp(0) && TestNowMs() < deadline) SleepMs(5);
    EXPECT_EQ(CommHungUp(0), 1);
    EXPECT_EQ(LinkRead(buf, sizeof buf), 0);
    EXPECT_EQ(LinkWrite(buf, 10), 0);
    LinkClose();
}

TEST_F(Kovcom, CarrierLostFromTheEmulatedModem) {
    LinksimChild child;
    ASSERT_TRUE(StartLinksim(&child, {"--modem", "--baud", "115200"}));
    WritePorts("COM1=" + child.a + "\n");
    ASSERT_EQ(Open(115200, 1000, 1000), OpenOk);
    // The second end is driven by hand as the remote caller's modem, while the link layer sits on
    // the first.
    int b = OpenRaw(child.b);
    ASSERT_GE(b, 0);
    std::string bText;
    // Sets the far modem to answer after one ring; without it the dial below would not connect.
    ASSERT_TRUE(WriteText(b, "ATS0=1\r"));
    ASSERT_TRUE(ReadUntil(b, "OK\r\n", &bText));

    const char dial[] = "ATDT 555-1212\r";
    // The array's size includes the closing zero byte, which must not be sent to the modem.
    ASSERT_EQ(LinkWrite(reinterpret_cast<const uint8_t*>(dial), sizeof dial - 1), sizeof dial - 1);
    std::string aText;
    uint8_t buf[256];
    int64_t deadline = TestNowMs() + 5000;
    while (aText.find("CONNECT") == std::string::npos && TestNowMs() < deadline) {
        uint16_t n = LinkRead(buf, sizeof buf);
        aText.append(reinterpret_cast<char*>(buf), n);
        SleepMs(2);
    }
    ASSERT_NE(aText.find("CONNECT 115200"), std::string::npos);
    TakeEvents();

    // The far end escapes and hangs up: this end's modem reports NO CARRIER.
    SleepMs(1100);
    bText.clear();
    // Sent without a carriage return and after the pause above, because a modem takes +++ as an
    // escape only with about a second of silence around it. The 4000 ms allowed for the answer
    // cover the silence that must follow.
    ASSERT_TRUE(WriteText(b, "+++"));
    ASSERT_TRUE(ReadUntil(b, "\r\nOK\r\n", &bText, 4000));
    ASSERT_TRUE(WriteText(b, "ATH\r"));
    bool lost = false;
    deadline = TestNowMs() + 5000;
    while (!lost && TestNowMs() < deadline) {
        uint16_t n = LinkRead(buf, sizeof buf);
        aText.append(reinterpret_cast<char*>(buf), n);
        // Keeps an earlier true, so events that come after CarrierLost in the same batch cannot
        // undo it.
        for (int16_t e : TakeEvents()) lost = lost || e == CarrierLost;
        SleepMs(2);
    }
    EXPECT_TRUE(lost) << aText;
    LinkClose();
    close(b);
    EXPECT_EQ(StopLinksim(&child), 0);
}

}  // namespace

namespace {
// The driver serviced every 10 ms for a while, as the pump would.
void ServiceFor(int ms) {
    // Rounds down to steps of 10 ms, so 120 gives twelve rounds; the extra call at the end lets
    // the driver see the state after the last sleep.
    for (int i = 0; i < ms / 10; ++i) {
        CommServiceAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CommServiceAll();
}
}  // namespace

TEST_F(Kovcom, TheLineCountsTellHowLongCtsHeldTheTransmitter) {
    ASSERT_EQ(Open(19200, 100, 100), OpenOk);
    CommLineCounts counts{};
    // A pseudo-terminal has no error counters.
    EXPECT_EQ(LinkLineCounts(&counts), 0);
    EXPECT_EQ(counts.ctsHoldMs, 0u);

    // CTS off with nothing to send holds nothing back.
    CommFakeModemLines(0, 1, 0);
    ServiceFor(120);
    LinkLineCounts(&counts);
    EXPECT_EQ(counts.ctsHoldMs, 0u);

    // Bytes waiting while CTS is off: the time counts until CTS comes back.
    uint8_t data[10] = {};
    EXPECT_EQ(LinkWrite(data, 10), 10);
    ServiceFor(200);
    CommFakeModemLines(0, 1, 1);
    // The driver has to look at the lines once more to see CTS back on and end the count.
    CommServiceAll();
    LinkLineCounts(&counts);
    // The bytes waited for at least 200 ms; the lower bound gives 10 ms for rounding, and the
    // upper one is wide enough for a slow machine.
    EXPECT_GE(counts.ctsHoldMs, 190u);
    EXPECT_LE(counts.ctsHoldMs, 1000u);
    uint32_t held = counts.ctsHoldMs;
    ServiceFor(100);
    LinkLineCounts(&counts);
    // With CTS on, the total stays where it was, through another 100 ms of servicing.
    EXPECT_EQ(counts.ctsHoldMs, held);

    // Line errors through the driver's seam: the port now reports them.
    CommFakeLineErrors(0, 1, 2, 0, 0);
    // Once line errors can be read the call returns 1, and the two numbers faked above arrive as
    // framing and parity errors.
    EXPECT_EQ(LinkLineCounts(&counts), 1);
    EXPECT_EQ(counts.framing, 1u);
    EXPECT_EQ(counts.parity, 2u);
    LinkClose();
}
