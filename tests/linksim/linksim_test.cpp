// The virtual link: relay, pacing, the emulated modems and the line faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "tests/linksim/line_speed.h"
#include "tests/linksim/linksim_child.h"

namespace {

// A running link with both ends open; stopped and closed at the end.
struct Link {
    LinksimChild child;
    int a = -1;
    int b = -1;
    bool Start(const std::vector<std::string>& args) {
        if (!StartLinksim(&child, args)) return false;
        a = OpenRaw(child.a);
        b = OpenRaw(child.b);
        return a >= 0 && b >= 0;
    }
    ~Link() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
        StopLinksim(&child);
    }
};

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Both modems set up, b answering on the first ring, a dialling: true once
// both ends have reported CONNECT.
bool Connect(Link& link, std::string* aText, std::string* bText) {
    if (!WriteText(link.b, "ATS0=1\r") || !ReadUntil(link.b, "OK\r\n", bText)) return false;
    bText->clear();
    if (!WriteText(link.a, "ATDT 555-1212\r")) return false;
    return ReadUntil(link.a, "CONNECT", aText) && ReadUntil(link.a, "\r\n", aText, 1000) &&
           ReadUntil(link.b, "CONNECT", bText) && ReadUntil(link.b, "\r\n", bText, 1000);
}

TEST(Linksim, ReadyLineNamesBothEndsAndTheRate) {
    LinksimChild child;
    ASSERT_TRUE(StartLinksim(&child, {"--baud", "38400"}));
    EXPECT_EQ(child.ready, "linksim: ready a=" + child.a + " b=" + child.b + " baud=38400");
    struct stat st {};
    EXPECT_EQ(lstat(child.a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(StopLinksim(&child), 0);
}

TEST(Linksim, SignalsEndTheRunAndRemoveTheLinks) {
    for (int sig : {SIGTERM, SIGINT}) {
        LinksimChild child;
        ASSERT_TRUE(StartLinksim(&child, {}));
        std::string a = child.a;
        std::string b = child.b;
        EXPECT_EQ(StopLinksim(&child, sig), 0) << "signal " << sig;
        struct stat st {};
        EXPECT_NE(lstat(a.c_str(), &st), 0);
        EXPECT_NE(lstat(b.c_str(), &st), 0);
    }
}

TEST(Linksim, BadOptionsGiveTheUsageAndExitCode2) {
    std::string a = TestDir() + "/x_a";
    std::string b = TestDir() + "/x_b";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--a", a},
        {"--a", a, "--b", a},
        {"--a", a, "--b", b, "--baud"},
        {"--a", a, "--b", b, "--baud", "fast"},
        {"--a", a, "--b", b, "--baud", "-5"},
        {"--a", a, "--b", b, "--noise", "2"},
        {"--a", a, "--b", b, "--cut-after", "0"},
        {"--a", a, "--b", b, "--stall", "100"},
        {"--a", a, "--b", b, "--stall-every", "100"},
        {"--a", a, "--b", b, "--seed", "x"},
        {"--a", a, "--b", b, "--spin", "x"},
        {"--a", a, "--b", b, "--spin", "60001"},
        {"--a", a, "--b", b, "--frobnicate"},
    };
    for (const auto& args : cases) {
        std::string out;
        std::string err;
        std::string shown;
        for (const auto& s : args) shown += s + " ";
        EXPECT_EQ(RunLinksimToEnd(args, &out, &err), 2) << shown;
        EXPECT_NE(err.find("usage: kovlan-linksim"), std::string::npos) << shown;
        EXPECT_EQ(out, "") << shown;
    }
    struct stat st {};
    EXPECT_NE(lstat(a.c_str(), &st), 0);
}

TEST(Linksim, HelpExplainsTheTool) {
    std::string out;
    std::string err;
    EXPECT_EQ(RunLinksimToEnd({"--help"}, &out, &err), 0);
    for (const char* word :
         {"--a PATH", "--baud", "--modem", "--noise", "--cut-after", "--stall", "--stall-every", "--seed", "--spin",
          "--strict-rates", "rates differ", "[Ports]", "NO CARRIER", "--loopback"}) {
        EXPECT_NE(out.find(word), std::string::npos) << word;
    }
}

TEST(Linksim, RefusesToReplaceAFileThatIsNotALink) {
    std::string a = TestDir() + "/plain_a";
    WriteFileText(a, "keep me");
    std::string out;
    std::string err;
    EXPECT_EQ(RunLinksimToEnd({"--a", a, "--b", TestDir() + "/plain_b"}, &out, &err), 1);
    EXPECT_EQ(ReadFileText(a), "keep me");
    EXPECT_NE(err.find("not a symbolic link"), std::string::npos);
}

TEST(Linksim, RelaysBothWaysUnchanged) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "0"}));
    std::string ab = RandomBytes(200000, 1);
    std::string ba = RandomBytes(3000, 2);
    ASSERT_TRUE(WriteText(link.b, ba));
    std::string gotAtB;
    std::string gotAtA;
    // Write and read in turn so that neither direction's buffers fill up.
    size_t sent = 0;
    int64_t deadline = TestNowMs() + 10000;
    while ((sent < ab.size() || gotAtB.size() < ab.size()) && TestNowMs() < deadline) {
        if (sent < ab.size()) {
            ssize_t w = write(link.a, ab.data() + sent, ab.size() - sent);
            if (w > 0) sent += static_cast<size_t>(w);
        }
        ReadAvailable(link.b, &gotAtB, 5);
    }
    ASSERT_TRUE(ReadBytes(link.a, ba.size(), &gotAtA));
    EXPECT_TRUE(gotAtB == ab);
    EXPECT_TRUE(gotAtA == ba);
}

