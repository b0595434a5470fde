// The figures a scrape gets: what the test reported, one family each, and
// counters that never go down while the program runs.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "engine/metrics.h"
#include "engine/outcome.h"
#include "engine/run_state.h"
#include "platform/comm/comm.h"
#include "settings/settings.h"
#include "tests/support/exposition.h"

namespace {

std::string Text() {
    std::string out;
    MetricsText(out);
    return out;
}

// Puts the program in the state of a test just begun. With testRunning set, a scrape shows the
// test as running and leaves out the last exit status. Calling it again in the same test case
// empties Outcome, but the totals a scrape shows are carried over.
void BeginTest() {
    OutcomeReset();
    MetricsTestBegins("linksim");
    TestFlags.testRunning = 1;
}

}  // namespace

TEST(Metrics, TheFilesAndErrorsOfTheTestAreCounted) {
    // A round line rate makes the ratios easy to read: 99950 bits/s over 100000 is 0.9995, and
    // 98000 is 0.98.
    Settings.Baud = 100000;
    BeginTest();
    OutcomeFileReceived("a.dat", 1000, 100, 99950);  // 0.9995 of the line
    OutcomeFileReceived("b.dat", 2000, 200, 98000);  // 0.98
    OutcomeFileAnswered("Sent", "c.dat", 500, 50, 99000, "", 1);
    OutcomeReceiveError("*** Bad frame check sequence ***");
    // The receive error above gives the one failed received file. This fault about a missing file
    // gives the one failed sent file.
    OutcomeFileFault("*** c2.dat missing ***");
    std::map<std::string, double> s = Samples(Text());
    EXPECT_EQ(s["kovlan_files_total{direction=\"received\",result=\"ok\"}"], 2);
    EXPECT_EQ(s["kovlan_files_total{direction=\"received\",result=\"failed\"}"], 1);
    EXPECT_EQ(s["kovlan_files_total{direction=\"sent\",result=\"ok\"}"], 1);
    EXPECT_EQ(s["kovlan_files_total{direction=\"sent\",result=\"failed\"}"], 1);
    EXPECT_EQ(s["kovlan_file_bytes_total{direction=\"received\"}"], 3000);
    EXPECT_EQ(s["kovlan_file_bytes_total{direction=\"sent\"}"], 500);
    // The last-file figures hold the newest file only, so b.dat's 98000 has replaced a.dat's
    // 99950.
    EXPECT_EQ(s["kovlan_last_file_bits_per_second{direction=\"received\"}"], 98000);
    EXPECT_DOUBLE_EQ(s["kovlan_last_file_line_ratio{direction=\"sent\"}"], 0.99);
    EXPECT_EQ(s["kovlan_receive_errors_total{kind=\"bad_fcs\"}"], 1);
    EXPECT_EQ(s["kovlan_receive_errors_total{kind=\"overrun\"}"], 0);
    EXPECT_EQ(s["kovlan_line_bits_per_second"], 100000);
    EXPECT_EQ(s["kovlan_test_running"], 1);
    // Asked with count because operator[] would add the missing sample and read it as 0, which
    // looks like a real status.
    EXPECT_EQ(s.count("kovlan_last_exit_status"), 0u);
    // 0.98 falls in the bucket "le 0.98", 0.9995 in "le 1.001".
    EXPECT_EQ(s["kovlan_file_line_ratio_bucket{le=\"0.95\"}"], 0);
    // Buckets are cumulative and their bound is inclusive: the 0.98 file counts here and in each
    // higher bucket. The 0.9995 file is above 0.999, so it first shows at 1.001 and brings that
    // bucket to 2.
    EXPECT_EQ(s["kovlan_file_line_ratio_bucket{le=\"0.98\"}"], 1);
    EXPECT_EQ(s["kovlan_file_line_ratio_bucket{le=\"0.999\"}"], 1);
    EXPECT_EQ(s["kovlan_file_line_ratio_bucket{le=\"1.001\"}"], 2);
    EXPECT_EQ(s["kovlan_file_line_ratio_bucket{le=\"+Inf\"}"], 2);
    // Two, not three: the sent file's ratio of 0.99 is not put into the histogram.
    EXPECT_EQ(s["kovlan_file_line_ratio_count"], 2);
    // Clearing the flag is enough for the next scrape to show the exit status. It is the failed
    // one, as an error and a missing file are on record.
    TestFlags.testRunning = 0;
    s = Samples(Text());
    EXPECT_EQ(s["kovlan_test_running"], 0);
    EXPECT_EQ(s["kovlan_last_exit_status"], STATUS_FAILED);
}

// Reads the text line by line and remembers the family of the latest HELP line. The TYPE line and
// the samples that follow must belong to that family until the next HELP.
TEST(Metrics, EachFamilyHasOneHelpAndOneTypeBeforeItsSamples) {
    Settings.Baud = 9600;
    BeginTest();
    OutcomeFileReceived("a.dat", 10, 10, 9600);
    std::istringstream lines(Text());
    std::string line;
    std::set<std::string> helped, typed;
    std::string family;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second, name;
        words >> first >> second >> name;
        if (first == "#" && second == "HELP") {
            EXPECT_TRUE(helped.insert(name).second) << "a second HELP for " << name;
            family = name;
        } else if (first == "#" && second == "TYPE") {
            EXPECT_TRUE(typed.insert(name).second) << "a second TYPE for " << name;
            EXPECT_EQ(name, family);
        } else {
            // The name without its labels. It need only begin with the family's name, since a
            // histogram's samples add endings such as _bucket and _count to it.
            std::string sample = first.substr(0, first.find('{'));
            EXPECT_EQ(sample.rfind(family, 0), 0u) << sample << " outside its family " << family;
        }
    }
    // Equal sets mean that no family has a HELP without a TYPE or a TYPE without a HELP.
    EXPECT_EQ(helped, typed);
    for (const char* f : {"kovlan_info", "kovlan_files_total", "kovlan_file_line_ratio", "kovlan_receive_errors_total",
                          "kovlan_carrier_lost_total", "kovlan_test_start_time_seconds"}) {
        EXPECT_TRUE(helped.count(f)) << f;
    }
}

