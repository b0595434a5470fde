// The comparison of the bytes a file was sent with against those that came
// back: bit errors where the bytes stayed in place, lost or added bytes where
// they did not, and never a shift counted as wrong bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/bit_compare.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that look random (xorshift), the same for the same seed: a shifted
// stretch agrees with the original in about one byte in 256.
Bytes RandomBytes(std::size_t n, uint32_t seed) {
    Bytes b(n);
    // Xorshift maps zero to zero for ever, so the low bit is set to keep the state nonzero. An
    // even seed therefore gives the same bytes as the next odd one: 6 and 7 are alike.
    uint32_t x = seed | 1;
    for (auto& byte : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 11);
    }
    return b;
}

// Takes what was sent first. The offsets in the result count bytes of that side, so an error
// behind a lost byte is reported where it was sent, not where it arrived.
BitComparison Compare(const Bytes& sent, const Bytes& got) {
    return CompareSentWithReceived(sent.data(), sent.size(), got.data(), got.size());
}

// An exclusive or, so flipping the same bit twice restores it; a case that counts flips must use a
// different byte or bit each time.
void Flip(Bytes* b, std::size_t offset, int bit) { (*b)[offset] = static_cast<uint8_t>((*b)[offset] ^ (1u << bit)); }

constexpr std::size_t N = 100000;

}  // namespace

