// The outcome of a test: the worst cause decides the status, and the counts
// follow what was reported.
#include <gtest/gtest.h>

#include <vector>

#include "engine/outcome.h"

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
    OutcomeFilesUnanswered(0);
    OutcomeFilesUnanswered(2);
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
