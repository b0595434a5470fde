// The driver's rfc2217:// port against a small COM port server in a thread of
// the test, on 127.0.0.1. The server speaks telnet from its own reading of
// the protocol (not through the driver's codec): it agrees to BINARY,
// SUPPRESS-GO-AHEAD and COM-PORT-OPTION, answers every COM port command with
// the command plus 100 and the value it was given (or a rate of its own), and
// records what the client sent, raw and as data.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/comm.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t BINARY = 0, SGA = 3, COM_PORT = 44;

struct Command {
    uint8_t code;
    std::string value;
};

class FakeComPortServer {
public:
    // baudAnswer 0: the rate asked is answered as it is.
    explicit FakeComPortServer(uint32_t baudAnswer = 0) : baudAnswer_(baudAnswer) {
        listen_ = ListenOnLoopback(1, &port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeComPortServer() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) close(conn_);
        close(listen_);
    }
    std::string Address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

    // Bytes to send to the client as they are (telnet commands or encoded data).
    void Send(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        out_ += bytes;
    }
    std::vector<Command> Commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    std::string Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    std::string Raw() {
        std::lock_guard<std::mutex> lock(mutex_);
        return raw_;
    }

private:
    enum State { Data_, Iac_, Verb_, Sub_, SubIac_ };

    void Run() {
        while (!stop_) {
            pollfd p{conn_ >= 0 ? conn_ : listen_, POLLIN, 0};
            poll(&p, 1, 5);
            if (conn_ < 0) {
                if (p.revents & POLLIN) conn_ = accept(listen_, nullptr, nullptr);
                continue;
            }
            if (p.revents & POLLIN) {
                uint8_t buf[4096];
                ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    close(conn_);
                    conn_ = -1;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                for (ssize_t i = 0; i < n; ++i) Take(buf[i]);
            }
            std::string out;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                out.swap(out_);
            }
            if (!out.empty() && send(conn_, out.data(), out.size(), MSG_NOSIGNAL) < 0) {}
        }
    }

    // One received byte (under the lock).
    void Take(uint8_t b) {
        raw_ += static_cast<char>(b);
        switch (state_) {
            case Data_:
                if (b == IAC) {
                    state_ = Iac_;
                } else {
                    data_ += static_cast<char>(b);
                }
                break;
            case Iac_:
                if (b == IAC) {
                    data_ += static_cast<char>(b);
                    state_ = Data_;
                } else if (b >= WILL && b <= DONT) {
                    verb_ = b;
                    state_ = Verb_;
                } else if (b == SB) {
                    sub_.clear();
                    state_ = Sub_;
                } else {
                    state_ = Data_;
                }
                break;
            case Verb_:
                Answer(verb_, b);
                state_ = Data_;
                break;
            case Sub_:
                if (b == IAC) {
                    state_ = SubIac_;
                } else {
                    sub_ += static_cast<char>(b);
                }
                break;
            case SubIac_:
                if (b == IAC) {
                    sub_ += static_cast<char>(b);
                    state_ = Sub_;
                } else {
                    if (b == SE) SubDone();
                    state_ = Data_;
                }
                break;
        }
    }

    void Answer(uint8_t verb, uint8_t option) {
        bool known = option == BINARY || option == SGA || (option == COM_PORT && verb == WILL);
        uint8_t reply = verb == WILL ? (known ? DO : DONT) : verb == DO ? (known ? WILL : WONT) : 0;
        if (reply != 0) out_ += std::string{static_cast<char>(IAC), static_cast<char>(reply), static_cast<char>(option)};
    }

    void SubDone() {
        if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != COM_PORT) return;
        Command c{static_cast<uint8_t>(sub_[1]), sub_.substr(2)};
        commands_.push_back(c);
        std::string value = c.value;
        if (c.code == 1 && baudAnswer_ != 0)
            value = {static_cast<char>(baudAnswer_ >> 24), static_cast<char>(baudAnswer_ >> 16),
                     static_cast<char>(baudAnswer_ >> 8), static_cast<char>(baudAnswer_)};
        out_ += std::string{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(COM_PORT),
                            static_cast<char>(c.code + 100)};
        for (char ch : value) {
            out_ += ch;
            if (static_cast<uint8_t>(ch) == IAC) out_ += ch;
        }
        out_ += std::string{static_cast<char>(IAC), static_cast<char>(SE)};
    }

    uint32_t baudAnswer_;
    int listen_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string out_;
    std::vector<Command> commands_;
    std::string data_;
    std::string raw_;
    State state_ = Data_;
    uint8_t verb_ = 0;
    std::string sub_;
};

// IAC SB COM-PORT-OPTION code value IAC SE, as a server sends a notification.
std::string Notification(uint8_t code, uint8_t value) {
    std::string s{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(COM_PORT), static_cast<char>(code),
                  static_cast<char>(value)};
    if (value == IAC) s += static_cast<char>(IAC);
    return s + std::string{static_cast<char>(IAC), static_cast<char>(SE)};
}