TEST(BitCompare, FindsBitErrorsInPlaceAndLostOrAddedBytesAsSuch) {
    const Bytes sent = RandomBytes(N, 7);
    struct Case {
        const char* what;
        std::function<Bytes()> received;
        // Eight for each sent byte that found its partner in what came. Bytes lost, added or
        // beyond the point where the two sides part for good are left out.
        uint64_t bitsCompared;
        uint64_t bitErrors;
        int64_t firstError;        // -1: none
        int64_t lostOrAddedAfter;  // -1: nothing lost or added
    };
    const Case cases[] = {
        {"no errors", [&] { return sent; }, 8 * N, 0, -1, -1},
        {"one flipped bit",
         [&] {
             Bytes b = sent;
             Flip(&b, 1234, 5);
             return b;
         },
         8 * N, 1, 1234, -1},
        {"many scattered flips, some bytes with two",
         [&] {
             Bytes b = sent;
             // Offsets run from 311 to 311 + 199 * 487 = 97224, a different byte for each k. With
             // the second bit below and the two bytes at the very end that makes 200 + 1 + 2 = 203
             // errors.
             for (std::size_t k = 0; k < 200; ++k) Flip(&b, 311 + k * 487, static_cast<int>(k % 8));
             Flip(&b, 311 + 5 * 487, 0);  // byte 5 had bit 5 flipped: now two of its bits
             Flip(&b, N - 1, 7);
             Flip(&b, N - 2, 3);
             return b;
         },
         8 * N, 203, 311, -1},
        {"the first byte and the last wrong",
         [&] {
             Bytes b = sent;
             b[0] = static_cast<uint8_t>(~b[0]);
             Flip(&b, N - 1, 0);
             return b;
         },
         8 * N, 9, 0, -1},
        {"a burst of 20 wrong bytes in place",
         [&] {
             Bytes b = sent;
             for (std::size_t k = 0; k < 20; ++k) b[40000 + k] = static_cast<uint8_t>(~b[40000 + k]);
             return b;
         },
         8 * N, 160, 40000, -1},
        {"a burst of 200 wrong bytes in place",
         [&] {
             Bytes b = sent;
             for (std::size_t k = 0; k < 200; ++k) b[50000 + k] = static_cast<uint8_t>(~b[50000 + k]);
             return b;
         },
         8 * N, 1600, 50000, -1},
        {"bursts of 40 wrong bytes every 1000",
         [&] {
             Bytes b = sent;
             for (std::size_t at = 0; at < N; at += 1000)
                 for (std::size_t k = 0; k < 40; ++k) b[at + k] = static_cast<uint8_t>(~b[at + k]);
             return b;
         },
         8 * N, 100 * 40 * 8, 0, -1},
        {"one lost byte early",
         [&] {
             Bytes b = sent;
             // From here on the received byte i is the sent byte i + 1. Compared in place, nearly
             // every later byte would look wrong; lined up again, N - 1 pairs agree and the loss
             // sits after the 10 bytes that matched.
             b.erase(b.begin() + 10);
             return b;
         },
         8 * (N - 1), 0, -1, 10},
        {"one lost byte late",
         [&] {
             Bytes b = sent;
             b.erase(b.begin() + (N - 3));
             return b;
         },
         8 * (N - 1), 0, -1, N - 3},
        {"the last byte lost", [&] { return Bytes(sent.begin(), sent.end() - 1); }, 8 * (N - 1), 0, -1, N - 1},
        {"one added byte",
         [&] {
             Bytes b = sent;
             // The exclusive or with a nonzero value makes the new byte differ from the one it
             // pushes back, so the insertion shows at 5000 and not later. All N sent bytes keep a
             // partner.
             b.insert(b.begin() + 5000, static_cast<uint8_t>(b[5000] ^ 0x5A));
             return b;
         },
         8 * N, 0, -1, 5000},
        {"one byte lost, a flip before and one after",
         [&] {
             Bytes b = sent;
             Flip(&b, 100, 1);
             Flip(&b, 60000, 2);
             b.erase(b.begin() + 30000);
             return b;
         },
         8 * (N - 1), 2, 100, 30000},
        {"a lost byte whose neighbour came wrong",
         [&] {
             Bytes b = sent;
             b.erase(b.begin() + 30000);
             // After the erase this slot holds the sent byte 30001, which is why the first error
             // is expected at 30001 and the loss at 30000.
             b[30000] = static_cast<uint8_t>(~b[30000]);
             return b;
         },
         8 * (N - 1), 8, 30001, 30000},
        {"a lost block of 4096 bytes",
         [&] {
             Bytes b = sent;
             b.erase(b.begin() + 20000, b.begin() + 24096);
             return b;
         },
         8 * (N - 4096), 0, -1, 20000},
        {"two blocks lost",
         [&] {
             Bytes b = sent;
             // The later block goes first, so that 20000 and 70000 are both offsets in what was
             // sent. 16 + 300 = 316 bytes are missing, and only the first gap is reported.
             b.erase(b.begin() + 70000, b.begin() + 70016);
             b.erase(b.begin() + 20000, b.begin() + 20300);
             return b;
         },
         8 * (N - 316), 0, -1, 20000},
        {"a truncated file", [&] { return Bytes(sent.begin(), sent.begin() + 7000); }, 8 * 7000, 0, -1, 7000},
        {"a truncated file with a flip",
         [&] {
             Bytes b(sent.begin(), sent.begin() + 7000);
             // Ten bytes before the cut, few bytes are left to tell a wrong byte from a slip, yet
             // it must count as one bit error at 6990, with the loss put at 7000.
             Flip(&b, 6990, 4);
             return b;
         },
         8 * 7000, 1, 6990, 7000},
        {"bytes added at the end",
         [&] {
             Bytes b = sent;
             b.push_back(0);
             b.push_back(1);
             return b;
         },
         8 * N, 0, -1, N},
        {"an empty received file", [] { return Bytes{}; }, 0, 0, -1, 0},
        {"data unlike what was sent", [] { return RandomBytes(N, 99); }, 0, 0, -1, 0},
        {"data unlike what was sent after a while",
         [&] {
             Bytes b(sent.begin(), sent.begin() + 5000);
             Bytes other = RandomBytes(N - 5000, 99);
             b.insert(b.end(), other.begin(), other.end());
             return b;
         },
         8 * 5000, 0, -1, 5000},
    };
    for (const Case& c : cases) {
        BitComparison r = Compare(sent, c.received());
        EXPECT_EQ(r.bitsCompared, c.bitsCompared) << c.what;
        EXPECT_EQ(r.bitErrors, c.bitErrors) << c.what;
        EXPECT_EQ(r.anyBitError, c.firstError >= 0) << c.what;
        if (c.firstError >= 0) {
            EXPECT_EQ(r.firstErrorOffset, static_cast<uint64_t>(c.firstError)) << c.what;
        }
        EXPECT_EQ(r.lostOrAdded, c.lostOrAddedAfter >= 0) << c.what;
        if (c.lostOrAddedAfter >= 0) {
            EXPECT_EQ(r.lostOrAddedAfter, static_cast<uint64_t>(c.lostOrAddedAfter)) << c.what;
        }
    }
}

