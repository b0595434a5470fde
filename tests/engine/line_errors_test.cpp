// What the line did: line errors a device reports (fed through the driver's
// seam, since a pseudo-terminal has no error counters) give a line after the
// record of the file they hit, and the test summary counts them; receive
// errors are counted by kind.
#include <string>

#include "engine/outcome.h"
#include "engine/summary.h"
#include "platform/comm/comm.h"
#include "tests/engine/pty_link.h"

namespace {

class LineErrors : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        OutcomeReset();
        ReceiverState = 1;
    }
    bool Feed(const Bytes& stream) {
        TestFlags.syncReceived = 0;
        peer.Send(Concat({stream, SyncFrame(ClockMs(), 'M', 'M')}));
        return PumpUntil([] { return TestFlags.syncReceived == 1; });
    }
    // The value of key in the summary's counts; "" when it is not there.
    std::string Count(const std::string& key) {
        SummaryNoteLine();
        SummaryFigures f;
        SummaryCollect(&f);
        for (int i = 0; i < f.countCount; ++i) {
            if (key != f.counts[i].key) continue;
            return f.counts[i].word != nullptr ? f.counts[i].word : std::to_string(f.counts[i].value);
        }
        return "";
    }
    // The screen line after the "Received" record of name.
    std::string LineAfterRecordOf(const std::string& name) {
        std::vector<std::string> lines = ScreenLines();
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].rfind("Received   " + name, 0) == 0) return lines[i + 1];
        return "(no record)";
    }
};

struct LineCase {
    const char* what;
    UINT framing, parity, overrun, breaks;
    const char* line;  // after the record; "" for none
};

class LineErrorKinds : public LineErrors, public testing::WithParamInterface<LineCase> {};

}  // namespace

TEST_F(LineErrors, APseudoTerminalReportsNoLineErrors) {
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), Pattern(500, 1), "a.dat")));
    EXPECT_EQ(Count("line_errors"), "not-reported");
    EXPECT_EQ(Count("framing"), "");
    EXPECT_EQ(Count("received"), "1");
    EXPECT_EQ(LineAfterRecordOf("a.dat").rfind("***", 0), std::string::npos);
}

TEST_P(LineErrorKinds, ErrorsDuringAFileFollowItsRecordAndAreSummed) {
    const LineCase& c = GetParam();
    Bytes frames = FileFrames(ClockMs(), Pattern(3000, 2), "b.dat");
    // The header and part of the data, then the line errors, then the rest.
    Bytes first(frames.begin(), frames.begin() + 1000);
    Bytes rest(frames.begin() + 1000, frames.end());
    peer.Send(first);
    ASSERT_TRUE(PumpUntil([] { return ReceiverState == 6; }));
    CommFakeLineErrors(0, c.framing, c.parity, c.overrun, c.breaks);
    ASSERT_TRUE(Feed(rest));
    if (c.overrun != 0) {
        // An overrun loses bytes: the file fails as a receive error.
        EXPECT_EQ(LineAfterRecordOf("b.dat"), "(no record)");
        EXPECT_EQ(Count("rx_overrun"), "1");
    } else {
        EXPECT_EQ(LineAfterRecordOf("b.dat"), c.line);
    }
    EXPECT_EQ(Count("framing"), std::to_string(c.framing));
    EXPECT_EQ(Count("parity"), std::to_string(c.parity));
    EXPECT_EQ(Count("overrun"), std::to_string(c.overrun));
    EXPECT_EQ(Count("break"), std::to_string(c.breaks));
    EXPECT_EQ(Count("line_errors"), "");

    // The next file met no error: nothing after its record.
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), Pattern(500, 3), "c.dat")));
    EXPECT_EQ(LineAfterRecordOf("c.dat").rfind("***", 0), std::string::npos) << LineAfterRecordOf("c.dat");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineErrorKinds,
                         testing::Values(LineCase{"framing", 2, 0, 0, 0, "*** Line errors during b.dat: framing 2 ***"},
                                         LineCase{"parity_break", 0, 3, 0, 1,
                                                  "*** Line errors during b.dat: parity 3, break 1 ***"},
                                         LineCase{"all_but_overrun", 1, 1, 0, 4,
                                                  "*** Line errors during b.dat: framing 1, parity 1, break 4 ***"},
                                         LineCase{"overrun", 0, 0, 5, 0, ""}),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.what); });

TEST_F(LineErrors, ReceiveErrorsAreCountedByKind) {
    Bytes bad = FileFrames(ClockMs(), Pattern(800, 4), "d.dat");
    bad[bad.size() - 1] ^= 0x55;  // the trailer's CRC
    ASSERT_TRUE(Feed(bad));
    Bytes badHeader = FileFrames(ClockMs(), Pattern(100, 5), "e.dat");
    badHeader[28] = 0;  // no STX after the header
    ASSERT_TRUE(Feed(badHeader));
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), Pattern(100, 6), "f.dat")));
    EXPECT_EQ(Count("bad_fcs"), "1");
    EXPECT_EQ(Count("bad_format"), "1");
    EXPECT_EQ(Count("rx_overrun"), "0");
    EXPECT_EQ(Count("received"), "1");
    EXPECT_EQ(Outcome.receiveErrors, 2u);
}

TEST_F(LineErrors, TheSummaryGoesToTheScreenButNotIntoTheTxtTable) {
    ASSERT_TRUE(Feed(FileFrames(ClockMs(), Pattern(500, 7), "g.dat")));
    CommFakeLineErrors(0, 1, 0, 0, 0);
    SummaryNoteLine();
    std::vector<std::string> before = TxtRows();
    WriteTestSummary();
    std::vector<std::string> lines = ScreenLines();
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.back();
    EXPECT_EQ(line.rfind("Summary: 1 files, ", 0), 0u) << line;
    EXPECT_NE(line.find(" received=1 sent=0 lost=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" framing=1 parity=0 overrun=0 break=0 "), std::string::npos) << line;
    // The TXT file holds the records only: a spreadsheet that sums its
    // Bytes column must not count every file twice.
    std::vector<std::string> rows = TxtRows();
    EXPECT_EQ(rows, before);
    for (const std::string& row : rows) EXPECT_EQ(row.rfind("Summary", 0), std::string::npos) << row;
}