TEST(Linksim, PacingTakesAtLeastTheLineTime) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "9600"}));
    std::string data = RandomBytes(1200, 3);  // 1.25 s at 960 bytes/s
    int64_t start = TestNowMs();
    ASSERT_TRUE(WriteText(link.a, data));
    std::string got;
    ASSERT_TRUE(ReadBytes(link.b, data.size(), &got, 10000));
    int64_t elapsed = TestNowMs() - start;
    EXPECT_TRUE(got == data);
    EXPECT_GE(elapsed, 1125) << "1200 bytes at 9600 bit/s need 1250 ms on the line";
}

// Processor time (user and system) a process has used, in milliseconds.
int64_t CpuMs(pid_t pid) {
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

TEST(Linksim, SpinKeepsLookingWhileTheLineIsBusyAndSleepsOnceItIsQuiet) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "115200", "--spin", "400"}));
    std::string data = RandomBytes(1000, 4);
    ASSERT_TRUE(WriteText(link.a, data));
    std::string got;
    ASSERT_TRUE(ReadBytes(link.b, data.size(), &got, 5000));
    EXPECT_TRUE(got == data);
    // It looks on without sleeping for 400 ms after the last byte...
    int64_t before = CpuMs(link.child.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int64_t spun = CpuMs(link.child.pid) - before;
    // ...and then sleeps until the next byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    before = CpuMs(link.child.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int64_t quiet = CpuMs(link.child.pid) - before;
    EXPECT_GE(spun, 30) << "a link told to spin slept";
    EXPECT_LE(quiet, 30) << "a quiet link went on spinning";
    ASSERT_TRUE(WriteText(link.b, "back"));
    ASSERT_TRUE(ReadBytes(link.a, 4, &got, 5000));
}

TEST(Linksim, EndCanBeClosedAndOpenedAgain) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "0"}));
    ASSERT_TRUE(WriteText(link.a, "first"));
    std::string got;
    ASSERT_TRUE(ReadUntil(link.b, "first", &got));
    for (int round = 0; round < 3; ++round) {
        close(link.b);
        link.b = OpenRaw(link.child.b);
        ASSERT_GE(link.b, 0);
        ASSERT_TRUE(WriteText(link.a, "again"));
        got.clear();
        ASSERT_TRUE(ReadUntil(link.b, "again", &got)) << "round " << round;
        ASSERT_TRUE(WriteText(link.b, "back"));
        got.clear();
        ASSERT_TRUE(ReadUntil(link.a, "back", &got)) << "round " << round;
    }
}

