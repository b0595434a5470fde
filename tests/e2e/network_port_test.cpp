// Two real copies over the virtual link with one of them reaching its end
// through Debian's ser2net: telnet with the COM port option (rfc2217://) or
// the raw stream (tcp://). Each test starts its own ser2net on 127.0.0.1 and
// a free port, with the README's configuration for the scheme, and stops it
// by its pid.
// Then one copy against a COM port server in a thread of the test that
// misbehaves (fake_com_port_server.h).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/network/fake_com_port_server.h"
#include "tests/support/test_support.h"

namespace {

struct Ser2net {
    pid_t pid = -1;
    int port = 0;
};

// True once something listens on 127.0.0.1:port (read from the kernel's
// table, so no connection disturbs the server).
bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string table = ReadFileText("/proc/net/tcp");
    const std::string listening = std::string(local) + " 00000000:0000 0A";
    return table.find(listening) != std::string::npos;
}

// The README's ser2net.yaml for scheme ("rfc2217://" or "tcp://"): the fenced
// block after its marker line, or "" when there is none.
std::string ReadmeSer2netConfig(const std::string& scheme) {
    const std::string readme = ReadFileText(KOVLAN_SOURCE_DIR "/README.md");
    size_t at = readme.find("<!-- ser2net.yaml for " + scheme + " ");
    if (at == std::string::npos) return "";
    const std::string fence = "```yaml\n";
    size_t start = readme.find(fence, at);
    if (start == std::string::npos) return "";
    start += fence.size();
    size_t end = readme.find("```", start);
    return end == std::string::npos ? "" : readme.substr(start, end - start);
}

// Replaces the first text of from in text by to; false when there is none.
bool ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// Starts "ser2net -n -c CONFIG" with the README's configuration for scheme,
// tested as written there but for its device (device here) and its port (a
// free one, on 127.0.0.1 only); waits (bounded) until it listens. Without
// chardelay: false, ser2net holds what its device brings for a while to
// gather it into larger segments (up to 20 ms while bytes keep coming, some
// 2-3 ms after the last one at 115200): a sync frame that a file follows at
// once is held longer than the file's end, and the peer's figure came out
// about 0.2 % high. Its TCP segments are left as ser2net sends them (Nagle's
// algorithm on): the copy behind it must not wait on them (see NetReceive).
Ser2net StartSer2net(const std::string& dir, const std::string& scheme, const std::string& device) {
    Ser2net s;
    std::string yaml = ReadmeSer2netConfig(scheme);
    s.port = FreeLoopbackPort();
    if (!ReplaceOnce(yaml, "/dev/ttyUSB0", device) ||
        !ReplaceOnce(yaml, "tcp,7001\n", "tcp,127.0.0.1," + std::to_string(s.port) + "\n")) {
        WriteFileText(dir + "/ser2net.log", "no ser2net.yaml for " + scheme + " in the README\n");
        return s;
    }
    const std::string config = dir + "/ser2net.yaml";
    WriteFileText(config, yaml);
    s.pid = fork();
    if (s.pid == 0) {
        std::string log = dir + "/ser2net.log";
        FILE* out = std::freopen(log.c_str(), "w", stdout);
        if (out != nullptr) dup2(fileno(out), 2);
        execlp("ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100 && !Listening(s.port); ++i) SleepMs(50);
    if (!Listening(s.port)) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
        s.pid = -1;
    }
    return s;
}

void StopSer2net(Ser2net& s, int signal = SIGTERM) {
    if (s.pid <= 0) return;
    kill(s.pid, signal);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(s.pid, nullptr, WNOHANG) == s.pid) {
            s.pid = -1;
            return;
        }
        SleepMs(20);
    }
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    s.pid = -1;
}

// TXT rows of one event, without the event word.
std::vector<std::string> Rows(const std::string& path, const std::string& event) {
    std::vector<std::string> rows;
    for (const std::string& line : LinesStartingWith(path, event + "\t")) rows.push_back(line.substr(event.size() + 1));
    return rows;
}