int OpenAt(const std::string& address) {
    WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + address + "\n");
    return OpenComm("com1", 4096, 4096);
}

int OpenOn(const FakeComPortServer& server) { return OpenAt(server.Address()); }

int SetSpeed(int h, WORD code) {
    DCB dcb{};
    GetCommState(h, &dcb);
    dcb.BaudRate = code;
    return SetCommState(&dcb);
}

// Services the port (GetCommError, as every call does) until done() or 3 s
// have passed; the error words it took are ORed into *errors.
template <typename Fn>
bool ServiceUntil(int h, Fn done, UINT* errors = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        COMSTAT stat{};
        UINT word = static_cast<UINT>(GetCommError(h, &stat));
        if (errors != nullptr) *errors |= word;
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// The commands of one code the client sent, in order.
std::vector<std::string> ValuesOf(const std::vector<Command>& commands, uint8_t code) {
    std::vector<std::string> values;
    for (const Command& c : commands)
        if (c.code == code) values.push_back(c.value);
    return values;
}

struct RateCase {
    uint32_t answer;  // the server's answer to 115200
    int result;       // of SetCommState
};

TEST(FakeComPortServer, ARateAnsweredMoreThanThreePercentOffIsRefused) {
    const RateCase cases[] = {{0, 0}, {115200 - 3000, 0}, {115200 + 3400, 0}, {115200 - 3500, IE_BAUDRATE},
                              {57600, IE_BAUDRATE}, {230400, IE_BAUDRATE}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeComPortServer server(c.answer);
        int h = OpenOn(server);
        ASSERT_GE(h, 0);
        EXPECT_EQ(SetSpeed(h, CBR_115200_CODE), c.result);
        // The rate asked went out as four bytes, high byte first.
        const std::vector<std::string> rates = ValuesOf(server.Commands(), 1);
        ASSERT_GE(rates.size(), 1u);
        EXPECT_EQ(rates[0], std::string("\x00\x01\xc2\x00", 4));
        CloseComm(h);
    }
}

TEST(FakeComPortServer, FlushingAQueuePurgesTheServersMatchingBuffer) {
    FakeComPortServer server;
    int h = OpenOn(server);
    ASSERT_GE(h, 0);
    // Our transmit queue feeds the server's transmit buffer (value 2); what
    // the server has received from its line is its receive buffer (value 1).
    EXPECT_EQ(FlushComm(h, COMM_TX_QUEUE), 0);
    ASSERT_TRUE(ServiceUntil(h, [&] { return ValuesOf(server.Commands(), 12).size() == 1; }));
    EXPECT_EQ(FlushComm(h, COMM_RX_QUEUE), 0);
    ASSERT_TRUE(ServiceUntil(h, [&] { return ValuesOf(server.Commands(), 12).size() == 2; }));
    EXPECT_EQ(ValuesOf(server.Commands(), 12), (std::vector<std::string>{"\x02", "\x01"}));
    CloseComm(h);
}

TEST(FakeComPortServer, ModemStateNotificationsBecomeCtsAndCarrierEvents) {
    FakeComPortServer server;
    int h = OpenOn(server);
    ASSERT_GE(h, 0);
    SetCommEventMask(h, EV_CTS | EV_RLSD);
    GetCommEventMask(h, EV_CTS | EV_RLSD);
    // NOTIFY-MODEMSTATE (107): CTS on with its delta bit.
    server.Send(Notification(107, 0x10 | 0x01));
    ASSERT_TRUE(ServiceUntil(h, [&] { return (GetCommEventMask(h, 0) & EV_CTS) != 0; }));
    EXPECT_EQ(GetCommEventMask(h, EV_CTS | EV_RLSD) & EV_RLSD, 0u);
    // CTS off (delta): transmission is held; carrier comes (delta).
    server.Send(Notification(107, 0x01 | 0x08 | 0x80));
    ASSERT_TRUE(ServiceUntil(h, [&] { return (GetCommEventMask(h, 0) & (EV_CTS | EV_RLSD)) == (EV_CTS | EV_RLSD); }));
    COMSTAT stat{};
    GetCommError(h, &stat);
    EXPECT_NE(stat.status & CSTF_CTSHOLD, 0);
    GetCommEventMask(h, EV_CTS | EV_RLSD);
    // CTS back on: no longer held.
    server.Send(Notification(107, 0x10 | 0x01 | 0x80));
    ASSERT_TRUE(ServiceUntil(h, [&] { return (GetCommEventMask(h, 0) & EV_CTS) != 0; }));
    GetCommError(h, &stat);
    EXPECT_EQ(stat.status & CSTF_CTSHOLD, 0);
    CloseComm(h);
}

struct LineStateCase {
    uint8_t bits;   // NOTIFY-LINESTATE value
    UINT error;     // CE_* expected
    UINT event;     // EV_* expected
    uint32_t CommLineCounts::*count;
};

TEST(FakeComPortServer, LineStateNotificationsReachTheErrorWordAndTheCounters) {
    const LineStateCase cases[] = {
        {0x08, CE_FRAME, EV_ERR, &CommLineCounts::framing},
        {0x04, CE_RXPARITY, EV_ERR, &CommLineCounts::parity},
        {0x02, CE_OVERRUN, EV_ERR, &CommLineCounts::overrun},
        {0x10, CE_BREAK, EV_BREAK, &CommLineCounts::brk},
    };
    for (const LineStateCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bits));
        FakeComPortServer server;
        int h = OpenOn(server);
        ASSERT_GE(h, 0);
        SetCommEventMask(h, EV_ERR | EV_BREAK);
        CommLineCounts counts{};
        EXPECT_EQ(CommGetLineCounts(h, &counts), 1);
        EXPECT_EQ(counts.*c.count, 0u);
        // NOTIFY-LINESTATE (106), with the shift register empty bit beside
        // the error, as a UART reports it.
        server.Send(Notification(106, static_cast<uint8_t>(c.bits | 0x40)));
        UINT errors = 0;
        EXPECT_TRUE(ServiceUntil(h, [&] { return errors != 0; }, &errors));
        EXPECT_EQ(errors, c.error);
        EXPECT_EQ(GetCommEventMask(h, EV_ERR | EV_BREAK), c.event);
        CommGetLineCounts(h, &counts);
        EXPECT_EQ(counts.*c.count, 1u);
        CloseComm(h);
    }
}

