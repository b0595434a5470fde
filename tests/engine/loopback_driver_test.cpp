// The loopback driver run in-process on a port whose peer sends back every
// byte it gets, as a loopback plug does, now and then with a bit flipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "engine/loopback.h"
#include "settings/settings.h"
#include "tests/engine/pty_peer.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Where the bytes of the first file lie on the line: the opening sync (12
// bytes), then its header (29), whose name field starts 12 bytes in.
constexpr size_t FIRST_HEADER_AT = 12;
constexpr size_t FIRST_DATA_AT = FIRST_HEADER_AT + 29;
constexpr size_t NAME_FIELD_AT = 12;

class EchoingPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StartProgram(""), 1);
        ASSERT_TRUE(peer.Start());
        WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + peer.Path() + "\n");
        WriteFileText("a.dat", std::string(500, 'a'));
        WriteFileText("b.dat", std::string(2000, 'b'));
        WriteFileText("list.txt", "a.dat\nb.dat\n");
        Settings.Port = 1;
        Settings.Baud = 921600;
        Settings.PassCount = 1;
        CopyText(Settings.FileList, (TestDir() + "/work/list.txt").c_str(), sizeof Settings.FileList);
    }
    void TearDown() override {
        running = false;
        if (echo.joinable()) echo.join();
        peer.Stop();
    }
    // Sends back everything the copy sends, with the bits `mask` flipped in
    // the bytes at the offsets given (counted from the copy's first byte).
    void StartEcho(std::set<size_t> damaged, uint8_t mask) {
        running = true;
        echo = std::thread([this, damaged, mask] {
            size_t echoed = 0;
            while (running) {
                std::vector<uint8_t> got = peer.Received();
                if (got.size() > echoed) {
                    std::vector<uint8_t> piece(got.begin() + static_cast<std::ptrdiff_t>(echoed), got.end());
                    for (size_t i = 0; i < piece.size(); ++i)
                        if (damaged.count(echoed + i) != 0) piece[i] ^= mask;
                    peer.Send(piece);
                    echoed = got.size();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::vector<std::string> LogLines(const std::string& start) {
        std::vector<std::string> out;
        for (const std::string& line : ScreenLines())
            if (line.rfind(start, 0) == 0) out.push_back(line);
        return out;
    }
    PtyPeer peer;
    std::thread echo;
    std::atomic<bool> running{false};
};

}  // namespace

TEST_F(EchoingPort, EachFileComesBackAsReceivedAndThenAsSent) {
    StartEcho({}, 0);
    RunLoopback();
    EXPECT_TRUE(LoopbackTest());
    EXPECT_STREQ(TestRoleName(), "loopback");
    EXPECT_EQ(LogLines("Received").size(), 2u);
    EXPECT_EQ(LogLines("Sent").size(), 2u);
    EXPECT_TRUE(LogLines("***").empty()) << testing::PrintToString(ScreenLines());
    // The test leaves the settings one way on a direct line.
    EXPECT_EQ(Settings.ConnectMode, 0);
    EXPECT_EQ(Settings.Bidirectional, 0);
}

TEST_F(EchoingPort, AFileDamagedOnTheWayIsComparedWithWhatWasSent) {
    // One bit of the first file's 101st byte.
    StartEcho({FIRST_DATA_AT + 100}, 0x04);
    RunLoopback();
    EXPECT_EQ(LogLines("***"), (std::vector<std::string>{"*** Receive Error: Bad frame check sequence ***",
                                                         "*** 1 bit errors in a.dat, first at byte 100 (sent "
                                                         "0x61, got 0x65) ***",
                                                         "*** No result for a.dat ***"}));
    EXPECT_EQ(LogLines("Received").size(), 1u);
}

TEST_F(EchoingPort, AHeaderWhoseNameWasDamagedIsTakenForTheOldestFileOut) {
    // The name field's first letter and one byte of the data: the file that
    // comes back is named "c.dat", but it is a.dat that went out first.
    StartEcho({FIRST_HEADER_AT + NAME_FIELD_AT, FIRST_DATA_AT + 7}, 0x02);
    RunLoopback();
    std::vector<std::string> lines = LogLines("*** 1 bit errors in ");
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(ScreenLines());
    EXPECT_EQ(lines[0], "*** 1 bit errors in a.dat, first at byte 7 (sent 0x61, got 0x63) ***");
    EXPECT_EQ(LogLines("Received").size(), 1u);
}