// The "Received" figure of a TXT row ("file\tbytes\tsec\tbps\tremarks")
// against the line rate.
double ReceivedRatio(const std::string& row, double lineRate) {
    size_t at = 0;
    for (int field = 0; field < 3 && at != std::string::npos; ++field) at = row.find('\t', at + 1);
    if (at == std::string::npos) return 0;
    return std::atof(row.c_str() + at + 1) / lineRate;
}

// The last line settings kovlan-linksim --report printed for one end
// ("115200 8N1 crtscts") while a program held it, or "" when there were none.
// A pseudo-terminal nobody holds is back at its defaults, 38400 8N1, which
// no test here asks for.
std::string LastLineSetting(const std::string& report, char end) {
    const std::string prefix = std::string("linksim: line ") + end + "=";
    std::string last;
    for (const std::string& line : Lines(report))
        if (line.rfind(prefix, 0) == 0 && line != prefix + "38400 8N1") last = line.substr(prefix.size());
    return last;
}

// The port line of a log ("COMn: ACX=..."), or "" when there is none.
std::string PortLine(const std::string& log, const std::string& com) {
    for (const std::string& line : Lines(log))
        if (line.rfind(com + ": ACX=", 0) == 0) return line;
    return "";
}

struct NetCase {
    const char* scheme;
    bool masterOnNet;  // the master reaches the link through ser2net (else the slave)
    bool twoWay;
    int mode;
};

std::string Name(const NetCase& c) {
    return std::string(c.scheme[0] == 'r' ? "Rfc2217" : "Tcp") + (c.masterOnNet ? "Master" : "Slave") +
           (c.twoWay ? "TwoWay" : "OneWay") + "Mode" + std::to_string(c.mode);
}

void PrintTo(const NetCase& c, std::ostream* out) { *out << Name(c); }

// One test of case c in dir: the master's two files (and the slave's one in
// a two-way test) through ser2net; both copies closed, ser2net and the link
// stopped.
struct Ser2netRun {
    bool ended = false;  // every record came
    int serverPort = 0;
    Copy master, slave;
    std::string all;  // both logs, both copies' errors and ser2net's log
};

Ser2netRun RunThroughSer2net(const NetCase& c, const std::string& dir) {
    Ser2netRun run;
    std::filesystem::create_directories(dir);
    WriteRandomFile(dir + "/M1.DAT", 20000, 1);
    // Every byte 255: each one is doubled on a telnet connection.
    WriteFileText(dir + "/FF.DAT", std::string(10000, '\xff'));
    WriteRandomFile(dir + "/S1.DAT", 15000, 3);
    WriteFileText(dir + "/master.txt", "M1.DAT\nFF.DAT\n");
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");

    std::vector<std::string> options = {"--baud", "115200", "--report"};
    if (c.mode != 0) options.push_back("--modem");
    LinkSim link = StartLinkSim(dir, options, dir + "/linksim.out");
    if (link.pid <= 0) {
        run.all = "kovlan-linksim did not start";
        return run;
    }
    // ser2net serves end a; the copy on the network reaches it through ser2net.
    Ser2net server = StartSer2net(dir, c.scheme, link.a);
    if (server.pid <= 0) {
        StopLinkSim(link);
        run.all = "ser2net did not start:\n" + ReadFileText(dir + "/ser2net.log");
        return run;
    }
    run.serverPort = server.port;
    const std::string net = std::string(c.scheme) + "127.0.0.1:" + std::to_string(server.port);
    const std::string masterPort = c.masterOnNet ? net : link.b;
    const std::string slavePort = c.masterOnNet ? link.b : net;
    WriteFileText(dir + "/KOVLAN.INI", "[General]\nBaud=115200\nConnectmode=" + std::to_string(c.mode) +
                                           "\nBidirectional=" + std::string(c.twoWay ? "1" : "0") +
                                           "\nPassCount=1\nShowModem=1\n[FirstCopy]\nPort=1\nFileList=slave.txt\n"
                                           "[SecondCopy]\nPort=2\nFileList=master.txt\n[Ports]\nCOM1=" +
                                           slavePort + "\nCOM2=" + masterPort + "\n");

    run.slave = StartCopy(dir, {"-V"}, "slave");
    SleepMs(c.mode != 0 ? 1500 : 1000);
    run.master = StartCopy(dir, {"-S"}, "master");
    run.ended = WaitForCount(dir + "/KOV_COM2.TXT", "Sent\t", 2, 60000);
    if (c.twoWay) run.ended = run.ended && WaitForCount(dir + "/KOV_COM2.TXT", "Received\t", 1, 30000);
    SleepMs(500);
    EXPECT_EQ(CloseCopy(run.master), 0);
    SleepMs(300);
    EXPECT_EQ(CloseCopy(run.slave), 0);
    StopSer2net(server);
    StopLinkSim(link);
    run.all = "master log:\n" + ReadFileText(dir + "/KOV_COM2.LOG") + "\nslave log:\n" +
              ReadFileText(dir + "/KOV_COM1.LOG") + "\nmaster err:\n" + ReadFileText(run.master.errPath) +
              "\nslave err:\n" + ReadFileText(run.slave.errPath) + "\nser2net:\n" + ReadFileText(dir + "/ser2net.log");
    return run;
}

