// Sending one file, as the peer sees it on the line, and the timed wait.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/file_list.h"
#include "engine/send_file.h"
#include "tests/engine/pty_link.h"

namespace {

class SendFileTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // As in a test: the receiver runs, and its reads are what let the
        // serial layer notice that the transmit queue has run empty.
        ReceiverState = 1;
    }
    std::string MakeFile(const std::string& name, const Bytes& content) {
        std::string path = dir + "/" + name;
        WriteFileText(path, std::string(content.begin(), content.end()));
        return path;
    }
    // Header, data and trailer as the sender must put them on the line.
    void ExpectFileOnWire(const Bytes& wire, size_t at, const Bytes& content, const std::string& field) {
        ASSERT_GE(wire.size(), at + 29 + content.size() + 5);
        Bytes got(wire.begin() + at, wire.begin() + at + 29 + content.size() + 5);
        EXPECT_EQ(got[0], 0x01);
        EXPECT_EQ(GetLe(got, 8), content.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&got[12]), 16), field);
        EXPECT_EQ(got[28], 0x02);
        EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin() + 29));
        size_t t = 29 + content.size();
        EXPECT_EQ(got[t], 0x03);
        EXPECT_EQ(GetLe(got, t + 1), CrcOf(got.data() + 4, 25 + content.size() + 1));
    }
    void ExpectTxRowReset() {
        EXPECT_EQ(TestFlags.sendingFile, 0);
        EXPECT_EQ(StatusCells.name[ROW_TX][0], '\0');
        EXPECT_EQ(StatusCells.bps[ROW_TX], 0u);
        EXPECT_EQ(StatusCells.kbytes[ROW_TX], 0u);
        EXPECT_EQ(CellDirty(ROW_TX, CELL_NAME), 0xFFFF);
        EXPECT_EQ(CellDirty(ROW_TX, CELL_BAR), 0xFFFF);
        EXPECT_EQ(CellDirty(ROW_TX, CELL_LAMP), 0xFFFF);
    }
    // The lines of the LOG file so far (closes and reopens the log files).
    std::vector<std::string> LogFileLines() {
        CloseLogFiles();
        std::string text = ReadFileText(dir + "/KOV_COM1.LOG");
        OpenLogFiles();
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return lines;
    }
    // A refused file: the box, the same text as one line in the LOG file and
    // on screen, the stop flag, and the TX cells left as they were.
    void ExpectRefused(const std::string& path, const std::string& what) {
        StatusCells.name[ROW_TX][0] = 'k';
        CellDirty(ROW_TX, CELL_NAME) = 0;
        size_t lines = LineStore.lineCount;
        testing::internal::CaptureStderr();
        SendFile(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "KOVCOM: " + what + ": " + path + "\n");
        EXPECT_EQ(TestFlags.stopRequested, 1);
        EXPECT_EQ(StatusCells.name[ROW_TX][0], 'k');
        EXPECT_EQ(CellDirty(ROW_TX, CELL_NAME), 0);
        std::string line = "*** " + what + ": " + path + " ***";
        std::vector<std::string> screen = ScreenLines();
        ASSERT_EQ(screen.size(), lines + 1);
        EXPECT_EQ(screen.back(), line);
        std::vector<std::string> log = LogFileLines();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), line);
        TestFlags.stopRequested = 0;
    }
    // Pumps until the peer has seen nothing new for a while, so whatever was
    // queued has gone out.
    Bytes Drained() {
        size_t before = peer.Received().size();
        for (int i = 0; i < 50; ++i) {
            WaitMs(40);
            size_t now = peer.Received().size();
            if (now == before) break;
            before = now;
        }
        return peer.Received();
    }
    static size_t OpenDescriptors() {
        size_t n = 0;
        for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++n;
        }
        return n;
    }
};

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

std::string NulPadded(const std::string& s) { return s + std::string(16 - s.size(), '\0'); }