TEST(Linksim, ModemSetupDialAndAutoAnswer) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem", "--baud", "115200"}));
    std::string a;
    ASSERT_TRUE(WriteText(link.a, "AT&F W1 S37=15\r"));
    ASSERT_TRUE(ReadUntil(link.a, "OK\r\n", &a));
    // Echo, then the verbose result.
    EXPECT_EQ(a, "AT&F W1 S37=15\r\r\nOK\r\n");

    a.clear();
    std::string b;
    ASSERT_TRUE(WriteText(link.b, "ATS0=1\r"));
    ASSERT_TRUE(ReadUntil(link.b, "OK\r\n", &b));
    b.clear();
    ASSERT_TRUE(WriteText(link.a, "ATDT 555-1212\r"));
    ASSERT_TRUE(ReadUntil(link.b, "\r\nCONNECT 115200\r\n", &b));
    EXPECT_EQ(b, "\r\nRING\r\n\r\nCONNECT 115200\r\n");
    ASSERT_TRUE(ReadUntil(link.a, "\r\nCONNECT 115200\r\n", &a));
    EXPECT_EQ(a, "ATDT 555-1212\r\r\nCONNECT 115200\r\n");

    // Online: data passes, without echo, both ways.
    a.clear();
    b.clear();
    ASSERT_TRUE(WriteText(link.a, "AT is just data now\r"));
    ASSERT_TRUE(ReadUntil(link.b, "AT is just data now\r", &b));
    ASSERT_TRUE(WriteText(link.b, "reply"));
    ASSERT_TRUE(ReadUntil(link.a, "reply", &a));
    EXPECT_EQ(a, "reply");
}

TEST(Linksim, ManualAnswerAfterRings) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem"}));
    std::string a;
    std::string b;
    ASSERT_TRUE(WriteText(link.a, "ATD1\r"));
    ASSERT_TRUE(ReadUntil(link.b, "RING", &b));
    ASSERT_TRUE(WriteText(link.b, "ATA\r"));
    EXPECT_TRUE(ReadUntil(link.b, "CONNECT 19200\r\n", &b));
    EXPECT_TRUE(ReadUntil(link.a, "CONNECT 19200\r\n", &a));
}

TEST(Linksim, NoAnswerWhenTheFarModemDoesNotAnswer) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem"}));
    std::string a;
    std::string b;
    ASSERT_TRUE(WriteText(link.a, "ATS7=2\r"));
    ASSERT_TRUE(ReadUntil(link.a, "OK\r\n", &a));
    a.clear();
    ASSERT_TRUE(WriteText(link.a, "ATDT 555-1212\r"));
    ASSERT_TRUE(ReadUntil(link.a, "\r\nNO ANSWER\r\n", &a, 8000));
    EXPECT_EQ(a.find("CONNECT"), std::string::npos);
    ASSERT_TRUE(ReadUntil(link.b, "RING", &b));
    // The far modem stops ringing once the caller gave up: a late ATA finds no call.
    b.clear();
    ASSERT_TRUE(WriteText(link.b, "ATS7=1\r"));
    ASSERT_TRUE(ReadUntil(link.b, "OK\r\n", &b));
    b.clear();
    ASSERT_TRUE(WriteText(link.b, "ATA\r"));
    ASSERT_TRUE(ReadUntil(link.b, "\r\nNO CARRIER\r\n", &b, 5000));
}

TEST(Linksim, BusyWhenTheFarModemIsOffHook) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem"}));
    std::string a;
    std::string b;
    ASSERT_TRUE(WriteText(link.b, "ATD2\r"));  // b dials first: a rings, b is off hook
    ASSERT_TRUE(ReadUntil(link.a, "RING", &a));
    a.clear();
    ASSERT_TRUE(WriteText(link.a, "ATS0=0 D1\r"));
    EXPECT_TRUE(ReadUntil(link.a, "\r\nBUSY\r\n", &a));
}