// The received records of both ends in dir whose figure is off the line rate
// by more than 1 %, or "" when there are none.
std::string FiguresOffTheLine(const std::string& dir) {
    std::string off;
    for (const std::string& txt : {dir + "/KOV_COM2.TXT", dir + "/KOV_COM1.TXT"}) {
        for (const std::string& row : Rows(txt, "Received")) {
            double ratio = ReceivedRatio(row, 115200);
            if (ratio < 0.99 || ratio > 1.01) off += txt + ": " + row + " (" + std::to_string(ratio) + ")\n";
        }
    }
    return off;
}

class NetworkPort : public testing::TestWithParam<NetCase> {};

}  // namespace

TEST_P(NetworkPort, FilesCrossThroughSer2netWithTheSameFiguresAtBothEnds) {
    const NetCase& c = GetParam();
    // Each file takes its line time: the pacing across the network and
    // ser2net's relaying add nothing a figure would show. ser2net, the link
    // and both copies are processes of their own, and on a loaded machine
    // one of them now and then waits long enough to slow a file by more than
    // 1 %; so a run whose figures are off is tried again, up to three times.
    // Everything else is checked in the last run.
    std::string dir, figuresOff;
    Ser2netRun run;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        dir = TestDir() + "/work/run" + std::to_string(attempt);
        run = RunThroughSer2net(c, dir);
        ASSERT_TRUE(run.ended) << run.all;
        figuresOff = FiguresOffTheLine(dir);
        if (figuresOff.empty()) break;
    }
    EXPECT_EQ(figuresOff, "") << "in three runs\n" << run.all;
    const Copy& master = run.master;
    const Copy& slave = run.slave;
    const std::string& all = run.all;

    const std::string masterTxt = dir + "/KOV_COM2.TXT";
    const std::string slaveTxt = dir + "/KOV_COM1.TXT";
    auto masterSent = Rows(masterTxt, "Sent");
    EXPECT_EQ(masterSent, Rows(slaveTxt, "Received")) << all;
    ASSERT_EQ(masterSent.size(), 2u) << all;
    EXPECT_EQ(masterSent[0].substr(0, 7), "m1.dat\t");
    // Received intact: the same record at both ends and no receive error.
    EXPECT_EQ(masterSent[1].substr(0, 7), "ff.dat\t");
    EXPECT_EQ(Rows(slaveTxt, "Sent"), Rows(masterTxt, "Received")) << all;
    EXPECT_EQ(Rows(masterTxt, "Received").size(), c.twoWay ? 1u : 0u) << all;
    for (const std::string& log : {ReadFileText(dir + "/KOV_COM2.LOG"), ReadFileText(dir + "/KOV_COM1.LOG")}) {
        EXPECT_EQ(CountOf(log, "*** Receive Error"), 0) << all;
        EXPECT_EQ(CountOf(log, "*** Link lost"), 0) << all;
    }
    // The line ser2net gave its device (end a) is the one the copy asked for;
    // the raw stream sets nothing, so the device has the line of the README's
    // configuration, the same.
    const std::string report = ReadFileText(dir + "/linksim.out");
    EXPECT_EQ(LastLineSetting(report, 'a'), "115200 8N1 crtscts") << report;
    EXPECT_EQ(LastLineSetting(report, 'b'), "115200 8N1 crtscts") << report;
    // Line errors: counted from the line-state notifications of an RFC 2217
    // port (none on this clean line), not reported by a raw stream or the
    // pseudo-terminal at the other end.
    const std::string netLog = ReadFileText(dir + (c.masterOnNet ? "/KOV_COM2.LOG" : "/KOV_COM1.LOG"));
    const std::string ptyLog = ReadFileText(dir + (c.masterOnNet ? "/KOV_COM1.LOG" : "/KOV_COM2.LOG"));
    const bool rfc2217 = c.scheme[0] == 'r';
    ASSERT_EQ(CountOf(netLog, "\nSummary: "), 1) << all;
    // The port line says what is known of the line: set by the copy through
    // RFC 2217, left to the server on a raw stream.
    const std::string netCom = c.masterOnNet ? "COM2" : "COM1";
    const std::string where = std::to_string(run.serverPort);
    const std::string portLine = PortLine(netLog, netCom);
    const std::string lineText = std::string(rfc2217 ? "rfc2217" : "tcp") + "  127.0.0.1:" + where + ", " +
                                 (rfc2217 ? " 115,200 bps, 8-N-1, CTS-Only Flow Control"
                                          : "raw TCP, line set by the server");
    ASSERT_GE(portLine.size(), lineText.size()) << netLog;
    EXPECT_EQ(portLine.substr(portLine.size() - lineText.size()), lineText) << netLog;
    EXPECT_EQ(CountOf(netLog, " line_errors=not-reported "), rfc2217 ? 0 : 1) << netLog;
    EXPECT_EQ(CountOf(netLog, " framing=0 parity=0 overrun=0 break=0 "), rfc2217 ? 1 : 0) << netLog;
    EXPECT_EQ(CountOf(ptyLog, " line_errors=not-reported "), 1) << ptyLog;
    // Closing the network port leaves Qt nothing to say.
    for (const std::string& err : {ReadFileText(master.errPath), ReadFileText(slave.errPath)})
        EXPECT_EQ(CountOf(err, "QSocketNotifier"), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkPort,
                         testing::Values(NetCase{"rfc2217://", true, false, 0}, NetCase{"rfc2217://", false, true, 0},
                                         NetCase{"rfc2217://", true, true, 3}, NetCase{"tcp://", true, false, 0},
                                         NetCase{"tcp://", true, true, 0}, NetCase{"tcp://", false, true, 0}),
                         [](const testing::TestParamInfo<NetCase>& info) { return Name(info.param); });

