// The outcome of a test: the worst cause decides the status, and the counts
// follow what was reported.
#include <gtest/gtest.h>

#include <vector>

#include "app/test_state.h"
#include "engine/outcome.h"
#include "settings/settings.h"

namespace {

struct StatusCase {
    std::vector<int16_t> faults;  // in the order they were reported
    int16_t status;
};

}  // namespace

TEST(Outcome, TheWorstCauseDecidesTheStatus) {
    const StatusCase cases[] = {
        {{}, STATUS_OK},
        {{STATUS_FAILED}, STATUS_FAILED},
        {{STATUS_FAILED, STATUS_SILENT}, STATUS_SILENT},
        {{STATUS_SILENT, STATUS_FAILED}, STATUS_SILENT},
        {{STATUS_TIMEOUT, STATUS_SILENT, STATUS_FAILED}, STATUS_TIMEOUT},
        {{STATUS_PORT, STATUS_TIMEOUT}, STATUS_PORT},
    };
    for (const StatusCase& c : cases) {
        OutcomeReset();
        for (int16_t f : c.faults) OutcomeFault(f, "*** a fault ***");
        EXPECT_EQ(Outcome.status, c.status) << testing::PrintToString(c.faults);
    }
}

TEST(Outcome, CountsFollowTheReports) {
    OutcomeReset();
    OutcomeSetPass(2);
    OutcomeFileReceived("a.dat", 100, 10, 100000);
    OutcomeFileAnswered("Sent", "b.dat", 200, 10, 200000, "", 1);
    OutcomeFileAnswered("Sent", "c.dat", 300, 10, 300000, "", 2);
    EXPECT_EQ(Outcome.status, STATUS_OK);
    OutcomeFileFault("*** File not found: /w/d.dat ***");
    OutcomeReceiveError("*** Receive Error: Bad frame check sequence ***");
    OutcomeFileLost("e1.dat", 100, 2);
    OutcomeFileLost("e2.dat", 100, 2);
    OutcomeEvent("*** Slave list cut short at e.dat ***");
    EXPECT_EQ(Outcome.received, 1u);
    EXPECT_EQ(Outcome.sent, 2u);
    EXPECT_EQ(Outcome.failed, 3u);
    EXPECT_EQ(Outcome.receiveErrors, 1u);
    EXPECT_EQ(Outcome.pass, 2);
    EXPECT_EQ(Outcome.status, STATUS_FAILED);
    uint32_t low, median, high;
    OutcomeRates(&low, &median, &high);
    EXPECT_EQ(low, 100000u);
    EXPECT_EQ(median, 200000u);
    EXPECT_EQ(high, 300000u);

    OutcomeReset();
    OutcomeRates(&low, &median, &high);
    EXPECT_EQ(low + median + high, 0u);
    EXPECT_EQ(Outcome.failed, 0u);
    EXPECT_EQ(Outcome.status, STATUS_OK);
}

namespace {

struct LeftCase {
    const char* name;
    bool slave;
    uint16_t passes;         // the test's passes
    uint32_t listNames;      // names in the list
    uint16_t pass;           // the pass under way
    uint32_t takenBefore;    // names taken in the passes before
    uint32_t takenThisPass;  // names taken in the pass under way
    uint32_t answered;
    uint32_t faults;
    bool stoppedBySignal;
    int16_t worstCause;  // the status the faults gave
    uint32_t left;
    int16_t status;
};

}  // namespace

TEST(Outcome, FilesLeftAndTheStatusOfAStoppedTest) {
    const LeftCase cases[] = {
        // Every file through: nothing left, and a signal at the very end
        // does not make the test short of anything.
        {"AllThrough", false, 2, 3, 2, 3, 3, 6, 0, false, STATUS_OK, 0, STATUS_OK},
        {"AllThroughThenSignal", false, 2, 3, 2, 3, 3, 6, 0, true, STATUS_OK, 0, STATUS_OK},
        // Stopped in the first file of two passes of two files.
        {"FirstFileOfTwoPasses", false, 2, 2, 1, 0, 1, 0, 0, true, STATUS_OK, 4, STATUS_STOPPED},
        // In the second pass: one file refused, the next under way when the
        // signal came, the last not begun.
        {"SecondPass", false, 2, 3, 2, 3, 2, 3, 1, true, STATUS_FAILED, 2, STATUS_STOPPED},
        // Files left after a fault that ended the test, without a signal.
        {"EndedByAFault", false, 1, 3, 1, 0, 2, 1, 1, false, STATUS_FAILED, 1, STATUS_FAILED},
        // A slave cannot count the master's files; stopped, it is short of the
        // master's test whatever it received.
        {"Slave", true, 1, 0, 1, 0, 0, 0, 0, true, STATUS_OK, 0, STATUS_STOPPED},
        {"SlaveNotStopped", true, 1, 0, 1, 0, 0, 0, 0, false, STATUS_OK, 0, STATUS_OK},
    };
    for (const LeftCase& c : cases) {
        TestFlags = TestFlagsRecord{};
        TestFlags.slaveMode = c.slave ? 1 : 0;
        Settings.PassCount = c.passes;
        OutcomeReset();
        if (c.listNames != 0) {
            for (uint16_t p = 1; p < c.pass; ++p) OutcomeListRead(c.listNames);
            for (uint32_t i = 0; i < c.takenBefore; ++i) OutcomeNameTaken();
            OutcomeListRead(c.listNames);
            for (uint32_t i = 0; i < c.takenThisPass; ++i) OutcomeNameTaken();
        }
        OutcomeSetPass(c.pass);
        for (uint32_t i = 0; i < c.answered; ++i) OutcomeFileAnswered("Sent", "f.dat", 100, 10, 100000, "", c.pass);
        for (uint32_t i = 0; i < c.faults; ++i) OutcomeFileFault("*** File not found: /w/g.dat ***");
        if (c.worstCause > Outcome.status) OutcomeFault(c.worstCause, "*** a fault ***");
        Outcome.stoppedBySignal = c.stoppedBySignal;
        EXPECT_EQ(OutcomeFilesLeft(), c.left) << c.name;
        EXPECT_EQ(OutcomeRunStatus(), c.status) << c.name;
    }
    TestFlags = TestFlagsRecord{};
}
