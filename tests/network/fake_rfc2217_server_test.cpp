// The driver's rfc2217:// port against a small COM port server in a thread of
// the test, on 127.0.0.1 (fake_com_port_server.h).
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

#include "platform/comm/comm.h"
#include "tests/network/fake_com_port_server.h"
#include "tests/support/test_support.h"

namespace {

using fake_com_port::ClientSocketTo;
using fake_com_port::Command;
using fake_com_port::Notification;
using fake_com_port::OpenAt;
using fake_com_port::OpenOn;
using fake_com_port::ServiceUntil;
using fake_com_port::SetSpeed;
using FakeComPortServer = fake_com_port::Server;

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
    const RateCase cases[] = {{0, 0},
                              {115200 - 3000, 0},
                              {115200 + 3400, 0},
                              {115200 - 3500, IE_BAUDRATE},
                              {57600, IE_BAUDRATE},
                              {230400, IE_BAUDRATE}};
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.answer);
        fake_com_port::Behaviour behaviour;
        behaviour.baudAnswer = c.answer;
        FakeComPortServer server(behaviour);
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

// The codes of the COM port commands the client sent, in order.
std::vector<int> CodesOf(const std::vector<Command>& commands) {
    std::vector<int> codes;
    for (const Command& c : commands) codes.push_back(c.code);
    return codes;
}

// An opening port purges both of the server's buffers once its line is set
// (what an aborted run left there must not reach this one), and drops what
// the server sent before its answer to the purge; a later setting of the
// line purges nothing.
TEST(FakeComPortServer, AnOpeningPortPurgesBothServerBuffersAfterItsLineSettings) {
    fake_com_port::Behaviour b;
    b.beforePurgeAnswer = "left by the run before";
    FakeComPortServer server(b);
    int h = OpenOn(server);
    ASSERT_GE(h, 0);
    ASSERT_EQ(SetSpeed(h, CBR_115200_CODE), 0);
    // Set-linestate and modem-state masks, the five line settings, then the purge.
    EXPECT_EQ(CodesOf(server.Commands()), (std::vector<int>{10, 11, 1, 2, 3, 4, 5, 12}));
    EXPECT_EQ(ValuesOf(server.Commands(), 12), (std::vector<std::string>{"\x03"}));
    server.Send("fresh");
    EXPECT_EQ(fake_com_port::ReadAtLeast(h, 5), "fresh");
    ASSERT_EQ(SetSpeed(h, CBR_115200_CODE), 0);
    EXPECT_EQ(ValuesOf(server.Commands(), 12).size(), 1u);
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
    uint8_t bits;  // NOTIFY-LINESTATE value
    UINT error;    // CE_* expected
    UINT event;    // EV_* expected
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
        EXPECT_TRUE(ServiceUntil(
            h, [&] { return errors != 0; }, &errors));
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
    const std::string data(
        "a\xff\xff"
        "b\xff",
        5);
    ASSERT_EQ(WriteComm(h, data.data(), static_cast<int>(data.size())), 5);
    ASSERT_TRUE(ServiceUntil(h, [&] { return server.Data().size() >= data.size(); }));
    EXPECT_EQ(server.Data(), data);
    // On the wire each 255 went as two.
    const std::string raw = server.Raw();
    EXPECT_NE(raw.find(std::string("a\xff\xff\xff\xff"
                                   "b\xff\xff",
                                   8)),
              std::string::npos);

    server.Send(
        std::string("x\xff\xff\xff\xff"
                    "y\xff\xff",
                    8));
    std::string got;
    ASSERT_TRUE(ServiceUntil(h, [&] {
        char buf[64];
        int n = ReadComm(h, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got.size() >= 5;
    }));
    EXPECT_EQ(got, std::string("x\xff\xff"
                               "y\xff",
                               5));
    CloseComm(h);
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