TEST(FakeComPortServer, IacInTheDataIsDoubledOutAndUndoubledIn) {
    FakeComPortServer server;
    int h = OpenOn(server);
    ASSERT_GE(h, 0);
    ASSERT_EQ(SetSpeed(h, CBR_115200_CODE), 0);
    const std::string data("a\xff\xff" "b\xff", 5);
    ASSERT_EQ(WriteComm(h, data.data(), static_cast<int>(data.size())), 5);
    ASSERT_TRUE(ServiceUntil(h, [&] { return server.Data().size() >= data.size(); }));
    EXPECT_EQ(server.Data(), data);
    // On the wire each 255 went as two.
    const std::string raw = server.Raw();
    EXPECT_NE(raw.find(std::string("a\xff\xff\xff\xff" "b\xff\xff", 8)), std::string::npos);

    server.Send(std::string("x\xff\xff\xff\xff" "y\xff\xff", 8));
    std::string got;
    ASSERT_TRUE(ServiceUntil(h, [&] {
        char buf[64];
        int n = ReadComm(h, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got.size() >= 5;
    }));
    EXPECT_EQ(got, std::string("x\xff\xff" "y\xff", 5));
    CloseComm(h);
}

// The socket of this process connected to 127.0.0.1:port (the driver's end
// of its connection), or -1.
int ClientSocketTo(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) == port) return fd;
    }
    return -1;
}

class Acknowledgement : public testing::TestWithParam<const char*> {};

// Data flowing both ways puts the connection in the kernel's interactive
// mode, where the acknowledgement of what came in waits for our next data
// (40 ms or more). A server that holds back its small segments until the
// last one is acknowledged (Nagle's algorithm, ser2net's default) would then
// hand over the end of what its line brought that much late. After every
// read the driver's end acknowledges at once.
TEST_P(Acknowledgement, EveryReadLeavesTheConnectionAcknowledgingAtOnce) {
    FakeComPortServer server;
    int h = OpenAt(std::string(GetParam()) + "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_GE(h, 0);
    ASSERT_EQ(SetSpeed(h, CBR_115200_CODE), 0);
    int fd = ClientSocketTo(server.Port());
    ASSERT_GE(fd, 0);
    std::string got;
    auto readOne = [&] {
        char buf[16];
        int n = ReadComm(h, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return n > 0;
    };
    for (int i = 0; i < 4; ++i) {
        server.Send("x");
        ASSERT_TRUE(ServiceUntil(h, readOne));
        ASSERT_EQ(WriteComm(h, "y", 1), 1);
        ASSERT_TRUE(ServiceUntil(h, [&] { return server.Data().size() == static_cast<size_t>(i + 1); }));
    }
    server.Send("z");
    ASSERT_TRUE(ServiceUntil(h, readOne));
    EXPECT_EQ(got, "xxxxz");
    int quick = 0;
    socklen_t len = sizeof quick;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick, &len), 0);
    EXPECT_EQ(quick, 1);
    CloseComm(h);
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, Acknowledgement, testing::Values("rfc2217://", "tcp://"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 'r' ? "Rfc2217" : "Tcp");
                         });

}  // namespace