TEST(BitCompare, TheFirstErrorGivesTheByteSentAndTheByteGot) {
    Bytes sent = RandomBytes(5000, 3);
    sent[2000] = 0x41;
    Bytes got = sent;
    got[2000] = 0x43;
    // 0x41 and 0x43 differ in one bit, and 0x81 turns two more, giving 3. This later error must
    // not replace the first one's offset or bytes.
    got[3000] = static_cast<uint8_t>(got[3000] ^ 0x81);
    BitComparison r = Compare(sent, got);
    EXPECT_EQ(r.bitErrors, 3u);
    EXPECT_EQ(r.firstErrorOffset, 2000u);
    EXPECT_EQ(r.firstSent, 0x41);
    EXPECT_EQ(r.firstGot, 0x43);
}

TEST(BitCompare, EmptySidesCompareNothing) {
    BitComparison both = CompareSentWithReceived(nullptr, 0, nullptr, 0);
    EXPECT_EQ(both.bitsCompared, 0u);
    EXPECT_EQ(both.bitErrors, 0u);
    EXPECT_FALSE(both.anyBitError);
    EXPECT_FALSE(both.lostOrAdded) << "nothing sent and nothing came: nothing lost";
    const uint8_t some[3] = {1, 2, 3};
    BitComparison extra = CompareSentWithReceived(nullptr, 0, some, 3);
    EXPECT_TRUE(extra.lostOrAdded);
    EXPECT_EQ(extra.lostOrAddedAfter, 0u);
}

TEST(BitCompare, ManyMegabytesWithNoiseAndSlipsComeOutRight) {
    // 8 MB with a flip every 10,007 bytes and a lost byte every 1,000,003:
    // the walk keeps its places across each slip.
    const std::size_t n = 8 << 20;
    Bytes sent = RandomBytes(n, 5);
    Bytes got = sent;
    uint64_t flips = 0;
    for (std::size_t at = 17; at < n; at += 10007, ++flips) Flip(&got, at, static_cast<int>(at % 8));
    uint64_t lost = 0;
    // Goes from the end down, so each erase leaves the lower offsets as they were in what was
    // sent. Starting at 8388107 it takes 8 bytes, the last at 1388086.
    for (std::size_t at = n - 1 - 500; at > 1000000; at -= 1000003, ++lost) {
        got.erase(got.begin() + static_cast<std::ptrdiff_t>(at));
        if (at % 10007 == 17) --flips;  // a lost byte takes its flip with it
    }
    BitComparison r = Compare(sent, got);
    EXPECT_EQ(r.bitErrors, flips);
    EXPECT_EQ(r.bitsCompared, 8 * (n - lost));
    EXPECT_EQ(r.firstErrorOffset, 17u);
    EXPECT_TRUE(r.lostOrAdded);
}

TEST(BitCompare, BytesAllAlikeShowALossOnlyWhereTheSizesEnd) {
    // A file of one byte value cannot say where a byte went; the sizes say
    // that one did.
    Bytes sent(1000, 0x55);
    Bytes got(999, 0x55);
    Flip(&got, 400, 0);
    BitComparison r = Compare(sent, got);
    EXPECT_EQ(r.bitErrors, 1u);
    EXPECT_EQ(r.firstErrorOffset, 400u);
    EXPECT_TRUE(r.lostOrAdded);
    // The 999 bytes that came line up with the first 999 sent, so the loss is put at the end of
    // them, wherever it really happened.
    EXPECT_EQ(r.lostOrAddedAfter, 999u);
}

TEST(BitCompare, TheRateIsErrorsPerBitCompared) {
    BitTally t;
    // With no bit compared the rate is exactly 0.0, where a plain zero divided by zero would give
    // NaN.
    EXPECT_EQ(BitErrorRate(t), 0.0) << "no bit compared";
    t.bitsCompared = 16000;
    t.bitErrors = 4;
    EXPECT_DOUBLE_EQ(BitErrorRate(t), 4.0 / 16000.0);
}
