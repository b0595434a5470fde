// The window's command line with metrics options: --metrics and
// --metrics-file are taken in any position and left out of the words the
// window's start-up reads; anything else that begins with "--" among the
// classic words is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch.h"

namespace {

// Feeds word lists to ReadArguments and checks how it sorts them into a window start, an
// unattended run or a usage error. Read makes the call and returns the kind and the message; the
// other results are global, in BatchOptions, BatchRun and the words from WindowArguments, so they
// are checked right after each Read, before the next one replaces them. The fixture resets that
// state after each test.
struct Accepted {
    std::vector<std::string> args;
    const char* metrics;
    const char* metricsFile;
    std::vector<std::string> classic;  // what the window's start-up gets
};

struct Refused {
    std::vector<std::string> args;
    const char* error;
};

// The words point into the caller's strings, so args must stay alive while the results are
// checked. No program name is put in front: word 0 is already the first argument.
int16_t Read(std::vector<std::string>& args, std::string* error) {
    std::vector<char*> words;
    for (std::string& a : args) words.push_back(a.data());
    char text[256];
    int16_t kind = ReadArguments(static_cast<int>(words.size()), words.data(), text, sizeof text);
    *error = text;
    return kind;
}

std::vector<std::string> ClassicWords() {
    int count = 0;
    char* const* words = WindowArguments(&count);
    return std::vector<std::string>(words, words + count);
}

class WindowCommandLine : public testing::Test {
protected:
    // Reading zero words clears what the last case left in the global options.
    void TearDown() override { ReadArguments(0, nullptr, nullptr, 0); }
};

}  // namespace

TEST_F(WindowCommandLine, MetricsOptionsAreTakenAndTheClassicWordsLeftForTheWindow) {
    // An option not given reads as an empty string, not as null. When one is given twice the later
    // value wins: "--metrics 1 -S --metrics 2" gives "2" and leaves only "-S".
    const Accepted cases[] = {
        {{}, "", "", {}},
        {{"-S", "my list.txt"}, "", "", {"-S", "my list.txt"}},
        {{"-x", "-"}, "", "", {"-x", "-"}},
        {{"-V", "--metrics", "9100"}, "9100", "", {"-V"}},
        {{"--metrics", "127.0.0.1:9100", "-S", "LIST.TXT"}, "127.0.0.1:9100", "", {"-S", "LIST.TXT"}},
        {{"--metrics", "9100"}, "9100", "", {}},
        {{"--metrics-file=k.prom", "-S"}, "", "k.prom", {"-S"}},
        {{"-V", "--metrics-file", "/tmp/a b.prom", "my list.txt", "--metrics=0.0.0.0:9200"},
         "0.0.0.0:9200",
         "/tmp/a b.prom",
         {"-V", "my list.txt"}},
        // The word after the option is its value, whatever it looks like.
        {{"-V", "--metrics-file", "-S"}, "", "-S", {"-V"}},
        {{"--metrics", "1", "-S", "--metrics", "2"}, "2", "", {"-S"}},
    };
    // Each case is copied because Read needs strings it can hand out as writable char pointers.
    for (Accepted c : cases) {
        std::string error;
        EXPECT_EQ(Read(c.args, &error), START_WINDOW) << testing::PrintToString(c.args) << ": " << error;
        EXPECT_FALSE(BatchRun()) << testing::PrintToString(c.args);
        EXPECT_STREQ(BatchOptions.metrics, c.metrics) << testing::PrintToString(c.args);
        EXPECT_STREQ(BatchOptions.metricsFile, c.metricsFile) << testing::PrintToString(c.args);
        EXPECT_EQ(ClassicWords(), c.classic) << testing::PrintToString(c.args);
    }
}

TEST_F(WindowCommandLine, ABadAddressOrAnyOtherOptionIsAUsageError) {
    // Where a classic word stands beside an unknown option, the message names the classic word,
    // whichever comes first: both "-V ... --show" and "--show -S" are refused for the classic
    // word. Only without one, as in "--metrics 9100 --bogus", is the option itself named.
    const Refused cases[] = {
        {{"-V", "--metrics", "65536"}, "Cannot serve metrics on 65536: not [HOST:]PORT with a PORT of 0 to 65535"},
        {{"--metrics=x", "-S"}, "Cannot serve metrics on x: not [HOST:]PORT with a PORT of 0 to 65535"},
        {{"-V", "--metrics"}, "--metrics needs a value"},
        {{"-S", "--metrics-file="}, "--metrics-file takes a file name of 1 to 127 characters"},
        {{"-V", "--metrics", "9100", "--show"}, "unexpected argument: -V"},
        {{"LIST.TXT", "--metrics-file", "k.prom", "--bogus"}, "unexpected argument: LIST.TXT"},
        {{"--metrics", "9100", "--bogus"}, "unknown option: --bogus"},
        {{"--show", "-S"}, "unexpected argument: -S"},
    };
    for (Refused c : cases) {
        std::string error;
        EXPECT_EQ(Read(c.args, &error), START_BAD_USAGE) << testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
        EXPECT_FALSE(BatchRun());
        // A refused line leaves no words for the window, not even the valid "-V" in front of the
        // bad option.
        EXPECT_TRUE(ClassicWords().empty()) << testing::PrintToString(c.args);
    }
}

// The role word --master turns the same metrics options into an unattended run, whether they stand
// before or after it, and the window gets no words.
TEST_F(WindowCommandLine, WithARoleTheMetricsOptionsAreAnUnattendedRunsAsBefore) {
    std::vector<std::string> args = {"--metrics", "9100", "--master", "--metrics-file", "k.prom"};
    std::string error;
    ASSERT_EQ(Read(args, &error), START_BATCH) << error;
    EXPECT_TRUE(BatchRun());
    EXPECT_STREQ(BatchOptions.metrics, "9100");
    EXPECT_STREQ(BatchOptions.metricsFile, "k.prom");
    EXPECT_TRUE(ClassicWords().empty());
}