// ser2net killed in the middle of a file: the copy on the network takes the
// "went away" path (one line on standard error, the link lost in its log,
// the test over), and both copies still close at the first request.
TEST(NetworkPortLost, Ser2netKilledMidFileEndsTheTestCleanly) {
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/F1.DAT", 4000, 1);
    WriteRandomFile(dir + "/BIG.DAT", 200000, 2);  // some 17 s on the line: under way when ser2net goes
    WriteFileText(dir + "/master.txt", "F1.DAT\nBIG.DAT\n");
    WriteFileText(dir + "/slave.txt", "F1.DAT\n");
    LinkSim link = StartLinkSim(dir, {"--baud", "115200"});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    Ser2net server = StartSer2net(dir, "rfc2217://", link.a);
    ASSERT_GT(server.pid, 0) << "ser2net did not start:\n" << ReadFileText(dir + "/ser2net.log");
    WriteFileText(dir + "/KOVLAN.INI",
                  "[General]\nBaud=115200\nConnectmode=0\nBidirectional=0\nPassCount=1\n"
                  "[FirstCopy]\nPort=1\nFileList=slave.txt\n[SecondCopy]\nPort=2\nFileList=master.txt\n"
                  "[Ports]\nCOM1=" +
                      link.b + "\nCOM2=rfc2217://127.0.0.1:" + std::to_string(server.port) + "\n");
    Copy slave = StartCopy(dir, {"-V"}, "slave");
    SleepMs(1000);
    Copy master = StartCopy(dir, {"-S"}, "master");
    bool firstSent = WaitForCount(dir + "/KOV_COM2.TXT", "Sent\tf1.dat\t", 1, 15000);
    SleepMs(1500);
    StopSer2net(server, SIGKILL);
    bool lost = WaitForCount(dir + "/KOV_COM2.LOG", "*** Link lost: ", 1, 10000);
    SleepMs(300);
    int stillOpen = WaitCopyExit(master, 0);
    EXPECT_EQ(CloseCopy(master), 0);
    EXPECT_EQ(CloseCopy(slave), 0);
    StopLinkSim(link);
    const std::string log = ReadFileText(dir + "/KOV_COM2.LOG");
    const std::string err = ReadFileText(master.errPath);
    ASSERT_TRUE(firstSent) << log << err;
    EXPECT_TRUE(lost) << log << err;
    EXPECT_EQ(stillOpen, -1) << "the copy went away by itself";
    EXPECT_EQ(CountOf(err, "hung up"), 1) << err;
    EXPECT_EQ(err.find("KOVCOM"), std::string::npos) << err;
    // What came before is kept; the cut file is not logged as sent.
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM2.TXT", "Sent\tbig.dat\t").size(), 0u);
    EXPECT_EQ(LinesStartingWith(dir + "/KOV_COM1.TXT", "Received\tf1.dat\t").size(), 1u);
}