TEST(Linksim, EscapeAndHangUpGiveNoCarrierAtTheFarEnd) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem", "--baud", "115200"}));
    std::string a;
    std::string b;
    ASSERT_TRUE(Connect(link, &a, &b));
    a.clear();
    b.clear();
    SleepMs(1100);  // guard time before the escape
    ASSERT_TRUE(WriteText(link.a, "+++"));
    ASSERT_TRUE(ReadUntil(link.a, "\r\nOK\r\n", &a, 4000));
    EXPECT_EQ(a, "\r\nOK\r\n");
    a.clear();
    ASSERT_TRUE(WriteText(link.a, "ATH S0=0\r"));
    ASSERT_TRUE(ReadUntil(link.a, "\r\nOK\r\n", &a));
    // The escape characters went over the line as data before the escape took hold.
    ASSERT_TRUE(ReadUntil(link.b, "+++\r\nNO CARRIER\r\n", &b));
    // Both modems are back in command mode.
    a.clear();
    b.clear();
    ASSERT_TRUE(WriteText(link.b, "AT\r"));
    EXPECT_TRUE(ReadUntil(link.b, "AT\r\r\nOK\r\n", &b));
}

TEST(Linksim, PlusSignsInsideDataAreNoEscape) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem", "--baud", "115200"}));
    std::string a;
    std::string b;
    ASSERT_TRUE(Connect(link, &a, &b));
    a.clear();
    b.clear();
    ASSERT_TRUE(WriteText(link.a, "x+++y"));
    ASSERT_TRUE(ReadUntil(link.b, "x+++y", &b));
    SleepMs(1300);
    // Still online: no OK came, and data still passes.
    a += ReadFor(link.a, 100);
    EXPECT_EQ(a, "");
    ASSERT_TRUE(WriteText(link.a, "more"));
    EXPECT_TRUE(ReadUntil(link.b, "more", &b));
}

TEST(Linksim, CutLineWithoutModemsStopsTheData) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "0", "--cut-after", "1000"}));
    std::string data = RandomBytes(3000, 4);
    ASSERT_TRUE(WriteText(link.a, data));
    std::string got;
    ASSERT_TRUE(ReadBytes(link.b, 1000, &got));
    got += ReadFor(link.b, 300);
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_TRUE(got == data.substr(0, 1000));
    ASSERT_TRUE(WriteText(link.b, "anyone?"));
    EXPECT_EQ(ReadFor(link.a, 300), "");
}

TEST(Linksim, CutLineWithModemsGivesNoCarrierAtBothEnds) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem", "--baud", "115200", "--cut-after", "200"}));
    std::string a;
    std::string b;
    ASSERT_TRUE(Connect(link, &a, &b));
    a.clear();
    b.clear();
    std::string data(500, 'd');
    ASSERT_TRUE(WriteText(link.a, data));
    ASSERT_TRUE(ReadUntil(link.b, "\r\nNO CARRIER\r\n", &b));
    ASSERT_TRUE(ReadUntil(link.a, "\r\nNO CARRIER\r\n", &a));
    EXPECT_EQ(b, std::string(200, 'd') + "\r\nNO CARRIER\r\n");
    EXPECT_EQ(a, "\r\nNO CARRIER\r\n");
    // The fault happens once: a new call connects again.
    a.clear();
    b.clear();
    ASSERT_TRUE(WriteText(link.a, "ATD1\r"));
    EXPECT_TRUE(ReadUntil(link.a, "CONNECT", &a));
}

TEST(Linksim, NoiseFlipsBitsAtAboutTheAskedRate) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "0", "--noise", "0.001", "--seed", "7"}));
    const size_t n = 100000;
    std::string got = SendAndCollect(link.a, link.b, std::string(n, '\0'), n);
    ASSERT_EQ(got.size(), n);
    long flips = SetBits(got);
    // 800 000 bits at 1e-3: about 800 flips (a standard deviation of about 28).
    EXPECT_GT(flips, 640);
    EXPECT_LT(flips, 960);
}

