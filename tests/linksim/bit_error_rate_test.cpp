// The comparison of sent and received bytes against the real line model:
// 10^7 bits through a noisy loopback link at 4 Mbit/s come back with a
// measured bit error rate inside the statistical bounds of the one the link
// was given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bit_compare.h"
#include "tests/linksim/linksim_child.h"

namespace {

// The central interval that holds the number of errors among n bits at rate
// p with the given probability (exact binomial).
struct Bounds {
    uint64_t low;
    uint64_t high;
};

Bounds BinomialInterval(uint64_t n, double p, double probability) {
    const double tail = (1.0 - probability) / 2.0;
    const double dn = static_cast<double>(n);
    double cdf = 0.0;
    Bounds b{0, n};
    bool lowFound = false;
    for (uint64_t k = 0; k <= n; ++k) {
        double dk = static_cast<double>(k);
        double logPmf = std::lgamma(dn + 1) - std::lgamma(dk + 1) - std::lgamma(dn - dk + 1) + dk * std::log(p) +
                        (dn - dk) * std::log1p(-p);
        cdf += std::exp(logPmf);
        if (!lowFound && cdf > tail) {
            b.low = k;
            lowFound = true;
        }
        if (cdf >= 1.0 - tail) {
            b.high = k;
            break;
        }
    }
    return b;
}

// Bytes that look random (xorshift), so a lost or added byte could not hide.
std::string KnownPattern(std::size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 7);
    }
    return s;
}

const uint8_t* BytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST(LinksimBitErrorRate, TheIntervalIsTheBinomialOne) {
    // 10^7 bits at 10^-5 and 10^-4: 100 and 1000 errors expected; the
    // bounds that hold 99.99 % of runs, summed from the binomial terms
    // apart from this code.
    Bounds b = BinomialInterval(10000000, 1e-5, 0.9999);
    EXPECT_EQ(b.low, 64u);
    EXPECT_EQ(b.high, 141u);
    b = BinomialInterval(10000000, 1e-4, 0.9999);
    EXPECT_EQ(b.low, 879u);
    EXPECT_EQ(b.high, 1125u);
}

TEST(LinksimBitErrorRate, TheMeasuredRateOfANoisyLoopbackLiesWithinItsBounds) {
    const std::size_t bytes = 1250000;  // 10^7 bits
    const std::string sent = KnownPattern(bytes);
    struct Case {
        const char* ber;
        double rate;
        const char* seed;
    };
    const Case cases[] = {{"1e-5", 1e-5, "17"}, {"1e-4", 1e-4, "29"}};
    for (const Case& c : cases) {
        LinksimChild child;
        ASSERT_TRUE(StartLoopbackLinksim(&child, {"--baud", "4000000", "--noise", c.ber, "--seed", c.seed})) << c.ber;
        int end = OpenRaw(child.a);
        ASSERT_GE(end, 0) << c.ber;
        // 1.25 MB at 400,000 bytes/s: about 3.1 s.
        std::string got = SendAndCollect(end, end, sent, bytes, 8000);
        close(end);
        StopLinksim(&child);
        ASSERT_EQ(got.size(), bytes) << c.ber;
        BitComparison r = CompareSentWithReceived(BytesOf(sent), sent.size(), BytesOf(got), got.size());
        EXPECT_FALSE(r.lostOrAdded) << c.ber << ": the line's noise flips bits, it loses none";
        EXPECT_EQ(r.bitsCompared, 8u * bytes) << c.ber;
        Bounds b = BinomialInterval(r.bitsCompared, c.rate, 0.9999);
        EXPECT_GE(r.bitErrors, b.low) << c.ber << ": measured " << static_cast<double>(r.bitErrors) / 1e7;
        EXPECT_LE(r.bitErrors, b.high) << c.ber << ": measured " << static_cast<double>(r.bitErrors) / 1e7;
        // The comparison's count is the count of bits that differ.
        uint64_t differing = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            differing += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned char>(sent[i] ^ got[i])));
        EXPECT_EQ(r.bitErrors, differing) << c.ber;
    }
}
