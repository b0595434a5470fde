// The same file at the same speed sent two ways at once, each on a link of its
// own: master and slave on the two ends of a direct pseudo-terminal link, and
// a master that reaches its end through ser2net (rfc2217://, telnet with the
// COM port option) with the slave on the link's other end. Prints the
// slave's "Received" figure of each against the line rate.
#include <netinet/in.h>
#include <sys/socket.h>

#include "bench/bench_support.h"

using namespace bench;

namespace {

constexpr uint32_t BAUD = 115200;
constexpr size_t FILE_BYTES = 100000;
// At 10 bits a byte the file alone needs 100000 x 10 / 115200, about 8.7 s of line time, so this
// limit is reached only by a run that hangs or crawls.
constexpr double TIMEOUT_S = 60;

// Binding with port 0 makes the kernel pick an unused loopback port, which getsockname then reads
// back. The socket is closed before returning so that ser2net can bind the same number; 0 means no
// port was found.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    return ReadText("/proc/net/tcp").find(std::string(local) + " 00000000:0000 0A") != std::string::npos;
}

bool HaveSer2net() { return std::system("command -v ser2net >/dev/null 2>&1") == 0; }

// An empty why means the run is still good. Once it is set, main neither starts a master nor waits
// for this run, and Report prints the reason instead of a figure.
struct Run {
    const char* name = "";
    std::string dir;
    pid_t link = -1, server = -1, slave = -1, master = -1;
    std::string why;
};

// The master (COM2) on masterPort, the slave (COM1) on slavePort, one-way, mode 0.
void WriteSettings(const std::string& dir, const std::string& slavePort, const std::string& masterPort) {
    WriteRandomFile(dir + "/F1.DAT", FILE_BYTES, 7);
    WriteText(dir + "/master.txt", "F1.DAT\n");
    WriteText(dir + "/KOVLAN.INI", "[General]\nBaud=" + std::to_string(BAUD) +
                                       "\nPassCount=1\nConnectmode=0\nBidirectional=0\n"
                                       "[FirstCopy]\nPort=1\n[SecondCopy]\nPort=2\nFileList=master.txt\n"
                                       "[Ports]\nCOM1=" +
                                       slavePort + "\nCOM2=" + masterPort + "\n");
}

// Brings up all but the master, which main starts later for both runs together. A failure is left
// in r.why as well as in the result, and main goes by r.why.
bool StartRun(Run& r, const std::string& kovlan, const std::string& linksim, bool viaSer2net) {
    r.dir = MakeScratch(viaSer2net ? "ser2net" : "direct");
    if (r.dir.empty()) {
        r.why = "no scratch directory";
        return false;
    }
    r.link = StartLink(linksim, r.dir, BAUD);
    if (r.link < 0) {
        r.why = "kovlan-linksim did not start";
        return false;
    }
    std::string masterPort = r.dir + "/b";
    std::string slavePort = r.dir + "/a";
    if (viaSer2net) {
        int port = FreePort();
        WriteText(r.dir + "/ser2net.yaml", "connection: &kovlan\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                               std::to_string(port) + "\n  connector: serialdev," + r.dir +
                                               "/a,9600n81,local\n");
        Spawn s;
        // With -n ser2net stays in the foreground, so the process id kept in r.server is the
        // server's own and can be stopped later.
        s.argv = {"ser2net", "-n", "-u", "-c", r.dir + "/ser2net.yaml"};
        s.stdoutPath = r.dir + "/ser2net.out";
        s.stderrPath = r.dir + "/ser2net.err";
        r.server = Start(s);
        Clock::time_point start = Clock::now();
        while (!Listening(port) && Since(start) < 5.0) SleepMs(50);
        // The loop ends on success or after 5 s alike, so the port is looked up once more to tell
        // which.
        if (!Listening(port)) {
            r.why = "ser2net did not start";
            return false;
        }
        // ser2net holds end a of the link here, so the slave moves to end b and the master gets a
        // network address instead of a device.
        masterPort = "rfc2217://127.0.0.1:" + std::to_string(port);
        slavePort = r.dir + "/b";
    }
    WriteSettings(r.dir, slavePort, masterPort);
    r.slave = StartCopy(kovlan, r.dir, {"-V"}, "slave");
    return true;
}

void Report(const Run& r) {
    auto received = Rows(r.dir + "/KOV_COM1.TXT", "Received");
    if (!r.why.empty() || received.empty() || received[0].size() < 5) {
        std::printf("%-28s not measured (%s)\n", r.name, r.why.empty() ? "no Received record" : r.why.c_str());
        return;
    }
    // Column 4 is the rate and column 3 the seconds. At 115200 the goal admits 114048 to 116352
    // bit/s.
    double bps = std::atof(received[0][4].c_str());
    double ratio = bps / BAUD;
    bool good = ratio >= 0.99 && ratio <= 1.01;
    std::printf("%-28s Received %s bps in %s s = %.4f of the line rate   (goal: 0.99 to 1.01)%s\n", r.name,
                Grouped(bps).c_str(), received[0][3].c_str(), ratio, good ? "" : "   MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    InstallCleanup();
    std::string kovlan, linksim;
    if (!FindPrograms(argc, argv, "bench_ser2net", &kovlan, &linksim)) return 1;
    std::printf("bench_ser2net: a %zu-byte file, one-way, mode 0, at %u bit/s\n", FILE_BYTES, BAUD);
    Run direct;
    direct.name = "direct pseudo-terminal:";
    Run net;
    net.name = "through ser2net (rfc2217):";
    StartRun(direct, kovlan, linksim, false);
    bool haveServer = HaveSer2net();
    if (haveServer) {
        StartRun(net, kovlan, linksim, true);
    } else {
        net.why = "ser2net is not installed";
    }
    SleepMs(1000);
    for (Run* r : {&direct, &net})
        if (r->why.empty()) r->master = StartCopy(kovlan, r->dir, {"-S"}, "master");
    // Both runs share this start, so waiting for them in turn does not add up their limits. A
    // second run that finished during the first wait is not timed out, since its record is checked
    // before the clock.
    Clock::time_point start = Clock::now();
    for (Run* r : {&direct, &net}) {
        while (r->why.empty() && Count(ReadText(r->dir + "/KOV_COM2.TXT"), "Sent\t") < 1) {
            if (Since(start) > TIMEOUT_S) r->why = "the test did not end within 60 s";
            SleepMs(100);
        }
    }
    // The wait ended on the master's record, but Report reads the slave's, so the slave gets a
    // moment more before it is stopped.
    SleepMs(300);
    for (Run* r : {&direct, &net}) {
        Stop(r->master);
        Stop(r->slave);
        Stop(r->server);
        Stop(r->link);
    }
    Report(direct);
    Report(net);
    if (std::getenv("BENCH_KEEP") == nullptr) {
        RemoveTree(direct.dir);
        RemoveTree(net.dir);
    }
    return 0;
}
