// Network port names and the failures of opening one: each is reported like
// a missing device, with the system's reason for the port error box.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/comm/comm.h"
#include "platform/comm/comm_tty.h"
#include "platform/comm/net/comm_net.h"
#include "tests/support/test_support.h"

namespace {

struct AddressCase {
    const char* text;
    bool valid;
    NetKind kind;
    const char* host;
    unsigned port;
};

TEST(NetworkPort, AddressesNameHostAndPort) {
    const AddressCase cases[] = {
        {"rfc2217://127.0.0.1:2001", true, NetKind::Rfc2217, "127.0.0.1", 2001},
        {"tcp://serial-server.lab:7000", true, NetKind::RawTcp, "serial-server.lab", 7000},
        {"rfc2217://[::1]:65535", true, NetKind::Rfc2217, "::1", 65535},
        {"tcp://[fe80::1%eth0]:1", true, NetKind::RawTcp, "fe80::1%eth0", 1},
        {"tcp://::1:2000", false, NetKind::RawTcp, "", 0},
        {"tcp://[::1]2000", false, NetKind::RawTcp, "", 0},
        {"tcp://host", false, NetKind::RawTcp, "", 0},
        {"tcp://:2000", false, NetKind::RawTcp, "", 0},
        {"tcp://host:0", false, NetKind::RawTcp, "", 0},
        {"tcp://host:65536", false, NetKind::RawTcp, "", 0},
        {"tcp://host:12x", false, NetKind::RawTcp, "", 0},
        {"tcp://ho st:12", false, NetKind::RawTcp, "", 0},
        {"telnet://host:23", false, NetKind::RawTcp, "", 0},
        {"/dev/ttyS0", false, NetKind::RawTcp, "", 0},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress a{};
        char reason[128] = "";
        ASSERT_EQ(NetParseAddress(c.text, &a, reason, sizeof reason), c.valid ? 1 : 0);
        if (!c.valid) {
            EXPECT_STRNE(reason, "");
            continue;
        }
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_STREQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
    }
    EXPECT_EQ(NetIsAddress("rfc2217://x:1"), 1);
    EXPECT_EQ(NetIsAddress("tcp://x:1"), 1);
    EXPECT_EQ(NetIsAddress("/dev/ttyUSB0"), 0);
}

void NamePort(const std::string& value) { WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + value + "\n"); }

std::string OpenFailure(const std::string& value, int expected) {
    NamePort(value);
    EXPECT_EQ(OpenComm("com1", 1024, 1024), expected);
    char path[256];
    char reason[256];
    EXPECT_EQ(CommLastOpenError(path, sizeof path, reason, sizeof reason), 1);
    EXPECT_EQ(std::string(path), value);
    return reason;
}

TEST(NetworkPort, RefusedConnectionFailsLikeAMissingDevice) {
    const std::string port = std::to_string(FreeLoopbackPort());
    EXPECT_EQ(OpenFailure("rfc2217://127.0.0.1:" + port, IE_HARDWARE), "Connection refused");
    EXPECT_EQ(OpenFailure("tcp://127.0.0.1:" + port, IE_HARDWARE), "Connection refused");
}

// A name that does not resolve fails with the resolver's reason, and the
// lookup is held to the open's limit like the connection (a resolver that
// does not answer gives up at the limit).
TEST(NetworkPort, UnknownHostAndMalformedAddressFailWithTheirReason) {
    auto start = std::chrono::steady_clock::now();
    std::string reason = OpenFailure("rfc2217://no-such-host.invalid:2000", IE_HARDWARE);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(ms, NET_OPEN_LIMIT_MS + 1000);
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(reason, "Connection refused");
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    // Several in a row: the lookups' records are reused.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(OpenFailure("tcp://another-" + std::to_string(i) + ".invalid:7", IE_HARDWARE), reason);
    EXPECT_EQ(OpenFailure("tcp://host:99999", IE_HARDWARE), "the port must be a number from 1 to 65535");
}

// A server that accepts the connection but never speaks telnet: the open
// gives up after 5 s.
TEST(NetworkPort, ServerThatNeverAnswersTheComPortOptionTimesOut) {
    int listening = 0;
    int s = ListenOnLoopback(4, &listening);
    ASSERT_GE(s, 0);
    std::string reason = OpenFailure("rfc2217://127.0.0.1:" + std::to_string(listening), IE_HARDWARE);
    EXPECT_EQ(reason, "no answer to the COM port option within 5 s");
    // The raw stream needs no answer: it opens, and paces at the speed set.
    NamePort("tcp://127.0.0.1:" + std::to_string(listening));
    int h = OpenComm("com1", 1024, 1024);
    ASSERT_GE(h, 0);
    DCB dcb{};
    GetCommState(h, &dcb);
    dcb.BaudRate = CBR_115200_CODE;
    EXPECT_EQ(SetCommState(&dcb), 0);
    EXPECT_EQ(CommLineSpeed(h), 115200u);
    EXPECT_EQ(EscapeCommFunction(h, QUERY_ENHANCED_PORT), 1);
    char name[64];
    char version[64];
    EXPECT_EQ(CommDriverInfo(1, name, sizeof name, version, sizeof version), 1);
    EXPECT_STREQ(name, "tcp");
    EXPECT_STREQ(version, ("127.0.0.1:" + std::to_string(listening)).c_str());
    CloseComm(h);
    close(s);
}

}  // namespace
