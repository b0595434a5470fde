// The bytes a file was sent with against the bytes that came back for it:
// how many bits were compared, how many of them were wrong, where the first
// wrong one was, and whether bytes were lost or added on the way.
//
// The comparison resynchronises: where the bytes stop agreeing and the ones
// after do not agree either at the same place, it looks, within a bounded
// window, for the shift (bytes lost from the sent data, or added to what
// came) that makes the following bytes agree again, and goes on from there.
// The bytes a shift skips are counted as lost or added, not as bit errors,
// so one lost byte is not thousands of wrong bits. It reads each byte a
// bounded number of times and holds no copy: files of many megabytes take
// time in proportion to their size.
#pragma once

#include <cstddef>
#include <cstdint>

struct BitComparison {
    // Bits of the bytes that were compared at their places (8 a byte);
    // bytes a shift skipped, and those after a lost alignment, are not.
    uint64_t bitsCompared = 0;
    uint64_t bitErrors = 0;
    // The first byte that came with wrong bits: its offset in the sent data,
    // the byte sent and the byte received in its place.
    bool anyBitError = false;
    uint64_t firstErrorOffset = 0;
    uint8_t firstSent = 0;
    uint8_t firstGot = 0;
    // Bytes were lost or added (the sizes differ, or the data shifted):
    // the bytes before sent offset lostOrAddedAfter came in their places.
    bool lostOrAdded = false;
    uint64_t lostOrAddedAfter = 0;
};

// Compares the sent bytes with the received ones; either may be empty.
BitComparison CompareSentWithReceived(const uint8_t* sent, std::size_t sentSize, const uint8_t* got,
                                      std::size_t gotSize);

// Bits compared and bit errors over many files: a test's bit error rate.
struct BitTally {
    uint64_t bitsCompared = 0;
    uint64_t bitErrors = 0;
};

// Bit errors per bit compared; 0 when no bit was compared.
double BitErrorRate(const BitTally& tally);