namespace {

using namespace fake_com_port;
using Clock = std::chrono::steady_clock;

// The processor time a running process has used so far, in seconds (from
// /proc/PID/stat), or -1 when it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    // After the name: state, then fields 4..; utime and stime are 14 and 15.
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (std::sscanf(stat.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) !=
        2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of one processor the copy used over the next ms.
double CpuShareOver(const Copy& copy, int ms) {
    double before = ProcessCpuSeconds(copy.pid);
    auto start = Clock::now();
    SleepMs(ms);
    double after = ProcessCpuSeconds(copy.pid);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return before < 0 || after < 0 ? -1 : (after - before) / wall;
}

int MsSince(Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The copy's line settings have reached the server (its open is over).
bool WaitForRateSet(Server& server, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        for (const Command& c : server.Commands())
            if (c.code == 1) return true;
        SleepMs(20);
    }
    return false;
}

// What the server does once the copy's line is set.
enum class Trouble {
    Talk,        // telnet NOPs, line-state notifications as a server sends them while its
                 // transmitter runs (no error), and CTS going on again and again, without end
    LineErrors,  // the same with every line-state notification naming a framing error and an overrun
    Suspend,     // a FLOWCONTROL-SUSPEND (with the rate's answer) and never a resume
};

std::string Flood(Trouble trouble) {
    std::string nop;
    for (int i = 0; i < 16; ++i) nop += std::string{static_cast<char>(IAC), static_cast<char>(NOP)};
    uint8_t line = trouble == Trouble::LineErrors ? 0x08 | 0x02 : 0x40 | 0x20;
    return nop + Notification(NOTIFY_LINESTATE, line) + Notification(NOTIFY_MODEMSTATE, 0x10 | 0x01);
}

struct AbuseCase {
    const char* name;
    bool master;  // the copy is a master (its opening sync waits to go out), else a slave
    Trouble trouble;
    int idleTimeout;  // 0: the copy is stopped by SIGTERM instead
};

std::string Name(const AbuseCase& c) { return c.name; }

void PrintTo(const AbuseCase& c, std::ostream* out) { *out << c.name; }

class MisbehavingServer : public testing::TestWithParam<AbuseCase> {};

}  // namespace

// A copy whose server floods it with telnet commands and notifications, or
// holds its sending with a FLOWCONTROL-SUSPEND that never ends: the copy
// sleeps meanwhile (well below a processor's time), the flood is silence to
// its idle watch (no data came), and it ends by itself at the idle time with
// status 3, or at once on SIGTERM.
TEST_P(MisbehavingServer, TheCopyEndsAtItsIdleTimeOrSignalWithoutSpinning) {
    const AbuseCase& c = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 3000, 1);
    WriteFileText(dir + "/master.txt", "M1.DAT\n");
    // The pause comes with the answer to the rate, before the copy sends a byte.
    const bool flood = c.trouble != Trouble::Suspend;
    Behaviour b;
    if (!flood) b.beforeBaudAnswer = ComPort(FLOWCONTROL_SUSPEND);
    Server server(b);
    WriteFileText(dir + "/KOVLAN.INI", "[Ports]\nCOM1=" + server.Address() + "\n");
    std::vector<std::string> args = {
        c.master ? "--master" : "--slave", "--port", "COM1", "--baud", "115200", "--mode", "0", "--idle-timeout",
        std::to_string(c.idleTimeout)};
    if (c.master) {
        args.push_back("--list");
        args.push_back("master.txt");
    }
    Copy copy = StartCopy(dir, args, "copy");
    bool opened = WaitForRateSet(server, 10000);
    if (flood) server.Flood(Flood(c.trouble));
    auto started = Clock::now();
    double share = CpuShareOver(copy, 1500);
    std::printf("%s: the copy used %.0f %% of a processor\n", c.name, share * 100);
    int status = -1;
    int took = 0;
    if (c.idleTimeout != 0) {
        status = WaitCopyExit(copy, 15000);
        took = MsSince(started);
    } else {
        auto signalled = Clock::now();
        status = CloseCopy(copy, 5000);
        took = MsSince(signalled);
    }
    server.StopFlood();
    CloseCopy(copy);
    const std::string run = ReadFileText(dir + "/KOV_COM1.LOG") + "\nerr:\n" + ReadFileText(copy.errPath);
    ASSERT_TRUE(opened) << run;
    EXPECT_GE(share, 0.0);
    EXPECT_LT(share, 0.5) << run;
    if (c.idleTimeout != 0) {
        EXPECT_EQ(status, 3) << run;
        EXPECT_LE(took, c.idleTimeout * 1000 + 4000) << run;
        EXPECT_EQ(CountOf(ReadFileText(dir + "/KOV_COM1.LOG"),
                          "*** No answer from the far end for " + std::to_string(c.idleTimeout) + " s ***"),
                  1)
            << run;
    } else {
        EXPECT_NE(status, -1) << "the copy had to be killed\n" << run;
        EXPECT_LE(took, 3000) << run;
    }
    // Nothing of the copy's sync or file reached a server that held it back.
    if (!flood) {
        EXPECT_EQ(server.Data(), "") << run;
    }
}

