// What a test that holds what it sent makes of a file whose frame check
// failed: one line in the log, the figures in the file's error object, and
// the bits compared in the summaries of the test and its passes; a test
// that compares nothing writes what it always wrote.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "app/shell.h"
#include "display/line_store.h"
#include "display/log_files.h"
#include "display/results_file.h"
#include "engine/bit_errors.h"
#include "engine/outcome.h"
#include "engine/summary.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"
#include "tests/support/results_objects.h"
#include "tests/support/test_support.h"

namespace {

using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

const char BAD_FCS[] = "*** Receive Error: Bad frame check sequence ***";

// Runs each test with the log files and a results file open, so the checks read back what was
// really written. The outcome is cleared last; the tests start the comparing themselves, as one of
// them needs it off again.
class BitErrors : public ::testing::Test {
protected:
    void SetUp() override {
        LogInCurrentDirectory();
        Settings.Baud = 115200;
        Settings.PassCount = 2;
        OpenLogFiles();
        char why[64] = "";
        ASSERT_EQ(ResultsOpen(results.c_str(), why, sizeof why), 1) << why;
        OutcomeReset();
    }
    void TearDown() override {
        ResultsClose();
        CloseLogFiles();
    }
    // A file whose frame check failed, as the receiver reports it with the
    // comparison between its line and its count.
    static BitComparison Failed(const char* name, const Bytes& sent, const Bytes& got) {
        OutcomeFileBegins(name);
        LogLine(BAD_FCS);
        // Holds the figures for the error object that OutcomeReceiveError writes next for the same
        // file, so it has to run before that call.
        BitComparison c = BitErrorsFileFailed(name, sent.data(), sent.size(), got.data(), got.size());
        OutcomeReceiveError(BAD_FCS);
        return c;
    }
    static void Checked(const char* name, uint32_t bytes) {
        OutcomeFileBegins(name);
        BitErrorsFileChecked(bytes);
        OutcomeFileReceived(name, bytes, 100, 100000);
    }
    std::vector<Json> Objects(const std::string& event) const { return ResultsObjects(results, event); }
    static std::vector<std::string> LogFileLines() {
        std::vector<std::string> lines;
        std::istringstream text(ReadFileText(std::string(workDir) + "/KOV_COM1.LOG"));
        for (std::string line; std::getline(text, line);) {
            // getline cuts at the line feed and leaves the carriage return, which would make the
            // comparison with the screen's lines fail. An empty line has no last character to look
            // at.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    const std::string results = TestDir() + "/work/results.jsonl";
};

// Neighbouring bytes differ by 131 or 132 modulo 256, never by 0, so the place of a lost byte can
// be told exactly; the i / 97 term keeps the pattern from repeating every 256 bytes. With seed 2,
// byte 1200 is 0x1E and byte 1201 is 0xA1.
Bytes Pattern(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + i / 97 + seed) & 0xFF);
    return b;
}

}  // namespace

