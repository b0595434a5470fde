// The chart's bounded series: exact points while young, then time slices
// that halve their resolution whenever the test outgrows them.
#include "display/chart_figures.h"

#include <initializer_list>

namespace {

bool Same(const ChartPoint& a, const ChartPoint& b) { return a.atMs == b.atMs && a.bps == b.bps; }

// What a slice draws: its first, lowest, highest and last points in time
// order, each once.
int BucketPoints(const ChartBucket& b, ChartPoint out[4]) {
    if (b.count == 0) return 0;
    int n = 0;
    for (const ChartPoint& p : {b.first, b.low, b.high, b.last}) {
        bool again = false;
        for (int k = 0; k < n && !again; ++k) again = Same(out[k], p);
        if (again) continue;
        int k = n++;
        for (; k > 0 && out[k - 1].atMs > p.atMs; --k) out[k] = out[k - 1];
        out[k] = p;
    }
    return n;
}

int DrawnOf(const ChartBucket& b) {
    ChartPoint points[4];
    return BucketPoints(b, points);
}

void Take(ChartBucket* b, ChartPoint p) {
    if (b->count == 0) {
        b->first = b->low = b->high = b->last = p;
    } else {
        if (p.atMs < b->first.atMs) b->first = p;
        if (p.atMs >= b->last.atMs) b->last = p;
        if (p.bps < b->low.bps) b->low = p;
        if (p.bps > b->high.bps) b->high = p;
    }
    ++b->count;
}

ChartBucket Joined(const ChartBucket& a, const ChartBucket& b) {
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    ChartBucket j = a;
    if (b.first.atMs < j.first.atMs) j.first = b.first;
    if (b.last.atMs >= j.last.atMs) j.last = b.last;
    if (b.low.bps < j.low.bps) j.low = b.low;
    if (b.high.bps > j.high.bps) j.high = b.high;
    j.count += b.count;
    return j;
}

// Finds the last slice with points and what the slices before it draw.
void Recount(ChartSeriesFigures* s) {
    s->lastBucket = -1;
    s->drawnBefore = 0;
    int drawn = 0;
    for (int i = 0; i < CHART_BUCKETS; ++i) {
        if (s->buckets[i].count == 0) continue;
        s->lastBucket = i;
        s->drawnBefore = drawn;
        drawn += DrawnOf(s->buckets[i]);
    }
}

// Doubles the span: each two neighbouring slices become one.
void Coarsen(ChartSeriesFigures* s) {
    for (int i = 0; i < CHART_BUCKETS / 2; ++i) s->buckets[i] = Joined(s->buckets[2 * i], s->buckets[2 * i + 1]);
    for (int i = CHART_BUCKETS / 2; i < CHART_BUCKETS; ++i) s->buckets[i] = ChartBucket{};
    s->spanMs *= 2;
    Recount(s);
}

int AddMerged(ChartSeriesFigures* s, ChartPoint p) {
    bool coarsened = false;
    while (p.atMs / s->spanMs >= static_cast<uint32_t>(CHART_BUCKETS)) {
        Coarsen(s);
        coarsened = true;
    }
    const int b = static_cast<int>(p.atMs / s->spanMs);
    if (b < s->lastBucket) {
        // An earlier slice: what every later slice draws may move.
        Take(&s->buckets[b], p);
        Recount(s);
        return 0;
    }
    if (b > s->lastBucket) {
        if (s->lastBucket >= 0) s->drawnBefore += DrawnOf(s->buckets[s->lastBucket]);
        s->lastBucket = b;
    }
    Take(&s->buckets[b], p);
    return coarsened ? 0 : s->drawnBefore;
}

// The young series is full: its points go into slices of the finest span
// that holds them all.
void Merge(ChartSeriesFigures* s) {
    s->merged = true;
    s->spanMs = 1;
    for (ChartBucket& b : s->buckets) b = ChartBucket{};
    Recount(s);
    for (int i = 0; i < s->exactCount; ++i) AddMerged(s, s->exact[i]);
    s->exactCount = 0;
}

}  // namespace

void ChartSeriesClear(ChartSeriesFigures* s) { *s = ChartSeriesFigures{}; }

int ChartSeriesAdd(ChartSeriesFigures* s, ChartPoint p) {
    if (!s->merged && s->exactCount < CHART_EXACT_POINTS) {
        s->exact[s->exactCount] = p;
        return s->exactCount++;
    }
    if (!s->merged) {
        Merge(s);
        AddMerged(s, p);
        return 0;
    }
    return AddMerged(s, p);
}

int ChartSeriesDrawnCount(const ChartSeriesFigures* s) {
    if (!s->merged) return s->exactCount;
    if (s->lastBucket < 0) return 0;
    return s->drawnBefore + DrawnOf(s->buckets[s->lastBucket]);
}

int ChartSeriesDrawn(const ChartSeriesFigures* s, int from, ChartPoint* out, int room) {
    int written = 0;
    if (!s->merged) {
        for (int i = from < 0 ? 0 : from; i < s->exactCount && written < room; ++i) out[written++] = s->exact[i];
        return written;
    }
    // What changes is usually the end alone: the slices before the last
    // are skipped then.
    int index = 0, i = 0;
    if (s->lastBucket >= 0 && from >= s->drawnBefore) {
        index = s->drawnBefore;
        i = s->lastBucket;
    }
    for (; i <= s->lastBucket && written < room; ++i) {
        ChartPoint points[4];
        const int n = BucketPoints(s->buckets[i], points);
        for (int k = 0; k < n && written < room; ++k, ++index)
            if (index >= from) out[written++] = points[k];
    }
    return written;
}
