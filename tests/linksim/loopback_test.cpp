// The virtual link with one end whose output comes back to its input
// (--loopback): the echo is paced and carries the line's faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/linksim/line_speed.h"
#include "tests/linksim/linksim_child.h"

namespace {

// A running loopback link with its end open; stopped and closed at the end.
struct Loop {
    LinksimChild child;
    // Stays -1 until the open succeeds, so the destructor can tell whether there is a descriptor
    // to close.
    int end = -1;
    // The link must be running before its end can be opened, since child.a is filled in by the
    // start. After a false return the object may still own a running child, which the destructor
    // stops.
    bool Start(const std::vector<std::string>& args) {
        if (!StartLoopbackLinksim(&child, args)) return false;
        end = OpenRaw(child.a);
        return end >= 0;
    }
    ~Loop() {
        if (end >= 0) close(end);
        StopLinksim(&child);
    }
};

// Bytes that differ from one to the next, so a lost or repeated one shows.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // Neighbours differ by 31 or 32 modulo 256. The i / 256 term keeps the sequence from repeating
    // every 256 bytes: index 0 gives 7, while index 256 gives 8, so the loss of a whole 256-byte
    // block shows too.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 256 + 7) & 0xFF);
    return s;
}

TEST(LinksimLoopback, ReadyLineNamesTheOneEndAndNoOther) {
    LinksimChild child;
    ASSERT_TRUE(StartLoopbackLinksim(&child, {"--baud", "38400"}));
    EXPECT_EQ(child.ready, "linksim: ready a=" + child.a + " loopback baud=38400");
    struct stat st {};
    // lstat examines the link itself, where stat would follow it to the device and S_ISLNK could
    // not hold.
    EXPECT_EQ(lstat(child.a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string a = child.a;
    EXPECT_EQ(StopLinksim(&child), 0);
    EXPECT_NE(lstat(a.c_str(), &st), 0) << "the link is removed at the end";
}

TEST(LinksimLoopback, BytesWrittenComeBackUnchangedAtTheLineRate) {
    Loop loop;
    ASSERT_TRUE(loop.Start({"--baud", "9600"}));
    std::string data = Pattern(1200);  // 1.25 s at 960 bytes/s
    int64_t start = TestNowMs();
    ASSERT_TRUE(WriteText(loop.end, data));
    std::string got;
    ASSERT_TRUE(ReadBytes(loop.end, data.size(), &got, 10000));
    int64_t elapsed = TestNowMs() - start;
    EXPECT_TRUE(got == data);
    // The bound is 90% of the 1250 ms (10 bits a byte on the line). There is no tight upper bound,
    // because a busy machine may only make the echo later.
    EXPECT_GE(elapsed, 1125) << "1200 bytes at 9600 bit/s need 1250 ms on the line";
    EXPECT_EQ(ReadFor(loop.end, 200), "") << "each byte comes back once";
}

TEST(LinksimLoopback, UnpacedEchoCarriesMuchUnchanged) {
    Loop loop;
    ASSERT_TRUE(loop.Start({"--baud", "0"}));
    std::string data = Pattern(300000);
    // The same descriptor is the sending and the receiving side, as the link has a single end.
    std::string got = SendAndCollect(loop.end, loop.end, data, data.size());
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(LinksimLoopback, NoiseFlipsBitsAtAboutTheAskedRate) {
    Loop loop;
    ASSERT_TRUE(loop.Start({"--baud", "0", "--noise", "0.01", "--seed", "11"}));
    const size_t n = 100000;
    // All bits go out as zero, so every set bit that comes back is one flip and counting them
    // needs no comparison with the input.
    std::string got = SendAndCollect(loop.end, loop.end, std::string(n, '\0'), n);
    ASSERT_EQ(got.size(), n);
    // 800 000 bits at 1e-2: about 8000 flips (a standard deviation of about 89).
    long flips = SetBits(got);
    // The limits lie 500 flips either side of 8000, more than five standard deviations.
    EXPECT_GT(flips, 7500);
    EXPECT_LT(flips, 8500);
}

TEST(LinksimLoopback, CutAfterStopsTheEcho) {
    Loop loop;
    ASSERT_TRUE(loop.Start({"--baud", "0", "--cut-after", "1000"}));
    std::string data = Pattern(3000);
    ASSERT_TRUE(WriteText(loop.end, data));
    std::string got;
    ASSERT_TRUE(ReadBytes(loop.end, 1000, &got));
    // Reading on for 300 ms after the first 1000 bytes makes any byte let through beyond the cut
    // show up in the size.
    got += ReadFor(loop.end, 300);
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_TRUE(got == data.substr(0, 1000));
    ASSERT_TRUE(WriteText(loop.end, "anyone?"));
    EXPECT_EQ(ReadFor(loop.end, 300), "") << "nothing comes back after the cut";
}

TEST(LinksimLoopback, StallsAndDelayHoldTheEcho) {
    struct Case {
        std::vector<std::string> args;
        // Slightly under the nominal hold, to leave room for timer granularity: 550 for 2 x 300
        // ms, 380 for 400 ms.
        int64_t atLeastMs;
        const char* what;
    };
    const Case cases[] = {
        {{"--baud", "0", "--stall", "300", "--stall-every", "1000"}, 550, "two stalls of 300 ms"},
        {{"--baud", "0", "--delay", "400"}, 380, "a delay of 400 ms"},
    };
    for (const Case& c : cases) {
        Loop loop;
        ASSERT_TRUE(loop.Start(c.args)) << c.what;
        // 2500 bytes pass the 1000-byte stall interval twice, at 1000 and 2000, hence two stalls.
        std::string data = Pattern(2500);
        int64_t start = TestNowMs();
        ASSERT_TRUE(WriteText(loop.end, data)) << c.what;
        std::string got;
        ASSERT_TRUE(ReadBytes(loop.end, data.size(), &got, 10000)) << c.what;
        EXPECT_TRUE(got == data) << c.what;
        EXPECT_GE(TestNowMs() - start, c.atLeastMs) << c.what;
    }
}

TEST(LinksimLoopback, ReportGivesTheEndsSettings) {
    LinksimChild child;
    ASSERT_TRUE(StartLoopbackLinksim(&child, {"--baud", "0", "--report"}));
    int fd = OpenRaw(child.a);
    ASSERT_GE(fd, 0);
    // The speed is set on the open end itself, and the report must name this rate although the
    // link runs unpaced.
    ASSERT_TRUE(SetLineSpeed(fd, 57600));
    std::string out;
    EXPECT_TRUE(ReadUntil(child.out, "linksim: line a=57600 8N1", &out)) << out;
    close(fd);
    StopLinksim(&child);
    EXPECT_EQ(out.find("rates differ"), std::string::npos) << out;
    EXPECT_EQ(out.find("line b="), std::string::npos) << out;
}

TEST(LinksimLoopback, BadCombinationsAreRefusedWithTheUsage) {
    std::string a = TestDir() + "/bad_a";
    std::string b = TestDir() + "/bad_b";
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The --modem conflict appears with the options in both orders, so the refusal must not depend
    // on which comes first.
    const Case cases[] = {
        {{"--loopback"}, "--loopback needs --a"},
        {{"--loopback", "--b", b}, "--b does not go with it"},
        {{"--loopback", "--a", a, "--b", b}, "--b does not go with it"},
        {{"--loopback", "--a", a, "--modem"}, "--modem does not go with it"},
        {{"--a", a, "--loopback", "--modem", "--baud", "9600"}, "--modem does not go with it"},
        {{"--loopback", "--a", a, "--baud", "fast"}, "bad --baud"},
    };
    for (const Case& c : cases) {
        std::string out;
        std::string err;
        std::string shown;
        for (const auto& s : c.args) shown += s + " ";
        EXPECT_EQ(RunLinksimToEnd(c.args, &out, &err), 2) << shown;
        EXPECT_NE(err.find(c.says), std::string::npos) << shown << err;
        EXPECT_NE(err.find("usage: kovlan-linksim"), std::string::npos) << shown;
        EXPECT_EQ(out, "") << shown;
    }
    // A refused command line must leave nothing behind: neither path may exist, not even as a
    // dangling link, which lstat would still find.
    struct stat st {};
    EXPECT_NE(lstat(a.c_str(), &st), 0);
    EXPECT_NE(lstat(b.c_str(), &st), 0);
}

}  // namespace