// What the TX name cell and sendingFile say while bytes go out.
std::string txNameSeen;
int16_t sendingSeen = 0;
int16_t WatchTx(uint32_t user, int16_t event) {
    if (event == TxActive) {
        txNameSeen = StatusCells.name[ROW_TX];
        sendingSeen = TestFlags.sendingFile;
    }
    return TestLinkEvent(user, event);
}

}  // namespace

TEST_F(SendFileTest, EmptyFileGivesHeaderAndTrailer) {
    std::string path = MakeFile("empty.bin", {});
    SendFile(path.c_str());
    ASSERT_TRUE(WaitReceived(34));
    Bytes wire = peer.Received();
    EXPECT_EQ(wire.size(), 34u);
    ExpectFileOnWire(wire, 0, {}, NulPadded("empty.bin"));
    ExpectTxRowReset();
    EXPECT_EQ(TestFlags.stopRequested, 0);
}

TEST_F(SendFileTest, FilesOfOneAndSeveralChunks) {
    struct Case {
        size_t size;
    } cases[] = {{30000}, {30001}, {65000}};
    size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes content = RandomBytes(c.size, static_cast<unsigned>(c.size));
        std::string path = MakeFile("f.bin", content);
        SendFile(path.c_str());
        ASSERT_TRUE(WaitReceived(at + 29 + c.size + 5, 10000));
        Bytes wire = peer.Received();
        ExpectFileOnWire(wire, at, content, NulPadded("f.bin"));
        at += 29 + c.size + 5;
        EXPECT_EQ(wire.size(), at);
        ExpectTxRowReset();
    }
}

TEST_F(SendFileTest, MissingFileShowsTheBoxAndSendsNothing) {
    std::string path = dir + "/missing.bin";
    ExpectRefused(path, "File not found");
    SendSync('-', '-');
    ASSERT_TRUE(WaitReceived(12));
    EXPECT_EQ(peer.Received().size(), 12u);  // only the sync
}

TEST_F(SendFileTest, ListNameIsShownLowerCasedButOpenedAsWritten) {
    Bytes content = RandomBytes(100, 1);
    MakeFile("Mixed.BIN", content);
    WriteFileText(dir + "/KOVLAN.TXT", "Mixed.BIN\n");
    CopyText(Settings.FileList, (dir + "/KOVLAN.TXT").c_str(), FILE_LIST_SIZE);
    OpenFileList();
    char name[PATH_SIZE];
    ASSERT_EQ(NextFileName(name), 1);
    LinkSetCallback(WatchTx, 0);
    SendFile(name);
    EXPECT_EQ(TestFlags.stopRequested, 0);
    ASSERT_TRUE(WaitReceived(29 + 100 + 5));
    ExpectFileOnWire(peer.Received(), 0, content, NulPadded("mixed.bin"));
    EXPECT_EQ(txNameSeen, "mixed.bin");
    EXPECT_EQ(sendingSeen, 1);
}

TEST_F(SendFileTest, LongNamePartIsCutForFrameAndCell) {
    std::string name = "a-name-of-twenty.bin";
    Bytes content = RandomBytes(10, 2);
    std::string path = MakeFile(name, content);
    LinkSetCallback(WatchTx, 0);
    SendFile(path.c_str());
    ASSERT_TRUE(WaitReceived(29 + 10 + 5));
    ExpectFileOnWire(peer.Received(), 0, content, name.substr(0, 16));
    EXPECT_EQ(txNameSeen, name.substr(0, 15));
}