TEST_F(BitErrors, AFailedFileGetsItsLineItsFiguresAndCountsInItsPass) {
    // The driver says so before its test begins (and the outcome is reset).
    BitErrorsTestStarts();
    // Resetting the outcome does not end the comparing that was switched on before it: the tally
    // and the summary below still have their figures.
    OutcomeReset();
    OutcomeSetPass(1);
    Bytes a = Pattern(2000, 1);
    a[700] = 0x3C;
    Bytes aGot = a;
    aGot[700] = 0x1D;  // two bits wrong
    aGot[1500] = static_cast<uint8_t>(aGot[1500] ^ 0x01);
    BitComparison c = Failed("a.dat", a, aGot);
    EXPECT_EQ(c.bitErrors, 3u);
    Checked("b.dat", 1000);
    OutcomeSetPass(2);
    Bytes d = Pattern(3000, 2);
    Bytes dGot = d;
    // One byte fewer and no wrong bit: 2999 bytes are compared, and the line for this file speaks
    // of the loss alone.
    dGot.erase(dGot.begin() + 1200);
    Failed("d.dat", d, dGot);

    std::vector<std::string> log = LogFileLines();
    const std::vector<std::string> expected = {
        BAD_FCS,
        "*** 3 bit errors in a.dat, first at byte 700 (sent 0x3C, got 0x1D) ***",
        BAD_FCS,
        "*** d.dat: bytes lost or added after byte 1200 ***",
    };
    std::vector<std::string> starred;
    for (const std::string& line : log)
        if (line.rfind("***", 0) == 0) starred.push_back(line);
    EXPECT_EQ(starred, expected);
    EXPECT_EQ(ScreenLines(), starred) << "the screen shows the lines the LOG file has";

    std::vector<Json> errors = Objects("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["file"], "a.dat");
    EXPECT_EQ(errors[0]["text"], BAD_FCS);
    EXPECT_EQ(errors[0]["bit_errors"], 3);
    EXPECT_EQ(errors[0]["first_error_offset"], 700);
    // Asked first because operator[] on a Json that is not const adds a missing key with a null
    // value, and the null check after it would then pass for a key that was not written.
    ASSERT_TRUE(errors[0].contains("lost_or_added_after"));
    EXPECT_TRUE(errors[0]["lost_or_added_after"].is_null());
    EXPECT_EQ(errors[1]["file"], "d.dat");
    EXPECT_EQ(errors[1]["pass"], 2);
    EXPECT_EQ(errors[1]["bit_errors"], 0);
    EXPECT_TRUE(errors[1]["first_error_offset"].is_null());
    EXPECT_EQ(errors[1]["lost_or_added_after"], 1200);

    BitTally t;
    ASSERT_TRUE(BitErrorsTally(&t));
    // b.dat had no error, yet its 1000 bytes count: 5999 bytes, 47992 bits.
    EXPECT_EQ(t.bitsCompared, 8u * (2000 + 1000 + 2999));
    EXPECT_EQ(t.bitErrors, 3u);

    WriteResultsSummary("master", STATUS_FAILED);
    std::vector<Json> summary = Objects("summary");
    ASSERT_EQ(summary.size(), 1u);
    const Json& s = summary[0];
    EXPECT_EQ(s["bits_compared"], 8 * (2000 + 1000 + 2999));
    EXPECT_EQ(s["bit_errors"], 3);
    EXPECT_DOUBLE_EQ(s["ber"].get<double>(), 3.0 / (8 * (2000 + 1000 + 2999)));
    ASSERT_EQ(s["passes"].size(), 2u);
    // Each pass counts its own files: a.dat and b.dat make 24000 bits in pass 1, d.dat 23992 in
    // pass 2.
    EXPECT_EQ(s["passes"][0]["bits_compared"], 8 * 3000);
    EXPECT_EQ(s["passes"][0]["bit_errors"], 3);
    EXPECT_EQ(s["passes"][1]["bits_compared"], 8 * 2999);
    EXPECT_EQ(s["passes"][1]["bit_errors"], 0);
    EXPECT_EQ(s["passes"][1]["ber"], 0.0);
}

TEST_F(BitErrors, ATestThatComparedNoBitHasANullRate) {
    BitErrorsTestStarts();
    OutcomeSetPass(1);
    WriteResultsSummary("master", STATUS_OK);
    std::vector<Json> summary = Objects("summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["bits_compared"], 0);
    EXPECT_EQ(summary[0]["bit_errors"], 0);
    ASSERT_TRUE(summary[0].contains("ber"));
    // Null tells a test that compared nothing from one without errors, although BitErrorRate gives
    // 0.0 for both.
    EXPECT_TRUE(summary[0]["ber"].is_null());
}

TEST_F(BitErrors, ATestThatComparesNothingWritesNoneOfIt) {
    // A comparing test before, then one of two copies.
    BitErrorsTestStarts();
    // Ends the comparing begun above, so the file checked below adds nothing to the tally and none
    // of the bit figures reach the results.
    BitErrorsReset();
    OutcomeReset();
    OutcomeSetPass(1);
    Checked("b.dat", 1000);
    OutcomeFileBegins("c.dat");
    LogLine(BAD_FCS);
    OutcomeReceiveError(BAD_FCS);
    WriteResultsSummary("slave", STATUS_FAILED);
    BitTally t;
    EXPECT_FALSE(BitErrorsTally(&t));
    EXPECT_EQ(t.bitsCompared, 0u);
    std::vector<Json> errors = Objects("error");
    ASSERT_EQ(errors.size(), 1u);
    // The time differs from run to run; without it the object can be compared whole, so that any
    // extra key fails the test.
    errors[0].erase("time");
    EXPECT_EQ(errors[0], Json::parse(R"({"event":"error","text":"*** Receive Error: Bad frame check sequence ***",
                                         "file":"c.dat","pass":1})"));
    std::vector<Json> summary = Objects("summary");
    ASSERT_EQ(summary.size(), 1u);
    for (const Json* o : {&summary[0], &summary[0]["passes"][0]}) {
        for (const char* key : {"bits_compared", "bit_errors", "ber"}) EXPECT_FALSE(o->contains(key)) << key;
    }
    for (const std::string& line : LogFileLines()) EXPECT_EQ(line.find("bit errors"), std::string::npos) << line;
}

TEST_F(BitErrors, FiguresHeldForOneFileGoToNoOtherFilesObject) {
    BitErrorsTestStarts();
    OutcomeSetPass(1);
    Bytes e = Pattern(500, 3);
    Bytes eGot = e;
    eGot[10] = static_cast<uint8_t>(eGot[10] ^ 0x80);
    // No OutcomeReceiveError follows for this file, so the figures are still held for e.dat when
    // the next file begins.
    BitErrorsFileFailed("e.dat", e.data(), e.size(), eGot.data(), eGot.size());
    // The receiver reports another file's error: that object carries none
    // of e.dat's figures, and they are gone after it.
    OutcomeFileBegins("f.dat");
    OutcomeReceiveError(BAD_FCS);
    OutcomeFileBegins("e.dat");
    // The error of e.dat itself comes too late: the one for f.dat has already dropped the figures,
    // so this object must lack them as well.
    OutcomeReceiveError(BAD_FCS);
    std::vector<Json> errors = Objects("error");
    ASSERT_EQ(errors.size(), 2u);
    for (const Json& o : errors) EXPECT_FALSE(o.contains("bit_errors")) << o.dump();
}

TEST_F(BitErrors, AnUnattendedRunEchoesTheLineOnStandardError) {
    BitErrorsTestStarts();
    OutcomeSetPass(1);
    LogEchoErrors(true);
    Bytes g = Pattern(100, 4);
    testing::internal::CaptureStderr();
    // Only the first 40 of the 100 bytes are given as received; they all agree, so the line
    // reports a loss after byte 40 and no bit errors.
    BitErrorsFileFailed("g.dat", g.data(), g.size(), g.data(), 40);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("g.dat: bytes lost or added after byte 40"), std::string::npos) << err;
}