TEST(Linksim, NoNoiseWithoutTheOption) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "0"}));
    std::string zeros(20000, '\0');
    ASSERT_TRUE(WriteText(link.a, zeros));
    std::string got;
    ASSERT_TRUE(ReadBytes(link.b, zeros.size(), &got));
    EXPECT_TRUE(got == zeros);
}

TEST(Linksim, StallsPauseTheLine) {
    Link link;
    ASSERT_TRUE(link.Start({"--baud", "0", "--stall", "300", "--stall-every", "1000"}));
    std::string data = RandomBytes(2500, 5);
    int64_t start = TestNowMs();
    ASSERT_TRUE(WriteText(link.a, data));
    std::string got;
    ASSERT_TRUE(ReadBytes(link.b, data.size(), &got, 10000));
    int64_t elapsed = TestNowMs() - start;
    EXPECT_TRUE(got == data);
    EXPECT_GE(elapsed, 550) << "two stalls of 300 ms after 1000 and 2000 bytes";
}

// Arrivals at end b: when each read came back (us) and how many bytes had
// come by then.
struct Arrival {
    int64_t us;
    size_t total;
};

// Microseconds of the monotonic clock, for arrival times within a byte.
int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Reads until `count` bytes have come (at most 5 s), noting each read.
std::vector<Arrival> ReadTimed(int fd, size_t count, std::string* got) {
    std::vector<Arrival> arrivals;
    int64_t deadline = TestNowMs() + 5000;
    while (got->size() < count && TestNowMs() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) continue;
        got->append(buf, static_cast<size_t>(n));
        arrivals.push_back(Arrival{NowUs(), got->size()});
    }
    return arrivals;
}

// 1000 bytes at 115,200 bit/s with a stall of 300 ms after the first 500,
// all written at once, so the line is full of waiting bytes while it stalls.
// The most that any of the 500 after the stall came ahead of the line rate
// counted from the stall's end, in bytes; -1 when not all of them came or
// the stall was not seen.
long MostAheadAfterAStall(unsigned seed) {
    Link link;
    if (!link.Start({"--baud", "115200", "--stall", "300", "--stall-every", "500"})) return -1;
    const std::string data = RandomBytes(1000, seed);
    if (!WriteText(link.a, data)) return -1;
    std::string got;
    std::vector<Arrival> arrivals = ReadTimed(link.b, data.size(), &got);
    if (got != data) return -1;
    size_t first = 1;  // the first read after the stall
    while (first < arrivals.size() && arrivals[first].us - arrivals[first - 1].us < 200000) ++first;
    if (first == arrivals.size() || arrivals[first - 1].total != 500) return -1;
    // The stall began when the 500th byte had left, no later than this side
    // read it.
    const double stallEndUs = static_cast<double>(arrivals[first - 1].us) + 300000.0;
    const double byteUs = 1e6 / 11520.0;
    long most = 0;
    for (size_t i = first; i < arrivals.size(); ++i) {
        double due = (static_cast<double>(arrivals[i].us) - stallEndUs) / byteUs;
        long ahead = static_cast<long>(static_cast<double>(arrivals[i].total - 500) - due);
        if (ahead > most) most = ahead;
    }
    return most;
}

TEST(Linksim, AfterAStallTheLineGoesOnAtItsRateWithoutABurst) {
    // A real line sends nothing while it is held and then goes on at its
    // rate: the bytes that waited come no sooner than their line time after
    // the stall. Allowed ahead: 115 bytes (10 ms), for this side's reads
    // coming late, which makes the stall's start look later; a late run is
    // tried again, up to three times. A burst of all that waited is 400
    // bytes or more ahead.
    std::string aheads;
    for (unsigned attempt = 0; attempt < 3; ++attempt) {
        long ahead = MostAheadAfterAStall(11 + attempt);
        ASSERT_GE(ahead, 0) << "the bytes did not all come, or no stall was seen";
        if (ahead <= 115) return;
        aheads += " " + std::to_string(ahead);
    }
    ADD_FAILURE() << "bytes came ahead of the line rate after the stall (bytes ahead):" << aheads;
}

