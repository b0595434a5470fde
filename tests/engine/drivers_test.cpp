// The master driver run in-process against a scripted peer: what it puts on
// the line before the first sync reply, whatever an earlier test left in the
// shared flags, and which of the peer's result frames it takes as answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "app/test_state.h"
#include "engine/drivers.h"
#include "engine/frames.h"
#include "engine/outcome.h"
#include "settings/settings.h"
#include "tests/engine/pty_peer.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

void NoteCloseRequestSignal();

namespace {

class SilentPeer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StartProgram(""), 1);
        ASSERT_TRUE(peer.Start());
        WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + peer.Path() + "\n");
        WriteFileText("F1.DAT", std::string(500, 'x'));
        WriteFileText("list.txt", "F1.DAT\n");
        Settings.Port = 1;
        Settings.Baud = 921600;
        Settings.ConnectMode = 0;
        Settings.Bidirectional = 0;
        Settings.PassCount = 1;
        CopyText(Settings.FileList, (TestDir() + "/work/list.txt").c_str(), sizeof Settings.FileList);
    }
    void TearDown() override { peer.Stop(); }

    // Runs a master test that a close request ends after `ms`.
    void RunMasterFor(int ms) {
        std::thread closer([ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            NoteCloseRequestSignal();
        });
        RunMaster();
        closer.join();
    }
    ScriptedPeer peer;
};

}  // namespace

TEST_F(SilentPeer, TheMasterWaitsForTheFirstSyncReply) {
    RunMasterFor(800);
    EXPECT_EQ(peer.Received().size(), 12u) << "only the opening sync goes out before its reply";
    EXPECT_EQ(TestFlags.testRunning, 0);
}

TEST_F(SilentPeer, ALinkLossLeftOverFromAnEarlierTestDoesNotEndTheFirstSyncWait) {
    // A second Stop that cut an earlier slave's hang-up short leaves the
    // flag set; a direct master test must still wait for its sync reply.
    TestFlags.disconnected = 1;
    RunMasterFor(800);
    EXPECT_EQ(peer.Received().size(), 12u) << "the master sent its file without a sync reply";
    EXPECT_EQ(TestFlags.disconnected, 0);
}

TEST_F(SilentPeer, AStoppedDialSendsNoSyncAndHangsUp) {
    // A modem that takes its set-up and then dials for ever: the Stop ends
    // the dial, and the modem, still in command mode, gets the hang-up
    // string next, not the opening sync typed into it.
    Settings.ConnectMode = 3;
    peer.Then(15, "AT&F W1 S37=15\r\r\nOK\r\n");
    peer.Then(38, "ATH S0=0\r\r\nOK\r\n");
    RunMasterFor(1200);
    EXPECT_EQ(peer.Received(), "AT&F W1 S37=15\rATDT 555-1212\rATH S0=0\r");
    EXPECT_EQ(TestFlags.testRunning, 0);
}

namespace {

// A sync frame as a slave answers ("-", "-"); its stamp is of no matter here.
std::string SyncAnswer() {
    std::string b(12, '\0');
    b[0] = 0x16;
    b[1] = '^';
    b[6] = '-';
    b[7] = '-';
    uint32_t crc;
    Crc32Init(&crc);
    Crc32Update(&crc, reinterpret_cast<const uint8_t*>(b.data()), 8);
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<char>(crc >> (8 * i));
    return b;
}

}  // namespace

TEST_F(SilentPeer, AFileTheFarEndNeverAnswersHoldsTheMasterOnlyWhileTheLineIsQuiet) {
    // The slave answers both syncs but not the file (it failed its check
    // there): after the closing sync's answer the master waits for that
    // result only while bytes come, not the 2 x 4.3 s + 5 s the file's size
    // would allow.
    const size_t size = 50000;
    WriteFileText("F1.DAT", std::string(size, 'x'));
    Settings.Baud = 115200;
    const std::string answer = SyncAnswer();
    peer.Then(12, answer);
    peer.Then(12 + 29 + size + 5 + 12, answer);
    auto start = std::chrono::steady_clock::now();
    RunMaster();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(peer.Received().size(), 12 + 29 + size + 5 + 12) << "the whole file and both syncs went out";
    const double line = size * 10.0 / 115200;
    EXPECT_GT(took, line + 1.9) << "the master did not wait for the answer at all";
    EXPECT_LT(took, line + 4.0) << "the master waited for an answer long after the line went quiet";
    EXPECT_EQ(TestFlags.testRunning, 0);
    // The file never answered failed, and the run says so.
    EXPECT_EQ(Outcome.lost, 1u);
    EXPECT_EQ(Outcome.failed, 1u);
    EXPECT_EQ(Outcome.status, STATUS_FAILED);
}

