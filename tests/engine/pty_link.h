// A pseudo-terminal pair standing in for the peer: the program opens the
// slave end as COM1 through KOVLAN.INI's [Ports] section, and a thread of the
// test serves the master end, collecting what the program sends and writing
// what the test wants it to receive. The test thread itself runs the program.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "app/shell.h"
#include "app/test_state.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "engine/frames.h"
#include "engine/receiver.h"
#include "link/kovcom.h"
#include "settings/settings.h"
#include "tests/engine/pty_peer.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

using Bytes = std::vector<uint8_t>;

// What the test's link-event handler does: the flags a driver relies on.
inline int16_t stopOnCarrierLost = 0;
inline int16_t TestLinkEvent(uint32_t, int16_t event) {
    switch (event) {
        case TxIdle: TestFlags.transmitterIdle = 1; break;
        case TxActive: TestFlags.transmitterIdle = 0; break;
        case RxOverrun:
            if (ReceiveError == 0) ReceiveError = 1;
            break;
        case RxOverflow:
            if (ReceiveError == 0) ReceiveError = 2;
            break;
        case CarrierLost:
            if (stopOnCarrierLost) TestFlags.stopRequested = 1;
            break;
        default: break;
    }
    return 0;
}

inline uint8_t testStoreBlock[60000];
inline uint8_t testFileBuffer[30000];
inline uint8_t testQueueBlock[10000];

// The program's state for one engine test with the port open on a pty.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(testStoreBlock, 0, sizeof testStoreBlock);
        ResetProgramState();
        LineStore.block = testStoreBlock;
        logStoreBlock = testStoreBlock;
        fileReadBuffer = testFileBuffer;
        responseQueueBlock = testQueueBlock;
        stopOnCarrierLost = 0;
        dir = std::filesystem::current_path().string();
        CopyText(workDir, dir.c_str(), PATH_SIZE);
        CopyText(settingsPath, (dir + "/KOVLAN.INI").c_str(), PATH_SIZE);
        Settings.Port = 1;
        Settings.Baud = 921600;
        ASSERT_TRUE(peer.Start());
        WriteFileText(dir + "/KOVLAN.INI", "[Ports]\nCOM1=" + peer.Path() + "\n");
        LinkSetCallback(TestLinkEvent, 0);
        LinkSetStats(&LinkStats);
        int16_t acx = 0;
        ASSERT_EQ(LinkOpen(1, 921600, TxQueueSize(), 16384, &acx), 0);
        portOpen = true;
        OpenLogFiles();
    }
    void TearDown() override {
        CloseLogFiles();
        if (portOpen) LinkClose();
        peer.Stop();
        ReceiverState = 0;
    }
    virtual uint16_t TxQueueSize() { return 4096; }

    // Runs the event pump until cond holds; false after `ms` milliseconds.
    bool PumpUntil(const std::function<bool()>& cond, int ms = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            PumpEvents();
        }
        return true;
    }
    // Waits (pumping) until the peer has received at least n bytes.
    bool WaitReceived(size_t n, int ms = 5000) {
        return PumpUntil([&] { return peer.Received().size() >= n; }, ms);
    }

    // The TXT rows written so far (closes and reopens the log files).
    std::vector<std::string> TxtRows() {
        CloseLogFiles();
        std::string text = ReadFileText(dir + "/KOV_COM1.TXT");
        OpenLogFiles();
        std::vector<std::string> rows;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            rows.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return rows;
    }
    // Every line of the on-screen log.
    std::vector<std::string> ScreenLines() { return ::ScreenLines(); }

    PtyPeer peer;
    std::string dir;
    bool portOpen = false;
};

// Frames built independently of the program's senders.
inline void PutLe(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetLe(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
inline uint32_t CrcOf(const uint8_t* p, size_t n, uint32_t start = 0xFFFFFFFFu) {
    uint32_t r = start;
    while (n > 0) {
        uint16_t piece = n > 60000 ? 60000 : static_cast<uint16_t>(n);
        Crc32Update(&r, p, piece);
        p += piece;
        n -= piece;
    }
    return r;
}
inline void PutField(Bytes& b, size_t at, const std::string& text) {
    for (size_t i = 0; i < 16 && i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}
inline Bytes HeaderFrame(uint32_t stamp, uint32_t size, const std::string& name) {
    Bytes b(29, 0);
    b[0] = 0x01;
    b[1] = 'K';
    b[2] = 'O';
    b[3] = 'V';
    PutLe(b, 4, stamp);
    PutLe(b, 8, size);
    PutField(b, 12, name);
    b[28] = 0x02;
    return b;
}
// Header, data and a trailer whose CRC covers header bytes 4..28, the data and ETX.
inline Bytes FileFrames(uint32_t stamp, const Bytes& data, const std::string& name) {
    Bytes b = HeaderFrame(stamp, static_cast<uint32_t>(data.size()), name);
    b.insert(b.end(), data.begin(), data.end());
    uint32_t crc = CrcOf(b.data() + 4, b.size() - 4);
    uint8_t etx = 0x03;
    crc = CrcOf(&etx, 1, crc);
    Bytes trailer(5, 0);
    trailer[0] = 0x03;
    PutLe(trailer, 1, crc);
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}
inline Bytes SyncFrame(uint32_t stamp, uint8_t v1, uint8_t v2) {
    Bytes b(12, 0);
    b[0] = 0x16;
    b[1] = '^';
    PutLe(b, 2, stamp);
    b[6] = v1;
    b[7] = v2;
    PutLe(b, 8, CrcOf(b.data(), 8));
    return b;
}
inline Bytes ResultFrame(uint32_t bytes, uint32_t ms, uint32_t bps, const std::string& name, const std::string& event,
                         const std::string& remarks) {
    Bytes b(66, 0);
    b[0] = 0x06;
    b[1] = '<';
    PutLe(b, 2, bytes);
    PutLe(b, 6, ms);
    PutLe(b, 10, bps);
    PutField(b, 14, name);
    PutField(b, 30, event);
    PutField(b, 46, remarks);
    PutLe(b, 62, CrcOf(b.data(), 62));
    return b;
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
inline Bytes Pattern(size_t n, uint32_t seed) {
    // Data that holds no frame start bytes, so it is never taken for a frame
    // when a receiver hunts through it.
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        uint8_t v = static_cast<uint8_t>(x >> 16);
        if (v == 0x01 || v == 0x06 || v == 0x16) v = 0x41;
        b[i] = v;
    }
    return b;
}