// 500 bytes at 115,200 bit/s (43 ms on the line) go onto the line, and the
// link process is held from 5 to 150 ms: the line would have carried them
// and stood idle from 43 ms on. At 120 ms 1000 more bytes are written. The
// most that any of those came ahead of their line time counted from their
// write, in bytes; -1 when not all of them came.
long MostAheadAfterFallingBehind(unsigned seed) {
    Link link;
    if (!link.Start({"--baud", "115200"})) return -1;
    const std::string first = RandomBytes(500, seed);
    const std::string later = RandomBytes(1000, seed + 100);
    if (!WriteText(link.a, first)) return -1;
    SleepMs(5);
    kill(link.child.pid, SIGSTOP);
    SleepMs(115);
    const int64_t writtenUs = NowUs();
    bool written = WriteText(link.a, later);
    SleepMs(30);
    kill(link.child.pid, SIGCONT);
    std::string got;
    std::vector<Arrival> arrivals = ReadTimed(link.b, first.size() + later.size(), &got);
    if (!written || got != first + later) return -1;
    const double byteUs = 1e6 / 11520.0;
    long most = 0;
    for (const Arrival& a : arrivals) {
        if (a.total <= first.size()) continue;
        double due = static_cast<double>(a.us - writtenUs) / byteUs;
        long ahead = static_cast<long>(static_cast<double>(a.total - first.size()) - due);
        if (ahead > most) most = ahead;
    }
    return most;
}

TEST(Linksim, ALinkThatFellBehindCatchesUpNoFurtherThanItsLine) {
    // Waking late, the link delivers at once what the line owed it, but only
    // of the bytes that were waiting: the time the line stood idle meanwhile
    // is no credit for bytes written after it. Those come no sooner than
    // their line time after they were written (a byte of slack); a burst
    // spending the idle time brings them 300 bytes or more ahead. A run in
    // which the first bytes had not reached the line before the hold shows
    // nothing, so there are three.
    for (unsigned attempt = 0; attempt < 3; ++attempt) {
        long ahead = MostAheadAfterFallingBehind(21 + attempt);
        ASSERT_GE(ahead, 0) << "the bytes did not all come";
        ASSERT_LE(ahead, 2) << "bytes came ahead of their line time after the link fell behind";
    }
}

// What end b receives of `sent` from end a with the two ends set to those
// speeds; "" when the link did not start or not all of it came.
std::string AcrossSpeeds(const std::vector<std::string>& args, uint32_t speedA, uint32_t speedB,
                         const std::string& sent) {
    Link link;
    if (!link.Start(args) || !SetLineSpeed(link.a, speedA) || !SetLineSpeed(link.b, speedB)) return "";
    if (!WriteText(link.a, sent)) return "";
    std::string got;
    if (!ReadBytes(link.b, sent.size(), &got)) return "";
    return got;
}

size_t SameBytes(const std::string& x, const std::string& y) {
    size_t same = 0;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) same += x[i] == y[i];
    return same;
}

TEST(Linksim, StrictRatesGarbleEveryByteBetweenEndsWhoseSpeedsDifferByMoreThanTwoPerCent) {
    struct Case {
        uint32_t a, b;
        bool strict;
        bool garbled;
    };
    const Case cases[] = {
        {115200, 115200, true, false}, {115200, 117000, true, false},  // 1.6 %: within what a UART takes
        {118000, 115200, true, true},                                  // 2.4 %
        {57600, 115200, true, true},   {57600, 115200, false, false},  // without the option the line relays as ever
    };
    const std::string sent = RandomBytes(3000, 11);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--baud", "0", "--seed", "5"};
        if (c.strict) args.push_back("--strict-rates");
        std::string got = AcrossSpeeds(args, c.a, c.b, sent);
        std::string shown = std::to_string(c.a) + "/" + std::to_string(c.b) + (c.strict ? " strict" : "");
        ASSERT_EQ(got.size(), sent.size()) << shown;
        if (c.garbled) {
            EXPECT_EQ(SameBytes(got, sent), 0u) << shown;
        } else {
            EXPECT_TRUE(got == sent) << shown;
        }
    }
}