namespace {

// A result frame as a slave sends it, with the given figures.
std::string ResultFrame(const std::string& event, const std::string& name, uint32_t bytes, uint32_t ms, uint32_t bps) {
    std::string b(66, '\0');
    b[0] = 0x06;
    b[1] = '<';
    const uint32_t figures[3] = {bytes, ms, bps};
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i) b[2 + 4 * f + i] = static_cast<char>(figures[f] >> (8 * i));
    b.replace(14, name.size(), name);
    b.replace(30, event.size(), event);
    uint32_t crc;
    Crc32Init(&crc);
    Crc32Update(&crc, reinterpret_cast<const uint8_t*>(b.data()), 62);
    for (int i = 0; i < 4; ++i) b[62 + i] = static_cast<char>(crc >> (8 * i));
    return b;
}

}  // namespace

TEST_F(SilentPeer, ResultFramesThatAnswerNoFileSentAreProtocolErrorsNotRecords) {
    // Once the file is on the line the peer sends a frame for a file never
    // sent, one for f1.dat with forged figures, then the true answer.
    const size_t fileOnLine = 29 + 500 + 5;
    peer.Then(12, SyncAnswer());
    peer.Then(12 + fileOnLine, ResultFrame("Received", "never-sent.bin", 4000000, 1000, 40000) +
                                   ResultFrame("Sent", "f1.dat", 0xFFFFFFFFu, 1, 0xFFFFFFFFu) +
                                   ResultFrame("Sent", "f1.dat", 534, 6, 89000));
    peer.Then(12 + fileOnLine + 12, SyncAnswer());
    RunMaster();

    const std::string txt = ReadFileText("KOV_COM1.TXT");
    const std::string record = "\r\nSent\tf1.dat\t534\t0.006\t89000\t\r\n";
    EXPECT_NE(txt.find(record), std::string::npos) << txt;
    EXPECT_EQ(txt.find("Sent\t"), txt.rfind("Sent\t")) << "one record only\n" << txt;
    EXPECT_EQ(txt.find("never-sent"), std::string::npos) << txt;
    const std::string log = ReadFileText("KOV_COM1.LOG");
    EXPECT_NE(log.find("*** Result for a file not sent: never-sent.bin ***\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("*** Result for a file not sent: f1.dat ***\r\n"), std::string::npos) << log;
    size_t summary = log.find("Summary: 1 files");
    ASSERT_NE(summary, std::string::npos) << log;
    const std::string line = log.substr(summary, log.find("\r\n", summary) - summary);
    EXPECT_NE(line.find(" 89,000 bps mean; received=0 sent=1 "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "protocol_errors=2") << line;
    EXPECT_EQ(Outcome.status, STATUS_FAILED);
}

namespace {

// What the master puts on the line, made readable: a sync frame as
// "[sync" and its two value bytes "]", a file as "[file" and its size "]",
// and the modem's commands as they are.
std::string LineShape(const std::string& sent) {
    std::string shape;
    size_t at = 0;
    while (at < sent.size()) {
        const uint8_t first = static_cast<uint8_t>(sent[at]);
        if (first == FRAME_SYN && at + 12 <= sent.size()) {
            shape += std::string("[sync ") + sent[at + 6] + sent[at + 7] + "]";
            at += 12;
        } else if (first == FRAME_SOH && at + HEADER_FRAME_SIZE <= sent.size()) {
            uint32_t size = 0;
            for (int i = 0; i < 4; ++i) {
                size |= static_cast<uint32_t>(static_cast<uint8_t>(sent[at + 8 + i])) << (8 * i);
            }
            shape += "[file " + std::to_string(size) + "]";
            at += HEADER_FRAME_SIZE + size + 5;
        } else {
            shape += sent[at++];
        }
    }
    return shape;
}

// One thing the master sends in a call and the scripted modem's and slave's
// reply once it is all in.
struct Sent {
    std::string shape;  // as LineShape shows it
    size_t bytes;       // its length on the line
    std::string reply;
};

const std::string MODEM_OK = "\r\nOK\r\n";

// A call of the master's from the dial to its hang-up, for the given files
// (500 bytes each), each answered by a result frame; the sync's second value
// byte is the connect mode.
std::vector<Sent> Call(char mode, const std::vector<std::string>& files) {
    std::vector<Sent> call = {
        {"AT&F W1 S37=15\r", 15, MODEM_OK},
        {"ATDT 555-1212\r", 14, "\r\nCONNECT 921600\r\n"},
        {std::string("[sync S") + mode + "]", 12, SyncAnswer()},
    };
    for (const std::string& file : files) {
        call.push_back({"[file 500]", 534, ResultFrame("Sent", file, 534, 6, 89000)});
    }
    call.push_back({"[sync X-]", 12, SyncAnswer()});
    call.push_back({"+++", 3, MODEM_OK});
    call.push_back({"ATH S0=0\r", 9, MODEM_OK});
    return call;
}

struct CallEndCase {
    const char* name;
    uint16_t mode;
    std::vector<std::vector<std::string>> calls;  // the files of each call
};

void PrintTo(const CallEndCase& c, std::ostream* os) { *os << c.name; }

class CallEnd : public SilentPeer, public testing::WithParamInterface<CallEndCase> {
protected:
    // Runs a master test to its end, closing it should it still run after
    // `limitMs` (a master whose peer stops answering waits for ever).
    void RunMasterWithin(int limitMs) {
        std::atomic<bool> done{false};
        std::thread closer([&done, limitMs] {
            for (int waited = 0; waited < limitMs && !done; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!done) NoteCloseRequestSignal();
        });
        RunMaster();
        done = true;
        closer.join();
    }
};

}  // namespace

TEST_P(CallEnd, EachCallEndsWithTheClosingSyncTheAnswersAndTheHangUp) {
    // Two files, one pass: a call for each file in connect mode 1, one call
    // for the pass in mode 2. Each call ends with its closing sync, the
    // answers to its files and the modem's escape and hang-up; the test ends
    // with one more hang-up string to a modem already on hook.
    const CallEndCase& c = GetParam();
    Settings.ConnectMode = c.mode;
    WriteFileText("F2.DAT", std::string(500, 'y'));
    WriteFileText("list.txt", "F1.DAT\nF2.DAT\n");
    std::vector<Sent> script;
    for (const std::vector<std::string>& files : c.calls) {
        std::vector<Sent> call = Call(static_cast<char>('0' + c.mode), files);
        script.insert(script.end(), call.begin(), call.end());
    }
    script.push_back({"ATH S0=0\r", 9, MODEM_OK});
    std::string expected;
    size_t bytes = 0;
    for (const Sent& s : script) {
        expected += s.shape;
        bytes += s.bytes;
        peer.Then(bytes, s.reply);
    }
    RunMasterWithin(30000);

    EXPECT_EQ(LineShape(peer.Received()), expected);
    EXPECT_EQ(peer.Received().size(), bytes);
    const std::string txt = ReadFileText("KOV_COM1.TXT");
    EXPECT_NE(txt.find("\r\nSent\tf1.dat\t534\t0.006\t89000\t\r\n"), std::string::npos) << txt;
    EXPECT_NE(txt.find("\r\nSent\tf2.dat\t534\t0.006\t89000\t\r\n"), std::string::npos) << txt;
    EXPECT_EQ(ReadFileText("KOV_COM1.LOG").find("*** Carrier Lost"), std::string::npos);
    EXPECT_EQ(Outcome.lost, 0u);
    EXPECT_EQ(Outcome.status, STATUS_OK);
    EXPECT_EQ(TestFlags.testRunning, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CallEnd,
                         testing::Values(CallEndCase{"ACallPerFile", 1, {{"f1.dat"}, {"f2.dat"}}},
                                         CallEndCase{"ACallPerPass", 2, {{"f1.dat", "f2.dat"}}}),
                         [](const testing::TestParamInfo<CallEndCase>& info) { return info.param.name; });