TEST(Metrics, CountersNeverGoDownAcrossReportsAndTests) {
    Settings.Baud = 100000;
    BeginTest();
    std::map<std::string, double> last = Samples(Text());
    // Scrapes again and compares with the scrape before, then keeps the new one, so a drop is
    // reported against the very step that caused it.
    auto checkCounters = [&last](const char* after) {
        std::map<std::string, double> now = Samples(Text());
        for (const auto& [name, value] : last) {
            // Counters are told by their names. A histogram's buckets and count only grow as well,
            // while gauges such as the last file's rate may fall and are passed over.
            bool counter = name.find("_total") != std::string::npos || name.find("_bucket") != std::string::npos ||
                           name.find("_count") != std::string::npos;
            // Looked up with count first, since operator[] on a name that is gone would add a 0
            // and report it as a drop.
            if (counter && now.count(name)) {
                EXPECT_GE(now[name], value) << name << " went down after " << after;
            }
        }
        last = now;
    };
    for (int test = 0; test < 2; ++test) {
        OutcomeFileReceived("a.dat", 100, 10, 99000);
        checkCounters("a record");
        OutcomeReceiveError("*** Receiver UART overrun ***");
        checkCounters("a receive error");
        OutcomeFileAnswered("Sent", "b.dat", 100, 10, 99000, "", 1);
        OutcomeFileLost("c.dat", 100, Outcome.pass);
        OutcomeFileLost("d.dat", 100, Outcome.pass);
        checkCounters("files lost");
        OutcomeCarrierLost("*** Carrier Lost ***");
        checkCounters("carrier lost");
        // This empties Outcome while the scraped totals must stay, the step at which a counter
        // taken straight from Outcome would fall back to 0.
        BeginTest();  // a new test starts its outcome from nothing
        checkCounters("a new test");
    }
    // Taken when a third test has just begun with an empty outcome, so these figures are wholly
    // the sum of the two rounds before. Two lost files in each of two rounds make the 4 failed
    // sent files.
    std::map<std::string, double> s = Samples(Text());
    EXPECT_EQ(s["kovlan_files_total{direction=\"received\",result=\"ok\"}"], 2);
    EXPECT_EQ(s["kovlan_files_total{direction=\"received\",result=\"failed\"}"], 2);
    EXPECT_EQ(s["kovlan_files_total{direction=\"sent\",result=\"failed\"}"], 4);
    EXPECT_EQ(s["kovlan_receive_errors_total{kind=\"overrun\"}"], 2);
    EXPECT_EQ(s["kovlan_carrier_lost_total"], 2);
}

namespace {

// The device label of the info line.
std::string DeviceLabel() {
    const std::string text = Text();
    std::size_t at = text.find("device=\"");
    if (at == std::string::npos) return "?";
    // Steps over the 8 characters of the label's name, equals sign and opening quote, to the value
    // itself.
    at += 8;
    return text.substr(at, text.find('"', at) - at);
}

}  // namespace

TEST(Metrics, TheInfoLineNamesTheDeviceOfThePortAsAtTheTestsStart) {
    Settings.Port = 3;
    BeginTest();
    const std::string third = DeviceLabel();
    // Only the setting changes here, with no new test: the next scrape must notice the other port
    // and look its device up.
    Settings.Port = 2;
    const std::string second = DeviceLabel();
    EXPECT_NE(second, third);
    // The device of a port is looked up when the port changes and when a
    // test begins, not at every scrape.
    CommSetDevicePath(2, "/dev/ttyUSB7");
    // The port is still 2, so the device found earlier is kept although its path has changed. Only
    // the BeginTest below brings the new path in.
    EXPECT_EQ(DeviceLabel(), second);
    BeginTest();
    EXPECT_EQ(DeviceLabel(), "/dev/ttyUSB7");
    Settings.Port = 3;
    EXPECT_EQ(DeviceLabel(), third);
    CommSetDevicePath(0, "");
}

TEST(Metrics, TheLineRatioHistogramHasTheBucketsAroundOne) {
    BeginTest();
    const std::string text = Text();
    std::string bounds;
    // Collects the bounds in the order they are printed. Searching on from at + 1 finds the next
    // bucket and not the same one again.
    for (std::size_t at = text.find("kovlan_file_line_ratio_bucket{le=\""); at != std::string::npos;
         at = text.find("kovlan_file_line_ratio_bucket{le=\"", at + 1)) {
        std::size_t from = text.find('"', at) + 1;
        bounds += text.substr(from, text.find('"', from) - from) + " ";
    }
    // One exact string checks the values, their rising order, +Inf at the end and that the series
    // is printed once.
    EXPECT_EQ(bounds, "0.9 0.95 0.98 0.99 0.995 0.999 1.001 1.005 1.01 1.02 1.05 +Inf ");
    // The first and the last place found are the same, so the TYPE line is not repeated.
    EXPECT_EQ(text.find("# TYPE kovlan_file_line_ratio histogram\n"),
              text.rfind("# TYPE kovlan_file_line_ratio histogram\n"));
}
