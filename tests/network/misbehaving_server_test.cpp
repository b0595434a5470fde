// The driver's rfc2217:// port against servers that misbehave: a flood of
// telnet commands and notifications without end, a pause in sending that
// never ends, a line setting never answered, data sent before the port was
// open. The driver is run as the program's pump runs it (a service, then the
// idle wait), and the processor time of this thread is read over the run.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/comm/comm.h"
#include "platform/comm/idle_hooks.h"
#include "platform/comm/net/telnet_codec.h"
#include "tests/network/fake_com_port_server.h"
#include "tests/support/test_support.h"

namespace {

using namespace fake_com_port;
using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct PumpRun {
    double wallS = 0;
    double cpuS = 0;
    double longestCallS = 0;      // the longest single service of the port
    bool guardSteppedIn = false;  // a call did not return until the flood was stopped
    UINT errors = 0;
    std::string data;
};

// Runs the driver for ms as the program's pump does: each pass services the
// port (GetCommError), takes what it holds, and sleeps in the idle wait. A
// service that has not returned after 3 s has its server's flood stopped, so
// the run ends either way; the run says so.
PumpRun Pump(int h, Server& server, int ms) {
    PumpRun run;
    std::atomic<int64_t> callStartedMs{0};
    std::atomic<bool> done{false};
    std::atomic<bool> stepped{false};
    auto origin = Clock::now();
    auto msNow = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count() + 1;
    };
    std::thread guard([&] {
        while (!done) {
            int64_t started = callStartedMs;
            if (started != 0 && msNow() - started > 3000 && !stepped) {
                stepped = true;
                server.StopFlood();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    double cpu = ThreadCpuSeconds();
    auto start = Clock::now();
    while (SecondsSince(start) < ms / 1000.0) {
        auto call = Clock::now();
        callStartedMs = msNow();
        COMSTAT stat{};
        run.errors |= static_cast<UINT>(GetCommError(h, &stat));
        callStartedMs = 0;
        run.longestCallS = std::max(run.longestCallS, SecondsSince(call));
        char buf[256];
        int n = ReadComm(h, buf, sizeof buf);
        if (n > 0) run.data.append(buf, static_cast<size_t>(n));
        CommIdleWait(100);
    }
    run.cpuS = ThreadCpuSeconds() - cpu;
    run.wallS = SecondsSince(start);
    done = true;
    guard.join();
    run.guardSteppedIn = stepped;
    return run;
}

void Print(const char* what, const PumpRun& run) {
    std::printf("%s: %.2f s of processor time in %.2f s (%.0f %%), longest service %.1f ms\n", what, run.cpuS,
                run.wallS, 100.0 * run.cpuS / run.wallS, run.longestCallS * 1000.0);
}

struct FloodCase {
    const char* name;
    std::string pattern;
};

// The server's talk without end and without a byte of data: each service
// returns at once, the pump sleeps between them (processor time well below
// the time passed), the connection is still read, and nothing of it counts
// as data. Afterwards data flows again.
TEST(MisbehavingServer, AFloodOfCommandsLeavesThePumpRunningAndAsleep) {
    std::string nop;
    for (int i = 0; i < 32; ++i) nop += std::string{static_cast<char>(IAC), static_cast<char>(NOP)};
    const FloodCase cases[] = {
        {"IAC NOP", nop},
        {"line state", Notification(NOTIFY_LINESTATE, 0x08 | 0x40)},
        {"modem state", Notification(NOTIFY_MODEMSTATE, 0x10 | 0x01) + Notification(NOTIFY_MODEMSTATE, 0x01)},
        {"mixed",
         nop + Notification(NOTIFY_LINESTATE, 0x02) + std::string{static_cast<char>(IAC), static_cast<char>(249)}},
    };
    for (const FloodCase& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        int h = OpenAt115200(server);
        ASSERT_GE(h, 0);
        server.Flood(c.pattern);
        PumpRun run = Pump(h, server, 1500);
        Print(c.name, run);
        EXPECT_FALSE(run.guardSteppedIn) << "a service did not return while the flood went on";
        EXPECT_LT(run.longestCallS, 0.25);
        EXPECT_LT(run.cpuS, 0.3 * run.wallS);
        EXPECT_GT(server.Flooded(), 256u * 1024u) << "the connection was not read on";
        EXPECT_EQ(run.data, "");
        // What the flood left in the connection's buffers is read first.
        server.StopFlood();
        server.Send("after");
        auto stopped = Clock::now();
        EXPECT_EQ(ReadAtLeast(h, 5, 20), "after");
        std::printf("%s: data came %.2f s after the flood ended, %.1f MB of it taken\n", c.name, SecondsSince(stopped),
                    static_cast<double>(server.Flooded()) / 1e6);
        CloseComm(h);
    }
}

// A pile of commands that waits in the connection: one service decodes a
// bounded part of it and returns, however much more there is.
TEST(MisbehavingServer, OneServiceTakesABoundedPartOfWhatWaits) {
    Server server;
    int h = OpenAt115200(server);
    ASSERT_GE(h, 0);
    int fd = ClientSocketTo(server.Port());
    ASSERT_GE(fd, 0);
    std::string pile;
    for (int i = 0; i < 1 << 20; ++i) pile += std::string{static_cast<char>(IAC), static_cast<char>(NOP)};
    server.Send(pile);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint64_t before = server.BytesOnTheWay(fd);
    COMSTAT stat{};
    GetCommError(h, &stat);
    uint64_t after = server.BytesOnTheWay(fd);
    std::printf("one service took %llu of %llu bytes waiting\n", static_cast<unsigned long long>(before - after),
                static_cast<unsigned long long>(before));
    EXPECT_EQ(before, pile.size());
    EXPECT_GT(before - after, 0u);
    EXPECT_LE(before - after, 128u * 1024u);
    CloseComm(h);
}

// A FLOWCONTROL-SUSPEND with no resume: the transmitter is held as by CTS
// (the status says so and the hold is timed), nothing is sent, and the pump
// sleeps meanwhile instead of trying the socket again and again. The resume
// sends what waited.
TEST(MisbehavingServer, APauseThatNeverEndsHoldsTheTransmitterWithoutSpinning) {
    Server server;
    int h = OpenAt115200(server);
    ASSERT_GE(h, 0);
    server.Send(ComPort(FLOWCONTROL_SUSPEND));
    COMSTAT stat{};
    EXPECT_TRUE(ServiceUntil(h, [&] {
        GetCommError(h, &stat);
        return (stat.status & CSTF_CTSHOLD) != 0;
    }));
    ASSERT_EQ(WriteComm(h, "0123456789", 10), 10);
    PumpRun run = Pump(h, server, 1500);
    Print("suspended", run);
    EXPECT_LT(run.cpuS, 0.3 * run.wallS);
    EXPECT_EQ(server.Data(), "");
    GetCommError(h, &stat);
    EXPECT_NE(stat.status & CSTF_CTSHOLD, 0);
    EXPECT_EQ(stat.cbOutQue, 10u);
    CommLineCounts counts{};
    CommGetLineCounts(h, &counts);
    EXPECT_GE(counts.ctsHoldMs, 1000u);
    EXPECT_LT(counts.ctsHoldMs, 60000u);

    server.Send(ComPort(FLOWCONTROL_RESUME));
    EXPECT_TRUE(ServiceUntil(h, [&] { return server.Data() == "0123456789"; })) << server.Data();
    GetCommError(h, &stat);
    EXPECT_EQ(stat.status & CSTF_CTSHOLD, 0);
    CloseComm(h);
}

// A server that never answers SET-BAUDRATE: the setting fails after the
// answer limit, and the port error says that the server did not answer.
TEST(MisbehavingServer, AnUnansweredRateSaysTheServerDidNotAnswer) {
    Behaviour silent;
    silent.answerBaud = false;
    Server server(silent);
    int h = OpenOn(server);
    ASSERT_GE(h, 0);
    auto start = Clock::now();
    EXPECT_EQ(SetSpeed(h, CBR_115200_CODE), IE_DEFAULT);
    EXPECT_LT(SecondsSince(start), 8.0);
    char path[256];
    char reason[256];
    EXPECT_EQ(CommLastOpenError(path, sizeof path, reason, sizeof reason), 1);
    EXPECT_EQ(std::string(path), server.Address());
    EXPECT_EQ(std::string(reason), "the server did not answer SET-BAUDRATE within 5 s");
    CloseComm(h);
}

struct EarlyDataCase {
    const char* name;
    bool greet;         // the data comes before the negotiation (before the open)
    bool beforeAnswer;  // the data comes between SET-BAUDRATE and its answer...
    bool purge;         // ...and the receive queue is purged after the setting
};

// More data than the driver holds, sent before the port was open, or while
// the line setting waited and then purged: none of it is read, and its loss
// is no receive error (no CE_RXOVER, no overflow counted). Later data is read.
TEST(MisbehavingServer, DataBeforeTheOpenOrBeforeAPurgeIsNoReceiveError) {
    const EarlyDataCase cases[] = {
        {"before the open", true, false, false},
        {"before the rate's answer, then purged", false, true, true},
    };
    for (const EarlyDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour b;
        if (c.greet) b.greeting = std::string(40000, 'g');
        if (c.beforeAnswer) b.beforeBaudAnswer = std::string(40000, 'b');
        Server server(b);
        int h = OpenAt115200(server);
        ASSERT_GE(h, 0);
        if (c.purge) {
            EXPECT_EQ(FlushComm(h, COMM_RX_QUEUE), 0);
        }
        PumpRun run = Pump(h, server, 300);
        EXPECT_EQ(run.errors & CE_RXOVER, 0u);
        EXPECT_EQ(run.data.size(), 0u);
        CommLineCounts counts{};
        CommGetLineCounts(h, &counts);
        EXPECT_EQ(counts.rxOverflow, 0u);
        server.Send("after");
        UINT errors = 0;
        EXPECT_EQ(ReadAtLeast(h, 5, 3, &errors), "after");
        EXPECT_EQ(errors & CE_RXOVER, 0u);
        CloseComm(h);
    }
}

struct CountCase {
    uint32_t before;
    uint64_t added;
    uint32_t after;
};

// The line counts stop at their largest value instead of wrapping to a small
// one, and the codec counts its notifications in 64 bits.
TEST(MisbehavingServer, CountsDoNotWrap) {
    const CountCase cases[] = {
        {0, 1, 1},
        {7, 0, 7},
        {UINT32_MAX - 1, 1, UINT32_MAX},
        {UINT32_MAX - 1, 5, UINT32_MAX},
        {UINT32_MAX, 1, UINT32_MAX},
        {3, uint64_t{1} << 33, UINT32_MAX},
        {3, UINT64_MAX, UINT32_MAX},
    };
    for (const CountCase& c : cases) {
        uint32_t count = c.before;
        CommCountUp(count, c.added);
        EXPECT_EQ(count, c.after) << c.before << " + " << c.added;
    }
    TelnetCodec codec{};
    TelnetReset(codec);
    codec.lineErrorCounts.framing = UINT32_MAX;
    codec.answerCount[CPO_NOTIFY_LINESTATE] = UINT32_MAX;
    const std::string n = Notification(NOTIFY_LINESTATE, 0x08);
    uint8_t out[16];
    size_t used = 0;
    TelnetDecode(codec, reinterpret_cast<const uint8_t*>(n.data()), n.size(), out, sizeof out, &used);
    EXPECT_EQ(codec.lineErrorCounts.framing, uint64_t{UINT32_MAX} + 1);
    EXPECT_EQ(codec.answerCount[CPO_NOTIFY_LINESTATE], uint64_t{UINT32_MAX} + 1);
    EXPECT_EQ(codec.commandBytes, n.size());
}

}  // namespace