TEST_F(SendFileTest, StopInTheMiddleLeavesTheTrailerOut) {
    // The peer's modem reports a lost carrier once 5000 bytes have arrived;
    // the handler stops the test, as it does on a master.
    stopOnCarrierLost = 1;
    const std::string noCarrier = "\r\nNO CARRIER\r\n";
    peer.SendAfter(5000, Bytes(noCarrier.begin(), noCarrier.end()));
    Bytes content = RandomBytes(90000, 3);
    std::string path = MakeFile("big.bin", content);
    size_t descriptors = OpenDescriptors();
    SendFile(path.c_str());
    EXPECT_EQ(TestFlags.stopRequested, 1);
    ExpectTxRowReset();
    EXPECT_EQ(OpenDescriptors(), descriptors);  // the file was closed

    // What is on the line is the start of header and data, no more.
    Bytes expected = HeaderFrame(0, 90000, "big.bin");
    expected.insert(expected.end(), content.begin(), content.end());
    TestFlags.stopRequested = 0;
    size_t before = 0;
    for (int i = 0; i < 50; ++i) {  // let the queue drain
        WaitMs(20);
        size_t now = peer.Received().size();
        if (now == before) break;
        before = now;
    }
    Bytes wire = peer.Received();
    ASSERT_GT(wire.size(), 5000u);
    ASSERT_LT(wire.size(), expected.size());
    EXPECT_TRUE(std::equal(wire.begin() + 29, wire.end(), expected.begin() + 29));
}

TEST_F(SendFileTest, StopWhileWaitingForTheIdleTransmitterSendsNoHeader) {
    stopOnCarrierLost = 1;
    TestFlags.transmitterIdle = 0;
    const std::string noCarrier = "\r\nNO CARRIER\r\n";
    peer.Send(Bytes(noCarrier.begin(), noCarrier.end()));
    std::string path = MakeFile("w.bin", RandomBytes(100, 4));
    size_t descriptors = OpenDescriptors();
    SendFile(path.c_str());
    EXPECT_EQ(TestFlags.stopRequested, 1);
    ExpectTxRowReset();
    EXPECT_EQ(OpenDescriptors(), descriptors);
    TestFlags.stopRequested = 0;
    SendSync('-', '-');
    ASSERT_TRUE(WaitReceived(12));
    EXPECT_EQ(peer.Received().size(), 12u);
}

TEST_F(SendFileTest, LostLinkWhileWaitingStillSendsTheFile) {
    TestFlags.transmitterIdle = 0;
    TestFlags.disconnected = 1;
    Bytes content = RandomBytes(500, 5);
    std::string path = MakeFile("d.bin", content);
    SendFile(path.c_str());
    ASSERT_TRUE(WaitReceived(29 + 500 + 5));
    ExpectFileOnWire(peer.Received(), 0, content, NulPadded("d.bin"));
}

