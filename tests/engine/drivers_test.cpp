// The master driver run in-process against a scripted peer: what it puts on
// the line before the first sync reply, whatever an earlier test left in the
// shared flags, and which of the peer's result frames it takes as answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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
std::string ResultFrame(const std::string& event, const std::string& name, uint32_t bytes, uint32_t ms,
                        uint32_t bps) {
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