INSTANTIATE_TEST_SUITE_P(NetworkPort, MisbehavingServer,
                         testing::Values(AbuseCase{"SlaveFloodedUntilIdle", false, Trouble::Talk, 2},
                                         AbuseCase{"SlaveFloodedWithLineErrorsUntilIdle", false, Trouble::LineErrors,
                                                   2},
                                         AbuseCase{"MasterFloodedUntilSignal", true, Trouble::Talk, 0},
                                         AbuseCase{"MasterSuspendedUntilIdle", true, Trouble::Suspend, 2},
                                         AbuseCase{"MasterSuspendedUntilSignal", true, Trouble::Suspend, 0}),
                         [](const testing::TestParamInfo<AbuseCase>& info) { return Name(info.param); });

// A server that never answers SET-BAUDRATE: the copy ends with status 5 and
// says that the server did not answer, not only that the error is unknown.
TEST(MisbehavingServerRate, AnUnansweredRateIsReportedAsSuch) {
    const std::string dir = TestDir() + "/work";
    Behaviour silent;
    silent.answerBaud = false;
    Server server(silent);
    WriteFileText(dir + "/KOVLAN.INI", "[Ports]\nCOM1=" + server.Address() + "\n");
    Copy copy = StartCopy(dir, {"--slave", "--port", "COM1", "--baud", "115200", "--mode", "0", "--idle-timeout", "5"},
                          "copy");
    int status = WaitCopyExit(copy, 20000);
    CloseCopy(copy);
    const std::string all = ReadFileText(dir + "/KOV_COM1.LOG") + ReadFileText(copy.errPath) +
                            ReadFileText(copy.outPath);
    EXPECT_EQ(status, 5) << all;
    EXPECT_NE(all.find(server.Address() + ": the server did not answer SET-BAUDRATE within 5 s"), std::string::npos)
        << all;
}
