// A walk along the sent and the received bytes side by side. Bytes that
// agree are passed over; at a byte that differs the walk decides between a
// bit error (the bytes after it agree at the same places), a shift (bytes
// lost or added: the bytes agree again a little further on one side) and a
// stretch that lines up nowhere near (a burst of errors, or data that no
// longer line up at all).
#include "engine/bit_compare.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes after a place that must mostly agree (at most a quarter of them
// differing) for the place to count as aligned: on a line with one wrong
// bit in a thousand, a quarter of 32 bytes is far beyond what noise does,
// while unrelated bytes agree in one of 256.
constexpr std::size_t CHECK_SPAN = 32;
// The farthest shift looked for, each way: the bytes a driver's buffer or a
// USB adapter's packet may lose at once.
constexpr std::size_t MAX_SHIFT = 16384;
// Bytes that line up nowhere for this long, with no shift found, end the
// comparison: the rest counts as lost or added.
constexpr std::size_t LOST_SPAN = 256;
// Byte comparisons that the checks and searches may take, this many per
// byte of the two sides and a fixed allowance, so no data can make a walk
// slow: once they are spent, the walk goes on without looking for shifts.
constexpr uint64_t SEARCH_BUDGET_PER_BYTE = 64;
constexpr uint64_t SEARCH_BUDGET_BASE = uint64_t{1} << 22;

struct Walk {
    const uint8_t* sent = nullptr;
    std::size_t sentSize = 0;
    const uint8_t* got = nullptr;
    std::size_t gotSize = 0;
    std::size_t i = 0;  // next sent byte
    std::size_t j = 0;  // next received byte
    uint64_t budget = 0;
    BitComparison result;
    // A stretch that lines up nowhere: where it began, the figures before
    // it, and the place before which no further search is made.
    bool doubtful = false;
    std::size_t doubtStart = 0;
    BitComparison beforeDoubt;
    std::size_t nextSearchAt = 0;
    std::size_t searchGap = 1;
    // Where the last differing byte was: a stretch of agreeing bytes since
    // ends a doubt.
    std::size_t lastDifference = 0;
};

// Whether the sent bytes from a and the received ones from b line up: at
// most a quarter of the next CHECK_SPAN differ. Where one side ends sooner,
// the two must end together as well, since a few bytes prove little.
bool LinesUp(Walk& w, std::size_t a, std::size_t b) {
    std::size_t sentLeft = w.sentSize - a;
    std::size_t gotLeft = w.gotSize - b;
    std::size_t span = std::min({CHECK_SPAN, sentLeft, gotLeft});
    if (span < CHECK_SPAN && sentLeft != gotLeft) return false;
    std::size_t allowed = span / 4;
    std::size_t wrong = 0;
    std::size_t k = 0;
    for (; k < span; ++k) {
        if (w.sent[a + k] != w.got[b + k] && ++wrong > allowed) break;
    }
    w.budget = w.budget > k ? w.budget - k : 0;
    return wrong <= allowed;
}

// The smallest shift from the current places that makes the bytes line up
// again: a positive one skips sent bytes (lost), a negative one received
// bytes (added); 0 when there is none within MAX_SHIFT or the budget ran out.
long FindShift(Walk& w) {
    for (std::size_t d = 1; d <= MAX_SHIFT && w.budget > 0; ++d) {
        bool sentRoom = w.i + d <= w.sentSize;
        bool gotRoom = w.j + d <= w.gotSize;
        if (!sentRoom && !gotRoom) break;
        if (sentRoom && LinesUp(w, w.i + d, w.j)) return static_cast<long>(d);
        if (gotRoom && LinesUp(w, w.i, w.j + d)) return -static_cast<long>(d);
    }
    return 0;
}

// How many bytes agree from the start, up to n: eight at a time where they
// do, since most of a file does.
std::size_t AgreeingRun(const uint8_t* a, const uint8_t* b, std::size_t n) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) break;
    }
    while (k < n && a[k] == b[k]) ++k;
    return k;
}

void CountByte(Walk& w) {
    uint8_t s = w.sent[w.i];
    uint8_t g = w.got[w.j];
    w.result.bitsCompared += 8;
    if (s != g) {
        w.result.bitErrors += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(s ^ g)));
        if (!w.result.anyBitError) {
            w.result.anyBitError = true;
            w.result.firstErrorOffset = w.i;
            w.result.firstSent = s;
            w.result.firstGot = g;
        }
    }
    ++w.i;
    ++w.j;
}

