// Line errors of network ports: an RFC 2217 port counts each kind of error
// its server's line-state notifications name, one count a notification; a
// raw TCP stream has no line
// state, so its errors are not reported and the same bytes are only data.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/win.h"
#include "platform/comm/comm.h"
#include "platform/comm/net/telnet_codec.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A server on 127.0.0.1 that takes one connection, writes `greeting` at once
// and `later` when asked, and keeps the connection until it is destroyed.
class OneShotServer {
public:
    explicit OneShotServer(Bytes greeting, Bytes later = {})
        : greeting_(std::move(greeting)), later_(std::move(later)) {
        listener_ = ListenOnLoopback(1, &port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneShotServer() {
        done_ = true;
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }
    void SendLater() { sendLater_ = true; }

private:
    void Serve() {
        pollfd p{listener_, POLLIN, 0};
        while (!done_ && poll(&p, 1, 20) <= 0) {
        }
        if (done_) return;
        int s = accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        send(s, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        // What the port sends (its option requests and line settings) is
        // read and dropped.
        uint8_t sink[512];
        while (!done_) {
            if (sendLater_.exchange(false)) send(s, later_.data(), later_.size(), MSG_NOSIGNAL);
            pollfd q{s, POLLIN, 0};
            if (poll(&q, 1, 20) > 0 && recv(s, sink, sizeof sink, 0) <= 0) break;
        }
        close(s);
    }

    Bytes greeting_;
    Bytes later_;
    std::atomic<bool> sendLater_{false};
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

Bytes LineStateNotification(uint8_t bits) {
    return {TELNET_IAC, TELNET_SB,  TELOPT_COM_PORT, CPO_SERVER_OFFSET + CPO_NOTIFY_LINESTATE,
            bits,       TELNET_IAC, TELNET_SE};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

int OpenAt(const std::string& address) {
    WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + address + "\n");
    return OpenComm("com1", 1024, 1024);
}

// Services the port (each driver call does) until cond holds, at most 3 s.
template <typename Cond>
bool ServiceUntil(int h, Cond cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        COMSTAT stat{};
        GetCommError(h, &stat);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each notification counts once for each kind it names.
TEST(NetworkLineState, AnRfc2217PortCountsTheErrorsItsServerNotifies) {
    OneShotServer server(
        Concat({{TELNET_IAC, TELNET_DO, TELOPT_COM_PORT}, LineStateNotification(CPO_LINE_FRAME | CPO_LINE_PARITY)}),
        LineStateNotification(CPO_LINE_FRAME | CPO_LINE_BREAK));
    int h = OpenAt("rfc2217://127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_GE(h, 0);
    CommLineCounts counts{};
    EXPECT_TRUE(ServiceUntil(h, [&] {
        CommGetLineCounts(h, &counts);
        return counts.framing >= 1;
    }));
    EXPECT_EQ(CommGetLineCounts(h, &counts), 1);
    EXPECT_EQ(counts.framing, 1u);
    EXPECT_EQ(counts.parity, 1u);
    EXPECT_EQ(counts.brk, 0u);
    server.SendLater();
    EXPECT_TRUE(ServiceUntil(h, [&] {
        CommGetLineCounts(h, &counts);
        return counts.framing >= 2;
    }));
    EXPECT_EQ(counts.framing, 2u);
    EXPECT_EQ(counts.parity, 1u);
    EXPECT_EQ(counts.overrun, 0u);
    EXPECT_EQ(counts.brk, 1u);
    CloseComm(h);
}

// Notifications that come together (in one read of the connection) still
// count one each.
TEST(NetworkLineState, NotificationsThatComeTogetherCountOneEach) {
    OneShotServer server(Concat({{TELNET_IAC, TELNET_DO, TELOPT_COM_PORT},
                                 LineStateNotification(CPO_LINE_FRAME | CPO_LINE_PARITY),
                                 LineStateNotification(CPO_LINE_FRAME),
                                 LineStateNotification(CPO_LINE_FRAME),
                                 LineStateNotification(CPO_LINE_OVERRUN)}));
    int h = OpenAt("rfc2217://127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_GE(h, 0);
    CommLineCounts counts{};
    EXPECT_TRUE(ServiceUntil(h, [&] {
        CommGetLineCounts(h, &counts);
        return counts.framing >= 3 && counts.overrun >= 1;
    }));
    EXPECT_EQ(counts.framing, 3u);
    EXPECT_EQ(counts.parity, 1u);
    EXPECT_EQ(counts.overrun, 1u);
    EXPECT_EQ(counts.brk, 0u);
    CloseComm(h);
}

TEST(NetworkLineState, ARawTcpPortReportsNoLineErrorsAndPassesTheSameBytesAsData) {
    const Bytes NOTIFICATIONS = Concat(
        {LineStateNotification(CPO_LINE_FRAME | CPO_LINE_PARITY), LineStateNotification(CPO_LINE_OVERRUN)});
    OneShotServer server(NOTIFICATIONS);
    int h = OpenAt("tcp://127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_GE(h, 0);
    Bytes got;
    EXPECT_TRUE(ServiceUntil(h, [&] {
        uint8_t buffer[64];
        int n = ReadComm(h, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
        return got.size() >= NOTIFICATIONS.size();
    }));
    EXPECT_EQ(got, NOTIFICATIONS);
    CommLineCounts counts{};
    EXPECT_EQ(CommGetLineCounts(h, &counts), 0) << "a raw stream has no line state";
    EXPECT_EQ(counts.framing, 0u);
    EXPECT_EQ(counts.parity, 0u);
    CloseComm(h);
}

}  // namespace
