// The master driver run in-process against a peer that never answers: what it
// puts on the line before the first sync reply, whatever an earlier test left
// in the shared flags.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/shell.h"
#include "app/test_state.h"
#include "engine/drivers.h"
#include "settings/settings.h"
#include "tests/events/scripted_peer.h"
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