TEST(Linksim, StrictRatesLeaveModemsEachAtTheirOwnSpeed) {
    Link link;
    ASSERT_TRUE(link.Start({"--modem", "--baud", "115200", "--strict-rates"}));
    ASSERT_TRUE(SetLineSpeed(link.a, 57600));
    ASSERT_TRUE(SetLineSpeed(link.b, 115200));
    std::string a;
    std::string b;
    ASSERT_TRUE(Connect(link, &a, &b));
    b.clear();
    const std::string data = RandomBytes(500, 13);
    ASSERT_TRUE(WriteText(link.a, data));
    ASSERT_TRUE(ReadBytes(link.b, data.size(), &b));
    EXPECT_TRUE(b == data);
}

TEST(Linksim, StrictRatesGarbageRepeatsWithTheSeed) {
    const std::string sent = RandomBytes(2000, 12);
    const std::vector<std::string> args = {"--baud", "0", "--strict-rates", "--seed", "9"};
    std::string first = AcrossSpeeds(args, 57600, 115200, sent);
    std::string second = AcrossSpeeds(args, 57600, 115200, sent);
    std::string fixed = AcrossSpeeds({"--baud", "0", "--strict-rates"}, 57600, 115200, sent);
    std::string fixedAgain = AcrossSpeeds({"--baud", "0", "--strict-rates"}, 57600, 115200, sent);
    ASSERT_EQ(first.size(), sent.size());
    EXPECT_TRUE(first == second) << "the same seed gave other garbage";
    ASSERT_EQ(fixed.size(), sent.size());
    EXPECT_TRUE(fixed == fixedAgain) << "without --seed the garbage changed from run to run";
    EXPECT_FALSE(first == fixed) << "another seed gave the same garbage";
}

TEST(Linksim, ReportSaysWhenTheEndsSpeedsDiffer) {
    for (bool strict : {false, true}) {
        Link link;
        std::vector<std::string> args = {"--baud", "0", "--report"};
        if (strict) args.push_back("--strict-rates");
        ASSERT_TRUE(link.Start(args));
        std::string out;
        ASSERT_TRUE(SetLineSpeed(link.a, 57600));
        ASSERT_TRUE(SetLineSpeed(link.b, 115200));
        const std::string differ = std::string("linksim: rates differ a=57600 b=115200") +
                                   (strict ? ": the bytes arrive as garbage" : "") + "\n";
        EXPECT_TRUE(ReadUntil(link.child.out, differ, &out)) << out;
        // Speeds that agree print nothing of their own; the next difference
        // is said again, with its rates.
        ASSERT_TRUE(SetLineSpeed(link.a, 115200));
        ASSERT_TRUE(SetLineSpeed(link.b, 115200));
        SleepMs(100);
        ASSERT_TRUE(SetLineSpeed(link.b, 9600));
        const std::string again = std::string("linksim: rates differ a=115200 b=9600") +
                                  (strict ? ": the bytes arrive as garbage" : "") + "\n";
        EXPECT_TRUE(ReadUntil(link.child.out, again, &out)) << out;
        EXPECT_EQ(out.find("a=115200 b=115200"), std::string::npos) << out;
    }
}