void NoteLostOrAdded(Walk& w, std::size_t after) {
    if (w.result.lostOrAdded) return;
    w.result.lostOrAdded = true;
    w.result.lostOrAddedAfter = after;
}

// The stretch that lined up nowhere was lost or added bytes, not bit
// errors: its figures are taken back and the shift noted where it began.
void UndoDoubt(Walk& w) {
    bool lost = w.result.lostOrAdded;
    uint64_t after = w.result.lostOrAddedAfter;
    w.result = w.beforeDoubt;
    if (lost) NoteLostOrAdded(w, after);
    NoteLostOrAdded(w, w.doubtStart);
    w.doubtful = false;
}

// A differing byte that neither place nor shift explains: counted as a bit
// error for now, and the search waits longer each time.
void BeginOrGoOnDoubting(Walk& w) {
    if (!w.doubtful) {
        w.doubtful = true;
        w.doubtStart = w.i;
        w.beforeDoubt = w.result;
        w.searchGap = 1;
    }
    CountByte(w);
    w.nextSearchAt = w.i + w.searchGap;
    w.searchGap = std::min(w.searchGap * 2, CHECK_SPAN);
}

// Whether the bytes line up again at the same places further on, within
// LOST_SPAN: then the bytes up to there are a burst of errors in place.
bool AlignedFurtherOn(Walk& w) {
    for (std::size_t ahead = CHECK_SPAN; ahead <= LOST_SPAN; ahead *= 2) {
        if (w.i + ahead > w.sentSize || w.j + ahead > w.gotSize) return false;
        if (LinesUp(w, w.i + ahead, w.j + ahead)) return true;
    }
    return false;
}

// One differing byte at the current places. Returns false when the walk
// gives up.
bool OnDifference(Walk& w) {
    if (w.doubtful && w.i >= w.lastDifference + CHECK_SPAN) w.doubtful = false;
    w.lastDifference = w.i;
    if (LinesUp(w, w.i + 1, w.j + 1) || AlignedFurtherOn(w)) {
        w.doubtful = false;
        CountByte(w);
        return true;
    }
    if (w.doubtful && w.i < w.nextSearchAt) {
        CountByte(w);
    } else {
        long shift = w.budget > 0 ? FindShift(w) : 0;
        if (shift != 0) {
            if (w.doubtful) UndoDoubt(w);
            NoteLostOrAdded(w, w.i);
            if (shift > 0)
                w.i += static_cast<std::size_t>(shift);
            else
                w.j += static_cast<std::size_t>(-shift);
            return true;
        }
        BeginOrGoOnDoubting(w);
    }
    return !w.doubtful || w.i - w.doubtStart < LOST_SPAN;
}

}  // namespace

BitComparison CompareSentWithReceived(const uint8_t* sent, std::size_t sentSize, const uint8_t* got,
                                      std::size_t gotSize) {
    Walk w;
    w.sent = sent;
    w.sentSize = sentSize;
    w.got = got;
    w.gotSize = gotSize;
    w.budget = SEARCH_BUDGET_BASE + SEARCH_BUDGET_PER_BYTE * (static_cast<uint64_t>(sentSize) + gotSize);
    while (w.i < w.sentSize && w.j < w.gotSize) {
        std::size_t same = AgreeingRun(w.sent + w.i, w.got + w.j, std::min(w.sentSize - w.i, w.gotSize - w.j));
        w.result.bitsCompared += 8 * static_cast<uint64_t>(same);
        w.i += same;
        w.j += same;
        if (w.i == w.sentSize || w.j == w.gotSize) break;
        if (!OnDifference(w)) {
            if (w.doubtful) UndoDoubt(w);
            NoteLostOrAdded(w, w.i);
            return w.result;
        }
    }
    // Sent bytes that never came, or received ones beyond the end.
    if (w.i < w.sentSize || w.j < w.gotSize) NoteLostOrAdded(w, w.i);
    return w.result;
}

double BitErrorRate(const BitTally& tally) {
    if (tally.bitsCompared == 0) return 0.0;
    return static_cast<double>(tally.bitErrors) / static_cast<double>(tally.bitsCompared);
}
