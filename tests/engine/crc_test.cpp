// CRC-32: the reflected 0x04C11DB7 register started at all ones, no final XOR.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/frames.h"

namespace {

// Bit by bit, straight from the polynomial, as an independent reference.
uint32_t ReferenceCrc(const std::vector<uint8_t>& data) {
    uint32_t r = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        r ^= b;
        for (int i = 0; i < 8; ++i) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return r;
}

uint32_t Crc(const std::vector<uint8_t>& data) {
    uint32_t r;
    Crc32Init(&r);
    Crc32Update(&r, data.data(), static_cast<uint16_t>(data.size()));
    return r;
}

}  // namespace

TEST(Crc32, KnownVectors) {
    EXPECT_EQ(Crc({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x340BC6D9u);
    EXPECT_EQ(Crc({}), 0xFFFFFFFFu);
    EXPECT_EQ(Crc({0x00}), 0x2DFD1072u);  // complement of the common 0xD202EF8D
    uint32_t r = 0x12345678u;
    Crc32Update(&r, nullptr, 0);
    EXPECT_EQ(r, 0x12345678u);
}

TEST(Crc32, TableMatchesBitwiseComputationInAnyPieces) {
    // The table is built when the program is compiled: right from the first call.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> data(rng() % 3000);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        uint32_t whole = Crc(data);
        ASSERT_EQ(whole, ReferenceCrc(data));
        uint32_t pieces;
        Crc32Init(&pieces);
        size_t pos = 0;
        while (pos < data.size()) {
            size_t n = std::min<size_t>(data.size() - pos, rng() % 50);
            Crc32Update(&pieces, data.data() + pos, static_cast<uint16_t>(n));
            pos += n;
        }
        ASSERT_EQ(pieces, whole);
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(Crc(all), ReferenceCrc(all));
}