// A paced line hands its bytes to the far end a few at a time, about as a
// UART's driver takes them from its receive FIFO (16 bytes, 174 us at
// 921600 bit/s): not a millisecond's worth (92 bytes) at once, which held
// the end of a frame amid later bytes back by up to a millisecond, and with
// --spin not byte by byte either, which woke the reading end for every
// byte. The median of this test's reads says which: a reader woken late on
// a loaded machine finds more bytes at once, so a run with reads too large
// is tried again, up to three times.
size_t MedianReadOfAPacedLine(const std::vector<std::string>& extra, unsigned seed) {
    Link link;
    std::vector<std::string> args = {"--baud", "921600"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!link.Start(args)) return 0;
    std::string data = RandomBytes(4608, seed);  // 50 ms on the line
    if (!WriteText(link.a, data)) return 0;
    std::string got;
    std::vector<size_t> sizes;
    size_t before = 0;
    for (const Arrival& a : ReadTimed(link.b, data.size(), &got)) {
        sizes.push_back(a.total - before);
        before = a.total;
    }
    if (got != data || sizes.empty()) return 0;
    std::sort(sizes.begin(), sizes.end());
    return sizes[sizes.size() / 2];
}

TEST(Linksim, APacedLineHandsItsBytesOverAFewAtATime) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        size_t fewest, most;  // for the median read
    };
    const Case cases[] = {{"sleeping", {}, 1, 48}, {"with --spin", {"--spin", "50"}, 6, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string medians;
        bool within = false;
        for (unsigned attempt = 0; attempt < 3 && !within; ++attempt) {
            size_t median = MedianReadOfAPacedLine(c.extra, 20 + attempt);
            ASSERT_GT(median, 0u) << "the bytes did not all come";
            EXPECT_GE(median, c.fewest) << "handed over byte by byte";
            within = median <= c.most;
            medians += " " + std::to_string(median);
        }
        EXPECT_TRUE(within) << "a millisecond's worth at a time; median reads (bytes):" << medians;
    }
}

// Every byte of a delayed line arrives its line time plus the delay after it
// was written, never sooner; and a spell in which the link process does not
// run (a busy machine) is taken up by the delay, not added to it: the bytes
// kept leaving the line at its rate meanwhile. The link is held for 100 ms,
// so bytes given the hold would come up to 100 ms late, well clear of the
// tens of milliseconds by which this test's own reads or the link's wake-ups
// may be late on a loaded machine. A late run is tried again, up to three
// times, while a byte that comes too soon fails at once.
struct DelayedRun {
    bool whole = false;
    double earliest = 1e9, latest = -1e9;  // ms against each byte's due time
};

DelayedRun RunDelayedLine(unsigned seed) {
    DelayedRun run;
    Link link;
    if (!link.Start({"--baud", "115200", "--delay", "150"})) return run;
    const double byteUs = 1e6 / 11520.0;
    std::string data = RandomBytes(2304, seed);  // 200 ms on the line
    int64_t start = NowUs();
    if (!WriteText(link.a, data)) return run;
    // Held from 10 to 110 ms after the write, all before the first byte is
    // due at the far end.
    SleepMs(10);
    kill(link.child.pid, SIGSTOP);
    SleepMs(100);
    kill(link.child.pid, SIGCONT);
    std::string got;
    size_t before = 0;
    for (const Arrival& a : ReadTimed(link.b, data.size(), &got)) {
        for (size_t i = before; i < a.total; ++i) {
            double due = static_cast<double>(start) + 150000.0 + static_cast<double>(i + 1) * byteUs;
            double off = (static_cast<double>(a.us) - due) / 1000.0;
            if (off < run.earliest) run.earliest = off;
            if (off > run.latest) run.latest = off;
        }
        before = a.total;
    }
    run.whole = got == data;
    return run;
}

TEST(Linksim, DelayedLineDeliversEachByteItsLineTimeAndTheDelayLater) {
    std::string lates;
    for (unsigned attempt = 0; attempt < 3; ++attempt) {
        DelayedRun run = RunDelayedLine(6 + attempt);
        ASSERT_TRUE(run.whole);
        ASSERT_GE(run.earliest, -0.2) << "a byte came before its line time and the delay";
        if (run.latest <= 40.0) return;
        lates += " " + std::to_string(run.latest);
    }
    ADD_FAILURE() << "the 100 ms the link was held were added to the delay; latest bytes (ms):" << lates;
}

}  // namespace