TEST_F(SendFileTest, AnythingButARegularFileIsNotFound) {
    // A FIFO with no writer would block an ordinary open for ever; the guard
    // frees such an open after a while so the test fails instead of hanging.
    FifoGuard fifo(dir + "/pipe.bin", 2000);
    std::filesystem::create_directory(dir + "/adir");
    for (const std::string& path : {dir + "/pipe.bin", dir + "/adir", std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        size_t descriptors = OpenDescriptors();
        ExpectRefused(path, "File not found");
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    SendSync('-', '-');
    ASSERT_TRUE(WaitReceived(12));
    EXPECT_EQ(Drained().size(), 12u);  // only the sync: no header went out
}

namespace {

// Runs once, on the first TxActive after it is set: the header of the file
// is then on its way and the first chunk has been read.
std::function<void()> atHeader;
int16_t RunAtHeader(uint32_t user, int16_t event) {
    if (event == TxActive && atHeader) {
        std::function<void()> action = std::move(atHeader);
        atHeader = nullptr;
        action();
    }
    return TestLinkEvent(user, event);
}

}  // namespace

TEST_F(SendFileTest, FileThatChangesWhileSentKeepsToTheSizeFoundAtOpen) {
    // The header announces the size at open time: exactly that many bytes
    // follow, or, when the file ends early, the test stops without a trailer.
    struct Case {
        const char* what;
        size_t size;
        size_t changedTo;
        size_t dataSent;  // data bytes on the line after the header
        bool complete;    // trailer sent, no box
    } cases[] = {
        {"grows", 40000, 90000, 40000, true},
        {"shrinks inside the second chunk", 90000, 40000, 30000, false},
        {"shrinks to the end of the first chunk", 40000, 30000, 30000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkSetCallback(RunAtHeader, 0);
        size_t at = Drained().size();  // what earlier cases put on the line

        Bytes content = RandomBytes(std::max(c.size, c.changedTo), static_cast<unsigned>(c.size));
        std::string path = MakeFile("c.bin", Bytes(content.begin(), content.begin() + c.size));
        atHeader = [&] {
            if (c.changedTo > c.size)
                WriteFileText(path, std::string(content.begin(), content.end()));
            else
                std::filesystem::resize_file(path, c.changedTo);
        };
        testing::internal::CaptureStderr();
        SendFile(path.c_str());
        std::string box = testing::internal::GetCapturedStderr();
        EXPECT_EQ(atHeader, nullptr) << "the file was never changed";
        ExpectTxRowReset();
        EXPECT_EQ(TestFlags.stopRequested, c.complete ? 0 : 1);
        TestFlags.stopRequested = 0;
        Bytes all = Drained();
        Bytes wire(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        if (c.complete) {
            EXPECT_EQ(box, "");
            EXPECT_EQ(wire.size(), 29 + c.size + 5);
            ExpectFileOnWire(wire, 0, Bytes(content.begin(), content.begin() + c.size), NulPadded("c.bin"));
        } else {
            EXPECT_EQ(box, "KOVCOM: File read error: " + path + "\n");
            std::vector<std::string> screen = ScreenLines();
            ASSERT_FALSE(screen.empty());
            EXPECT_EQ(screen.back(), "*** File read error: " + path + " ***");
            ASSERT_EQ(wire.size(), 29 + c.dataSent);
            EXPECT_EQ(GetLe(wire, 8), c.size);
            EXPECT_TRUE(std::equal(wire.begin() + 29, wire.end(), content.begin()));
        }
    }
}

TEST_F(SendFileTest, FileTooLargeForTheSizeFieldIsRefusedBeforeAnyByte) {
    // Sparse files: only their size matters, nothing is written to disk.
    const uint64_t limit = (uint64_t{1} << 32) - 34;  // size + 34 no longer fits 32 bits
    LinkSetCallback(RunAtHeader, 0);
    for (uint64_t size : {limit, limit + 1, (uint64_t{1} << 32) + 100, uint64_t{1} << 40}) {
        SCOPED_TRACE(size);
        std::string path = dir + "/huge.bin";
        WriteFileText(path, "");
        std::filesystem::resize_file(path, size);
        size_t descriptors = OpenDescriptors();
        // Should a header go out after all, the test stops there rather than
        // sending gigabytes.
        atHeader = [] { TestFlags.stopRequested = 1; };
        ExpectRefused(path, "File too large");
        EXPECT_NE(atHeader, nullptr) << "a header went out";
        atHeader = nullptr;
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    EXPECT_EQ(Drained().size(), 0u);

    // One byte less still fits: its header announces the whole size (the
    // test stops once the header is on its way).
    std::string path = dir + "/largest.bin";
    WriteFileText(path, "");
    std::filesystem::resize_file(path, limit - 1);
    atHeader = [] { TestFlags.stopRequested = 1; };
    SendFile(path.c_str());
    TestFlags.stopRequested = 0;
    Bytes wire = Drained();
    ASSERT_GE(wire.size(), 29u);
    EXPECT_EQ(wire[0], 0x01);
    EXPECT_EQ(GetLe(wire, 8), static_cast<uint32_t>(limit - 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&wire[12]), 16), NulPadded("largest.bin"));
}

TEST_F(SendFileTest, WaitMsWaitsAndStops) {
    uint32_t start = ClockMs();
    WaitMs(30);
    EXPECT_GE(ClockMs() - start, 30u);  // a lower bound only
    TestFlags.stopRequested = 1;
    WaitMs(0xFFFFFFF0u);  // returns after one pump because of the stop
    EXPECT_EQ(TestFlags.stopRequested, 1);
}
